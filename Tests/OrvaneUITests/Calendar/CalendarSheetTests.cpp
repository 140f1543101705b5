/*
 * Exercises the two calendar view models, CalendarEventDetailModel and CalendarEventSheetModel,
 * against an in-memory store, a clock moved by hand and a fixed current time. Sheet tests that
 * save follow one path: present() hands over the event, appear() settles the application and
 * calendar, save() delivers, and closeRequested follows a success after a delay on the manual
 * clock. The store, the calendar access, the user defaults and the link opener are reached through
 * static calls, so tests share them and set what they need before building a model. A save is a
 * running task: tests either await it at once or hold it to look at the state halfway.
 */
#include "AwaitTask.h"
#include "LogRecorder.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"

#include "OrvaneCore/Async/AsyncResult.h"
#include "OrvaneCore/Desktop/LinkHandler.h"
#include "OrvaneCore/Foundation/OrvaneError.h"
#include "OrvaneCore/Logging/Log.h"
#include "OrvaneCore/PersonalData/EventStore.h"
#include "OrvaneCore/PersonalData/PersonalDataAccess.h"
#include "OrvaneCore/Settings/UserDefaults.h"
#include "OrvaneNetwork/Timing/ManualContinuousClock.h"
#include "OrvaneUI/Calendar/CalendarEventDetailModel.h"
#include "OrvaneUI/Calendar/CalendarEventSheetModel.h"

#include <QSignalSpy>
#include <QTest>
#include <QUrlQuery>

using namespace orvane;
using namespace orvane::ui;
using orvane::test::awaitTask;
using namespace Qt::StringLiterals;

namespace {

// The desktop's calendars in memory ("Work" the default, and "Home"),
// installed while it lives.
struct Calendars {
    // Shared with EventStore, so a test can read saved() or switch availability on the very object
    // the models reach.
    std::shared_ptr<InMemoryEventStore> store = std::make_shared<InMemoryEventStore>();
    Calendars()
    {
        // "work" is where an event lands when no calendar has been chosen; the tests rely on that
        // for detail sheet saves and for the "Default" choice.
        store->addCalendar({u"work"_s, u"Work"_s});
        store->addCalendar({u"home"_s, u"Home"_s});
        EventStore::install(store);
    }
    // Only the store is taken out again. Access set through allow() is not reset here, so a test
    // that depends on it sets it itself.
    ~Calendars() { EventStore::install(nullptr); }
    static void allow(bool allowed) { PersonalDataAccess::setAccess(PersonalDataStore::calendars, allowed); }
};

// Stands in for the current time wherever a sheet would ask for it, which makes fallback times
// exact: one hour later is 12:20 on the same day.
const QDateTime sheetNow(QDate(2026, 8, 12), QTime(11, 20));

// A sheet model with its own manual clock. The clock has to be declared before the model: members
// are initialised in declaration order, and the lambda that builds the services copies the clock
// pointer.
struct Sheet {
    std::shared_ptr<net::ManualContinuousClock> clock = std::make_shared<net::ManualContinuousClock>();
    CalendarEventSheetModel model{[this] {
        CalendarEventSheetModel::Services services =
            CalendarEventSheetModel::Services::over(std::make_shared<CalendarManager>());
        // The delay before closing runs on this clock, so it passes only when a test calls
        // advance().
        services.clock = clock;
        services.now = [] { return sheetNow; };
        return services;
    }()};
};

// A complete timed event of one hour, two days after sheetNow. It is returned by value, so a test
// can drop the end or set the all-day flag without touching other tests.
ExtractedCalendarEvent lunch()
{
    ExtractedCalendarEvent event;
    event.title = u"Lunch"_s;
    event.startDate = QDateTime(QDate(2026, 8, 14), QTime(12, 30));
    event.endDate = QDateTime(QDate(2026, 8, 14), QTime(13, 30));
    event.sourceEmail = u"ann@example.com"_s;
    return event;
}

QString stored(const QString &key)
{
    return UserDefaults::standard().stringForKey(key, u"<none>"_s);
}

} // namespace

