#include "OrvaneNetwork/IMAP/IMAPMailboxName.h"

namespace orvane::imap {

namespace {
bool isDirect(char16_t unit)
{
    return unit >= 0x20 && unit <= 0x7e && unit != u'&';
}

void flushShifted(QByteArray &out, QByteArray &utf16)
{
    if (utf16.isEmpty())
        return;
    QByteArray encoded = utf16.toBase64(QByteArray::Base64Encoding | QByteArray::OmitTrailingEquals);
    encoded.replace('/', ',');
    out.append('&').append(encoded).append('-');
    utf16.clear();
}

bool isModifiedBase64(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == ',';
}
} // namespace

QByteArray IMAPMailboxName::encode(const QString &name)
{
    QByteArray out;
    QByteArray utf16;
    for (const QChar ch : name) {
        const char16_t unit = ch.unicode();
        if (isDirect(unit)) {
            flushShifted(out, utf16);
            out.append(char(unit));
        } else if (unit == u'&') {
            flushShifted(out, utf16);
            out.append("&-");
        } else {
            utf16.append(char(unit >> 8)).append(char(unit & 0xff));
        }
    }
    flushShifted(out, utf16);
    return out;
}

std::optional<QString> IMAPMailboxName::decode(QByteArrayView wire)
{
    QString out;
    qsizetype i = 0;
    while (i < wire.size()) {
        const char c = wire[i];
        if (uchar(c) < 0x20 || uchar(c) > 0x7e)
            return std::nullopt;
        if (c != '&') {
            out.append(QLatin1Char(c));
            ++i;
            continue;
        }
        const qsizetype end = wire.indexOf('-', i + 1);
        if (end < 0)
            return std::nullopt;
        const QByteArrayView segment = wire.sliced(i + 1, end - i - 1);
        i = end + 1;
        if (segment.isEmpty()) {
            out.append(QLatin1Char('&'));
            continue;
        }
        QByteArray base64;
        for (const char s : segment) {
            if (!isModifiedBase64(s))
                return std::nullopt;
            base64.append(s == ',' ? '/' : s);
        }
        if (base64.size() % 4 == 1)
            return std::nullopt;
        while (base64.size() % 4 != 0)
            base64.append('=');
        const auto decoded = QByteArray::fromBase64Encoding(
            base64, QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded || decoded.decoded.isEmpty() || decoded.decoded.size() % 2 != 0)
            return std::nullopt;
        for (qsizetype k = 0; k < decoded.decoded.size(); k += 2) {
            const char16_t unit = char16_t((uchar(decoded.decoded[k]) << 8) | uchar(decoded.decoded[k + 1]));
            out.append(QChar(unit));
        }
    }
    return out;
}

QString IMAPMailboxName::fromWire(QByteArrayView wire)
{
    for (const char c : wire) {
        if (uchar(c) >= 0x80)
            return QString::fromUtf8(wire);
    }
    if (auto decoded = decode(wire))
        return *decoded;
    return QString::fromLatin1(wire);
}

} // namespace orvane::imap
