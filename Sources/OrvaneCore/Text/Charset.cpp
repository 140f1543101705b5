#include "OrvaneCore/Text/Charset.h"

#include <QStringDecoder>

#include <algorithm>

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
    {"iso-2022-jp", "ISO-2022-JP"}, {"csiso2022jp", "ISO-2022-JP"},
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

// Converts with iconv. Strict, it stops on the first byte sequence that is
// not valid in the charset (no replacement, no skipping); lossy, it writes
// U+FFFD for that sequence's first byte and reads on after it.
std::optional<QString> convert(const QByteArray &name, QByteArrayView bytes, bool lossy = false)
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
            const int error = errno;
            if (error == E2BIG) {
                out.resize(out.size() * 2);
                continue;
            }
            if (!lossy || inLeft == 0) {
                ok = false; // EILSEQ, or a sequence cut off at the end
                break;
            }
            if (size_t(out.size()) - written < 3)
                out.resize(out.size() * 2);
            std::memcpy(out.data() + written, "\xEF\xBF\xBD", 3);
            written += 3;
            // A sequence cut off at the end is one damaged character.
            const size_t skip = error == EINVAL ? inLeft : 1;
            in += skip;
            inLeft -= skip;
            continue;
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
    if (lossy)
        return TextDecoding::lossyUtf8(out);
    return TextDecoding::strictUtf8(out);
}

// Windows-1252's characters for the bytes 0x80 to 0x9F; 0 for the five it
// leaves unassigned.
constexpr char16_t kWindows1252C1[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

// The byte that stands for what is not ISO-2022-JP in the EUC-JP bytes made
// from it: never valid in EUC-JP, so the converter refuses it, or writes
// U+FFFD for it when lossy.
constexpr char kNotIso2022jp = '\xFF';

// ISO-2022-JP (RFC 1468) rewritten as the EUC-JP bytes of the same
// characters: ASCII and JIS X 0201 Roman as ASCII, JIS X 0208 pairs with
// their high bits set, and JIS X 0201 katakana (ESC ( I, or SO and SI) after
// 0x8E, which Windows mailers also send. An unknown escape sequence, a byte
// of 0x80 or more, or a double-byte character cut short becomes
// kNotIso2022jp.
QByteArray iso2022jpAsEucJp(QByteArrayView bytes)
{
    enum class Mode { ascii, jis0208, kana };
    Mode mode = Mode::ascii;
    Mode beforeShiftOut = Mode::ascii;
    QByteArray out;
    out.reserve(bytes.size());
    const qsizetype n = bytes.size();
    for (qsizetype i = 0; i < n;) {
        const uchar c = uchar(bytes[i]);
        if (c == 0x1B) {
            const QByteArrayView escape = bytes.sliced(i + 1).first(std::min<qsizetype>(2, n - i - 1));
            if (escape == "(B" || escape == "(J")
                mode = Mode::ascii;
            else if (escape == "$@" || escape == "$B")
                mode = Mode::jis0208;
            else if (escape == "(I")
                mode = Mode::kana;
            else {
                out += kNotIso2022jp;
                ++i;
                continue;
            }
            i += 3;
            continue;
        }
        if (c == 0x0E || c == 0x0F) {
            if (c == 0x0E && mode != Mode::kana) {
                beforeShiftOut = mode;
                mode = Mode::kana;
            } else if (c == 0x0F && mode == Mode::kana) {
                mode = beforeShiftOut;
            }
            ++i;
            continue;
        }
        if (c >= 0x80) {
            out += kNotIso2022jp;
            ++i;
            continue;
        }
        // Controls, line ends among them, are themselves in every mode.
        if (mode == Mode::ascii || c < 0x21 || c == 0x7F) {
            out += char(c);
            ++i;
            continue;
        }
        if (mode == Mode::kana) {
            if (c <= 0x5F) {
                out += '\x8E';
                out += char(c | 0x80);
            } else {
                out += kNotIso2022jp;
            }
            ++i;
            continue;
        }
        const uchar second = i + 1 < n ? uchar(bytes[i + 1]) : 0;
        if (second < 0x21 || second > 0x7E) {
            out += kNotIso2022jp;
            ++i;
            continue;
        }
        out += char(c | 0x80);
        out += char(second | 0x80);
        i += 2;
    }
    return out;
}

bool isIso2022jp(const QByteArray &converter)
{
    return converter == "ISO-2022-JP";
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
        return TextDecoding::latin1(bytes); // every byte is a character
    case Kind::ascii:
        if (!TextDecoding::isAscii(bytes))
            return std::nullopt;
        return QString::fromLatin1(bytes);
    case Kind::converter:
        if (auto text = convert(m_converter, bytes))
            return text;
        // The standard table first, so that what it reads keeps its
        // characters; the Windows extensions only for text that needs them.
        if (isIso2022jp(m_converter)) {
            const QByteArray euc = iso2022jpAsEucJp(bytes);
            if (!euc.contains(kNotIso2022jp))
                return convert("EUC-JP-MS", euc);
        }
        return std::nullopt;
    }
    return std::nullopt;
}

QString Charset::decodeLossy(QByteArrayView bytes) const
{
    if (auto text = decode(bytes))
        return *text;
    switch (m_kind) {
    case Kind::utf8:
        return TextDecoding::lossyUtf8(bytes);
    case Kind::latin1:
    case Kind::ascii:
        return TextDecoding::latin1(bytes);
    case Kind::converter:
        if (isIso2022jp(m_converter))
            return convert("EUC-JP-MS", iso2022jpAsEucJp(bytes), true).value_or(QString());
        return convert(m_converter, bytes, true).value_or(QString());
    }
    return TextDecoding::lossyUtf8(bytes);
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
    return latin1(bytes);
}

QString latin1(QByteArrayView bytes)
{
    QString text = QString::fromLatin1(bytes);
    for (QChar &c : text) {
        const char16_t u = c.unicode();
        if (u >= 0x80 && u <= 0x9F && kWindows1252C1[u - 0x80] != 0)
            c = QChar(kWindows1252C1[u - 0x80]);
    }
    return text;
}

bool hasUtf8Sequence(QByteArrayView bytes)
{
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.data());
    const qsizetype n = bytes.size();
    const auto continues = [&](qsizetype at, unsigned char low, unsigned char high) {
        return at < n && p[at] >= low && p[at] <= high;
    };
    for (qsizetype i = 0; i < n; ++i) {
        const unsigned char lead = p[i];
        if (lead < 0xC2 || lead > 0xF4)
            continue;
        // RFC 3629: the second byte's range excludes overlong forms,
        // surrogates and code points past U+10FFFF.
        const unsigned char low = lead == 0xE0 ? 0xA0 : lead == 0xF0 ? 0x90 : 0x80;
        const unsigned char high = lead == 0xED ? 0x9F : lead == 0xF4 ? 0x8F : 0xBF;
        const int length = lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        bool wellFormed = continues(i + 1, low, high);
        for (int k = 2; wellFormed && k < length; ++k)
            wellFormed = continues(i + k, 0x80, 0xBF);
        if (wellFormed)
            return true;
    }
    return false;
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
