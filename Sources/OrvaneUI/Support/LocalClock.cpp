#include "OrvaneUI/Support/LocalClock.h"

#include "OrvaneDomain/Scheduling/LocalCalendar.h"

namespace orvane {

QDateTime LocalClock::at(int year, int month, int day, int hour, int minute, int second, int millisecond) const
{
    // The calendar counts whole seconds; the milliseconds follow on.
    const std::optional<QDateTime> moment = LocalCalendar::instant(QDate(year, month, day), QTime(hour, minute, second));
    if (!moment || millisecond < 0 || millisecond > 999)
        return {};
    return moment->addMSecs(millisecond);
}

} // namespace orvane
