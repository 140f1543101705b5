// Transfer-encoding and charset decoding of MIMEParser.
#include "OrvaneNetwork/MIME/MIMEParser.h"

#include "OrvaneNetwork/MIME/MIMETextUtilities.h"

#include <array>

namespace orvane {

using mimetext::trimSpacesTabs;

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

constexpr std::array<signed char, 256> base64Table()
{
    std::array<signed char, 256> table{};
    for (auto &v : table)
        v = -1;
    constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int i = 0; i < 64; ++i)
        table[static_cast<unsigned char>(alphabet[i])] = static_cast<signed char>(i);
    return table;
}

constexpr auto kBase64 = base64Table();

} // namespace

TextEncoding MIMEParser::extractCharset(const QString &contentType)
{
    const qsizetype at = contentType.indexOf(u"charset=", 0, Qt::CaseInsensitive);
    if (at < 0)
        return TextEncoding::utf8;
    QStringView value = QStringView(contentType).sliced(at + 8);
    const qsizetype semicolon = value.indexOf(u';');
    if (semicolon >= 0)
        value = value.first(semicolon);
    const auto strip = [](QChar c) { return c == u' ' || c == u'\t' || c == u'"'; };
    while (!value.isEmpty() && strip(value.front()))
        value = value.sliced(1);
    while (!value.isEmpty() && strip(value.back()))
        value.chop(1);
    const QString name = value.toString().toLower();

    struct Entry {
        const char16_t *name;
        TextEncoding encoding;
    };
    static constexpr Entry table[] = {
        {u"utf-8", TextEncoding::utf8},
        {u"utf8", TextEncoding::utf8},
        {u"iso-8859-1", TextEncoding::isoLatin1},
        {u"latin1", TextEncoding::isoLatin1},
        {u"iso-8859-2", TextEncoding::isoLatin2},
        {u"us-ascii", TextEncoding::ascii},
        {u"ascii", TextEncoding::ascii},
        {u"windows-1252", TextEncoding::windows1252},
        {u"cp1252", TextEncoding::windows1252},
        {u"windows-1251", TextEncoding::windows1251},
        {u"cp1251", TextEncoding::windows1251},
        {u"iso-2022-jp", TextEncoding::iso2022JP},
        {u"euc-jp", TextEncoding::eucJP},
        {u"shift_jis", TextEncoding::shiftJIS},
        {u"shift-jis", TextEncoding::shiftJIS},
    };
    for (const Entry &entry : table) {
        if (name == QStringView(entry.name))
            return entry.encoding;
    }
    return TextEncoding::utf8;
}

QString MIMEParser::decodeBody(const QString &body, const QString &encoding, TextEncoding charset)
{
    if (encoding == u"base64")
        return decodeBase64(body, charset);
    if (encoding == u"quoted-printable")
        return decodeQuotedPrintable(body, charset);
    return body;
}

std::optional<QByteArray> MIMEParser::decodeBase64Bytes(QStringView text)
{
    // Length without the "=" fill, which may only stand at the end.
    qsizetype dataLength = text.size();
    qsizetype padding = 0;
    while (dataLength > 0 && text[dataLength - 1] == u'=' && padding < 2) {
        --dataLength;
        ++padding;
    }
    if (dataLength % 4 == 1)
        return std::nullopt; // six bits cannot make a byte
    if (padding > 0 && (dataLength + padding) % 4 != 0)
        return std::nullopt; // a fill that does not complete the last quantum

    QByteArray out;
    out.reserve(dataLength / 4 * 3 + 3);
    quint32 accumulator = 0;
    int bits = 0;
    for (qsizetype i = 0; i < dataLength; ++i) {
        const char16_t c = text[i].unicode();
        const int value = c < 256 ? kBase64[c] : -1;
        if (value < 0)
            return std::nullopt;
        accumulator = (accumulator << 6) | quint32(value);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.append(char((accumulator >> bits) & 0xFF));
        }
    }
    return out;
}

QString MIMEParser::decodeBase64(const QString &text, TextEncoding charset)
{
    QString compact = text;
    compact.replace(QStringLiteral("\r\n"), QString());
    compact.remove(u'\n');
    const auto bytes = decodeBase64Bytes(trimSpacesTabs(compact));
    if (!bytes)
        return base64DecodeFailed;
    if (auto decoded = TextEncodings::decode(*bytes, charset))
        return *decoded;
    if (auto decoded = TextEncodings::decode(*bytes, TextEncoding::utf8))
        return *decoded;
    return charsetDecodeFailed;
}

QByteArray MIMEParser::decodeQuotedPrintableBytes(const QString &text)
{
    // Working on the UTF-8 bytes gives the same result as working on the
    // characters: "=" and the hex digits are ASCII, and no byte of a
    // multi-byte UTF-8 sequence is.
    const QByteArray input = text.toUtf8();
    QByteArray out;
    out.reserve(input.size());
    qsizetype lineStart = 0;
    while (lineStart <= input.size()) {
        qsizetype lineEnd = input.indexOf('\n', lineStart);
        if (lineEnd < 0)
            lineEnd = input.size();
        qsizetype end = lineEnd;
        const qsizetype next = lineEnd + 1;
        if (end > lineStart && input[end - 1] == '\r')
            --end;
        const bool softBreak = end > lineStart && input[end - 1] == '=';
        if (softBreak)
            --end;
        for (qsizetype i = lineStart; i < end; ++i) {
            const char c = input[i];
            if (c != '=') {
                out.append(c);
                continue;
            }
            if (i + 1 >= end) {
                out.append('='); // a lone "=" left by "==" at the line end
                continue;
            }
            const int high = hexValue(input[i + 1]);
            if (i + 2 >= end) {
                // Only one character after the "=": it is the whole escape.
                if (high >= 0) {
                    out.append(char(high));
                    i += 1;
                } else {
                    out.append('=');
                }
                continue;
            }
            const int low = hexValue(input[i + 2]);
            if (high >= 0 && low >= 0) {
                out.append(char(high * 16 + low));
                i += 2;
            } else {
                out.append('='); // not an escape: keep it and read on after it
            }
        }
        if (!softBreak)
            out.append('\n');
        lineStart = next;
    }
    return out;
}

QString MIMEParser::decodeQuotedPrintable(const QString &text, TextEncoding charset)
{
    const QByteArray bytes = decodeQuotedPrintableBytes(text);
    if (auto decoded = TextEncodings::decode(bytes, charset))
        return *decoded;
    if (auto decoded = TextEncodings::decode(bytes, TextEncoding::utf8))
        return *decoded;
    return TextEncodings::decodeLossy(bytes);
}

} // namespace orvane
