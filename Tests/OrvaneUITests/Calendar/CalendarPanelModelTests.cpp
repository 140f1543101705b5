/*
 * Runs the calendar panel's model on a fake store and checks which ranges it asks for and which
 * rows it builds from the answers. Changing the mode or the date starts a load that nobody awaits,
 * so those tests poll with QTRY_COMPARE, while loads called directly are awaited. The clock is
 * fixed, which makes "today" and the current week constant. The last test swaps the fake for the
 * real gateway over an in-memory event store, to see a refused save pass through the production
 * path.
 */
#include "AwaitTask.h"
#include "LogRecorder.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"
#include "ProcessStores.h"

#include "OrvaneDomain/Repository/MessageRepository.h"
#include "OrvaneCore/Async/AsyncResult.h"
#include "OrvaneCore/PersonalData/EventStore.h"
#include "OrvaneCore/PersonalData/PersonalDataAccess.h"
#include "OrvaneDomain/App/AccountRoster.h"
#include "OrvaneUI/Calendar/CalendarPanelModel.h"

#include <QLocale>
#include <QSignalSpy>
#include <QTest>

using namespace orvane;
using namespace orvane::ui;
using orvane::test::awaitTask;
using namespace Qt::StringLiterals;

namespace {

// A Wednesday, so its Sunday-first week runs from the 9th up to the 16th of August.
const QDateTime fixedNow(QDate(2026, 8, 12), QTime(11, 20));

// The id doubles as the title, so a test can recognise an event by either one.
CalendarEventResult makeEvent(QString id, QDateTime start, QDateTime end, QString calendar = u"Work"_s)
{
    CalendarEventResult e;
    e.id = id;
    e.title = id;
    e.startDate = start;
    e.endDate = end;
    e.calendarTitle = calendar;
    return e;
}

// A calendar store in memory behind the panel's services: it records the
// ranges asked for, and can hold its answers back until released.
struct FakeCalendar {
    QList<CalendarChoice> calendars;
    QList<CalendarEventResult> events;
    QList<std::pair<QDateTime, QDateTime>> ranges;
    bool granted = true;
    // Applies to one fetch only: the fetch that sees it clears it, so the next one answers at
    // once.
    bool holdNext = false;
    // One gate for each answer held back; setting its value lets that fetch finish.
    QList<AsyncResult<void>> held;
    QList<Message> messages;
    // The accounts whose mail the suggestions asked for.
    QStringList mailAccounts;
    // The titles of the events created, in order, duplicates included.
    QList<QString> created;

    // The functions capture this object's address, so it must stay in place and outlive the model.
    // The tests declare the store before the model for that reason.
    CalendarPanelModel::Services services()
    {
        return {
            .requestAccess = [this]() -> Task<bool> { co_return granted; },
            .availableCalendars = [this] { return calendars; },
            .fetchEvents = [this](QDateTime from, QDateTime to) -> Task<QList<CalendarEventResult>> {
                // The range is noted before the fetch can suspend, so a test can see a request
                // whose answer is still held.
                ranges.append({from, to});
                QList<CalendarEventResult> answer;
                // An event counts when it overlaps the half-open range: one that ends exactly at
                // the start, or begins exactly at the end, is left out.
                for (const CalendarEventResult &e : std::as_const(events))
                    if (e.startDate < to && e.endDate > from)
                        answer.append(e);
                // The answer is already built at this point. A held fetch therefore returns the
                // events as they were when it was asked, even if the test replaces them meanwhile.
                if (holdNext) {
                    holdNext = false;
                    AsyncResult<void> gate;
                    // The list and this coroutine hold copies of one result, so setting the listed
                    // copy wakes the wait below.
                    held.append(gate);
                    co_await gate;
                }
                co_return answer;
            },
            .fetchMessagesForDate = [this](QDateTime, QStringList accountIDs) -> Task<QList<Message>> {
                mailAccounts = accountIDs;
                co_return messages;
            },
            .createEvent = [this](QString title, QDateTime, QDateTime, std::optional<QString>,
                                  std::optional<QString>) -> Task<QString> {
                created.append(title);
                // The title is returned as the new event's identifier.
                co_return title;
            },
            .now = [] { return fixedNow; },
        };
    }
};

QStringList shownIDs(const CalendarPanelModel &model)
{
    QStringList ids;
    for (const CalendarEventResult &e : model.filteredEvents())
        ids << e.id;
    return ids;
}

// The month is fixed to August 2026, the month of the fixed clock.
QDateTime atTime(int d, int h, int m = 0)
{
    return QDateTime(QDate(2026, 8, d), QTime(h, m));
}

} // namespace

