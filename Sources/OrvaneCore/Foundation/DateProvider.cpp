#include "OrvaneCore/Foundation/DateProvider.h"

#include <QRegularExpression>

namespace orvane {

const SystemDateProvider &SystemDateProvider::shared()
{
    static const SystemDateProvider instance;
    return instance;
}

QDateTime SystemDateProvider::now() const
{
    return QDateTime::currentDateTimeUtc();
}

namespace {
QDateTime parseInternetDateTime(const QString &text)
{
    // Qt's ISO parser also takes date-only text, a missing zone (local time)
    // and fractions; the clock accepts only the full internet form.
    static const QRegularExpression form(
        QStringLiteral("^\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}(Z|[+-]\\d{2}:\\d{2})$"));
    if (!form.match(text).hasMatch())
        return {};
    return QDateTime::fromString(text, Qt::ISODate);
}
} // namespace

FixedDateProvider::FixedDateProvider(const QDateTime &date)
    : fixedDate(date)
{
}

FixedDateProvider::FixedDateProvider(const QString &iso8601)
    : fixedDate([&iso8601] {
        const QDateTime parsed = parseInternetDateTime(iso8601);
        return parsed.isValid() ? parsed : QDateTime::currentDateTimeUtc();
    }())
{
}

qint64 wholeDaysElapsed(const QDateTime &from, const QDateTime &to)
{
    const QDateTime start = from.toLocalTime(), end = to.toLocalTime();
    qint64 days = start.date().daysTo(end.date());
    if (days > 0 && start.addDays(days) > end)
        --days;
    else if (days < 0 && start.addDays(days) < end)
        ++days;
    return days;
}

} // namespace orvane
