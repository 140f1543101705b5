/*
 * Pins down the snooze choices: their labels, the instant each one yields for a given local time,
 * and the order in which menus list them. Slots ending in _data fill a table, and Qt Test runs the
 * slot of the same name once for each row. Rows give a wall clock time that is read under a
 * guarded zone, so the results do not hang on the machine's own zone. Only the last slot uses the
 * real clock, and it therefore checks a range instead of a fixed instant.
 */
#include "SchedulingFixture.h"
#include "TestRegistry.h"

#include "OrvaneDomain/Scheduling/SnoozePreset.h"

#include <QTest>

using namespace orvane;
using namespace orvane::test;
using namespace Qt::StringLiterals;

Q_DECLARE_METATYPE(orvane::SnoozePreset)

// The moment each snooze choice stands for, in the user's zone, including
// the days the clocks change.
class SnoozePresetTests : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void vocabulary()
    {
        const QList<SnoozePreset> all = allSnoozePresets();
        QStringList names, icons;
        for (SnoozePreset preset : all) {
            names.append(displayName(preset));
            icons.append(iconName(preset));
        }
        QCOMPARE(names, (QStringList{u"Later Today"_s, u"Tonight"_s, u"Tomorrow Morning"_s, u"Next Week"_s,
                                     u"Next Month"_s, u"Pick Date & Time..."_s}));
        QCOMPARE(icons, (QStringList{u"clock.fill"_s, u"moon.fill"_s, u"sunrise.fill"_s, u"calendar"_s,
                                     u"calendar.badge.clock"_s, u"calendar.badge.plus"_s}));
        QCOMPARE(snoozePresetID(SnoozePreset::tomorrow), u"Tomorrow Morning"_s);
    }

    void targetDates_data()
    {
        // Either a zone database name or a POSIX rule. POSIX counts offsets westward, so the XST-1
        // below is one hour ahead of UTC: +01:00 in winter and +02:00 in summer.
        QTest::addColumn<QByteArray>("zone");
        QTest::addColumn<SnoozePreset>("preset");
        QTest::addColumn<QString>("reference"); // local wall clock
        QTest::addColumn<QString>("expected"); // an instant with its offset; empty for none

        const QByteArray berlin = "Europe/Berlin";
        const QByteArray newYork = "America/New_York";
        // Summer time starts at 08:00 on the last Sunday of March (the clock
        // jumps to 09:00) and ends at 09:00 on the last Sunday of October
        // (08:00 to 09:00 comes twice): the morning presets land in both.
        const QByteArray morningShift = "XST-1XDT,M3.5.0/8,M10.5.0/9";
        using P = SnoozePreset;

        // Three hours on would only be 12:30, so 17:00 applies; from 15:10 in the next row, three
        // hours on is 18:10, past 17:00, and that time is used.
        QTest::newRow("later today in the morning is 17:00")
            << berlin << P::laterToday << u"2026-01-14 09:30"_s << u"2026-01-14T17:00:00+01:00"_s;
        QTest::newRow("later today in the afternoon is three hours on")
            << berlin << P::laterToday << u"2026-01-14 15:10"_s << u"2026-01-14T18:10:00+01:00"_s;
        QTest::newRow("later today just before nine is the day's last minute")
            << berlin << P::laterToday << u"2026-01-14 20:59"_s << u"2026-01-14T23:59:00+01:00"_s;
        // Three hours on would be tomorrow: not later today.
        QTest::newRow("later today at nine has passed") << berlin << P::laterToday << u"2026-01-14 21:00"_s << QString();
        QTest::newRow("later today at 23:33 has passed")
            << berlin << P::laterToday << u"2026-01-14 23:33"_s << QString();
        // Three hours on the wall clock gives 02:30, a time Berlin skips on 29 March; the gap must
        // not turn a passed choice into an offered one.
        QTest::newRow("later today before the spring gap has passed")
            << berlin << P::laterToday << u"2026-03-28 23:30"_s << QString();

        QTest::newRow("tonight before eight is today")
            << berlin << P::tonight << u"2026-01-14 19:00"_s << u"2026-01-14T20:00:00+01:00"_s;
        QTest::newRow("tonight a minute before eight")
            << berlin << P::tonight << u"2026-01-14 19:59"_s << u"2026-01-14T20:00:00+01:00"_s;
        // At 20:00 sharp the target would equal the reference, so there is none; it does not roll
        // over to the next evening.
        QTest::newRow("tonight at eight has passed") << berlin << P::tonight << u"2026-01-14 20:00"_s << QString();
        QTest::newRow("tonight after eight has passed") << berlin << P::tonight << u"2026-01-14 21:30"_s << QString();
        // The clocks went back that morning, so 20:00 is at +01:00; with the earlier +02:00 it
        // would be the instant of the reference, 19:00.
        QTest::newRow("tonight on the autumn change day")
            << berlin << P::tonight << u"2026-10-25 19:00"_s << u"2026-10-25T20:00:00+01:00"_s;

        QTest::newRow("tomorrow on the last day of a month")
            << berlin << P::tomorrow << u"2026-01-31 23:30"_s << u"2026-02-01T08:00:00+01:00"_s;
        // Only 21 hours pass from reference to target, 09:00 to 06:00 UTC, so adding a fixed 22
        // hours would miss 08:00 by one hour.
        QTest::newRow("tomorrow is the spring change day")
            << berlin << P::tomorrow << u"2026-03-28 10:00"_s << u"2026-03-29T08:00:00+02:00"_s;
        // 08:00 does not exist that day; 09:00+02:00 is 07:00 UTC, the moment at which 08:00+01:00
        // would have come.
        QTest::newRow("tomorrow at a skipped 08:00 is the first time after the skip")
            << morningShift << P::tomorrow << u"2026-03-28 12:00"_s << u"2026-03-29T09:00:00+02:00"_s;
        // 08:00 comes at 06:00 UTC with +02:00 and again at 07:00 UTC with +01:00; the earlier one
        // is wanted.
        QTest::newRow("tomorrow at a repeated 08:00 is its first occurrence")
            << morningShift << P::tomorrow << u"2026-10-24 12:00"_s << u"2026-10-25T08:00:00+02:00"_s;

        QTest::newRow("next week from Sunday evening is the next day")
            << berlin << P::nextWeek << u"2026-01-18 20:00"_s << u"2026-01-19T08:00:00+01:00"_s;
        QTest::newRow("next week from Monday before eight is the same day")
            << berlin << P::nextWeek << u"2026-01-19 07:59"_s << u"2026-01-19T08:00:00+01:00"_s;
        QTest::newRow("next week from Monday after eight is a week later")
            << berlin << P::nextWeek << u"2026-01-19 09:00"_s << u"2026-01-26T08:00:00+01:00"_s;
        // The reference is an hour before the New York change, at -05:00, and the target is at
        // -04:00, so 30 hours pass, not 31.
        QTest::newRow("next week across the American spring change")
            << newYork << P::nextWeek << u"2026-03-08 01:00"_s << u"2026-03-09T08:00:00-04:00"_s;

        QTest::newRow("next month from the 31st")
            << berlin << P::nextMonth << u"2026-01-31 10:00"_s << u"2026-02-01T08:00:00+01:00"_s;
        QTest::newRow("next month from December is the new year")
            << berlin << P::nextMonth << u"2026-12-15 10:00"_s << u"2027-01-01T08:00:00+01:00"_s;
        QTest::newRow("next month across the autumn change")
            << berlin << P::nextMonth << u"2026-10-15 10:00"_s << u"2026-11-01T08:00:00+01:00"_s;

        QTest::newRow("custom has no date") << berlin << P::custom << u"2026-01-14 09:30"_s << QString();
    }

    void targetDates()
    {
        QFETCH(QByteArray, zone);
        QFETCH(SnoozePreset, preset);
        QFETCH(QString, reference);
        QFETCH(QString, expected);
        // The guard has to be in place before localTime reads the reference, because the wall
        // clock text carries no zone of its own.
        ZoneGuard guard(zone);
        const std::optional<QDateTime> target = targetDate(preset, localTime(reference));
        if (expected.isEmpty()) {
            QCOMPARE(target, std::nullopt);
            return;
        }
        QVERIFY(target);
        const QDateTime wanted = QDateTime::fromString(expected, Qt::ISODate);
        // QDateTime compares instants, so a target in the local zone equals the wanted value with
        // its fixed offset. The offset is what tells the two occurrences of a repeated hour apart.
        QVERIFY2(*target == wanted, qPrintable(target->toString(Qt::ISODateWithMs) + u" != "_s + expected));
    }

    // Menus list the timed choices by when they come back: near a month's
    // end the first of the month comes before next Monday.
    void presetsByTime_data()
    {
        QTest::addColumn<QString>("reference");
        QTest::addColumn<QList<SnoozePreset>>("expected");
        using P = SnoozePreset;
        QTest::newRow("mid-month: next week first")
            << u"2026-01-14 09:30"_s
            << QList<P>{P::laterToday, P::tonight, P::tomorrow, P::nextWeek, P::nextMonth};
        // The first is Friday 1 January and the next Monday is the 4th, so next month overtakes
        // next week.
        QTest::newRow("a Tuesday before the 1st: next month first")
            << u"2026-12-29 09:30"_s
            << QList<P>{P::laterToday, P::tonight, P::tomorrow, P::nextMonth, P::nextWeek};
        // All three fall on Monday 1 June at 08:00, so equal times must keep their menu order when
        // sorted.
        QTest::newRow("Sunday the 31st: tomorrow, next week and next month tie, menu order kept")
            << u"2026-05-31 09:30"_s
            << QList<P>{P::laterToday, P::tonight, P::tomorrow, P::nextWeek, P::nextMonth};
        // From eight in the evening no tonight is left to offer.
        QTest::newRow("just before eight: tonight still offered")
            << u"2026-01-14 19:59"_s
            << QList<P>{P::tonight, P::laterToday, P::tomorrow, P::nextWeek, P::nextMonth};
        QTest::newRow("at eight: no tonight")
            << u"2026-01-14 20:00"_s << QList<P>{P::laterToday, P::tomorrow, P::nextWeek, P::nextMonth};
        QTest::newRow("late evening: neither tonight nor later today")
            << u"2026-01-14 23:30"_s << QList<P>{P::tomorrow, P::nextWeek, P::nextMonth};
    }

    void presetsByTime()
    {
        QFETCH(QString, reference);
        QFETCH(QList<SnoozePreset>, expected);
        ZoneGuard guard("Europe/Berlin");
        QCOMPARE(snoozePresetsByTime(localTime(reference)), expected);
    }

    void withoutReferenceUsesNow()
    {
        const QDateTime before = QDateTime::currentDateTime();
        // Tomorrow at 08:00: whatever the hour now, within 8 to 32 hours
        // (33 across a change of the clocks).
        const std::optional<QDateTime> target = targetDate(SnoozePreset::tomorrow);
        QVERIFY(target);
        QVERIFY(before.secsTo(*target) >= 8 * 3600 - 1);
        // The time before is read ahead of the call; should midnight fall between the two, the
        // distance is a little over 32 hours, which this bound still takes in.
        QVERIFY(before.secsTo(*target) <= 33 * 3600 + 1);
        QCOMPARE(targetDate(SnoozePreset::custom), std::nullopt);
    }
};

ORVANE_TEST_CLASS(SnoozePresetTests)
#include "SnoozePresetTests.moc"
