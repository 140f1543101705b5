#include "AwaitTask.h"
#include "EdsSession.h"
#include "LogRecorder.h"
#include "TestRegistry.h"

#include "OrvaneCore/PersonalData/PersonalDataAccess.h"
#include "OrvaneIntegration/System/CalendarManager.h"
#include "OrvaneIntegration/System/NotesManager.h"
#include "OrvaneIntegration/System/RemindersManager.h"
#include "PlatformDesktop/PersonalData/EdsEventStore.h"

#include <QTest>
#include <QTimeZone>


using namespace orvane;
using namespace orvane::test;
using namespace Qt::StringLiterals;

namespace {

EdsSession &session()
{
    return EdsSession::inZone("Europe/Berlin");
}

const QString calendarPrelude = QStringLiteral(
    "gi.require_version('ECal', '2.0')\n"
    "gi.require_version('ICalGLib', '3.0')\n"
    "from gi.repository import ECal, ICalGLib\n"
    "def client(source):\n"
    "    return ECal.Client.connect_sync(source, ECal.ClientSourceType.EVENTS, 0xFFFFFFFF, None)\n"
    "def team():\n"
    "    return [s for s in registry.list_sources(EDataServer.SOURCE_EXTENSION_CALENDAR) if s.get_display_name() == 'Team'][0]\n");

QByteArray python(const QString &program)
{
    return session().pythonOutput(calendarPrelude + program);
}

void seed(const QString &calendar, const QString &vevent)
{
    python(QStringLiteral("client(%1).create_object_sync(ICalGLib.Component.new_from_string('''%2'''), "
                          "ECal.OperationFlags.NONE, None)\n")
               .arg(calendar, vevent));
}

// The stored event as iCalendar text, unfolded.
QString storedText(const QString &uid)
{
    return QString::fromUtf8(python(QStringLiteral("ok, c = client(registry.ref_default_calendar()).get_object_sync('%1', None, None)\n"
                                                   "print(c.as_ical_string().replace('\\r\\n ', '').replace('\\r\\n', '\\n'))\n")
                                        .arg(uid)));
}

// The stored task as iCalendar text, unfolded.
QString taskText(const QString &uid)
{
    return QString::fromUtf8(python(QStringLiteral("t = ECal.Client.connect_sync(registry.ref_default_task_list(), "
                                                   "ECal.ClientSourceType.TASKS, 0xFFFFFFFF, None)\n"
                                                   "ok, c = t.get_object_sync('%1', None, None)\n"
                                                   "print(c.as_ical_string().replace('\\r\\n ', '').replace('\\r\\n', '\\n'))\n")
                                        .arg(uid)));
}

QDateTime utc(const char *text)
{
    QDateTime time = QDateTime::fromString(QString::fromLatin1(text), Qt::ISODate);
    time.setTimeZone(QTimeZone::utc());
    return time;
}

} // namespace

