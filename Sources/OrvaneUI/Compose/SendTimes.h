#pragma once

#include <QDateTime>
#include <QTimeZone>

namespace orvane::ui {

// The delivery times the schedule popover offers, in the user's time zone at
// the moment of the computation (tests pass a fixed zone).
namespace SendTimes {

// The next full hour within working hours (09:00 to 16:00), 09:00 of the next
// day after 16:00, moved past the weekend keeping its time, and never sooner
// than five minutes after `reference`.
QDateTime smartSendTime(const QDateTime &reference, const QTimeZone &zone = QTimeZone::systemTimeZone());
// `daysAhead` days after today at `hour`:00 (a skipped hour gives the next
// time that exists).
QDateTime scheduleDate(int hour, int daysAhead, const QDateTime &now,
                       const QTimeZone &zone = QTimeZone::systemTimeZone());
// The next Monday 09:00 after `now` (today's when it is Monday before 09:00).
QDateTime nextMondayMorning(const QDateTime &now, const QTimeZone &zone = QTimeZone::systemTimeZone());
// Today at 17:00, also when that has passed.
QDateTime endOfToday(const QDateTime &now, const QTimeZone &zone = QTimeZone::systemTimeZone());

} // namespace SendTimes

} // namespace orvane::ui
