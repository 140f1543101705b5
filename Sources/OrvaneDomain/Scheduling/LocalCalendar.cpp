#include "OrvaneDomain/Scheduling/LocalCalendar.h"

#include <QTimeZone>

#include <algorithm>
#include <set>

namespace orvane::LocalCalendar {

namespace {

constexpr qint64 secondsPerDay = 86400;

int localOffsetAt(qint64 secondsSinceEpoch)
{
    return QDateTime::fromSecsSinceEpoch(secondsSinceEpoch, Qt::LocalTime).offsetFromUtc();
}

// The local wall clock at an instant, as seconds of a UTC-based count, so it
// can be compared with a wanted wall-clock time.
qint64 wallClockAt(qint64 secondsSinceEpoch)
{
    return secondsSinceEpoch + localOffsetAt(secondsSinceEpoch);
}

} // namespace

std::optional<QDateTime> instant(QDate date, QTime time)
{
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    const qint64 wanted = QDateTime(date, time, Qt::UTC).toSecsSinceEpoch();

    // Every offset the zone uses around that day; a clock change lies at most
    // a day away from any time it affects.
    const std::set<int> offsets{localOffsetAt(wanted - secondsPerDay), localOffsetAt(wanted),
                                localOffsetAt(wanted + secondsPerDay)};
    std::optional<qint64> first;
    for (int offset : offsets) {
        const qint64 candidate = wanted - offset;
        if (wallClockAt(candidate) == wanted && (!first || candidate < *first))
            first = candidate;
    }
    if (first)
        return QDateTime::fromSecsSinceEpoch(*first, Qt::LocalTime);

    // The clock skips the wanted time: find the instant of the skip, the
    // first one whose wall clock lies past the wanted time.
    qint64 low = wanted - *offsets.rbegin();
    qint64 high = wanted - *offsets.begin();
    if (wallClockAt(high) <= wanted)
        return std::nullopt;
    while (low < high) {
        const qint64 middle = low + (high - low) / 2;
        if (wallClockAt(middle) > wanted)
            high = middle;
        else
            low = middle + 1;
    }
    return QDateTime::fromSecsSinceEpoch(low, Qt::LocalTime);
}

std::optional<QDateTime> nextTime(const QDateTime &after, int hour, int minute, std::optional<int> isoWeekday)
{
    const QTime time(hour, minute);
    if (!after.isValid() || !time.isValid() || (isoWeekday && (*isoWeekday < 1 || *isoWeekday > 7)))
        return std::nullopt;
    const QDate start = after.toLocalTime().date();
    // Eight days reach every weekday at least once after today's.
    for (int day = 0; day <= 8; ++day) {
        const QDate date = start.addDays(day);
        if (isoWeekday && date.dayOfWeek() != *isoWeekday)
            continue;
        std::optional<QDateTime> candidate = instant(date, time);
        if (candidate && *candidate > after)
            return candidate;
    }
    return std::nullopt;
}

} // namespace orvane::LocalCalendar