class EdsEventStoreTests : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY2(session().ok(), qPrintable(session().error()));
        // A second calendar beside the built-in one, made before the store
        // first reads the registry.
        python(QStringLiteral("s = EDataServer.Source.new(None, None)\n"
                              "s.set_display_name('Team')\n"
                              "s.get_extension(EDataServer.SOURCE_EXTENSION_CALENDAR).set_backend_name('local')\n"
                              "registry.commit_source_sync(s, None)\n"));
        seed(QStringLiteral("registry.ref_default_calendar()"),
             QStringLiteral("BEGIN:VEVENT\nUID:plain-1\nDTSTAMP:20250301T000000Z\nDTSTART:20250310T090000Z\n"
                            "DTEND:20250310T100000Z\nURL:https://meet.example/abc\nATTENDEE:mailto:a@x\n"
                            "ATTENDEE:MAILTO:b@x\nATTENDEE:https://x\nEND:VEVENT"));
        seed(QStringLiteral("team()"),
             QStringLiteral("BEGIN:VEVENT\nUID:weekly-1\nDTSTAMP:20250301T000000Z\nSUMMARY:Review\n"
                            "DTSTART:20250303T080000Z\nDTEND:20250303T083000Z\nRRULE:FREQ=WEEKLY;COUNT=10\nEND:VEVENT"));
        EventStore::install(std::make_shared<EdsEventStore>());
        PersonalDataAccess::setAccess(PersonalDataStore::calendars, true);
        PersonalDataAccess::setAccess(PersonalDataStore::reminders, true);
    }

    void theCalendarsAreTheRegistrysSources()
    {
        QStringList titles;
        for (const CalendarChoice &calendar : m_calendar.availableCalendars())
            titles.append(calendar.title);
        QVERIFY2(titles.contains(QStringLiteral("Team")) && titles.size() >= 2, qPrintable(titles.join(u',')));
    }

    void aRangeReadsEveryCalendarWithTheOccurrencesExpanded()
    {
        const QList<CalendarEventResult> events =
            ORV_AWAIT(m_calendar.fetchEvents(utc("2025-03-03T00:00:00"), utc("2025-03-24T00:00:00")));
        QStringList weekly;
        std::optional<CalendarEventResult> plain;
        for (const CalendarEventResult &event : events) {
            if (event.title == QStringLiteral("Review")) {
                QCOMPARE(event.calendarTitle, QStringLiteral("Team"));
                weekly.append(event.id);
            } else if (event.id == QStringLiteral("plain-1")) {
                plain = event;
            }
        }
        weekly.sort();
        QCOMPARE(weekly, (QStringList{"weekly-1@20250303T080000Z", "weekly-1@20250310T080000Z",
                                      "weekly-1@20250317T080000Z"}));
        QVERIFY(plain);
        QCOMPARE(plain->title, QStringLiteral("Untitled"));
        QCOMPARE(plain->startDate, utc("2025-03-10T09:00:00"));
        QCOMPARE(plain->endDate, utc("2025-03-10T10:00:00"));
        QCOMPARE(plain->meetingURL, QUrl(QStringLiteral("https://meet.example/abc")));
        QCOMPARE(plain->attendeeEmails, (QStringList{"a@x", "MAILTO:b@x", "https://x"}));
    }

    void upcomingIsTheNextSevenDaysFromNow()
    {
        const QDateTime now = QDateTime::currentDateTimeUtc();
        const auto stamp = [](const QDateTime &time) {
            return QLocale::c().toString(time.toUTC(), u"yyyyMMdd'T'HHmmss'Z'"_s);
        };
        const auto event = [&](const QString &uid, qint64 startSeconds, qint64 endSeconds, const QString &extra = {}) {
            seed(u"team()"_s, u"BEGIN:VEVENT\nUID:%1\nDTSTAMP:20250301T000000Z\nSUMMARY:%1\nDTSTART:%2\nDTEND:%3\n%4"
                              "END:VEVENT"_s
                                  .arg(uid, stamp(now.addSecs(startSeconds)), stamp(now.addSecs(endSeconds)), extra));
        };
        const qint64 hour = 3600;
        const qint64 week = QDateTime(now.toLocalTime().addDays(7)).toSecsSinceEpoch() - now.toSecsSinceEpoch();
        event(u"up-running"_s, -hour, hour);
        event(u"up-ended"_s, -2 * hour, -hour);
        event(u"up-last-minutes"_s, week - 600, week + hour);
        event(u"up-too-late"_s, week + 600, week + hour);
        // Daily from two days ago: today's and the next six days' occurrences.
        event(u"up-daily"_s, -2 * 24 * hour + 2 * hour, -2 * 24 * hour + 3 * hour, u"RRULE:FREQ=DAILY;COUNT=20\n"_s);

        QStringList titles;
        int daily = 0;
        for (const CalendarEventResult &found : ORV_AWAIT(m_calendar.fetchUpcomingEvents())) {
            if (found.title == u"up-daily"_s)
                ++daily;
            else if (found.title.startsWith(u"up-"_s))
                titles.append(found.title);
        }
        titles.sort();
        QCOMPARE(titles, (QStringList{u"up-last-minutes"_s, u"up-running"_s}));
        // Two hours past now each day: days 0 to 6 of the week; day 7 starts after its end.
        QCOMPARE(daily, 7);
    }

    void aNewEventIsStoredInTheSystemZoneInTheDefaultCalendar()
    {
        LogRecorder log;
        const QString id = ORV_AWAIT(m_calendar.createEvent(
            QStringLiteral("Standup"), utc("2025-03-10T09:00:00"), utc("2025-03-10T10:00:00"), QStringLiteral("Room 4"),
            std::nullopt, {QStringLiteral("ann@x.org")}, QUrl(QStringLiteral("https://meet.example/s")),
            QStringLiteral("no-such-calendar")));
        const QString stored = storedText(id);
        QVERIFY2(stored.contains(QStringLiteral("SUMMARY:Standup")), qPrintable(stored));
        QVERIFY2(stored.contains(QStringLiteral("DTSTART;TZID=")) && stored.contains(QStringLiteral(":20250310T100000")),
                 qPrintable(stored));
        QVERIFY(stored.contains(QStringLiteral("LOCATION:Room 4")));
        QVERIFY(stored.contains(QStringLiteral("URL:https://meet.example/s")));
        QVERIFY(!stored.contains(QStringLiteral("ATTENDEE")));
        QCOMPARE(log.count(QStringLiteral("Created calendar event: <private>")), 1);
        QVERIFY(!log.contains(QStringLiteral("Standup")));
    }

    void anAllDayEventStoresDates()
    {
        const std::optional<QString> id = ORV_AWAIT(m_calendar.createEventInApp(
            ExternalCalendarApp::appleCalendar, QStringLiteral("Holiday"), QDate(2025, 3, 10).startOfDay(),
            QDate(2025, 3, 10).startOfDay(), true, std::nullopt, std::nullopt, std::nullopt, {}, std::nullopt));
        QVERIFY(id);
        const QString stored = storedText(*id);
        QVERIFY2(stored.contains(QStringLiteral("DTSTART;VALUE=DATE:20250310")), qPrintable(stored));
        QVERIFY2(stored.contains(QStringLiteral("DTEND;VALUE=DATE:20250311")), qPrintable(stored));
    }

    void aReminderIsDueToTheMinuteWithItsAlarmAtTheInstant()
    {
        RemindersManager &reminders = m_reminders;
        const QDateTime due(QDate(2025, 3, 10), QTime(9, 30, 45));
        const QString id = ORV_AWAIT(reminders.createReminder(QStringLiteral("Pay"), due, std::nullopt, std::nullopt, 5));
        const QString stored = taskText(id);
        QVERIFY2(stored.contains(QStringLiteral("\nDUE:20250310T093000\n")), qPrintable(stored));
        QVERIFY2(stored.contains(QStringLiteral("TRIGGER;VALUE=DATE-TIME:20250310T083045Z")), qPrintable(stored));
        QVERIFY(stored.contains(QStringLiteral("PRIORITY:5")));

        std::optional<ReminderResult> read;
        for (const ReminderResult &reminder : ORV_AWAIT(reminders.fetchIncompleteReminders())) {
            if (reminder.id == id)
                read = reminder;
        }
        QVERIFY(read);
        QCOMPARE(read->dueDate, QDateTime(QDate(2025, 3, 10), QTime(9, 30)));
        QCOMPARE(read->priority, 5);
    }

    void aFollowUpIsCompletedOnlyByItsExactId()
    {
        RemindersManager &reminders = m_reminders;
        const QString id = ORV_AWAIT(reminders.createReminderFromEmail(QStringLiteral("Invoice"), QStringLiteral("Ann"),
                                                                       QStringLiteral("m1")));
        QString stored = taskText(id);
        QVERIFY2(stored.contains(QStringLiteral("SUMMARY:Follow up: Invoice")), qPrintable(stored));
        QVERIFY2(stored.contains(QStringLiteral("DESCRIPTION:From: Ann\\nMessage ID: m1")), qPrintable(stored));
        QVERIFY(!stored.contains(QStringLiteral("DUE")) && !stored.contains(QStringLiteral("VALARM")));

        ORV_AWAIT(reminders.complete(id.toUpper() == id ? id.toLower() : id.toUpper()));
        QVERIFY(!taskText(id).contains(QStringLiteral("COMPLETED")));
        ORV_AWAIT(reminders.complete(id));
        stored = taskText(id);
        QVERIFY2(stored.contains(QStringLiteral("STATUS:COMPLETED")), qPrintable(stored));
        QVERIFY(stored.contains(QStringLiteral("\nCOMPLETED:")));
        QVERIFY(stored.contains(QStringLiteral("PERCENT-COMPLETE:100")));
        for (const ReminderResult &reminder : ORV_AWAIT(reminders.fetchIncompleteReminders()))
            QVERIFY(reminder.id != id);
    }

    void notesGoToOneMemoListNamedLikeTheFolder()
    {
        python(QStringLiteral("s = EDataServer.Source.new(None, None)\n"
                              "s.set_parent('local-stub')\n"
                              "s.set_display_name('minutes')\n"
                              "s.get_extension(EDataServer.SOURCE_EXTENSION_MEMO_LIST).set_backend_name('local')\n"
                              "registry.commit_source_sync(s, None)\n"));
        ORV_AWAIT(m_notes.saveToAppleNotes(QStringLiteral("Week 1"), QStringLiteral("Plan")));
        ORV_AWAIT(m_notes.saveToAppleNotes(QStringLiteral("Week 2"), QStringLiteral("Review")));
        ORV_AWAIT(
            m_notes.saveToAppleNotes(QStringLiteral("Sync"), QStringLiteral("Agenda"), QStringLiteral("Minutes")));
        const QString lists = QString::fromUtf8(python(QStringLiteral(
            "for s in sorted(registry.list_sources(EDataServer.SOURCE_EXTENSION_MEMO_LIST), key=lambda s: s.get_display_name()):\n"
            "    if s.get_display_name().lower() not in ('orvane', 'minutes'): continue\n"
            "    c = ECal.Client.connect_sync(s, ECal.ClientSourceType.MEMOS, 0xFFFFFFFF, None)\n"
            "    ok, found = c.get_object_list_sync('#t', None)\n"
            "    print(s.get_display_name(), sorted(j.get_summary() + '/' + j.get_description() for j in found))\n")));
        QCOMPARE(lists, QStringLiteral("Orvane ['Week 1/Plan', 'Week 2/Review']\nminutes ['Sync/Agenda']\n"));
    }

    // The night the clocks go forward, 02:30 is 03:30 of summer time; the
    // night they go back, it is the first 02:30, still summer time. Both
    // were read an hour late or early, with the offset after the change.
    void aWallTimeTheClocksSkipOrRepeatIsReadAsICalendarHasIt()
    {
        seed(u"team()"_s, u"BEGIN:VEVENT\nUID:skipped-hour\nDTSTAMP:20250301T000000Z\nSUMMARY:Skipped\n"
                          "DTSTART;TZID=Europe/Berlin:20250330T023000\nDTEND;TZID=Europe/Berlin:20250330T043000\n"
                          "END:VEVENT"_s);
        seed(u"team()"_s, u"BEGIN:VEVENT\nUID:repeated-hour\nDTSTAMP:20250301T000000Z\nSUMMARY:Repeated\n"
                          "DTSTART;TZID=Europe/Berlin:20251026T023000\nDTEND;TZID=Europe/Berlin:20251026T033000\n"
                          "RRULE:FREQ=YEARLY;BYMONTH=10;BYDAY=-1SU;COUNT=2\nEND:VEVENT"_s);
        QStringList found;
        for (const CalendarEventResult &event :
             ORV_AWAIT(m_calendar.fetchEvents(utc("2025-03-29T00:00:00"), utc("2026-10-30T00:00:00")))) {
            if (event.title == u"Skipped"_s || event.title == u"Repeated"_s)
                found.append(event.title + u' ' + event.startDate.toUTC().toString(Qt::ISODate) + u' '
                             + event.endDate.toUTC().toString(Qt::ISODate));
        }
        found.sort();
        QCOMPARE(found, (QStringList{u"Repeated 2025-10-26T00:30:00Z 2025-10-26T02:30:00Z"_s,
                                     u"Repeated 2026-10-25T00:30:00Z 2026-10-25T02:30:00Z"_s,
                                     u"Skipped 2025-03-30T01:30:00Z 2025-03-30T02:30:00Z"_s}));
    }

    // The hour the clocks go back shows twice: an event saved in the
    // second of the two, written as that wall time in the zone, came back
    // an hour early, in the first.
    void aNewEventInTheHourTheClocksRepeatComesBackAtItsTime()
    {
        for (const char *start : {"2025-10-26T00:30:00", "2025-10-26T01:30:00"}) {
            const QString id = ORV_AWAIT(m_calendar.createEvent(u"Fold"_s, utc(start), utc(start).addSecs(1800),
                                                                std::nullopt, std::nullopt));
            std::optional<CalendarEventResult> read;
            for (const CalendarEventResult &event :
                 ORV_AWAIT(m_calendar.fetchEvents(utc("2025-10-25T00:00:00"), utc("2025-10-27T00:00:00"))))
                if (event.id == id)
                    read = event;
            QVERIFY2(read, start);
            QCOMPARE(read->startDate, utc(start));
            QCOMPARE(read->endDate, utc(start).addSecs(1800));
        }
    }

    // A rule that repeats by the second with no end, or by the minute since
    // 1970, kept the calendar service working through its occurrences for
    // minutes: the range's read timed out and every other event of the
    // calendar went missing with it. An old daily rule, its skipped day and
    // its one moved occurrence still read as stored.
    void aRuleRepeatingBeyondReasonLeavesTheRestOfItsCalendar()
    {
        seed(u"team()"_s, u"BEGIN:VEVENT\nUID:every-second\nDTSTAMP:20250301T000000Z\nSUMMARY:Tick\n"
                          "DTSTART:20250401T080000Z\nDTEND:20250401T080001Z\nRRULE:FREQ=SECONDLY\nEND:VEVENT"_s);
        seed(u"team()"_s, u"BEGIN:VEVENT\nUID:every-minute\nDTSTAMP:20250301T000000Z\nSUMMARY:Tock\n"
                          "DTSTART:19700101T000000Z\nDTEND:19700101T000100Z\nRRULE:FREQ=MINUTELY\nEND:VEVENT"_s);
        seed(u"team()"_s, u"BEGIN:VEVENT\nUID:old-daily\nDTSTAMP:20250301T000000Z\nSUMMARY:Walk\n"
                          "DTSTART:19900101T060000Z\nDTEND:19900101T063000Z\nRRULE:FREQ=DAILY\n"
                          "EXDATE:20250403T060000Z\nEND:VEVENT"_s);
        python(u"c = client(team())\n"
               "ok, comp = c.get_object_sync('old-daily', None, None)\n"
               "comp.remove_property(comp.get_first_property(ICalGLib.PropertyKind.RRULE_PROPERTY))\n"
               "comp.remove_property(comp.get_first_property(ICalGLib.PropertyKind.EXDATE_PROPERTY))\n"
               "comp.set_recurrenceid(ICalGLib.Time.new_from_string('20250402T060000Z'))\n"
               "comp.set_dtstart(ICalGLib.Time.new_from_string('20250402T090000Z'))\n"
               "comp.set_dtend(ICalGLib.Time.new_from_string('20250402T093000Z'))\n"
               "c.modify_object_sync(comp, ECal.ObjModType.THIS, ECal.OperationFlags.NONE, None)\n"_s);

        QStringList found;
        for (const CalendarEventResult &event :
             ORV_AWAIT(m_calendar.fetchEvents(utc("2025-04-01T00:00:00"), utc("2025-04-05T00:00:00")))) {
            if (event.title == u"Walk"_s)
                found.append(event.title + u' ' + event.startDate.toUTC().toString(Qt::ISODate));
            QVERIFY2(event.title != u"Tick"_s && event.title != u"Tock"_s, qPrintable(event.title));
        }
        found.sort();
        QCOMPARE(found, (QStringList{u"Walk 2025-04-01T06:00:00Z"_s, u"Walk 2025-04-02T09:00:00Z"_s,
                                     u"Walk 2025-04-04T06:00:00Z"_s}));
        // The service still answers.
        QVERIFY(python(u"ok, c = client(team()).get_object_sync('every-second', None, None)\nprint(c.get_summary())\n"_s)
                    .startsWith("Tick"));
    }

    // A time without a zone is the wall clock wherever the user is: 09:00
    // in Berlin, in winter and in summer. Last: run first, its new event
    // left the sources registry's thread still making proxies as the suite
    // ended, which the leak checker reports inside GIO.
    void aFloatingTimeIsTheLocalWallClock()
    {
        seed(u"team()"_s, u"BEGIN:VEVENT\nUID:floating-1\nDTSTAMP:20250301T000000Z\nSUMMARY:Gym\n"
                          "DTSTART:20250324T090000\nDTEND:20250324T100000\nRRULE:FREQ=WEEKLY;COUNT=2\nEND:VEVENT"_s);
        QList<std::pair<QDateTime, QDateTime>> times;
        for (const CalendarEventResult &event :
             ORV_AWAIT(m_calendar.fetchEvents(utc("2025-03-20T00:00:00"), utc("2025-04-05T00:00:00")))) {
            if (event.title == u"Gym"_s)
                times.append({event.startDate.toUTC(), event.endDate.toUTC()});
        }
        std::sort(times.begin(), times.end());
        QCOMPARE(times, (QList<std::pair<QDateTime, QDateTime>>{{utc("2025-03-24T08:00:00"), utc("2025-03-24T09:00:00")},
                                                                {utc("2025-03-31T07:00:00"), utc("2025-03-31T08:00:00")}}));
    }

private:
    // Over the store initTestCase() installs.
    CalendarManager m_calendar;
    RemindersManager m_reminders;
    NotesManager m_notes;
};

ORVANE_TEST_CLASS(EdsEventStoreTests)
#include "EdsEventStoreTests.moc"
