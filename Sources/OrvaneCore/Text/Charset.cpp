#include "OrvaneCore/Text/Charset.h"

#include <QStringDecoder>

#include <cerrno>
#include <cstring>
#include <iconv.h>

namespace orvane {

namespace {

// Names that need a hand: aliases iconv does not know, and names whose
// real-world use is the superset.
struct Alias {
    const char *name;
    const char *converter;
};

constexpr Alias kAliases[] = {
    {"gb2312", "GB18030"},        {"gbk", "GB18030"},           {"x-gbk", "GB18030"},
    {"cp936", "GB18030"},         {"ms936", "GB18030"},         {"windows-936", "GB18030"},
    {"csgb2312", "GB18030"},      {"euc-cn", "GB18030"},        {"x-euc-cn", "GB18030"},
    {"gb_2312-80", "GB18030"},    {"chinese", "GB18030"},       {"big5", "BIG5-HKSCS"},
    {"csbig5", "BIG5-HKSCS"},     {"x-x-big5", "BIG5-HKSCS"},   {"cn-big5", "BIG5-HKSCS"},
    {"big5-hkscs", "BIG5-HKSCS"}, {"shift_jis", "CP932"},       {"shift-jis", "CP932"},
    {"sjis", "CP932"},            {"x-sjis", "CP932"},          {"ms_kanji", "CP932"},
    {"csshiftjis", "CP932"},      {"windows-31j", "CP932"},     {"cp932", "CP932"},
    {"ms932", "CP932"},           {"euc-kr", "CP949"},          {"cseuckr", "CP949"},
    {"ks_c_5601-1987", "CP949"},  {"ks_c_5601-1989", "CP949"},  {"ksc5601", "CP949"},
    {"ksc_5601", "CP949"},        {"windows-949", "CP949"},     {"x-windows-949", "CP949"},
    {"korean", "CP949"},          {"x-euc-jp", "EUC-JP"},       {"iso-8859-8-i", "ISO-8859-8"},
    {"iso-8859-6-i", "ISO-8859-6"}, {"iso-8859-6-e", "ISO-8859-6"}, {"iso-8859-8-e", "ISO-8859-8"},
    {"x-mac-roman", "MACINTOSH"}, {"mac", "MACINTOSH"},         {"windows-874", "CP874"},
    {"x-cp1250", "CP1250"},       {"x-cp1251", "CP1251"},       {"x-cp1252", "CP1252"},
};

// Characters a registered charset name may hold. Anything else (notably "/",
// which would let a sender pick iconv's //IGNORE or //TRANSLIT behaviour) is
// treated as an unknown name.
bool isPlainCharsetName(QStringView name)
{
    if (name.isEmpty() || name.size() > 64)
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

bool converterKnows(const QByteArray &name)
{
    iconv_t cd = ::iconv_open("UTF-8", name.constData());
    if (cd == iconv_t(-1))
        return false;
    ::iconv_close(cd);
    return true;
}

// Converts with iconv and stops on the first byte sequence that is not valid
// in the charset (no replacement, no skipping).
std::optional<QString> convert(const QByteArray &name, QByteArrayView bytes)
{
    iconv_t cd = ::iconv_open("UTF-8", name.constData());
    if (cd == iconv_t(-1))
        return std::nullopt;
    QByteArray out(qsizetype(bytes.size()) * 3 + 16, Qt::Uninitialized);
    char *in = const_cast<char *>(bytes.data());
    size_t inLeft = size_t(bytes.size());
    size_t written = 0;
    bool ok = true;
    bool flushed = false;
    for (;;) {
        char *outPtr = out.data() + written;
        size_t outLeft = size_t(out.size()) - written;
        const size_t result = inLeft > 0 ? ::iconv(cd, &in, &inLeft, &outPtr, &outLeft)
                                         : ::iconv(cd, nullptr, nullptr, &outPtr, &outLeft);
        written = size_t(out.size()) - outLeft;
        if (result == size_t(-1)) {
            if (errno == E2BIG) {
                out.resize(out.size() * 2);
                continue;
            }
            ok = false; // EILSEQ, or a sequence cut off at the end
            break;
        }
        if (inLeft == 0) {
            if (flushed)
                break;
            // One more call returns a stateful encoding (ISO-2022-JP) to its
            // initial shift state and writes what it still holds.
            flushed = true;
        }
    }
    ::iconv_close(cd);
    if (!ok)
        return std::nullopt;
    out.truncate(qsizetype(written));
    return TextDecoding::strictUtf8(out);
}

} // namespace

std::optional<Charset> Charset::fromName(QStringView name)
{
    const auto strip = [](QChar c) { return c == u' ' || c == u'\t' || c == u'"' || c == u'\''; };
    while (!name.isEmpty() && strip(name.front()))
        name = name.sliced(1);
    while (!name.isEmpty() && strip(name.back()))
        name.chop(1);
    if (!isPlainCharsetName(name))
        return std::nullopt;
    const QByteArray lower = name.toLatin1().toLower();
    if (lower == "utf-8" || lower == "utf8" || lower == "unicode-1-1-utf-8")
        return utf8();
    if (lower == "iso-8859-1" || lower == "latin1" || lower == "iso-latin-1" || lower == "latin-1"
        || lower == "iso8859-1" || lower == "iso_8859-1" || lower == "l1")
        return latin1();
    if (lower == "us-ascii" || lower == "ascii")
        return ascii();
    for (const Alias &alias : kAliases) {
        if (lower == alias.name)
            return Charset(Kind::converter, QByteArray(alias.converter));
    }
    // windows-1252 and cp1252 are one charset; one name keeps them equal.
    if (lower.startsWith("windows-") && lower.size() == 12) {
        const QByteArray codePage = "CP" + lower.sliced(8);
        if (converterKnows(codePage))
            return Charset(Kind::converter, codePage);
    }
    if (converterKnows(lower))
        return Charset(Kind::converter, lower.toUpper());
    return std::nullopt;
}

Charset Charset::fromNameOrUtf8(QStringView name)
{
    return fromName(name).value_or(utf8());
}

QByteArray Charset::converterName() const
{
    switch (m_kind) {
    case Kind::utf8: return "UTF-8";
    case Kind::latin1: return "ISO-8859-1";
    case Kind::ascii: return "US-ASCII";
    case Kind::converter: return m_converter;
    }
    return "UTF-8";
}

std::optional<QString> Charset::decode(QByteArrayView bytes) const
{
    switch (m_kind) {
    case Kind::utf8:
        return TextDecoding::strictUtf8(bytes);
    case Kind::latin1:
        return QString::fromLatin1(bytes); // every byte is a character
    case Kind::ascii:
        if (!TextDecoding::isAscii(bytes))
            return std::nullopt;
        return QString::fromLatin1(bytes);
    case Kind::converter:
        return convert(m_converter, bytes);
    }
    return std::nullopt;
}

namespace TextDecoding {

std::optional<QString> strictUtf8(QByteArrayView bytes)
{
    if (isAscii(bytes))
        return QString::fromLatin1(bytes);
    // Stateless, so a sequence cut off at the end is an error, not dropped.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

QString lossyUtf8(QByteArrayView bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    return decoder.decode(bytes);
}

QString utf8OrLatin1(QByteArrayView bytes)
{
    if (auto text = strictUtf8(bytes))
        return *text;
    return QString::fromLatin1(bytes);
}

bool isAscii(QByteArrayView bytes)
{
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.data());
    const qsizetype n = bytes.size();
    qsizetype i = 0;
    // Eight bytes at a time: the high bits of all of them at once.
    for (; i + 8 <= n; i += 8) {
        quint64 word;
        std::memcpy(&word, p + i, 8);
        if (word & 0x8080808080808080ULL)
            return false;
    }
    for (; i < n; ++i) {
        if (p[i] & 0x80)
            return false;
    }
    return true;
}

} // namespace TextDecoding
} // namespace orvane