// The event sheet, the sheet that hands an event from mail to a calendar
// application, and the extraction behind the reading pane's button.
class CalendarSheetTests : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Saving to the desktop's calendar store needs no application for
    // text/calendar (none is installed here): "System Calendar" is offered
    // while the store answers, and only then.
    void systemCalendarFollowsTheStore()
    {
        Calendars calendars;
        Sheet sheet;
        // Asks the model afresh on each call. The second comparison therefore sees the list after
        // the store became unavailable, with no new sheet built and no refresh call in between.
        const auto offered = [&sheet] {
            QStringList names;
            for (const QVariant &app : sheet.model.apps())
                names.append(app.toMap().value(u"displayName"_s).toString());
            return names;
        };
        QCOMPARE(offered(), (QStringList{u"System Calendar"_s, u"Google Calendar"_s}));
        calendars.store->setAvailable(false);
        QCOMPARE(offered(), QStringList{u"Google Calendar"_s});
    }

    // The day comes from the date passed in and its time is dropped: 17:45 on 20 August gives 9:00
    // to 10:00 that day. Only an empty title blocks saving; three spaces are enough, and they
    // reach the create function untrimmed.
    void newEventStartsAtNineAndNeedsATitle()
    {
        struct Created {
            QString title;
            QDateTime start;
            QDateTime end;
            bool hasLocationOrNotes;
        };
        QList<Created> created;
        // Replaces the calendar with a recorder. The arguments come by value because this lambda
        // is a coroutine: they are then kept in its frame and not left referring to the caller's
        // variables.
        CalendarEventDetailModel model([&](QString title, QDateTime start, QDateTime end, std::optional<QString> location,
                                           std::optional<QString> notes) -> Task<QString> {
            created.append({title, start, end, location.has_value() || notes.has_value()});
            co_return u"id"_s;
        });
        model.openNew(QDateTime(QDate(2026, 8, 20), QTime(17, 45)));
        QCOMPARE(model.heading(), u"New Event"_s);
        QCOMPARE(model.startDate(), QDateTime(QDate(2026, 8, 20), QTime(9, 0)));
        QCOMPARE(model.endDate(), QDateTime(QDate(2026, 8, 20), QTime(10, 0)));
        QVERIFY(!model.canSave());
        model.setTitle(u"   "_s);
        QVERIFY(model.canSave());
        // Connected before save(), since a spy counts only signals emitted after it was made.
        QSignalSpy closed(&model, &CalendarEventDetailModel::closeRequested);
        awaitTask(model.save());
        QCOMPARE(created.size(), 1);
        QCOMPARE(created.first().title, u"   "_s);
        QCOMPARE(created.first().start, QDateTime(QDate(2026, 8, 20), QTime(9, 0)));
        QCOMPARE(created.first().end, QDateTime(QDate(2026, 8, 20), QTime(10, 0)));
        // Fields left untouched arrive as nullopt, not as empty strings.
        QVERIFY(!created.first().hasLocationOrNotes);
        QCOMPARE(closed.size(), 1);
    }

    // Saving a shown event adds another: the calendars keep the first.
    void savingAShownEventAddsANewOne()
    {
        test::TestEnvironment env;
        Calendars calendars;
        Calendars::allow(true);
        CalendarEventDetailModel model;
        model.useServices({.calendar = std::make_shared<CalendarManager>()});
        // Location and notes are given as empty strings on purpose: the checks below expect them
        // to be stored as nullopt.
        model.openEvent({{u"title"_s, u"Standup"_s},
                         {u"startDate"_s, QDateTime(QDate(2026, 8, 20), QTime(9, 30))},
                         {u"endDate"_s, QDateTime(QDate(2026, 8, 20), QTime(9, 45))},
                         {u"location"_s, QString()},
                         {u"notes"_s, QString()}});
        QCOMPARE(model.heading(), u"Standup"_s);
        model.setTitle(u"Standup moved"_s);
        awaitTask(model.save());
        const auto saved = calendars.store->saved();
        QCOMPARE(saved.size(), 1);
        // Each saved entry pairs a calendar id with its event. This sheet was given no calendar,
        // so the default "work" is expected.
        QCOMPARE(saved.first().first, u"work"_s);
        QCOMPARE(saved.first().second.title, u"Standup moved"_s);
        QCOMPARE(saved.first().second.location, std::nullopt);
        QCOMPARE(saved.first().second.notes, std::nullopt);
    }

    // A refused save ends with its reason in saveError. The sheet keeps its title and can save
    // again, because isSaving falls back to false and canSave stays true; closeRequested is not
    // emitted and the store stays empty.
    void withoutAccessTheSheetSaysSoAndStaysOpen()
    {
        test::TestEnvironment env;
        Calendars calendars;
        Calendars::allow(false);
        CalendarEventDetailModel model;
        model.useServices({.calendar = std::make_shared<CalendarManager>()});
        model.openNew(sheetNow);
        model.setTitle(u"Dentist"_s);
        QSignalSpy closed(&model, &CalendarEventDetailModel::closeRequested);
        awaitTask(model.save());
        QCOMPARE(model.saveError(), u"Calendar access not authorized"_s);
        QVERIFY(!model.isSaving());
        QVERIFY(model.canSave());
        QCOMPARE(closed.size(), 0);
        QVERIFY(calendars.store->saved().isEmpty());
    }

    // Cancel, then the sheet opened again while the first save runs: that
    // save still ends, but neither closes the sheet now on screen nor writes
    // its error into it.
    void anEarlierSaveLeavesTheReopenedSheetAlone_data()
    {
        QTest::addColumn<bool>("creates");
        QTest::newRow("created") << true;
        QTest::newRow("refused") << false;
    }
    void anEarlierSaveLeavesTheReopenedSheetAlone()
    {
        QFETCH(bool, creates);
        // Holds the create call open until the test settles it. The lambda has its own copy, and
        // the copies share one result, so setting this one resumes the coroutine waiting on the
        // other.
        AsyncResult<QString> heldCreate;
        CalendarEventDetailModel model([heldCreate](QString, QDateTime, QDateTime, std::optional<QString>,
                                                    std::optional<QString>) -> Task<QString> {
            co_return co_await heldCreate;
        });
        QSignalSpy closed(&model, &CalendarEventDetailModel::closeRequested);
        model.openNew(sheetNow);
        model.setTitle(u"Dentist"_s);
        // Kept and not awaited: the save is now suspended on heldCreate, and awaiting it here
        // would wait for a value that is set further down.
        Task<> firstSave = model.save();
        // Reopens the same model while that save is pending, replacing the title, the times and
        // the saving state it started from.
        model.openEvent({{u"title"_s, u"Standup"_s},
                         {u"startDate"_s, QDateTime(QDate(2026, 8, 20), QTime(9, 30))},
                         {u"endDate"_s, QDateTime(QDate(2026, 8, 20), QTime(9, 45))}});
        if (creates)
            heldCreate.setValue(u"id"_s);
        else
            heldCreate.setError(std::make_exception_ptr(GenericError(u"Calendar access not authorized"_s)));
        awaitTask(std::move(firstSave));
        // The "created" row would show up here as a stray close, the "refused" row as an error
        // text below. The spy has been listening since before the first opening, so a close from
        // either sheet would be counted.
        QCOMPARE(closed.size(), 0);
        QCOMPARE(model.saveError(), QString());
        QVERIFY(!model.isSaving());
        QCOMPARE(model.title(), u"Standup"_s);
        QVERIFY(model.canSave());
    }

    void googleCalendarOpensTheTemplateAndClosesAfterTheDelay()
    {
        test::TestEnvironment env;
        Calendars calendars;
        // Access is denied so that this path fails if it ever starts to depend on the calendar
        // store.
        Calendars::allow(false);
        QList<QUrl> opened;
        // Catches the link instead of opening a browser. Returning true reports it as opened,
        // which the save takes as success.
        LinkHandler::setReportingOpener([&](const QUrl &url) {
            opened.append(url);
            return true;
        });
        // Has to be in place before appear(), after which the sheet shows the preferred
        // application as selected.
        UserDefaults::standard().set(CalendarEventSheetModel::preferredAppKey, u"google_calendar"_s);
        Sheet sheet;
        sheet.model.present(lunch());
        awaitTask(sheet.model.appear());
        QCOMPARE(sheet.model.selectedCalendarApp(), u"google_calendar"_s);
        QVERIFY(sheet.model.showsGoogleNote());
        QVERIFY(!sheet.model.showsSpecificCalendar());

        QSignalSpy closed(&sheet.model, &CalendarEventSheetModel::closeRequested);
        // Held and not awaited: after reporting its result the save sleeps on the manual clock,
        // and nobody would advance that clock during an await.
        Task<> save = sheet.model.save();
        QTRY_VERIFY(sheet.model.hasSaveResult());
        // The opener writes to a local list, so it is removed as soon as the link has been caught.
        LinkHandler::setReportingOpener(nullptr);
        QCOMPARE(opened.size(), 1);
        QCOMPARE(opened.first().path(), u"/calendar/render"_s);
        QVERIFY(opened.first().query().contains(u"action=TEMPLATE"_s));
        QVERIFY(sheet.model.saveSucceeded());
        QCOMPARE(sheet.model.saveMessage(), u"Event added to Google Calendar"_s);
        QCOMPARE(stored(CalendarEventSheetModel::preferredAppKey), u"google_calendar"_s);
        QCOMPARE(closed.size(), 0);
        // The sheet counts as saving through the whole delay, although the result is already
        // shown.
        QVERIFY(sheet.model.isSaving());
        // Pins the delay at exactly 800 ms: after 799 nothing may close, and one more millisecond
        // lets the save finish. Events are processed in between so that a save woken too early
        // would have the chance to emit its signal.
        sheet.clock->advance(std::chrono::milliseconds(799));
        QCoreApplication::processEvents();
        QCOMPARE(closed.size(), 0);
        sheet.clock->advance(std::chrono::milliseconds(1));
        awaitTask(std::move(save));
        QCOMPARE(closed.size(), 1);
        QVERIFY(!sheet.model.isSaving());
        // Google Calendar needs no access: none was asked for.
        QCOMPARE(PersonalDataAccess::authorizationStatus(PersonalDataStore::calendars, true), PersonalDataAccess::denied);
    }

    void failuresWriteNoSettingAndKeepTheSheet_data()
    {
        QTest::addColumn<QString>("app");
        QTest::addColumn<QString>("message");
        QTest::newRow("unknown app") << u"bogus"_s << u"No calendar app selected."_s;
        QTest::newRow("app not installed") << u"fantastical"_s << u"Fantastical not installed"_s;
    }
    // Forces an application that cannot take the event and checks that the save reports it, writes
    // no setting and leaves the sheet open and ready.
    void failuresWriteNoSettingAndKeepTheSheet()
    {
        QFETCH(QString, app);
        QFETCH(QString, message);
        test::TestEnvironment env;
        Calendars calendars;
        Calendars::allow(true);
        UserDefaults::standard().set(CalendarEventSheetModel::preferredAppKey, app);
        Sheet sheet;
        sheet.model.present(lunch());
        awaitTask(sheet.model.appear());
        // The key was set only to steer appear(). Removing it before the save means that any value
        // found afterwards was written by the save itself.
        UserDefaults::standard().remove(CalendarEventSheetModel::preferredAppKey);
        QSignalSpy closed(&sheet.model, &CalendarEventSheetModel::closeRequested);
        test::LogRecorder log;
        // Awaited directly, with no advance of the clock: a failed save returns without the delay
        // that precedes closing.
        awaitTask(sheet.model.save());
        QVERIFY(sheet.model.hasSaveResult());
        QVERIFY(!sheet.model.saveSucceeded());
        QCOMPARE(sheet.model.saveMessage(), message);
        QVERIFY(!sheet.model.isSaving());
        // Nothing written: both keys are still unset.
        QCOMPARE(stored(CalendarEventSheetModel::preferredAppKey), u"<none>"_s);
        QCOMPARE(stored(CalendarEventSheetModel::defaultCalendarIDKey), u"<none>"_s);
        QCOMPARE(closed.size(), 0);
        // Only the missing application is logged as an unhandled error, once. The unknown one
        // gives the user a message but no such log line.
        QCOMPARE(log.countIn(u"com.orvane.app.CalendarEventSheet"_s, u"Unhandled error in CalendarEventSheet: "_s),
                 app == u"fantastical"_s ? 1 : 0);
    }

    // Two saves on one sheet. The first goes to a chosen calendar and stores its id; the second
    // goes to the default and must leave that id alone.
    void theChosenCalendarIsRememberedAndDefaultLeavesIt()
    {
        test::TestEnvironment env;
        Calendars calendars;
        Calendars::allow(true);
        Sheet sheet;
        sheet.model.present(lunch());
        awaitTask(sheet.model.appear());
        QCOMPARE(sheet.model.selectedCalendarApp(), u"apple_calendar"_s);
        QVERIFY(sheet.model.showsSpecificCalendar());
        // Work and Home plus the "Default" entry, whose id is the empty string.
        QCOMPARE(sheet.model.calendarChoices().size(), 3);
        sheet.model.setSelectedCalendarID(u"home"_s);
        Task<> save = sheet.model.save();
        QTRY_VERIFY(sheet.model.hasSaveResult());
        QCOMPARE(sheet.model.saveMessage(), u"Event added to System Calendar"_s);
        // One second is past the 800 ms delay, so the held save can finish.
        sheet.clock->advance(std::chrono::seconds(1));
        awaitTask(std::move(save));
        QCOMPARE(calendars.store->saved().size(), 1);
        QCOMPARE(calendars.store->saved().first().first, u"home"_s);
        QCOMPARE(stored(CalendarEventSheetModel::defaultCalendarIDKey), u"home"_s);

        // The next sheet preselects it; "Default" saves to the default and keeps it.
        ExtractedCalendarEvent allDay = lunch();
        allDay.isAllDay = true;
        sheet.model.present(allDay);
        awaitTask(sheet.model.appear());
        QCOMPARE(sheet.model.selectedCalendarID(), u"home"_s);
        // Picks "Default". The event then goes to "work", while the remembered id stays "home" and
        // is not cleared.
        sheet.model.setSelectedCalendarID(QString());
        Task<> second = sheet.model.save();
        QTRY_VERIFY(sheet.model.hasSaveResult());
        sheet.clock->advance(std::chrono::seconds(1));
        awaitTask(std::move(second));
        QCOMPARE(calendars.store->saved().size(), 2);
        const auto &[calendar, event] = calendars.store->saved().at(1);
        QCOMPARE(calendar, u"work"_s);
        QVERIFY(event.isAllDay);
        // An all-day event within one day is stored with its end equal to its start, although
        // lunch() runs from 12:30 to 13:30.
        QCOMPARE(event.endDate, event.startDate);
        QCOMPARE(stored(CalendarEventSheetModel::defaultCalendarIDKey), u"home"_s);
    }

    void presentingTakesTheEventsFields()
    {
        test::TestEnvironment env;
        Sheet sheet;
        ExtractedCalendarEvent event = lunch();
        event.endDate.reset();
        event.attendees = {u"a@x"_s, u"b@x"_s, u"c@x"_s};
        event.url = QUrl(u"https://example.com/m"_s);
        sheet.model.present(event);
        // An event without an end takes one from the injected time: 11:20 plus 3600 seconds is
        // 12:20 on 12 August.
        QCOMPARE(sheet.model.endDate(), sheetNow.addSecs(3600));
        QCOMPARE(sheet.model.attendeesTitle(), u"Attendees (3)"_s);
        QCOMPARE(sheet.model.sourceLine(), u"From: ann@example.com"_s);
        QCOMPARE(sheet.model.urlString(), u"https://example.com/m"_s);
        // Same title rule as on the detail sheet: empty blocks saving, blanks do not.
        sheet.model.setTitle(QString());
        QVERIFY(!sheet.model.canSave());
        sheet.model.setTitle(u"  "_s);
        QVERIFY(sheet.model.canSave());
        QCOMPARE(CalendarEventSheetModel::accentColor(), QColor(u"#c9a84c"_s));
    }

    // The rendered body goes as HTML only, so the place is read without tags.
    void theButtonExtractsFromTheHtmlBody()
    {
        // The line checked at the end is expected with debug logging on. Logging is switched off
        // again right after the extraction and before the comparisons, because a failing
        // comparison returns from the test at once.
        logging::setDebugLoggingEnabled(true);
        test::LogRecorder log;
        // The last argument is the moment that relative words such as "Tomorrow" refer to. The
        // test asks only that a start and an end were found, not which ones.
        const ExtractedCalendarEvent event = CalendarEventSheetModel::extractFromMessage(
            u"Planning"_s, u"<html><body><p>Location: <b>Room 4</b></p><p>Tomorrow at 3pm</p></body></html>"_s,
            u"ann@example.com"_s, {u"me@example.com"_s}, {}, QDateTime(QDate(2026, 8, 12), QTime(9, 0)));
        logging::setDebugLoggingEnabled(false);
        QCOMPARE(event.location, std::optional(u"Room 4"_s));
        QVERIFY(event.startDate && event.endDate);
        QCOMPARE(log.countIn(u"com.orvane.app.AddToCalendarButton"_s, u"Extracted calendar event: "_s + event.title), 1);
    }
};

ORVANE_TEST_CLASS(CalendarSheetTests)
#include "CalendarSheetTests.moc"
