/*
 * Runs the calendar models against Evolution Data Server through EdsEventStore instead of a store
 * in memory. Short Python programs create the calendars, seed events and read back what was
 * stored, so the checks do not depend on the store being tested. The calendars are made once,
 * before the store is installed, and the tests then share them, each telling its own events apart
 * by UID or summary.
 */
#include "AwaitTask.h"
#include "EdsSession.h"
#include "TestRegistry.h"

#include "OrvaneCore/PersonalData/PersonalDataAccess.h"
#include "OrvaneCore/Settings/UserDefaults.h"
#include "OrvaneNetwork/Timing/ManualContinuousClock.h"
#include "OrvaneUI/Calendar/CalendarEventDetailModel.h"
#include "OrvaneUI/Calendar/CalendarEventSheetModel.h"
#include "OrvaneUI/Calendar/CalendarPanelModel.h"
#include "PlatformDesktop/PersonalData/EdsEventStore.h"

#include <QTest>

using namespace orvane;
using namespace orvane::ui;
using namespace orvane::test;
using namespace Qt::StringLiterals;

namespace {

// Started on first use and kept until the process ends. The object is never deleted, so no
// destructor runs during static teardown.
EdsSession &session()
{
    static EdsSession *instance = new EdsSession;
    return *instance;
}

// Put in front of each program by python(). It uses gi, registry and EDataServer without defining
// them, so they have to be there already when it runs. client() takes the first calendar with the
// given title: with two named "Work", seed('Work', ...) writes into just one of them.
const QString prelude = uR"(gi.require_version('ECal', '2.0')
gi.require_version('ICalGLib', '3.0')
from gi.repository import ECal, ICalGLib
def client(title):
    source = [s for s in registry.list_sources(EDataServer.SOURCE_EXTENSION_CALENDAR) if s.get_display_name() == title][0]
    return ECal.Client.connect_sync(source, ECal.ClientSourceType.EVENTS, 0xFFFFFFFF, None)
def seed(title, text):
    client(title).create_object_sync(ICalGLib.Component.new_from_string(text), ECal.OperationFlags.NONE, None)
)"_s;

QByteArray python(const QString &program)
{
    return session().pythonOutput(prelude + program);
}

// Builds a minimal event whose UID is also its summary. Times are converted to UTC and marked with
// Z, so no time zone definition is needed: 9:00 local time in a zone two hours ahead is written as
// 070000Z.
QString vevent(const QString &uid, const QDateTime &start, const QDateTime &end)
{
    const auto stamp = [](const QDateTime &t) { return t.toUTC().toString(u"yyyyMMdd'T'HHmmss'Z'"_s); };
    return u"BEGIN:VEVENT\nUID:%1\nDTSTAMP:20260101T000000Z\nSUMMARY:%1\nDTSTART:%2\nDTEND:%3\nEND:VEVENT"_s.arg(
        uid, stamp(start), stamp(end));
}

QStringList ids(const QList<CalendarEventResult> &events)
{
    QStringList out;
    for (const CalendarEventResult &e : events)
        out << e.id;
    // Sorted so that the comparisons do not depend on the order in which the calendars answer.
    out.sort();
    return out;
}

} // namespace

