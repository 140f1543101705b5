/*
 * Computes the day lists, hour-grid positions, labels and month steps that the calendar layouts
 * draw from. Both day lists step back to a Sunday through daysSinceSunday and then count forward
 * through daysFrom. No function keeps anything that changes between calls.
 */
#include "OrvaneUI/Calendar/CalendarPanelHelpers.h"

#include <QHash>
#include <QLocale>
#include <QRegularExpression>

namespace orvane::ui::CalendarPanelHelpers {

namespace {

// Days back from `day` to its Sunday (Qt counts Monday 1 to Sunday 7).
int daysSinceSunday(const QDate &day)
{
    // Sunday's 7 becomes 0, so a Sunday starts its own week; Wednesday's 3 stays 3.
    return day.dayOfWeek() % 7;
}

QList<QDateTime> daysFrom(const QDate &first, int count)
{
    QList<QDateTime> days;
    for (int i = 0; i < count; ++i) {
        const QDate day = first.addDays(i);
        if (day.isValid())
            days.append(day.startOfDay());
    }
    return days;
}

} // namespace

QList<QDateTime> monthGridDays(const QDateTime &date)
{
    const QDate local = date.toLocalTime().date();
    const QDate first(local.year(), local.month(), 1);
    // An invalid `date` gives year and month 0, which make no valid first day, so the grid is
    // empty.
    if (!first.isValid())
        return {};
    // Six rows hold even a 31-day month that starts on a Saturday: 6 days before it and 31 in it
    // make 37.
    return daysFrom(first.addDays(-daysSinceSunday(first)), 42);
}

QList<QDateTime> weekDays(const QDateTime &date)
{
    const QDate local = date.toLocalTime().date();
    if (!local.isValid())
        return {};
    return daysFrom(local.addDays(-daysSinceSunday(local)), 7);
}

QList<int> hoursOfDay()
{
    QList<int> hours;
    for (int hour = 0; hour < 24; ++hour)
        hours.append(hour);
    return hours;
}

QString hourLabel(int hour)
{
    if (hour <= 0)
        return {};
    if (hour < 12)
        return QString::number(hour) + QStringLiteral("am");
    if (hour == 12)
        return QStringLiteral("12pm");
    return QString::number(hour - 12) + QStringLiteral("pm");
}

double topOffset(const QDateTime &start, double hourHeight)
{
    const QTime time = start.toLocalTime().time();
    const int hour = time.isValid() ? time.hour() : 0;
    const int minute = time.isValid() ? time.minute() : 0;
    return hour * hourHeight + minute * hourHeight / 60.0;
}

double eventHeight(const QDateTime &start, const QDateTime &end, double hourHeight)
{
    const double seconds = double(start.secsTo(end));
    // At 48 per hour, 90 minutes gives 72, while 15 minutes would give 12 and is raised to 24.
    return std::max(hourHeight * seconds / 3600.0, hourHeight * 0.5);
}

int colorIndex(const QString &id)
{
    // Unsigned, so no hash value can give a negative index.
    return int(size_t(qHash(id)) % 7u);
}

QString shortTime(const QDateTime &date)
{
    const QLocale locale = QLocale::system();
    static const QRegularExpression seconds(QStringLiteral("[:.]ss"));
    // Only the seconds and the separator before them go: "h:mm:ss AP" becomes "h:mm AP".
    const QString format = locale.timeFormat(QLocale::ShortFormat).remove(seconds);
    return locale.toString(date.toLocalTime().time(), format);
}

QDateTime addMonths(const QDateTime &date, int months)
{
    const QDateTime moved = date.addMonths(months);
    return moved.isValid() ? moved : date;
}

} // namespace orvane::ui::CalendarPanelHelpers
