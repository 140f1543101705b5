#pragma once

#include <QLocale>
#include <QString>

namespace orvane {

// The one way the views write a time of day: the locale's short form in
// hours and minutes (some locales' short form carries seconds).
inline QString timeOfDayFormat(const QLocale &locale)
{
    QString format = locale.timeFormat(QLocale::ShortFormat);
    format.remove(QStringLiteral(":ss"));
    return format;
}

} // namespace orvane