// The panel's week and filter, and the sheet's hand-off, over the desktop's
// real calendar store.
class CalendarEdsTests : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // A failure here makes Qt Test skip the whole class, so no test runs without a working
        // session.
        QVERIFY2(session().ok(), qPrintable(session().error()));
        // Two calendars titled "Work" and one "Home", before the store first
        // reads the registry.
        python(uR"(for title in ('Work', 'Work', 'Home'):
    s = EDataServer.Source.new(None, None)
    s.set_display_name(title)
    s.get_extension(EDataServer.SOURCE_EXTENSION_CALENDAR).set_backend_name('local')
    registry.commit_source_sync(s, None)
)"_s);
        EventStore::install(std::make_shared<EdsEventStore>());
        PersonalDataAccess::setAccess(PersonalDataStore::calendars, true);
    }
    void cleanupTestCase() { EventStore::install(nullptr); }

    // Seeds one event inside the week, one reaching into it and one after it, then checks what the
    // panel loads and what stays once a title is unticked.
    void theWeekAndTheFilterByTitle()
    {
        // Qt numbers Monday 1 to Sunday 7, and the remainder turns Sunday into 0. On a Wednesday
        // this goes back 3 days, on a Sunday none, so the week starts on the Sunday just past or
        // today.
        const QDate sunday = QDate::currentDate().addDays(-(QDate::currentDate().dayOfWeek() % 7));
        const QString work = vevent(u"work-monday"_s, QDateTime(sunday.addDays(1), QTime(9, 0)),
                                    QDateTime(sunday.addDays(1), QTime(10, 0)));
        // From Saturday 22:00 to Sunday 2:00: it starts before the week but overlaps it, so it has
        // to be listed.
        const QString straddling = vevent(u"home-straddling"_s, QDateTime(sunday.addDays(-1), QTime(22, 0)),
                                          QDateTime(sunday, QTime(2, 0)));
        // Eight days after Sunday is the Monday of the following week, which must be left out.
        const QString later = vevent(u"home-next-week"_s, QDateTime(sunday.addDays(8), QTime(9, 0)),
                                     QDateTime(sunday.addDays(8), QTime(10, 0)));
        // The events span several lines, hence Python's triple quotes. Seeding comes before the
        // model loads, as the test does not load again.
        python(u"seed('Work', '''%1''')\nseed('Home', '''%2''')\nseed('Home', '''%3''')\n"_s.arg(work, straddling, later));

        CalendarPanelModel model;
        model.useServices({.calendar = std::make_shared<CalendarManager>()});
        awaitTask(model.loadCalendarsAndEvents());
        QStringList titles;
        for (const QVariant &calendar : model.calendars())
            titles << calendar.toMap().value(u"title"_s).toString();
        QCOMPARE(titles.count(u"Work"_s), 2);
        QCOMPARE(titles.count(u"Home"_s), 1);
        QCOMPARE(ids(model.filteredEvents()), (QStringList{u"home-straddling"_s, u"work-monday"_s}));

        // The filter goes by title and not by id, so one call unticks both "Work" calendars; the
        // loop below checks each of them.
        model.setCalendarSelected(u"Work"_s, false);
        QCOMPARE(ids(model.filteredEvents()), QStringList{u"home-straddling"_s});
        for (const QVariant &calendar : model.calendars())
            QCOMPARE(calendar.toMap().value(u"checked"_s).toBool(), calendar.toMap().value(u"title"_s) != u"Work"_s);
    }

    // "Home" chosen: the event is in Home, all day as DATE values, and Home is remembered.
    void theSheetStoresIntoTheChosenCalendar()
    {
        auto clock = std::make_shared<net::ManualContinuousClock>();
        CalendarEventSheetModel::Services services =
            CalendarEventSheetModel::Services::over(std::make_shared<CalendarManager>());
        services.clock = clock;
        CalendarEventSheetModel sheet(services);
        ExtractedCalendarEvent event;
        event.title = u"Offsite"_s;
        event.startDate = QDateTime(QDate(2026, 9, 3), QTime(0, 0));
        event.endDate = QDateTime(QDate(2026, 9, 4), QTime(0, 0));
        event.isAllDay = true;
        event.sourceEmail = u"ann@example.com"_s;
        sheet.present(event);
        awaitTask(sheet.appear());
        // The server gives out the ids, so the one for "Home" is looked up among the choices. That
        // title exists once, which makes the match unambiguous.
        QString home;
        for (const QVariant &choice : sheet.calendarChoices())
            if (choice.toMap().value(u"title"_s) == u"Home"_s)
                home = choice.toMap().value(u"id"_s).toString();
        QVERIFY(!home.isEmpty());
        sheet.setSelectedCalendarID(home);
        orvane::Task<> save = sheet.save();
        // A real service has to answer here, so the wait is far longer than Qt Test's usual five
        // seconds.
        QTRY_VERIFY_WITH_TIMEOUT(sheet.hasSaveResult(), 30000);
        QVERIFY2(sheet.saveSucceeded(), qPrintable(sheet.saveMessage()));
        clock->advance(std::chrono::seconds(1));
        awaitTask(std::move(save));
        QCOMPARE(UserDefaults::standard().stringForKey(CalendarEventSheetModel::defaultCalendarIDKey), home);

        // Reads from "Home" itself, which also proves the calendar. iCalendar folds long lines
        // with a line break and a space; these folds are joined first, since replacing the plain
        // line breaks first would leave them split.
        const QString stored = QString::fromUtf8(python(uR"(ok, found = client('Home').get_object_list_sync('(contains? "summary" "Offsite")', None)
for c in found:
    print(c.as_ical_string().replace('\r\n ', '').replace('\r\n', '\n'))
)"_s));
        // A DATE value carries no time or zone, so the event stays on 3 September wherever it is
        // read.
        QVERIFY2(stored.contains(u"DTSTART;VALUE=DATE:20260903"_s), qPrintable(stored));
    }
    // An end moved before the start is refused with a reason, and nothing is
    // stored: the store took it and gave it back lasting no time at all.
    void anEventEndingBeforeItStartsIsRefused()
    {
        auto calendar = std::make_shared<CalendarManager>();
        CalendarEventDetailModel sheet([calendar](QString title, QDateTime start, QDateTime end,
                                                  std::optional<QString> location, std::optional<QString> notes) {
            return calendar->createEvent(title, start, end, location, notes);
        });
        sheet.openNew(QDateTime(QDate(2027, 3, 10), QTime(12, 0)));
        sheet.setTitle(u"Backwards"_s);
        // The new event runs from 9:00 to 10:00, so two hours before its start puts the end at
        // 7:00.
        sheet.setEndDate(sheet.startDate().addSecs(-7200));
        bool closed = false;
        connect(&sheet, &CalendarEventDetailModel::closeRequested, this, [&closed] { closed = true; });
        awaitTask(sheet.save());
        QVERIFY(!closed);
        QCOMPARE(sheet.saveError(), u"The event ends before it starts."_s);
        QVERIFY(!sheet.isSaving());
        // Searches every calendar, not only the default, and prints one count for each. A stored
        // event would turn one of the zeros into a 1.
        const QString stored = QString::fromUtf8(python(uR"(for s in registry.list_sources(EDataServer.SOURCE_EXTENSION_CALENDAR):
    ok, found = ECal.Client.connect_sync(s, ECal.ClientSourceType.EVENTS, 0xFFFFFFFF, None).get_object_list_sync('(contains? "summary" "Backwards")', None)
    print(len(found))
)"_s));
        QVERIFY2(!stored.contains(u'1'), qPrintable(stored));
    }
};

ORVANE_TEST_CLASS(CalendarEdsTests)
#include "CalendarEdsTests.moc"
