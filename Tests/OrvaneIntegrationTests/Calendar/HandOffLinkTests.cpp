/*
 * Runs the calendar, reminders and notes managers against an in-memory store and a recording link
 * opener, and checks which of the two a hand-off reaches. The data-driven test sends one hand-off
 * per row, picked by a string key, and compares the single recorded link with the row's expected
 * text. The second test takes the choices that give no link and looks at what lands in the store
 * instead. Both set up the environment and the store before the managers, and the opener is
 * removed again when the test's scope ends.
 */
#include "CalendarTestSupport.h"

#include "AwaitTask.h"
#include "LogRecorder.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"
#include "ZoneGuard.h"

#include "OrvaneCore/Desktop/LinkHandler.h"
#include "OrvaneIntegration/System/CalendarManager.h"
#include "OrvaneIntegration/System/NotesManager.h"
#include "OrvaneIntegration/System/RemindersManager.h"

#include <QTest>
#include <QTimeZone>

using namespace orvane;
using namespace orvane::test;
using namespace Qt::StringLiterals;

namespace {

// Times on one fixed day in UTC, so that a row can spell them out: linkUtc(9) has to appear as
// 20250310T090000Z.
QDateTime linkUtc(int hour)
{
    return QDateTime(QDate(2025, 3, 10), QTime(hour, 0), QTimeZone::utc());
}

// Every address the hand-offs give the desktop, as it arrives there.
struct RecordingOpener {
    QStringList opened;
    RecordingOpener()
    {
        // The lambda keeps this object's address, so the opener must be cleared before the object
        // goes, which the destructor does. FullyEncoded keeps the percent escapes the rows
        // compare; the default form would turn %20 back into a space.
        LinkHandler::setOpener([this](const QUrl &url) { opened.append(url.toString(QUrl::FullyEncoded)); });
    }
    ~RecordingOpener() { LinkHandler::setOpener(nullptr); }
};

} // namespace

