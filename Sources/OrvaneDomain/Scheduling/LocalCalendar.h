#pragma once

#include <QDate>
#include <QDateTime>
#include <QTime>

#include <optional>

// Wall-clock arithmetic in the user's current time zone (read at each call,
// so TZ changes apply at once). Qt resolves a local time that occurs twice to
// its later instant and refuses one inside a clock-change gap; reminders
// want the first occurrence and the first moment after the gap, as a person
// reading the clock would expect.
namespace orvane::LocalCalendar {

// The instant at which the local clock first shows `time` on `date`; when the
// clock skips that time, the first instant after the skip. None for an
// invalid date or time.
std::optional<QDateTime> instant(QDate date, QTime time);

// The first instant strictly after `after` at hour:minute local time, on the
// given ISO weekday (1 = Monday ... 7 = Sunday) when one is named. None when
// the arguments name no clock time.
std::optional<QDateTime> nextTime(const QDateTime &after, int hour, int minute,
                                  std::optional<int> isoWeekday = std::nullopt);

} // namespace orvane::LocalCalendar