// The calendar panel: its loads, filter, navigation and the rows it draws.
class CalendarPanelModelTests : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void newPanelShowsThisWeekOfTheStore()
    {
        FakeCalendar store;
        store.calendars = {{u"w1"_s, u"Work"_s}, {u"h"_s, u"Home"_s}};
        // The first event runs past midnight into the week's Sunday, the second lies inside the
        // week, and the third falls after the range ends on the 16th at 00:00.
        store.events = {makeEvent(u"sat-before"_s, atTime(8, 23), atTime(9, 1)), makeEvent(u"mon"_s, atTime(10, 9, 30), atTime(10, 10, 15)),
                        makeEvent(u"next-week"_s, atTime(16, 9), atTime(16, 10))};
        CalendarPanelModel model(store.services());
        QCOMPARE(model.mode(), u"Week"_s);
        QCOMPARE(model.currentDate(), fixedNow);
        QCOMPARE(model.headerTitle(), QLocale::system().toString(fixedNow.date(), u"MMM d"_s));
        // Creating the panel reads nothing; the first fetch comes with the load below.
        QVERIFY(store.ranges.isEmpty());

        awaitTask(model.loadCalendarsAndEvents());
        QCOMPARE(store.ranges.size(), 1);
        QCOMPARE(store.ranges.first().first, atTime(9, 0));
        QCOMPARE(store.ranges.first().second, atTime(16, 0));
        // Straddling the range's start counts: the panel does not trim.
        QCOMPARE(shownIDs(model), (QStringList{u"sat-before"_s, u"mon"_s}));
        QCOMPARE(model.weekColumns()->rowCount(), 7);
        // Columns start on Sunday, so index 1 is Monday the 10th and index 3 is Wednesday the
        // 12th, today.
        const QVariantList monday = model.weekColumns()->get(1).value(u"bubbles"_s).toList();
        QCOMPARE(monday.size(), 1);
        // 09:30 is 9.5 hours at 48 each, so 456; the 45 minutes give 36.
        QCOMPARE(monday.first().toMap().value(u"top"_s).toDouble(), 456.0);
        QCOMPARE(monday.first().toMap().value(u"height"_s).toDouble(), 36.0);
        QCOMPARE(model.weekColumns()->get(3).value(u"isToday"_s).toBool(), true);
        QCOMPARE(model.weekOpeningContentY(), 412.0);
        QCOMPARE(model.calendars().size(), 2);
        // Calendars start out checked, although nothing has been selected yet.
        for (const QVariant &c : model.calendars())
            QVERIFY(c.toMap().value(u"checked"_s).toBool());
    }

    void calendarsFilterByTitle()
    {
        FakeCalendar store;
        // Two calendars share a title on purpose: events carry only the calendar's title, so the
        // filter cannot tell them apart.
        store.calendars = {{u"w1"_s, u"Work"_s}, {u"w2"_s, u"Work"_s}, {u"h"_s, u"Home"_s}};
        store.events = {makeEvent(u"a"_s, atTime(10, 9), atTime(10, 10), u"Work"_s), makeEvent(u"b"_s, atTime(11, 9), atTime(11, 10), u"Home"_s),
                        makeEvent(u"c"_s, atTime(12, 9), atTime(12, 10), u"Work"_s)};
        CalendarPanelModel model(store.services());
        awaitTask(model.loadCalendarsAndEvents());
        const qsizetype loads = store.ranges.size();

        model.setCalendarSelected(u"Work"_s, false);
        QCOMPARE(shownIDs(model), QStringList{u"b"_s});
        // Both "Work" toggles follow the one title.
        const QVariantList calendars = model.calendars();
        QCOMPARE(calendars.at(0).toMap().value(u"checked"_s), false);
        QCOMPARE(calendars.at(1).toMap().value(u"checked"_s), false);
        QCOMPARE(calendars.at(2).toMap().value(u"checked"_s), true);

        // Unchecking the last title does not empty the panel. With nothing selected the filter no
        // longer applies, and all three events are back.
        model.setCalendarSelected(u"Home"_s, false);
        QCOMPARE(shownIDs(model), (QStringList{u"a"_s, u"b"_s, u"c"_s}));
        // The filter works on events already loaded, so the number of fetches has not changed.
        QCOMPARE(store.ranges.size(), loads);
    }

    void refusedAccessLeavesEverythingEmpty()
    {
        FakeCalendar store;
        store.granted = false;
        store.calendars = {{u"w1"_s, u"Work"_s}};
        CalendarPanelModel model(store.services());
        awaitTask(model.loadCalendarsAndEvents());
        QVERIFY(model.calendars().isEmpty());
        // When access is refused the load stops before it asks for events, and the calendar the
        // store does hold is not shown.
        QVERIFY(store.ranges.isEmpty());
        // The mini month is built from the date alone, so it has its six weeks without any access.
        QCOMPARE(model.miniMonth()->rowCount(), 42);
    }

    void dayTapOpensThatDayInDayMode()
    {
        FakeCalendar store;
        store.events = {makeEvent(u"x"_s, atTime(20, 9, 30), atTime(20, 10, 30)), makeEvent(u"late"_s, atTime(19, 22), atTime(20, 2))};
        CalendarPanelModel model(store.services());
        model.setMode(u"Month"_s);
        QTRY_COMPARE(store.ranges.size(), 1);
        // The range covers the whole 42-day grid, not just August: from 26 July up to, but not
        // including, 6 September.
        QCOMPARE(store.ranges.first().first, QDateTime(QDate(2026, 7, 26), QTime(0, 0)));
        QCOMPARE(store.ranges.first().second, QDateTime(QDate(2026, 9, 6), QTime(0, 0)));

        model.tapDay(QDate(2026, 8, 20).startOfDay());
        QCOMPARE(model.mode(), u"Day"_s);
        QCOMPARE(model.currentDate(), atTime(20, 0));
        QCOMPARE(model.headerTitle(), QLocale::system().toString(QDate(2026, 8, 20), u"dddd, MMM d yyyy"_s));
        // The tap changes both the date and the mode, and each change starts a load, so the count
        // goes from 1 to 3. Both loads ask for the single day, not for the month or a week.
        QTRY_COMPARE(store.ranges.size(), 3);
        QCOMPARE(store.ranges.at(1), std::pair(atTime(20, 0), atTime(21, 0)));
        QCOMPARE(store.ranges.at(2), std::pair(atTime(20, 0), atTime(21, 0)));
        // The day view draws what the range gave, last night's event too.
        QTRY_COMPARE(model.dayEvents()->rowCount(), 2);
        // The day view uses 56 for an hour: 9.5 x 56 = 532, and one hour is 56 high.
        QCOMPARE(model.dayEvents()->get(0).value(u"top"_s).toDouble(), 532.0);
        QCOMPARE(model.dayEvents()->get(0).value(u"height"_s).toDouble(), 56.0);
        // Last night's event is placed by its own start time, 22 x 56 = 1232, with its full 4
        // hours as the height, 224.
        QCOMPARE(model.dayEvents()->get(1).value(u"top"_s).toDouble(), 1232.0);
        QCOMPARE(model.dayEvents()->get(1).value(u"height"_s).toDouble(), 224.0);
    }

    void navigationMovesByTheModesUnit()
    {
        FakeCalendar store;
        CalendarPanelModel model(store.services());
        model.navigate(1);
        // A new panel is in Week mode, so one step is seven days, and the time of day stays at
        // 11:20.
        QCOMPARE(model.currentDate(), atTime(19, 11, 20));
        model.setMode(u"Day"_s);
        model.navigate(-2);
        // In Day mode the step is one day: two back from the 19th is the 17th.
        QCOMPARE(model.currentDate(), atTime(17, 11, 20));
        // The mini month moves a month whatever the mode, and keeps it.
        for (const QString &mode : CalendarPanelModel::modes()) {
            model.setMode(mode);
            const QDateTime before = model.currentDate();
            model.shiftMonth(1);
            QCOMPARE(model.currentDate(), before.addMonths(1));
            QCOMPARE(model.mode(), mode);
        }
        // The 31st is chosen because February has no such day: the step lands on the 28th and does
        // not spill into March.
        model.setCurrentDate(QDateTime(QDate(2027, 1, 31), QTime(8, 0)));
        model.setMode(u"Month"_s);
        model.navigate(1);
        QCOMPARE(model.currentDate(), QDateTime(QDate(2027, 2, 28), QTime(8, 0)));
        QCOMPARE(model.headerTitle(), QLocale::system().toString(QDate(2027, 2, 28), u"MMMM yyyy"_s));
        // Mode names are matched by case: "Week" is a mode, "week" is not.
        QVERIFY(!CalendarPanelModel::modeFromName(u"week"_s));
    }

    void anOvertakenAnswerNeverShows()
    {
        FakeCalendar store;
        store.events = {makeEvent(u"this-week"_s, atTime(11, 9), atTime(11, 10))};
        CalendarPanelModel model(store.services());
        store.holdNext = true;
        // The load runs up to its gate inside this call, which is why a held answer can be checked
        // on the next line without waiting.
        orvane::Task<> first = model.loadEvents();
        QCOMPARE(store.held.size(), 1);
        // The held answer already contains "this-week"; only the next fetch sees "today".
        store.events = {makeEvent(u"today"_s, atTime(12, 9), atTime(12, 10))};
        model.setMode(u"Day"_s);
        QTRY_COMPARE(shownIDs(model), QStringList{u"today"_s});
        // The older answer arrives after the newer one. Awaiting the task makes sure it has been
        // handled before the list is checked again, and the list must not go back to "this-week".
        store.held.first().setValue();
        awaitTask(std::move(first));
        QCOMPARE(shownIDs(model), QStringList{u"today"_s});
    }

    void monthCellsShowTwoBubblesAndCountTheRest()
    {
        FakeCalendar store;
        for (int i = 0; i < 2; ++i)
            store.events.append(makeEvent(u"two%1"_s.arg(i), atTime(3, 9 + i), atTime(3, 10 + i)));
        for (int i = 0; i < 3; ++i)
            store.events.append(makeEvent(u"three%1"_s.arg(i), atTime(4, 9 + i), atTime(4, 10 + i)));
        for (int i = 0; i < 7; ++i)
            store.events.append(makeEvent(u"seven%1"_s.arg(i), atTime(5, 9 + i), atTime(5, 10 + i)));
        CalendarPanelModel model(store.services());
        model.setMode(u"Month"_s);
        // 2 + 3 + 7 events; waiting for the total means the cells are read after the load has
        // landed.
        QTRY_COMPARE(model.filteredEvents().size(), 12);
        CalendarRowsModel *cells = model.monthCells();
        QCOMPARE(cells->rowCount(), 42);
        // 2026-07-26 is the first cell: the 3rd of August is the ninth.
        const auto cell = [&](int day) { return cells->get(QDate(2026, 7, 26).daysTo(QDate(2026, 8, day))); };
        QCOMPARE(cell(3).value(u"bubbles"_s).toList().size(), 2);
        QCOMPARE(cell(3).value(u"moreText"_s).toString(), QString());
        // Two bubbles are drawn and the rest are counted: 3 - 2 = 1 here, and 7 - 2 = 5 on the
        // 5th.
        QCOMPARE(cell(4).value(u"moreText"_s).toString(), u"+1"_s);
        // The first bubble is the day's earliest event.
        QCOMPARE(cell(4).value(u"bubbles"_s).toList().first().toMap().value(u"title"_s), u"three0"_s);
        QCOMPARE(cell(5).value(u"moreText"_s).toString(), u"+5"_s);
        QCOMPARE(cell(12).value(u"isToday"_s).toBool(), true);
        // Cell 0 is 26 July, which belongs to the grid but not to the month shown.
        QCOMPARE(cells->get(0).value(u"isCurrentMonth"_s).toBool(), false);
        QCOMPARE(cell(1).value(u"isCurrentMonth"_s).toBool(), true);
    }

    void suggestionsFromTheDaysMail()
    {
        FakeCalendar store;
        const auto message = [](QString subject, std::optional<QString> text, QDateTime date) {
            Message m;
            m.subject = subject;
            m.bodyText = text;
            // Each message carries the same HTML with a day and a time in it. If the HTML were
            // searched, the message without plain text would get that Friday at 9.
            m.bodyHTML = u"<p>Meet on Friday at 9am</p>"_s;
            m.fromAddress = u"a@example.com"_s;
            m.date = date;
            return m;
        };
        store.messages = {message(u"Lunch"_s, u"Lunch at 12:30 today."_s, atTime(12, 8)),
                          message(u"Only HTML"_s, std::nullopt, atTime(12, 14, 37)),
                          message(u"Review"_s, u"Review tomorrow at 3pm"_s, atTime(12, 16))};
        CalendarPanelModel model(store.services());
        AccountRoster roster;
        roster.setAccounts({Account{.id = u"work"_s}, Account{.id = u"home"_s}});
        model.useServices({.accounts = &roster});
        awaitTask(model.loadSuggestions());
        // The panel passes on the roster's accounts in roster order, so the suggestions cover the
        // mail of both.
        QCOMPARE(store.mailAccounts, (QStringList{u"work"_s, u"home"_s}));
        QCOMPARE(model.suggestedEvents().size(), 3);
        QCOMPARE(model.suggestions()->rowCount(), 3);
        // The stored HTML is not searched: the next full hour after 14:37.
        QCOMPARE(model.suggestedEvents().at(1).startDate, std::optional(atTime(12, 15)));

        // Adding does not use up a suggestion: the same row added twice creates two events, and
        // the list still has three rows.
        awaitTask(model.addSuggestion(1));
        awaitTask(model.addSuggestion(1));
        QCOMPARE(store.created.size(), 2);
        QCOMPARE(model.suggestions()->rowCount(), 3);
    }

    void aRefusedAddChangesNothingAndTheButtonStillWorks_data()
    {
        QTest::addColumn<bool>("granted");
        QTest::addColumn<QString>("saveFailure");
        // Two ways to fail: here access is granted and the save itself is refused; in the other
        // row access is missing and no save failure is set.
        QTest::newRow("the store refuses") << true << u"The calendar is read-only."_s;
        QTest::newRow("no calendar access") << false << QString();
    }

    // The desktop's calendars behind the real gateway, the save refused
    // there: the suggestion stays, nothing reloads, and nothing is said.
    void aRefusedAddChangesNothingAndTheButtonStillWorks()
    {
        QFETCH(bool, granted);
        QFETCH(QString, saveFailure);
        test::TestEnvironment environment;
        auto calendars = std::make_shared<InMemoryEventStore>();
        calendars->addCalendar({u"work"_s, u"Work"_s});
        calendars->insert({.identifier = u"standup"_s, .title = u"Standup"_s, .startDate = atTime(12, 9),
                           .endDate = atTime(12, 9, 15), .calendarTitle = u"Work"_s});
        if (!saveFailure.isEmpty())
            calendars->setSaveFailure(saveFailure);
        // The store is installed for the whole process, so it has to be in place before the
        // gateway is used.
        EventStore::install(calendars);
        // A failing QCOMPARE returns from the function at once; the guard takes the store out on
        // that path too.
        const auto uninstall = qScopeGuard([] { EventStore::install(nullptr); });
        PersonalDataAccess::setAccess(PersonalDataStore::calendars, granted);

        CalendarPanelModel::Services services =
            CalendarPanelModel::Services::over(std::make_shared<CalendarManager>(), &test::processRepository());
        // Only the clock and the mail source are replaced, so calendar calls still go through the
        // gateway.
        services.now = [] { return fixedNow; };
        Message mail;
        mail.subject = u"Review"_s;
        mail.bodyText = u"Review tomorrow at 3pm"_s;
        mail.fromAddress = u"a@example.com"_s;
        mail.date = atTime(12, 8);
        services.fetchMessagesForDate = [mail](QDateTime, QStringList) -> Task<QList<Message>> { co_return {mail}; };
        CalendarPanelModel model(services);
        awaitTask(model.loadCalendarsAndEvents());
        awaitTask(model.loadSuggestions());
        QCOMPARE(model.suggestions()->rowCount(), 1);
        const QStringList shownBefore = shownIDs(model);
        // With access, the standup on the 12th is shown; without access, the list is empty. The
        // checks after the refused add compare against this state.
        QCOMPARE(shownBefore.isEmpty(), !granted);
        const qsizetype loads = calendars->ranges().size();

        // The recorder starts after the loads, so what they may log does not count here.
        test::LogRecorder log;
        // The failure has to be handled inside addSuggestion; an exception that escaped the task
        // would fail the test here.
        QVERIFY_THROWS_NO_EXCEPTION(awaitTask(model.addSuggestion(0)));
        QVERIFY(calendars->saved().isEmpty());
        QCOMPARE(model.suggestions()->rowCount(), 1);
        QCOMPARE(model.suggestedEvents().first().title, u"Review"_s);
        QCOMPARE(shownIDs(model), shownBefore);
        QCOMPARE(calendars->ranges().size(), loads);
        // QtInfoMsg has a higher value than QtFatalMsg, so this comparison lets only debug entries
        // through.
        for (const test::LogRecorder::Entry &entry : log.entries())
            QVERIFY2(entry.type < QtWarningMsg, qPrintable(entry.message));

        // Once the store takes it, the same row's button stores the event.
        calendars->setSaveFailure(std::nullopt);
        // Access is switched on for both rows; in the first one it already was. With the save
        // failure cleared too, whichever obstacle the row had is gone.
        PersonalDataAccess::setAccess(PersonalDataStore::calendars, true);
        awaitTask(model.addSuggestion(0));
        QCOMPARE(calendars->saved().size(), 1);
        QCOMPARE(calendars->saved().first().second.title, u"Review"_s);
        // The mail names only a start, 3pm, and the stored event is one hour long.
        QCOMPARE(calendars->saved().first().second.endDate, calendars->saved().first().second.startDate.addSecs(3600));
    }
};

ORVANE_TEST_CLASS(CalendarPanelModelTests)
#include "CalendarPanelModelTests.moc"
