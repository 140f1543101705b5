/*
 * Checks the calendar panel's pure helpers: which days the month and week grids hold, the hour
 * labels, the pixel geometry of events, month steps and colour picks. The helpers take their input
 * as arguments, so most tests are tables of dates with the expected result. Dates are in local
 * time, and the one test that depends on a clock change sets its own zone.
 */
#include "TestRegistry.h"
#include "ZoneGuard.h"

#include "OrvaneUI/Calendar/CalendarPanelHelpers.h"

#include <QTest>

using namespace orvane::ui;
using namespace Qt::StringLiterals;

namespace {

// Without a Qt time zone argument the result is in local time, so it follows the zone in force
// when it is called.
QDateTime at(int y, int m, int d, int h = 0, int min = 0)
{
    return QDateTime(QDate(y, m, d), QTime(h, min));
}

} // namespace

// The date grids and the hour grid's geometry.
class CalendarPanelHelpersTests : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void monthGridStartsOnTheSundayAndHasSixWeeks_data()
    {
        QTest::addColumn<QDateTime>("date");
        QTest::addColumn<QDate>("first");
        QTest::addColumn<QDate>("last");
        // February 2026 starts on a Sunday and fills four rows: two of March follow.
        QTest::newRow("february starting sunday") << at(2026, 2, 10, 15, 20) << QDate(2026, 2, 1) << QDate(2026, 3, 14);
        // 1 August 2026 is a Saturday, so six July days come first: 6 + 31 + 5 days of September
        // make 42.
        QTest::newRow("august starting saturday") << at(2026, 8, 31) << QDate(2026, 7, 26) << QDate(2026, 9, 5);
        // 1 January 2027 is a Friday: 5 days of December, 31 of January and 6 of February.
        QTest::newRow("across the year") << at(2027, 1, 1) << QDate(2026, 12, 27) << QDate(2027, 2, 6);
    }
    void monthGridStartsOnTheSundayAndHasSixWeeks()
    {
        QFETCH(QDateTime, date);
        QFETCH(QDate, first);
        QFETCH(QDate, last);
        const QList<QDateTime> days = CalendarPanelHelpers::monthGridDays(date);
        // The size is fixed at 6 x 7 whatever the month needs, so the grid keeps its height from
        // month to month.
        QCOMPARE(days.size(), 42);
        QCOMPARE(days.first(), first.startOfDay());
        QCOMPARE(days.last(), last.startOfDay());
    }

    void weekStartsAtSundayMidnight_data()
    {
        QTest::addColumn<QDateTime>("date");
        QTest::addColumn<QDate>("sunday");
        QTest::newRow("saturday") << at(2026, 8, 15, 18, 5) << QDate(2026, 8, 9);
        // A Sunday opens its own week; it must not fall back to the Sunday before.
        QTest::newRow("sunday afternoon") << at(2026, 8, 9, 15) << QDate(2026, 8, 9);
        QTest::newRow("wednesday") << at(2026, 8, 12, 0, 1) << QDate(2026, 8, 9);
    }
    void weekStartsAtSundayMidnight()
    {
        QFETCH(QDateTime, date);
        QFETCH(QDate, sunday);
        const QList<QDateTime> days = CalendarPanelHelpers::weekDays(date);
        QCOMPARE(days.size(), 7);
        for (int i = 0; i < 7; ++i)
            QCOMPARE(days.at(i), sunday.addDays(i).startOfDay());
    }

    // The clock goes forward on 2026-03-29 in Berlin: days are counted by
    // the calendar, so every one still starts at midnight.
    void weekAcrossAClockChangeKeepsMidnight()
    {
        // The guard has to come before the first date is built, since local times are read in the
        // zone in force.
        orvane::test::ZoneGuard zone("Europe/Berlin");
        const QList<QDateTime> days = CalendarPanelHelpers::weekDays(at(2026, 4, 1, 12));
        QCOMPARE(days.first(), at(2026, 3, 29));
        for (const QDateTime &day : days)
            QCOMPARE(day.time(), QTime(0, 0));
        // The week is one hour short: 7 x 24 - 1 = 167. Stepping by 24 hours from Sunday's
        // midnight would put Monday at 01:00.
        QCOMPARE(days.first().secsTo(days.last().date().addDays(1).startOfDay()), 167 * 3600);
    }

    void hourLabels_data()
    {
        QTest::addColumn<int>("hour");
        QTest::addColumn<QString>("label");
        // Midnight has no label; the other rows use the 12-hour clock, with noon as 12pm and not
        // 0pm.
        QTest::newRow("midnight") << 0 << QString();
        QTest::newRow("9") << 9 << u"9am"_s;
        QTest::newRow("11") << 11 << u"11am"_s;
        QTest::newRow("noon") << 12 << u"12pm"_s;
        QTest::newRow("13") << 13 << u"1pm"_s;
        QTest::newRow("23") << 23 << u"11pm"_s;
    }
    void hourLabels()
    {
        QFETCH(int, hour);
        QFETCH(QString, label);
        QCOMPARE(CalendarPanelHelpers::hourLabel(hour), label);
    }

    void geometry_data()
    {
        QTest::addColumn<QDateTime>("start");
        QTest::addColumn<QDateTime>("end");
        QTest::addColumn<double>("hourHeight");
        QTest::addColumn<double>("top");
        QTest::addColumn<double>("height");
        // The top is the hours since midnight times the hour height, 9.5 x 48 = 456, and the
        // height is the duration, 0.75 x 48 = 36.
        QTest::newRow("week 09:30-10:15") << at(2026, 8, 10, 9, 30) << at(2026, 8, 10, 10, 15) << 48.0 << 456.0 << 36.0;
        // Ten minutes would be 8 high, so the minimum applies: half an hour's height, 24 here and
        // 28 in the day view.
        QTest::newRow("week 10 minutes") << at(2026, 8, 10, 9) << at(2026, 8, 10, 9, 10) << 48.0 << 432.0 << 24.0;
        // An end before the start would give -48; the same minimum covers it.
        QTest::newRow("week backwards") << at(2026, 8, 10, 9) << at(2026, 8, 10, 8) << 48.0 << 432.0 << 24.0;
        QTest::newRow("day 09:30-10:30") << at(2026, 8, 10, 9, 30) << at(2026, 8, 10, 10, 30) << 56.0 << 532.0 << 56.0;
        QTest::newRow("day 10 minutes") << at(2026, 8, 10, 9) << at(2026, 8, 10, 9, 10) << 56.0 << 504.0 << 28.0;
        // The top comes from the event's own start time, 22 x 56 = 1232, and the height from its
        // full 4 hours, 224. Neither is cut at midnight.
        QTest::newRow("from last night") << at(2026, 8, 9, 22) << at(2026, 8, 10, 2) << 56.0 << 1232.0 << 224.0;
        QTest::newRow("all day") << at(2026, 8, 10) << at(2026, 8, 11) << 48.0 << 0.0 << 1152.0;
    }
    void geometry()
    {
        QFETCH(QDateTime, start);
        QFETCH(QDateTime, end);
        QFETCH(double, hourHeight);
        QFETCH(double, top);
        QFETCH(double, height);
        QCOMPARE(CalendarPanelHelpers::topOffset(start, hourHeight), top);
        QCOMPARE(CalendarPanelHelpers::eventHeight(start, end, hourHeight), height);
    }

    void monthArithmeticClampsToTheLastDay()
    {
        // February 2026 has no 31st, so the day becomes the 28th while the time of day is kept.
        QCOMPARE(CalendarPanelHelpers::addMonths(at(2026, 1, 31, 10, 30), 1), at(2026, 2, 28, 10, 30));
        QCOMPARE(CalendarPanelHelpers::addMonths(at(2026, 3, 31), -1), at(2026, 2, 28));
    }

    void colourIndexIsStableAndInRange()
    {
        // The empty id and the very long one are the edge cases: the first has no characters to
        // work with, the second would overflow a careless sum. A negative value would stay
        // negative under C++'s % operator, hence the lower bound below.
        for (const QString &id : {u""_s, u"a"_s, u"event-1"_s, QString(500, u'z')}) {
            const int index = CalendarPanelHelpers::colorIndex(id);
            QVERIFY(index >= 0 && index < 7);
            QCOMPARE(CalendarPanelHelpers::colorIndex(QString(id)), index);
        }
    }
};

ORVANE_TEST_CLASS(CalendarPanelHelpersTests)
#include "CalendarPanelHelpersTests.moc"
