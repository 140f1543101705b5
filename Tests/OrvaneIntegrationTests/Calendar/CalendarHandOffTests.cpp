/*
 * Covers handing an event to another calendar app: the Google link, the sentence given to
 * Fantastical, and what happens when the chosen app is not installed. The first two are built by
 * static functions and compared as whole strings, with the zone fixed by a guard because local
 * dates enter the result. The last goes through a manager with calendar access allowed, so that a
 * missing app is the one reason left to fail.
 */
#include "CalendarTestSupport.h"

#include "AwaitTask.h"
#include "LogRecorder.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"
#include "ZoneGuard.h"

#include "OrvaneIntegration/System/CalendarManager.h"

#include <QTest>
#include <QTimeZone>

using namespace orvane;
using namespace orvane::test;

namespace {

// The text carries no offset and is parsed as local time. Setting the zone afterwards keeps the
// clock reading and changes its meaning, so "09:00" becomes 09:00 UTC whatever the local zone is.
QDateTime utc(const char *text)
{
    QDateTime time = QDateTime::fromString(QString::fromLatin1(text), Qt::ISODate);
    time.setTimeZone(QTimeZone::utc());
    return time;
}

} // namespace

class CalendarHandOffTests : public QObject {
    Q_OBJECT

private slots:
    void theGoogleTemplateLink_data()
    {
        QTest::addColumn<QByteArray>("zone");
        QTest::addColumn<QString>("title");
        QTest::addColumn<bool>("allDay");
        QTest::addColumn<std::optional<QString>>("location");
        QTest::addColumn<QString>("expected");
        const QString base = QStringLiteral("https://calendar.google.com/calendar/render?action=TEMPLATE&text=");
        QTest::newRow("timed") << QByteArray("UTC") << QStringLiteral("Standup") << false << std::optional<QString>()
                               << base + QStringLiteral("Standup&dates=20250310T090000Z/20250310T100000Z");
        // An empty location is not the same as none: it adds "&location=" with nothing after it,
        // while the row above has no such parameter.
        QTest::newRow("empty location") << QByteArray("UTC") << QStringLiteral("Standup") << false
                                        << std::optional<QString>(QString())
                                        << base + QStringLiteral("Standup&dates=20250310T090000Z/20250310T100000Z&location=");
        // A bare "+" in a query is commonly read as a space, so it has to arrive as %2B.
        QTest::newRow("plus") << QByteArray("UTC") << QStringLiteral("a+b") << false << std::optional<QString>()
                              << base + QStringLiteral("a%2Bb&dates=20250310T090000Z/20250310T100000Z");
        // Local midnight on 10 March in Tokyo is 15:00 UTC on 9 March. Taking the date after a
        // change to UTC would give 20250309, so all-day dates must come from the local day.
        QTest::newRow("all day east of UTC") << QByteArray("Asia/Tokyo") << QStringLiteral("Holiday") << true
                                             << std::optional<QString>()
                                             << base + QStringLiteral("Holiday&dates=20250310/20250310");
    }

    void theGoogleTemplateLink()
    {
        QFETCH(QByteArray, zone);
        QFETCH(QString, title);
        QFETCH(bool, allDay);
        QFETCH(std::optional<QString>, location);
        QFETCH(QString, expected);
        // Must come before the dates are made, since startOfDay() uses the zone in force at that
        // moment.
        ZoneGuard guard(zone);
        const QDateTime start = allDay ? QDate(2025, 3, 10).startOfDay() : utc("2025-03-10T09:00:00");
        // An all-day event of one day has the same start and end here, and the link repeats that
        // date without moving the end on.
        const QDateTime end = allDay ? QDate(2025, 3, 10).startOfDay() : utc("2025-03-10T10:00:00");
        const QUrl link = CalendarManager::googleCalendarLink(title, start, end, allDay, location, std::nullopt);
        // The fully encoded form keeps %2B visible; a prettier form could decode parts of the link
        // and hide a difference.
        QCOMPARE(link.toString(QUrl::FullyEncoded), expected);
    }

    void theFantasticalSentence_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<std::optional<QString>>("location");
        QTest::addColumn<QString>("expected");
        QTest::newRow("with a place") << QStringLiteral("Lunch") << std::optional<QString>(QStringLiteral("Cafe Rio"))
                                      << QStringLiteral("Lunch on 2025-03-10 12:30 at Cafe Rio");
        // Nothing of "#42" is left after the cut, and the " at " goes with it.
        QTest::newRow("cut at #") << QStringLiteral("Lunch") << std::optional<QString>(QStringLiteral("#42"))
                                  << QStringLiteral("Lunch on 2025-03-10 12:30");
        // The text before the "?" stays as it is, including the space at its end.
        QTest::newRow("cut at ?") << QStringLiteral("Lunch") << std::optional<QString>(QStringLiteral("Room 4 ?x"))
                                  << QStringLiteral("Lunch on 2025-03-10 12:30 at Room 4 ");
        // The leading space shows that an absent title is not replaced by a default such as
        // "Untitled".
        QTest::newRow("no title") << QString() << std::optional<QString>() << QStringLiteral(" on 2025-03-10 12:30");
    }

    void theFantasticalSentence()
    {
        QFETCH(QString, title);
        QFETCH(std::optional<QString>, location);
        QFETCH(QString, expected);
        ZoneGuard guard("Europe/Berlin");
        QCOMPARE(CalendarManager::fantasticalSentence(title, QDateTime(QDate(2025, 3, 10), QTime(12, 30)), location),
                 expected);
    }

    void anAppThatIsNotThereFailsAloud()
    {
        TestEnvironment env;
        InstalledCalendars calendars;
        // Without access the call could fail for that reason instead of the missing app.
        calendars.allow();
        CalendarManager manager;
        try {
            ORV_AWAIT(manager.createEventInApp(ExternalCalendarApp::fantastical, QStringLiteral("Lunch"),
                                               utc("2025-03-10T12:00:00"), utc("2025-03-10T13:00:00"), false,
                                               std::nullopt, std::nullopt, std::nullopt, {}, std::nullopt));
            // Reached when no exception was thrown; without it a silent success would pass.
            QFAIL("the hand-off to a missing app succeeded");
        } catch (const CalendarError &error) {
            QCOMPARE(error.description(), QStringLiteral("Fantastical not installed"));
        }
        LogRecorder log;
        // This call reports a missing app by a critical log entry, where createEventInApp throws.
        manager.openInExternalApp(ExternalCalendarApp::busyCal);
        QCOMPARE(log.count(QStringLiteral("BusyCal not installed"), QtCriticalMsg), 1);
        // Google Calendar is reached by a web link, so it is offered with no app installed.
        QVERIFY(manager.availableApps().contains(ExternalCalendarApp::googleCalendar));
        QCOMPARE(externalcalendarapp::fromRawValue(QStringLiteral("busycal")), ExternalCalendarApp::busyCal);
        // The failed hand-off must not fall back to saving the event in the user's own calendars.
        QVERIFY(calendars.store->saved().isEmpty());
    }
};

ORVANE_TEST_CLASS(CalendarHandOffTests)
#include "CalendarHandOffTests.moc"
