/*
 * Turns a snooze choice and a reference time into the moment a message comes back, and supplies
 * the menu's labels, symbols and order. The date work goes through LocalCalendar, so hours mean
 * local wall-clock time. The time-ordered menu is built by asking for each preset's date and
 * leaving out those that have none, so the rules in targetDate also decide what is offered.
 */
#include "OrvaneDomain/Scheduling/SnoozePreset.h"

#include "OrvaneDomain/Scheduling/LocalCalendar.h"

#include <QPair>

#include <algorithm>

namespace orvane {

using namespace Qt::StringLiterals;

namespace {

constexpr qint64 threeHours = 3 * 3600;

// The reference's local day at hh:00.
std::optional<QDateTime> sameDayAt(const QDateTime &reference, int hour)
{
    // The day is taken after converting to local time, as a UTC reference may still carry
    // yesterday's or tomorrow's date. An hour skipped by a clock change becomes the first instant
    // after the skip.
    return LocalCalendar::instant(reference.toLocalTime().date(), QTime(hour, 0));
}

} // namespace

QList<SnoozePreset> allSnoozePresets()
{
    return {SnoozePreset::laterToday, SnoozePreset::tonight,   SnoozePreset::tomorrow,
            SnoozePreset::nextWeek,   SnoozePreset::nextMonth, SnoozePreset::custom};
}

QList<SnoozePreset> snoozePresetsByTime(const QDateTime &reference)
{
    QList<QPair<SnoozePreset, QDateTime>> timed;
    for (SnoozePreset preset : allSnoozePresets()) {
        if (preset == SnoozePreset::custom)
            continue;
        if (const std::optional<QDateTime> until = targetDate(preset, reference))
            timed.append({preset, *until});
    }
    // At 18:00 "Later Today" means 21:00 and "Tonight" 20:00, so Tonight comes first. On a Sunday,
    // "Tomorrow Morning" and "Next Week" are both Monday 08:00; the stable sort then leaves
    // tomorrow ahead.
    std::stable_sort(timed.begin(), timed.end(), [](const auto &a, const auto &b) { return a.second < b.second; });
    QList<SnoozePreset> ordered;
    for (const auto &entry : timed)
        ordered.append(entry.first);
    return ordered;
}

QString displayName(SnoozePreset preset)
{
    switch (preset) {
    case SnoozePreset::laterToday:
        return u"Later Today"_s;
    case SnoozePreset::tonight:
        return u"Tonight"_s;
    case SnoozePreset::tomorrow:
        return u"Tomorrow Morning"_s;
    case SnoozePreset::nextWeek:
        return u"Next Week"_s;
    case SnoozePreset::nextMonth:
        return u"Next Month"_s;
    case SnoozePreset::custom:
        return u"Pick Date & Time..."_s;
    }
    return {};
}

// The id is the label itself, so rewording a label also changes the preset's id.
QString snoozePresetID(SnoozePreset preset)
{
    return displayName(preset);
}

QString iconName(SnoozePreset preset)
{
    switch (preset) {
    case SnoozePreset::laterToday:
        return u"clock.fill"_s;
    case SnoozePreset::tonight:
        return u"moon.fill"_s;
    case SnoozePreset::tomorrow:
        return u"sunrise.fill"_s;
    case SnoozePreset::nextWeek:
        return u"calendar"_s;
    case SnoozePreset::nextMonth:
        return u"calendar.badge.clock"_s;
    case SnoozePreset::custom:
        return u"calendar.badge.plus"_s;
    }
    return {};
}

std::optional<QDateTime> targetDate(SnoozePreset preset, const QDateTime &reference)
{
    if (!reference.isValid())
        return std::nullopt;
    switch (preset) {
    case SnoozePreset::laterToday: {
        const QDateTime threeHoursOn = reference.addSecs(threeHours).toLocalTime();
        // The later of three hours on and 17:00 is used: 10:00 gives 17:00, 15:30 gives 18:30, and
        // 21:30 gives 00:30 on the next day, which the check below rejects.
        const QDateTime fivePM = sameDayAt(reference, 17).value_or(threeHoursOn);
        const QDateTime later = std::max(threeHoursOn, fivePM);
        // Three hours on from late evening is tomorrow: no longer today,
        // where "Tomorrow Morning" says when.
        if (later.date() != reference.toLocalTime().date())
            return std::nullopt;
        return later;
    }
    case SnoozePreset::tonight: {
        // 20:00 of the reference's own day. Once that has come there is no
        // tonight left: a snooze until then would wake at once.
        const std::optional<QDateTime> eight = sameDayAt(reference, 20);
        if (eight && *eight <= reference)
            return std::nullopt;
        return eight;
    }
    case SnoozePreset::tomorrow:
        // Adds a calendar day rather than 24 hours, so the result stays at 08:00 across a clock
        // change.
        return LocalCalendar::instant(reference.toLocalTime().date().addDays(1), QTime(8, 0));
    case SnoozePreset::nextWeek:
        // Strictly after the reference: Monday 07:00 gives 08:00 the same day, Monday 08:00 gives
        // the Monday a week later.
        return LocalCalendar::nextTime(reference, 8, 0, Qt::Monday);
    case SnoozePreset::nextMonth: {
        // addMonths shortens a day the next month lacks, so 31 January lands on the last day of
        // February and not in March. Only its year and month are used; the day is then set to 1.
        const QDate inAMonth = reference.toLocalTime().date().addMonths(1);
        return LocalCalendar::instant(QDate(inAMonth.year(), inAMonth.month(), 1), QTime(8, 0));
    }
    case SnoozePreset::custom:
        return std::nullopt;
    }
    return std::nullopt;
}

std::optional<QDateTime> targetDate(SnoozePreset preset)
{
    return targetDate(preset, QDateTime::currentDateTime());
}

} // namespace orvane
