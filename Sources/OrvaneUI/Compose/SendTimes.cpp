#include "OrvaneUI/Compose/SendTimes.h"

#include <algorithm>

namespace orvane::ui::SendTimes {

namespace {

bool isWeekend(const QDateTime &moment, const QTimeZone &zone)
{
    return moment.toTimeZone(zone).date().dayOfWeek() >= Qt::Saturday;
}

QDateTime at(QDate day, int hour, const QTimeZone &zone)
{
    return QDateTime(day, QTime(hour, 0), zone);
}

} // namespace

QDateTime smartSendTime(const QDateTime &reference, const QTimeZone &zone)
{
    const QDateTime local = reference.toTimeZone(zone);
    QDate day = local.date();
    const int hour = local.time().hour();
    int target = 10;
    if (hour < 9) {
        target = 9;
    } else if (hour <= 15) {
        target = hour + 1;
    } else {
        target = 9;
        day = day.addDays(1);
    }
    QDateTime candidate = at(day, target, zone);
    if (!candidate.isValid())
        candidate = reference.addSecs(3600);
    while (isWeekend(candidate, zone))
        candidate = candidate.toTimeZone(zone).addDays(1);
    return std::max(candidate, reference.addSecs(300));
}

QDateTime scheduleDate(int hour, int daysAhead, const QDateTime &now, const QTimeZone &zone)
{
    const QDateTime result = at(now.toTimeZone(zone).date().addDays(daysAhead), hour, zone);
    return result.isValid() ? result : now.addSecs(3600);
}

QDateTime nextMondayMorning(const QDateTime &now, const QTimeZone &zone)
{
    const QDate today = now.toTimeZone(zone).date();
    int ahead = (Qt::Monday - today.dayOfWeek() + 7) % 7;
    QDateTime result = at(today.addDays(ahead), 9, zone);
    if (result <= now)
        result = at(today.addDays(ahead + 7), 9, zone);
    return result.isValid() ? result : now.addSecs(86400);
}

QDateTime endOfToday(const QDateTime &now, const QTimeZone &zone)
{
    return scheduleDate(17, 0, now, zone);
}

} // namespace orvane::ui::SendTimes
