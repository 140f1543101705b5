#include "OrvaneCore/Mail/EmailAddress.h"

namespace orvane {

QString EmailAddress::rfc5322() const
{
    if (!displayName || displayName->isEmpty())
        return address;
    QString result;
    result.reserve(displayName->size() + address.size() + 8);
    result.append(QLatin1Char('"'));
    for (const QChar c : *displayName) {
        if (c == QLatin1Char('\\') || c == QLatin1Char('"')) {
            result.append(QLatin1Char('\\'));
            result.append(c);
        } else if (c.unicode() < 0x20) {
            result.append(QLatin1Char(' '));
        } else {
            result.append(c);
        }
    }
    result.append(QLatin1String("\" <"));
    result.append(address);
    result.append(QLatin1Char('>'));
    return result;
}

size_t qHash(const EmailAddress &value, size_t seed) noexcept
{
    return qHashMulti(seed, value.address, value.displayName.has_value(), value.displayName.value_or(QString()));
}

} // namespace orvane
