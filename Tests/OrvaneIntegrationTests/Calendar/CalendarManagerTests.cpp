/*
 * Tests the calendar manager against a scripted permission prompt and an in-memory set of
 * calendars. A test sets up the environment and the calendars, decides about access, then awaits a
 * call on the manager and compares its result with what the store and the log recorded. Access
 * comes first in the flow: without it reads return nothing and saves are refused, with it events
 * are mapped for the views or written to a chosen calendar. Dates are built in UTC, except where
 * the local day itself is under test.
 */
#include "CalendarTestSupport.h"

#include "AwaitTask.h"
#include "LogRecorder.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"
#include "ZoneGuard.h"

#include "OrvaneCore/PersonalData/EventStore.h"
#include "OrvaneCore/Settings/UserDefaults.h"
#include "OrvaneIntegration/System/CalendarManager.h"

#include <QRegularExpression>
#include <QTest>
#include <QTimeZone>

using namespace orvane;
using namespace orvane::test;

namespace {

// Other parts of the program may log during a test, so log checks are narrowed to this category.
const QString calendarCategory = QStringLiteral("com.orvane.app.Calendar");

// Parses a text without an offset, then relabels it as UTC: the clock reading stays, and the
// result does not depend on the machine's zone.
QDateTime managerUtc(const char *text)
{
    QDateTime time = QDateTime::fromString(QString::fromLatin1(text), Qt::ISODate);
    time.setTimeZone(QTimeZone::utc());
    return time;
}

} // namespace

class CalendarManagerTests : public QObject {
    Q_OBJECT

private slots:
    void theAccessRequestFollowsTheGate_data()
    {
        QTest::addColumn<QString>("stored");
        // Travels as an int in the table and is cast back to the scripted answer in the test.
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("granted");
        QTest::addColumn<int>("asked");
        QTest::addColumn<QString>("lastError");
        QTest::addColumn<QStringList>("logged");
        // Access stored as granted is enough: the result is true with no prompt shown.
        QTest::newRow("authorized")
            << QStringLiteral("authorized") << int(ScriptedPrompt::Answer::allow) << true << 0 << QString()
            << QStringList{QStringLiteral("Calendar authorization status before request: 3")};
        // The prompt would say yes if it were shown. A false result with zero prompts proves that
        // a stored denial is final for the manager and is not asked again.
        QTest::newRow("denied") << QStringLiteral("denied") << int(ScriptedPrompt::Answer::allow) << false << 0
                                << QStringLiteral("Calendar access was denied. Please enable it under Settings > "
                                                  "Integrations > Calendar.")
                                << QStringList{QStringLiteral("Calendar authorization status before request: 2"),
                                               QStringLiteral("Calendar access previously denied or restricted (status=2)")};
        // An empty first column means nothing is stored, the one state in which the user is asked.
        QTest::newRow("allow") << QString() << int(ScriptedPrompt::Answer::allow) << true << 1 << QString()
                               << QStringList{QStringLiteral("Calendar authorization status before request: 0"),
                                              QStringLiteral("Calendar access request result: granted")};
        QTest::newRow("don't allow") << QString() << int(ScriptedPrompt::Answer::deny) << false << 1
                                     << QStringLiteral("Calendar access was not granted. Please enable it under "
                                                       "Settings > Integrations > Calendar.")
                                     << QStringList{QStringLiteral("Calendar authorization status before request: 0"),
                                                    QStringLiteral("Calendar access request result: denied")};
        // A prompt that breaks is told apart from a refusal: the user's message and the log line
        // both carry the reason, each with its own opening.
        QTest::newRow("failing prompt")
            << QString() << int(ScriptedPrompt::Answer::fail) << false << 1
            << QStringLiteral("Calendar access failed: The prompt could not be shown.")
            << QStringList{QStringLiteral("Calendar authorization status before request: 0"),
                           QStringLiteral("Calendar access request threw: The prompt could not be shown.")};
    }

