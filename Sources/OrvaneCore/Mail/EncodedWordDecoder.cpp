#include "OrvaneCore/Mail/EncodedWordDecoder.h"

#include <QByteArray>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QTextBoundaryFinder>

#include <cerrno>
#include <iconv.h>
#include <optional>

namespace orvane::RFC2047 {

namespace {

enum class Charset { utf8, latin1, ascii, iconv };

struct TextEncoding {
    Charset charset = Charset::utf8;
    QByteArray iconvName;
};

// Characters a registered charset name may hold. Anything else (notably "/",
// which would let a sender pick iconv's //IGNORE or //TRANSLIT behaviour) is
// treated as an unknown name.
bool isPlainCharsetName(const QString &name)
{
    if (name.isEmpty())
        return false;
    for (const QChar c : name) {
        const char16_t u = c.unicode();
        const bool ok = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9')
                        || QStringView(u"-_.:+()!#$%&'^`{}~").contains(c);
        if (!ok)
            return false;
    }
    return true;
}

bool iconvKnows(const QByteArray &name)
{
    iconv_t cd = iconv_open("UTF-8", name.constData());
    if (cd == iconv_t(-1))
        return false;
    iconv_close(cd);
    return true;
}

TextEncoding encodingFor(const QString &lowerName)
{
    if (lowerName == u"utf-8" || lowerName == u"utf8")
        return {Charset::utf8, {}};
    if (lowerName == u"iso-8859-1" || lowerName == u"latin1" || lowerName == u"iso-latin-1")
        return {Charset::latin1, {}};
    if (lowerName == u"us-ascii" || lowerName == u"ascii")
        return {Charset::ascii, {}};
    // A language suffix ("iso-8859-1*de") is not a charset name and fails the
    // check below, so such words are read as UTF-8.
    if (isPlainCharsetName(lowerName)) {
        const QByteArray name = lowerName.toLatin1();
        if (iconvKnows(name))
            return {Charset::iconv, name};
    }
    return {Charset::utf8, {}};
}

std::optional<QString> strictUtf8(const QByteArray &bytes)
{
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless
                                                       | QStringConverter::Flag::ConvertInitialBom);
    QString text = decoder(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

// Converts with iconv and stops on the first byte sequence that is not valid
// in the charset (no replacement, no skipping).
std::optional<QString> viaIconv(const QByteArray &name, const QByteArray &bytes)
{
    iconv_t cd = iconv_open("UTF-8", name.constData());
    if (cd == iconv_t(-1))
        return std::nullopt;
    QByteArray out(bytes.size() * 4 + 16, Qt::Uninitialized);
    char *in = const_cast<char *>(bytes.constData());
    size_t inLeft = size_t(bytes.size());
    size_t written = 0;
    bool ok = true;
    bool flushed = false;
    while (true) {
        char *outPtr = out.data() + written;
        size_t outLeft = size_t(out.size()) - written;
        const size_t result = inLeft > 0 ? iconv(cd, &in, &inLeft, &outPtr, &outLeft)
                                         : iconv(cd, nullptr, nullptr, &outPtr, &outLeft);
        written = size_t(out.size()) - outLeft;
        if (result == size_t(-1)) {
            if (errno == E2BIG) {
                out.resize(out.size() * 2);
                continue;
            }
            ok = false; // EILSEQ or an incomplete sequence at the end
            break;
        }
        if (inLeft == 0) {
            if (flushed)
                break;
            // One more call returns a stateful encoding (ISO-2022-JP) to its
            // initial shift state.
            flushed = true;
            continue;
        }
    }
    iconv_close(cd);
    if (!ok)
        return std::nullopt;
    out.truncate(qsizetype(written));
    return strictUtf8(out);
}

std::optional<QString> decodeBytes(const QByteArray &bytes, const TextEncoding &encoding)
{
    switch (encoding.charset) {
    case Charset::utf8:
        return strictUtf8(bytes);
    case Charset::latin1:
        return QString::fromLatin1(bytes);
    case Charset::ascii:
        for (const char c : bytes) {
            if (static_cast<unsigned char>(c) >= 0x80)
                return std::nullopt;
        }
        return QString::fromLatin1(bytes);
    case Charset::iconv:
        return viaIconv(encoding.iconvName, bytes);
    }
    return std::nullopt;
}

int base64Value(char16_t c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

// Standard Base64, skipping every character outside the alphabet; padding
// only at the very end, and the kept characters must fill whole quartets.
std::optional<QByteArray> decodeBase64(const QString &text)
{
    QString kept;
    kept.reserve(text.size());
    for (const QChar c : text) {
        if (base64Value(c.unicode()) >= 0 || c == u'=')
            kept.append(c);
    }
    if (kept.size() % 4 != 0)
        return std::nullopt;
    const qsizetype firstPad = kept.indexOf(u'=');
    if (firstPad >= 0) {
        // At most two pad characters, nothing after them, and never in the
        // first two places of a quartet ("x===" holds no whole byte).
        const qsizetype pads = kept.size() - firstPad;
        if (pads > 2 || firstPad % 4 < 2)
            return std::nullopt;
        for (qsizetype i = firstPad; i < kept.size(); ++i) {
            if (kept.at(i) != u'=')
                return std::nullopt;
        }
    }
    QByteArray bytes;
    bytes.reserve(kept.size() / 4 * 3);
    quint32 buffer = 0;
    int bits = 0;
    for (const QChar c : kept) {
        if (c == u'=')
            break;
        buffer = (buffer << 6) | quint32(base64Value(c.unicode()));
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            bytes.append(char((buffer >> bits) & 0xFF));
        }
    }
    return bytes;
}

qsizetype graphemeCount(const QString &text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    while (finder.toNextBoundary() > 0)
        ++count;
    return count;
}

QString decodeB(const QString &payload, const TextEncoding &encoding)
{
    QString padded = payload;
    const qsizetype remainder = graphemeCount(payload) % 4;
    if (remainder != 0)
        padded.append(QString(4 - remainder, u'='));
    const std::optional<QByteArray> bytes = decodeBase64(padded);
    if (!bytes)
        return payload;
    return decodeBytes(*bytes, encoding).value_or(payload);
}

int hexValue(char16_t c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

QString decodeQ(const QString &payload, const TextEncoding &encoding)
{
    QByteArray bytes;
    bytes.reserve(payload.size());
    const qsizetype n = payload.size();
    for (qsizetype i = 0; i < n;) {
        const QChar c = payload.at(i);
        if (c == u'=' && i + 2 < n) {
            const int high = hexValue(payload.at(i + 1).unicode());
            const int low = hexValue(payload.at(i + 2).unicode());
            if (high >= 0 && low >= 0) {
                bytes.append(char(high * 16 + low));
                i += 3;
                continue;
            }
        }
        if (c == u'_') {
            bytes.append(' ');
            ++i;
            continue;
        }
        // Anything else, a stray "=" included, stands for its own UTF-8 bytes.
        const qsizetype length = (c.isHighSurrogate() && i + 1 < n && payload.at(i + 1).isLowSurrogate()) ? 2 : 1;
        bytes.append(QStringView(payload).mid(i, length).toUtf8());
        i += length;
    }
    if (auto text = decodeBytes(bytes, encoding))
        return *text;
    if (auto text = strictUtf8(bytes))
        return *text;
    return payload;
}

bool isFoldWhitespace(QChar c)
{
    return c == u' ' || c == u'\t';
}

// A folded header line continues after CR LF (or a bare LF) followed by white
// space; unfolding drops the line break and keeps the white space.
QString unfold(const QString &value)
{
    QString result;
    result.reserve(value.size());
    const qsizetype n = value.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = value.at(i);
        if (c == u'\r' && i + 2 < n && value.at(i + 1) == u'\n' && isFoldWhitespace(value.at(i + 2))) {
            ++i; // skip CR and LF; the white space follows on the next turn
            continue;
        }
        if (c == u'\n' && i + 1 < n && isFoldWhitespace(value.at(i + 1)))
            continue;
        result.append(c);
    }
    return result;
}

// Blank means Unicode space separators and the tab; line breaks are not blank.
bool isBlank(QChar c)
{
    return c == u'\t' || c.category() == QChar::Separator_Space;
}

bool isAllBlank(QStringView text)
{
    for (const QChar c : text) {
        if (!isBlank(c))
            return false;
    }
    return true;
}

} // namespace

QString decode(const QString &value)
{
    if (!value.contains(QLatin1String("=?")))
        return value;

    static const QString pattern = QStringLiteral("=\\?([^?]+)\\?([QBqb])\\?([^?]*)\\?=");
    const QRegularExpression expression(pattern);
    if (!expression.isValid())
        return value;

    const QString text = unfold(value);
    QRegularExpressionMatchIterator matches = expression.globalMatch(text);
    if (!matches.hasNext())
        return value;

    QString output;
    qsizetype cursor = 0;
    while (matches.hasNext()) {
        const QRegularExpressionMatch match = matches.next();
        const QStringView literal = QStringView(text).mid(cursor, match.capturedStart() - cursor);
        // White space alone between encoded words (or before the first one)
        // is not part of the text.
        if (!isAllBlank(literal))
            output.append(literal);

        const TextEncoding encoding = encodingFor(match.captured(1).toLower());
        const QString payload = match.captured(3);
        if (match.capturedView(2).compare(u"B", Qt::CaseInsensitive) == 0)
            output.append(decodeB(payload, encoding));
        else
            output.append(decodeQ(payload, encoding));
        cursor = match.capturedEnd();
    }
    output.append(QStringView(text).mid(cursor));
    return output.isEmpty() ? value : output;
}

} // namespace orvane::RFC2047
