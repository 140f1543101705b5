#include "OrvaneCore/Text/HtmlEntities.h"

#include <algorithm>
#include <iterator>
#include <optional>

namespace orvane::HtmlEntities {

namespace {

struct NamedCharacter {
    std::u16string_view name;
    char32_t code;
};

// Sorted by name (UTF-16 code units), for a binary search.
constexpr NamedCharacter kNamedCharacters[] = {
    {u"AElig", 0xC6}, {u"Aacute", 0xC1}, {u"Acirc", 0xC2}, {u"Agrave", 0xC0}, {u"Alpha", 0x391}, {u"Aring", 0xC5},
    {u"Atilde", 0xC3}, {u"Auml", 0xC4}, {u"Beta", 0x392}, {u"Ccedil", 0xC7}, {u"Chi", 0x3A7}, {u"Dagger", 0x2021},
    {u"Delta", 0x394}, {u"ETH", 0xD0}, {u"Eacute", 0xC9}, {u"Ecirc", 0xCA}, {u"Egrave", 0xC8}, {u"Epsilon", 0x395},
    {u"Eta", 0x397}, {u"Euml", 0xCB}, {u"Gamma", 0x393}, {u"Hat", 0x5E}, {u"Iacute", 0xCD}, {u"Icirc", 0xCE},
    {u"Igrave", 0xCC}, {u"Iota", 0x399}, {u"Iuml", 0xCF}, {u"Kappa", 0x39A}, {u"Lambda", 0x39B}, {u"Mu", 0x39C},
    {u"NewLine", 0xA}, {u"Ntilde", 0xD1}, {u"Nu", 0x39D}, {u"OElig", 0x152}, {u"Oacute", 0xD3}, {u"Ocirc", 0xD4},
    {u"Ograve", 0xD2}, {u"Omega", 0x3A9}, {u"Omicron", 0x39F}, {u"Oslash", 0xD8}, {u"Otilde", 0xD5}, {u"Ouml", 0xD6},
    {u"Phi", 0x3A6}, {u"Pi", 0x3A0}, {u"Prime", 0x2033}, {u"Psi", 0x3A8}, {u"Rho", 0x3A1}, {u"Scaron", 0x160},
    {u"Sigma", 0x3A3}, {u"THORN", 0xDE}, {u"Tab", 0x9}, {u"Tau", 0x3A4}, {u"Theta", 0x398}, {u"Uacute", 0xDA},
    {u"Ucirc", 0xDB}, {u"Ugrave", 0xD9}, {u"Upsilon", 0x3A5}, {u"Uuml", 0xDC}, {u"Xi", 0x39E}, {u"Yacute", 0xDD},
    {u"Yuml", 0x178}, {u"Zeta", 0x396}, {u"aacute", 0xE1}, {u"acirc", 0xE2}, {u"acute", 0xB4}, {u"aelig", 0xE6},
    {u"agrave", 0xE0}, {u"alefsym", 0x2135}, {u"alpha", 0x3B1}, {u"amp", 0x26}, {u"and", 0x2227}, {u"ang", 0x2220},
    {u"apos", 0x27}, {u"aring", 0xE5}, {u"ast", 0x2A}, {u"asymp", 0x2248}, {u"atilde", 0xE3}, {u"auml", 0xE4},
    {u"bdquo", 0x201E}, {u"beta", 0x3B2}, {u"brvbar", 0xA6}, {u"bsol", 0x5C}, {u"bull", 0x2022}, {u"cap", 0x2229},
    {u"ccedil", 0xE7}, {u"cedil", 0xB8}, {u"cent", 0xA2}, {u"chi", 0x3C7}, {u"circ", 0x2C6}, {u"clubs", 0x2663},
    {u"colon", 0x3A}, {u"comma", 0x2C}, {u"commat", 0x40}, {u"cong", 0x2245}, {u"copy", 0xA9}, {u"crarr", 0x21B5},
    {u"cup", 0x222A}, {u"curren", 0xA4}, {u"dArr", 0x21D3}, {u"dagger", 0x2020}, {u"darr", 0x2193}, {u"deg", 0xB0},
    {u"delta", 0x3B4}, {u"diams", 0x2666}, {u"divide", 0xF7}, {u"dollar", 0x24}, {u"eacute", 0xE9}, {u"ecirc", 0xEA},
    {u"egrave", 0xE8}, {u"empty", 0x2205}, {u"emsp", 0x2003}, {u"ensp", 0x2002}, {u"epsilon", 0x3B5},
    {u"equals", 0x3D}, {u"equiv", 0x2261}, {u"eta", 0x3B7}, {u"eth", 0xF0}, {u"euml", 0xEB}, {u"euro", 0x20AC},
    {u"excl", 0x21}, {u"exist", 0x2203}, {u"fnof", 0x192}, {u"forall", 0x2200}, {u"frac12", 0xBD}, {u"frac14", 0xBC},
    {u"frac34", 0xBE}, {u"frasl", 0x2044}, {u"gamma", 0x3B3}, {u"ge", 0x2265}, {u"grave", 0x60}, {u"gt", 0x3E},
    {u"hArr", 0x21D4}, {u"harr", 0x2194}, {u"hearts", 0x2665}, {u"hellip", 0x2026}, {u"iacute", 0xED},
    {u"icirc", 0xEE}, {u"iexcl", 0xA1}, {u"igrave", 0xEC}, {u"image", 0x2111}, {u"infin", 0x221E}, {u"int", 0x222B},
    {u"iota", 0x3B9}, {u"iquest", 0xBF}, {u"isin", 0x2208}, {u"iuml", 0xEF}, {u"kappa", 0x3BA}, {u"lArr", 0x21D0},
    {u"lambda", 0x3BB}, {u"lang", 0x2329}, {u"laquo", 0xAB}, {u"larr", 0x2190}, {u"lceil", 0x2308}, {u"lcub", 0x7B},
    {u"ldquo", 0x201C}, {u"le", 0x2264}, {u"lfloor", 0x230A}, {u"lowast", 0x2217}, {u"lowbar", 0x5F},
    {u"loz", 0x25CA}, {u"lpar", 0x28}, {u"lrm", 0x200E}, {u"lsaquo", 0x2039}, {u"lsqb", 0x5B}, {u"lsquo", 0x2018},
    {u"lt", 0x3C}, {u"macr", 0xAF}, {u"mdash", 0x2014}, {u"micro", 0xB5}, {u"middot", 0xB7}, {u"minus", 0x2212},
    {u"mu", 0x3BC}, {u"nabla", 0x2207}, {u"nbsp", 0xA0}, {u"ndash", 0x2013}, {u"ne", 0x2260}, {u"ni", 0x220B},
    {u"not", 0xAC}, {u"notin", 0x2209}, {u"nsub", 0x2284}, {u"ntilde", 0xF1}, {u"nu", 0x3BD}, {u"num", 0x23},
    {u"oacute", 0xF3}, {u"ocirc", 0xF4}, {u"oelig", 0x153}, {u"ograve", 0xF2}, {u"oline", 0x203E}, {u"omega", 0x3C9},
    {u"omicron", 0x3BF}, {u"oplus", 0x2295}, {u"or", 0x2228}, {u"ordf", 0xAA}, {u"ordm", 0xBA}, {u"oslash", 0xF8},
    {u"otilde", 0xF5}, {u"otimes", 0x2297}, {u"ouml", 0xF6}, {u"para", 0xB6}, {u"part", 0x2202}, {u"percnt", 0x25},
    {u"period", 0x2E}, {u"permil", 0x2030}, {u"perp", 0x22A5}, {u"phi", 0x3C6}, {u"pi", 0x3C0}, {u"piv", 0x3D6},
    {u"plus", 0x2B}, {u"plusmn", 0xB1}, {u"pound", 0xA3}, {u"prime", 0x2032}, {u"prod", 0x220F}, {u"prop", 0x221D},
    {u"psi", 0x3C8}, {u"quest", 0x3F}, {u"quot", 0x22}, {u"rArr", 0x21D2}, {u"radic", 0x221A}, {u"rang", 0x232A},
    {u"raquo", 0xBB}, {u"rarr", 0x2192}, {u"rceil", 0x2309}, {u"rcub", 0x7D}, {u"rdquo", 0x201D}, {u"real", 0x211C},
    {u"reg", 0xAE}, {u"rfloor", 0x230B}, {u"rho", 0x3C1}, {u"rlm", 0x200F}, {u"rpar", 0x29}, {u"rsaquo", 0x203A},
    {u"rsqb", 0x5D}, {u"rsquo", 0x2019}, {u"sbquo", 0x201A}, {u"scaron", 0x161}, {u"sdot", 0x22C5}, {u"sect", 0xA7},
    {u"semi", 0x3B}, {u"shy", 0xAD}, {u"sigma", 0x3C3}, {u"sigmaf", 0x3C2}, {u"sim", 0x223C}, {u"sol", 0x2F},
    {u"spades", 0x2660}, {u"sub", 0x2282}, {u"sube", 0x2286}, {u"sum", 0x2211}, {u"sup", 0x2283}, {u"sup1", 0xB9},
    {u"sup2", 0xB2}, {u"sup3", 0xB3}, {u"supe", 0x2287}, {u"szlig", 0xDF}, {u"tau", 0x3C4}, {u"there4", 0x2234},
    {u"theta", 0x3B8}, {u"thetasym", 0x3D1}, {u"thinsp", 0x2009}, {u"thorn", 0xFE}, {u"tilde", 0x2DC},
    {u"times", 0xD7}, {u"trade", 0x2122}, {u"uArr", 0x21D1}, {u"uacute", 0xFA}, {u"uarr", 0x2191}, {u"ucirc", 0xFB},
    {u"ugrave", 0xF9}, {u"uml", 0xA8}, {u"upsih", 0x3D2}, {u"upsilon", 0x3C5}, {u"uuml", 0xFC}, {u"verbar", 0x7C},
    {u"weierp", 0x2118}, {u"xi", 0x3BE}, {u"yacute", 0xFD}, {u"yen", 0xA5}, {u"yuml", 0xFF}, {u"zeta", 0x3B6},
    {u"zwj", 0x200D}, {u"zwnj", 0x200C}
};

// What a browser shows for the references 128-159, which name C1 controls
// but in mail almost always mean Windows-1252; a zero where it keeps the
// number. All of them lie in the Basic Multilingual Plane.
constexpr char16_t kWindows1252High[] =
    u"\u20AC\0\u201A\u0192\u201E\u2026\u2020\u2021\u02C6\u2030\u0160\u2039\u0152\0\u017D\0\0"
    u"\u2018\u2019\u201C\u201D\u2022\u2013\u2014\u02DC\u2122\u0161\u203A\u0153\0\u017E\u0178";
static_assert(std::size(kWindows1252High) == 33, "one character for each of 128-159, and the end");

constexpr char32_t kReplacement = 0xFFFD;
constexpr qsizetype kLongestName = 8; // "thetasym"

std::optional<char32_t> namedCharacter(QStringView name)
{
    const std::u16string_view key(reinterpret_cast<const char16_t *>(name.utf16()), size_t(name.size()));
    const auto *end = std::end(kNamedCharacters);
    const auto *found = std::lower_bound(std::begin(kNamedCharacters), end, key,
                                         [](const NamedCharacter &row, std::u16string_view k) { return row.name < k; });
    if (found == end || found->name != key)
        return std::nullopt;
    return found->code;
}

int digitValue(QChar c, bool hex)
{
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (hex && u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    if (hex && u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    return -1;
}

char32_t scalarOrReplacement(quint64 number)
{
    if (number == 0 || number > 0x10FFFF || (number >= 0xD800 && number <= 0xDFFF))
        return kReplacement;
    if (number >= 0x80 && number <= 0x9F && kWindows1252High[number - 0x80] != 0)
        return char32_t(kWindows1252High[number - 0x80]);
    return char32_t(number);
}

void appendCode(QString &out, char32_t code)
{
    const char32_t one[] = {code};
    out += QString::fromUcs4(one, 1);
}

// A numeric reference at `at` ("&#"): its end and character, or none.
std::optional<std::pair<qsizetype, char32_t>> numericReference(QStringView text, qsizetype at)
{
    qsizetype i = at + 2;
    const bool hex = i < text.size() && (text[i] == u'x' || text[i] == u'X');
    if (hex)
        ++i;
    const qsizetype digitsStart = i;
    quint64 number = 0;
    for (; i < text.size(); ++i) {
        const int digit = digitValue(text[i], hex);
        if (digit < 0)
            break;
        // Past the last code point the value no longer matters, only that
        // it is too large.
        if (number <= 0x10FFFF)
            number = number * (hex ? 16 : 10) + quint64(digit);
    }
    if (i == digitsStart)
        return std::nullopt;
    if (i < text.size() && text[i] == u';')
        ++i;
    return std::pair{i, scalarOrReplacement(number)};
}

// A named reference at `at` ("&name;"): its end and character, or none.
std::optional<std::pair<qsizetype, char32_t>> namedReference(QStringView text, qsizetype at)
{
    qsizetype i = at + 1;
    while (i < text.size() && i - at - 1 <= kLongestName && text[i].unicode() < 0x80 && text[i].isLetterOrNumber())
        ++i;
    if (i == at + 1 || i >= text.size() || text[i] != u';')
        return std::nullopt;
    const std::optional<char32_t> code = namedCharacter(text.mid(at + 1, i - at - 1));
    if (!code)
        return std::nullopt;
    return std::pair{i + 1, *code};
}

} // namespace

QString decode(QStringView text)
{
    qsizetype amp = text.indexOf(u'&');
    if (amp < 0)
        return text.toString();
    QString out;
    out.reserve(text.size());
    qsizetype copied = 0;
    for (; amp >= 0; amp = text.indexOf(u'&', amp + 1)) {
        if (amp < copied)
            continue;
        const bool numeric = amp + 1 < text.size() && text[amp + 1] == u'#';
        const auto reference = numeric ? numericReference(text, amp) : namedReference(text, amp);
        if (!reference)
            continue;
        out += text.mid(copied, amp - copied);
        appendCode(out, reference->second);
        copied = reference->first;
    }
    out += text.mid(copied);
    return out;
}

} // namespace orvane::HtmlEntities
