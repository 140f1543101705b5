#include "OrvaneNetwork/IMAP/IMAPBodyPart.h"

#include "OrvaneCore/Mail/MailProviderError.h"

namespace orvane::imap {

namespace {
int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

} // namespace

QByteArray IMAPBodyPart::decode(const QByteArray &data, const QString &transferEncoding)
{
    const QString encoding = transferEncoding.toLower();
    if (encoding == QLatin1String("base64")) {
        QByteArray compact;
        compact.reserve(data.size());
        for (const char c : data) {
            if (c != '\r' && c != '\n')
                compact.append(c);
        }
        auto decoded = QByteArray::fromBase64Encoding(
            compact, QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded)
            throw MailProviderError::invalidResponse(QStringLiteral("Invalid base64 attachment payload"));
        return std::move(decoded.decoded);
    }
    if (encoding == QLatin1String("quoted-printable")) {
        QByteArray decoded = decodeQuotedPrintable(data);
        if (!data.endsWith('\n') && decoded.endsWith('\n'))
            decoded.chop(1);
        return decoded;
    }
    return data;
}

QByteArray IMAPBodyPart::decodeQuotedPrintable(QByteArrayView encoded)
{
    QByteArray out;
    out.reserve(encoded.size());
    qsizetype lineStart = 0;
    for (;;) {
        const qsizetype lineFeed = encoded.indexOf('\n', lineStart);
        QByteArrayView line = encoded.sliced(lineStart, (lineFeed < 0 ? encoded.size() : lineFeed) - lineStart);
        if (line.endsWith('\r'))
            line.chop(1);
        bool softBreak = false;
        if (line.endsWith('=')) {
            line.chop(1);
            softBreak = true;
        }
        for (qsizetype i = 0; i < line.size();) {
            const char c = line[i];
            if (c != '=' || i + 1 >= line.size()) {
                out.append(c);
                ++i;
                continue;
            }
            // "=" and the next two characters, or the one left at the line end.
            const qsizetype digits = std::min<qsizetype>(2, line.size() - i - 1);
            int value = 0;
            bool valid = true;
            for (qsizetype k = 1; k <= digits; ++k) {
                const int hex = hexValue(line[i + k]);
                valid = valid && hex >= 0;
                value = value * 16 + std::max(hex, 0);
            }
            if (valid) {
                out.append(char(value));
                i += 1 + digits;
            } else {
                out.append('=');
                ++i;
            }
        }
        if (!softBreak)
            out.append('\n');
        if (lineFeed < 0)
            break;
        lineStart = lineFeed + 1;
    }
    return out;
}

} // namespace orvane::imap
