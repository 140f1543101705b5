#include "OrvaneNetwork/OAuth/FormEncoding.h"

namespace orvane::oauth {

namespace {

bool isAlphanumeric(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

bool keptAsIs(char c)
{
    static constexpr QByteArrayView unreservedAndSafe("-._~!$'()*,;:@/?");
    return isAlphanumeric(c) || unreservedAndSafe.contains(c);
}

bool keptInForm(char c)
{
    static constexpr QByteArrayView safe("*-._");
    return isAlphanumeric(c) || safe.contains(c);
}

QByteArray percentEncoded(const QString &text, bool form = false)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    const QByteArray utf8 = text.toUtf8();
    QByteArray out;
    out.reserve(utf8.size() * 3);
    for (const char c : utf8) {
        if (form && c == ' ') {
            out.append('+');
        } else if (form ? keptInForm(c) : keptAsIs(c)) {
            out.append(c);
        } else {
            const auto byte = static_cast<unsigned char>(c);
            out.append('%');
            out.append(hex[byte >> 4]);
            out.append(hex[byte & 0x0F]);
        }
    }
    return out;
}

} // namespace

QByteArray urlEncodedData(const QMap<QString, QString> &fields)
{
    QList<std::pair<QString, QString>> pairs;
    for (auto it = fields.cbegin(); it != fields.cend(); ++it)
        pairs.append({it.key(), it.value()});
    return urlEncodedPairs(pairs);
}

QByteArray urlEncodedPairs(const QList<std::pair<QString, QString>> &pairs)
{
    QByteArray body;
    for (const auto &[name, value] : pairs) {
        if (!body.isEmpty())
            body.append('&');
        body.append(percentEncoded(name));
        body.append('=');
        body.append(percentEncoded(value));
    }
    return body;
}

QByteArray formEncodedData(const QMap<QString, QString> &fields)
{
    QByteArray body;
    for (auto it = fields.cbegin(); it != fields.cend(); ++it) {
        if (!body.isEmpty())
            body.append('&');
        body.append(it.key().toUtf8());
        body.append('=');
        body.append(percentEncoded(it.value(), true));
    }
    return body;
}

} // namespace orvane::oauth