    void theAccessRequestFollowsTheGate()
    {
        QFETCH(QString, stored);
        QFETCH(int, answer);
        QFETCH(bool, granted);
        QFETCH(int, asked);
        QFETCH(QString, lastError);
        QFETCH(QStringList, logged);
        TestEnvironment env;
        InstalledCalendars calendars;
        // The decision has to be in the settings before the request is made. An empty string is
        // not written, since a stored empty value is not the same as no value.
        if (!stored.isEmpty())
            UserDefaults::standard().set(PersonalDataAccess::defaultsKey(PersonalDataStore::calendars), stored);
        // Kept in a variable because the count of prompts is read after the request.
        auto prompt = std::make_shared<ScriptedPrompt>(ScriptedPrompt::Answer(answer));
        PersonalDataAccess::installPrompt(prompt);
        CalendarManager manager;
        LogRecorder log;

        QCOMPARE(ORV_AWAIT(manager.requestAccess()), granted);
        QCOMPARE(prompt->asked, asked);
        // Rows without an error hold an empty string, which is also what a missing lastError turns
        // into here.
        QCOMPARE(manager.lastError().value_or(QString()), lastError);
        QStringList lines;
        for (const LogRecorder::Entry &entry : log.entries()) {
            if (entry.category == calendarCategory)
                lines.append(entry.message);
        }
        // Compares the whole list, so an extra line, a missing one or a changed order fails.
        QCOMPARE(lines, logged);
    }

    void aFailureStaysTheLastErrorAfterALaterGrant()
    {
        TestEnvironment env;
        InstalledCalendars calendars;
        // The first prompt fails and the second one allows; installing again replaces the prompt
        // for the same manager.
        PersonalDataAccess::installPrompt(std::make_shared<ScriptedPrompt>(ScriptedPrompt::Answer::fail));
        CalendarManager manager;
        QVERIFY(!ORV_AWAIT(manager.requestAccess()));
        PersonalDataAccess::installPrompt(std::make_shared<ScriptedPrompt>(ScriptedPrompt::Answer::allow));
        // A failed prompt leaves the question open. Had it been kept as a denial, this request
        // would be refused without asking, as in the "denied" row above.
        QVERIFY(ORV_AWAIT(manager.requestAccess()));
        // Success does not clear lastError, so a caller has to go by the returned bool and not by
        // the presence of an error.
        QCOMPARE(manager.lastError(), QStringLiteral("Calendar access failed: The prompt could not be shown."));
    }

    void withoutAccessReadsAreEmptyAndSavesRefused()
    {
        TestEnvironment env;
        InstalledCalendars calendars;
        StoredEvent event;
        event.startDate = managerUtc("2025-03-10T09:00:00");
        event.endDate = managerUtc("2025-03-10T10:00:00");
        // The event lies inside the range fetched below, so an empty result can come only from the
        // lack of access.
        calendars.store->insert(event);
        CalendarManager manager;

        QVERIFY(ORV_AWAIT(manager.fetchEvents(managerUtc("2025-03-10T00:00:00"), managerUtc("2025-03-11T00:00:00"))).isEmpty());
        // The store was not even queried: the read stops before it, instead of dropping the events
        // afterwards.
        QVERIFY(calendars.store->ranges().isEmpty());
        try {
            // Unlike a read, which just comes back empty, a save without access has to tell the
            // caller.
            ORV_AWAIT(manager.createEvent(QStringLiteral("Standup"), event.startDate, event.endDate, {}, {}));
            QFAIL("saved without access");
        } catch (const CalendarError &error) {
            QCOMPARE(error.description(), QStringLiteral("Calendar access not authorized"));
        }
        // The refusal comes before the save, so nothing reached the store.
        QVERIFY(calendars.store->saved().isEmpty());
        // The calendars are listed without asking for access.
        QCOMPARE(manager.availableCalendars().size(), 2);
        QCOMPARE(manager.availableCalendars().at(1).title, QStringLiteral("Home"));
    }

