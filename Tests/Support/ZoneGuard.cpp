/*
 * Changes TZ and calls tzset() after each change so that the C library rereads it; a variable that
 * was unset is unset again, not left empty.
 */
#include "ZoneGuard.h"

#include <QtGlobal>

#include <ctime>

namespace orvane::test {

ZoneGuard::ZoneGuard(const QByteArray &zone)
{
    if (qEnvironmentVariableIsSet("TZ"))
        m_old = qgetenv("TZ");
    qputenv("TZ", zone);
    tzset();
}

ZoneGuard::~ZoneGuard()
{
    if (m_old)
        qputenv("TZ", *m_old);
    else
        qunsetenv("TZ");
    tzset();
}

QDateTime wallClock(const QString &text)
{
    return QDateTime::fromString(text, QStringLiteral("yyyy-MM-dd HH:mm"));
}

} // namespace orvane::test
