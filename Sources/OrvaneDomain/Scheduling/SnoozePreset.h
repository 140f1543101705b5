#pragma once

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

namespace orvane {

// The snooze choices every snooze entry point offers, in menu order. Callers
// map their own wire names onto the cases; the preset itself is named only by
// its display name.
enum class SnoozePreset {
    laterToday,
    tonight,
    tomorrow,
    nextWeek,
    nextMonth,
    custom,
};

// Every case, in menu order.
QList<SnoozePreset> allSnoozePresets();
// The timed choices on offer at `reference` (every case but `custom` that
// has a date then) in the order they come back: the first of next month can
// fall before next Monday, and a menu must not offer the later time first.
// Cases that tie keep menu order. After 20:00 "Tonight" is not offered,
// and from 21:00 "Later Today" (its time would fall on the next day).
QList<SnoozePreset> snoozePresetsByTime(const QDateTime &reference);
// The label ("Later Today", ... "Pick Date & Time..."); also the preset's id.
QString displayName(SnoozePreset preset);
QString snoozePresetID(SnoozePreset preset);
// The name of the symbol a menu shows beside the label.
QString iconName(SnoozePreset preset);

// When a message snoozed with `preset` at `reference` comes back, in the
// user's current calendar and time zone; always after `reference`. None for
// `custom` (the caller picks the date), for `tonight` once 20:00 of that day
// has come, for `laterToday` once its time would fall on the next day, and
// when the calendar cannot form the date.
std::optional<QDateTime> targetDate(SnoozePreset preset, const QDateTime &reference);
// The same from the current time.
std::optional<QDateTime> targetDate(SnoozePreset preset);

} // namespace orvane