    void eventsMapAsTheViewsShowThem()
    {
        TestEnvironment env;
        InstalledCalendars calendars;
        calendars.allow();
        // Title, identifier, location and address stay unset, to show what the mapping puts in
        // their place.
        StoredEvent bare;
        bare.startDate = managerUtc("2025-03-10T09:00:00");
        bare.endDate = managerUtc("2025-03-10T10:00:00");
        bare.calendarTitle = QStringLiteral("Work");
        // Three forms of attendee address: the lowercase "mailto:" is taken off, while the
        // uppercase one and the web address pass through unchanged.
        bare.attendeeURLs = {QStringLiteral("mailto:a@x"), QStringLiteral("MAILTO:b@x"), QStringLiteral("https://x")};
        calendars.store->insert(bare);
        StoredEvent named = bare;
        named.identifier = QStringLiteral("uid-1");
        // Set but empty, in contrast to the first event, whose title is not set at all.
        named.title = QString();
        named.location = QStringLiteral("Room 4");
        named.url = QUrl(QStringLiteral("https://meet.example/abc"));
        named.isAllDay = true;
        named.attendeeURLs.clear();
        calendars.store->insert(named);
        CalendarManager manager;

        const auto range = std::pair{managerUtc("2025-03-10T00:00:00"), managerUtc("2025-03-11T00:00:00")};
        const QList<CalendarEventResult> first = ORV_AWAIT(manager.fetchEvents(range.first, range.second));
        QCOMPARE(first.size(), 2);
        // The placeholder stands in for an unset title alone; the second event's empty title stays
        // empty below.
        QCOMPARE(first.at(0).title, QStringLiteral("Untitled"));
        QCOMPARE(first.at(0).attendeeEmails, (QStringList{"a@x", "MAILTO:b@x", "https://x"}));
        QCOMPARE(first.at(0).calendarTitle, QStringLiteral("Work"));
        QVERIFY(!first.at(0).calendarColor && !first.at(0).location);
        // The made-up identifier is a UUID in capitals without braces, which is not what
        // QUuid::toString() gives by default.
        QVERIFY(QRegularExpression(QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"))
                    .match(first.at(0).id)
                    .hasMatch());
        // An identifier from the store is passed on unchanged.
        QCOMPARE(first.at(1).id, QStringLiteral("uid-1"));
        QCOMPARE(first.at(1).title, QString());
        QCOMPARE(first.at(1).location, QStringLiteral("Room 4"));
        QCOMPARE(first.at(1).meetingURL, QUrl(QStringLiteral("https://meet.example/abc")));
        QVERIFY(first.at(1).isAllDay && first.at(1).attendeeEmails.isEmpty());
        // An event without an identifier gets a new one on every read.
        const QList<CalendarEventResult> second = ORV_AWAIT(manager.fetchEvents(range.first, range.second));
        // Such an id cannot be used to find the event again after another fetch.
        QVERIFY(second.at(0).id != first.at(0).id);
    }

    void todayIsTheLocalCalendarDay_data()
    {
        QTest::addColumn<QByteArray>("zone");
        QTest::addColumn<QString>("now");
        QTest::addColumn<qint64>("hours");
        // One minute before midnight still belongs to the day that began at 00:00, so the range
        // must not slide to the next day.
        QTest::newRow("a plain day at 23:59") << QByteArray("Europe/Berlin") << QStringLiteral("2025-03-10T23:59:00")
                                              << qint64(24);
        // An hour is skipped on this day. Midnight plus a fixed 24 hours would end at 01:00 on 31
        // March and take in an hour of the next day.
        QTest::newRow("the clocks go forward") << QByteArray("Europe/Berlin") << QStringLiteral("2025-03-30T23:59:00")
                                               << qint64(23);
        // An hour is repeated, so the day lasts 25 × 3600 = 90,000 seconds. A fixed 24 hours would
        // stop at 23:00 and lose the events of the last hour.
        QTest::newRow("the clocks go back") << QByteArray("Europe/Berlin") << QStringLiteral("2025-10-26T00:30:00")
                                            << qint64(25);
    }

    void todayIsTheLocalCalendarDay()
    {
        QFETCH(QByteArray, zone);
        QFETCH(QString, now);
        QFETCH(qint64, hours);
        // Set before the text is parsed, because a time without an offset takes the local zone.
        ZoneGuard guard(zone);
        const QDateTime moment = QDateTime::fromString(now, Qt::ISODate);
        const auto [start, end] = CalendarManager::dayRange(moment);
        QCOMPARE(start, QDateTime(moment.date(), QTime(0, 0)));
        // The end is the next local midnight, found by date and not by adding hours.
        QCOMPARE(end, QDateTime(moment.date().addDays(1), QTime(0, 0)));
        QCOMPARE(start.secsTo(end), hours * 3600);
    }

    void aNewEventGoesToItsCalendarOrTheDefault_data()
    {
        QTest::addColumn<QString>("calendar");
        QTest::addColumn<QString>("savedIn");
        QTest::newRow("known") << QStringLiteral("home") << QStringLiteral("home");
        // A calendar that no longer exists is no error: the event goes to the default one, "work",
        // as it does for an empty identifier.
        QTest::newRow("unknown") << QStringLiteral("gone") << QStringLiteral("work");
        QTest::newRow("empty") << QString() << QStringLiteral("work");
    }

    void aNewEventGoesToItsCalendarOrTheDefault()
    {
        QFETCH(QString, calendar);
        QFETCH(QString, savedIn);
        TestEnvironment env;
        InstalledCalendars calendars;
        calendars.allow();
        CalendarManager manager;
        LogRecorder log;

        // Notes are passed as absent and the last argument names the wanted calendar.
        const QString id = ORV_AWAIT(manager.createEvent(
            QStringLiteral("Standup"), managerUtc("2025-03-10T09:00:00"), managerUtc("2025-03-10T10:00:00"), QStringLiteral("Room 4"),
            std::nullopt, {QStringLiteral("a@x")}, QUrl(QStringLiteral("https://meet.example/abc")), calendar));
        QVERIFY(!id.isEmpty());
        QCOMPARE(calendars.store->saved().size(), 1);
        // The store records the calendar's identifier together with the event, so the place and
        // the content can be checked apart.
        const auto [where, saved] = calendars.store->saved().first();
        QCOMPARE(where, savedIn);
        QCOMPARE(saved.title, QStringLiteral("Standup"));
        QCOMPARE(saved.location, QStringLiteral("Room 4"));
        // Absent notes stay unset and do not become empty text. An event made this way is not
        // all-day, since createEvent was given no such flag.
        QVERIFY(!saved.notes && !saved.isAllDay);
        QCOMPARE(saved.url, QUrl(QStringLiteral("https://meet.example/abc")));
        // The title is the user's own text: the log has its private form.
        QCOMPARE(log.countIn(calendarCategory, QStringLiteral("Created calendar event: <private>")), 1);
        // Looks through the log as a whole, not just the calendar category, so the title must not
        // leak through another part either.
        QVERIFY(!log.contains(QStringLiteral("Standup")));
    }

    void aRefusedSaveThrowsTheStoresErrorAndLogsNothing()
    {
        TestEnvironment env;
        InstalledCalendars calendars;
        calendars.allow();
        // Access is allowed and the store itself refuses, which separates this failure from the
        // missing permission tested above.
        calendars.store->setSaveFailure(QStringLiteral("The calendar is read-only"));
        CalendarManager manager;
        LogRecorder log;
        try {
            ORV_AWAIT(manager.createEvent(QStringLiteral("Standup"), managerUtc("2025-03-10T09:00:00"),
                                          managerUtc("2025-03-10T10:00:00"), {}, {}));
            QFAIL("the refused save succeeded");
        } catch (const EventStoreError &error) {
            // The store's own error type and text reach the caller; the manager does not wrap them
            // in a CalendarError.
            QCOMPARE(error.description(), QStringLiteral("The calendar is read-only"));
        }
        // The success line must come after the save, or a refused event would be logged as
        // created.
        QCOMPARE(log.countIn(calendarCategory, QStringLiteral("Created calendar event")), 0);
    }

    void theAddToCalendarHandOffKeepsTheAllDayFlag()
    {
        TestEnvironment env;
        InstalledCalendars calendars;
        calendars.allow();
        CalendarManager manager;
        // For Apple's calendar the hand-off saves into the store and returns the new event's
        // identifier. Start and end are the same moment, so the all-day flag alone marks this as a
        // full day.
        const auto id = ORV_AWAIT(manager.createEventInApp(
            ExternalCalendarApp::appleCalendar, QStringLiteral("Holiday"), managerUtc("2025-03-10T00:00:00"),
            managerUtc("2025-03-10T00:00:00"), true, std::nullopt, std::nullopt, std::nullopt, {}, std::nullopt));
        QVERIFY(id && !id->isEmpty());
        // Losing the flag on the way would leave an event of zero length at midnight.
        QVERIFY(calendars.store->saved().first().second.isAllDay);
    }
};

ORVANE_TEST_CLASS(CalendarManagerTests)
#include "CalendarManagerTests.moc"