// What each hand-off to another application puts in front of the desktop:
// the calendar's Google link, the to-do apps' "add" links and the notes
// apps' links, each through the link gate with its own scheme.
class HandOffLinkTests : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void eachHandOffOpensItsLink_data()
    {
        QTest::addColumn<QString>("handOff");
        QTest::addColumn<QString>("prefix");
        // An empty suffix means that the prefix is the whole link. A filled one leaves the middle
        // open, which in the notes rows is the formatted date.
        QTest::addColumn<QString>("suffix");
        // The attendee passed by the test does not appear in the expected link. The plus of "a+b"
        // has to be %2B, since a bare plus in a query can be read as a space.
        QTest::newRow("Google Calendar event")
            << u"calendar.google"_s
            << u"https://calendar.google.com/calendar/render?action=TEMPLATE&text=Standup&dates=20250310T090000Z/20250310T100000Z&location=Room%204&details=Bring%20a%2Bb"_s
            << QString();
        QTest::newRow("Google Calendar opened") << u"calendar.google.open"_s << u"https://calendar.google.com/"_s
                                                << QString();
        // Empty notes still give "&notes=", while the Things row passes no notes at all and gets
        // no such parameter. The test passes a due date for both, and it appears in neither.
        QTest::newRow("Todoist, reserved characters, no due date")
            << u"todo.todoist"_s << u"todoist://add?title=a%26b%3Dc%2Bd&notes="_s << QString();
        QTest::newRow("Things without notes") << u"todo.things"_s << u"things://add?title=Call%20Ann"_s << QString();
        // Decoded, the text is "From: Ann", a newline, "Date: " with the date, a blank line and
        // "Hi é", where é is the two UTF-8 bytes C3 A9.
        QTest::newRow("Bear note of a mail")
            << u"notes.bear"_s << u"bear://x-callback-url/create?title=Week%201&text=From%3A%20Ann%0ADate%3A%20"_s
            << u"%0A%0AHi%20%C3%A9"_s;
        QTest::newRow("Obsidian note of a mail without subject")
            << u"notes.obsidian"_s << u"obsidian://new?name=Untitled%20Email&content=From%3A%20Ann%0ADate%3A%20"_s
            << u"%0A%0AHi%20%C3%A9"_s;
    }
    void eachHandOffOpensItsLink()
    {
        QFETCH(QString, handOff);
        QFETCH(QString, prefix);
        QFETCH(QString, suffix);
        TestEnvironment env;
        InstalledCalendars calendars;
        calendars.allow();
        CalendarManager calendar;
        RemindersManager reminders;
        NotesManager notes;
        // Berlin is one hour ahead of UTC on this day, so an event link written in local time
        // would start at 100000 instead of the expected 090000Z.
        ZoneGuard zone("Europe/Berlin");
        RecordingOpener opener;
        LogRecorder log;
        const QDateTime due(QDate(2025, 3, 10), QTime(9, 30));
        if (handOff == u"calendar.google") {
            const std::optional<QString> id = ORV_AWAIT(calendar.createEventInApp(
                ExternalCalendarApp::googleCalendar, u"Standup"_s, linkUtc(9), linkUtc(10), false, u"Room 4"_s,
                u"Bring a+b"_s, std::nullopt, {u"ann@x.org"_s}, std::nullopt));
            // The event went out as a link and was not stored, so there is no identifier to
            // return.
            QCOMPARE(id, std::nullopt);
        } else if (handOff == u"calendar.google.open") {
            calendar.openInExternalApp(ExternalCalendarApp::googleCalendar);
        } else if (handOff == u"todo.todoist") {
            reminders.createInExternalApp(ExternalToDoApp::todoist, u"a&b=c+d"_s, QString(), due);
        } else if (handOff == u"todo.things") {
            reminders.createInExternalApp(ExternalToDoApp::things, u"Call Ann"_s, std::nullopt, due);
        } else {
            const bool bear = handOff == u"notes.bear";
            ORV_AWAIT(notes.saveEmailToNotes(bear ? u"Week 1"_s : QString(), u"Ann"_s, linkUtc(9), u"Hi \u00e9"_s,
                                             bear ? ExternalNotesApp::bear : ExternalNotesApp::obsidian));
        }
        // The size is checked first because first() needs a list that is not empty; a failed
        // QCOMPARE leaves the test here.
        QCOMPARE(opener.opened.size(), 1);
        const QString link = opener.opened.first();
        QVERIFY2(link.startsWith(prefix) && link.endsWith(suffix), qPrintable(link));
        // Any link ends with an empty suffix, so the check above would let extra text through at
        // the end. Comparing the whole link catches it, for example an added due date.
        if (suffix.isEmpty())
            QCOMPARE(link, prefix);
        // What the user wrote stays out of the log.
        for (const QString &personal : {u"Standup"_s, u"Call Ann"_s, u"Week 1"_s})
            QVERIFY2(!log.contains(personal), qPrintable(personal));
        if (handOff == u"calendar.google")
            QCOMPARE(log.count(u"Opened Google Calendar event: <private>"_s), 1);
        // A hand-off by link writes nothing into the desktop's own stores.
        QVERIFY(calendars.store->saved().isEmpty());
        QVERIFY(calendars.store->savedReminders().isEmpty());
        QVERIFY(calendars.store->memoLists().isEmpty());
    }

    // The hand-offs with no Linux link open nothing: Fantastical says so,
    // the system's own stores are written instead.
    void handOffsWithoutALinkOpenNothing()
    {
        TestEnvironment env;
        InstalledCalendars calendars;
        calendars.allow();
        CalendarManager calendar;
        RemindersManager reminders;
        NotesManager notes;
        RecordingOpener opener;
        try {
            ORV_AWAIT(calendar.createEventInApp(ExternalCalendarApp::fantastical, u"Lunch"_s, linkUtc(12), linkUtc(13),
                                                false, std::nullopt, std::nullopt, std::nullopt, {}, std::nullopt));
            // Reached only if the await returns normally; the error is expected to come out of it
            // as an exception.
            QFAIL("the Fantastical hand-off succeeded");
        } catch (const CalendarError &error) {
            QCOMPARE(error.description(), u"Fantastical not installed"_s);
        }
        const std::optional<QString> id = ORV_AWAIT(calendar.createEventInApp(
            ExternalCalendarApp::appleCalendar, u"Standup"_s, linkUtc(9), linkUtc(10), false, std::nullopt, std::nullopt,
            std::nullopt, {}, std::nullopt));
        // This hand-off saves the event itself and so has an identifier to return, unlike the
        // Google link.
        QVERIFY(id);
        // Nothing is awaited for this call, so its save is polled for below; the notes call is
        // finished once its await returns.
        reminders.createInExternalApp(ExternalToDoApp::appleReminders, u"Pay"_s);
        ORV_AWAIT(notes.saveEmailToNotes(u"Week 1"_s, u"Ann"_s, linkUtc(9), u"Hi"_s, ExternalNotesApp::appleNotes));
        QTRY_COMPARE(calendars.store->savedReminders().size(), 1);
        // The store has the task before the hand-off's own task has logged
        // and ended; it ends here, not in a later test's log.
        QVERIFY(drainDetachedTasks());
        QCOMPARE(calendars.store->saved().size(), 1);
        QCOMPARE(calendars.store->memoLists().size(), 1);
        QCOMPARE(opener.opened, QStringList());
    }
};

ORVANE_TEST_CLASS(HandOffLinkTests)
#include "HandOffLinkTests.moc"
