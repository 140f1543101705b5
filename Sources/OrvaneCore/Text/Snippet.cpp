#include "OrvaneCore/Text/Snippet.h"

#include "OrvaneCore/Text/Charset.h"
#include "OrvaneCore/Text/HtmlText.h"
#include "OrvaneCore/Text/IcuRegex.h"
#include "OrvaneCore/Text/TransferEncoding.h"
#include "OrvaneCore/Text/Trim.h"
#include "OrvaneCore/Text/UserPerceivedText.h"

#include <QRegularExpression>
#include <QSet>
#include <QStringList>

#include <unicode/uchar.h>

#include <algorithm>
#include <memory>

namespace orvane::Snippet {

using namespace Qt::StringLiterals;

namespace {

using text::isSpaceOrTab;
using text::trimmedBy;

// Compiled once per process (a function-local static is initialised under
// the language's one-time guard) and only read afterwards.
struct SnippetExpressions {
    std::unique_ptr<icu::RegexPattern> url = IcuRegex::compile(u"https?://\\S+|ftp://\\S+"_s);
    std::unique_ptr<icu::RegexPattern> markdown = IcuRegex::compile(u"\\*{1,2}|_{1,2}"_s);
};

const SnippetExpressions &snippetExpressions()
{
    static const SnippetExpressions shared;
    return shared;
}

// The ASCII answers of the character classes below are decided here: in
// ASCII only the space separates, only A-Z and a-z are letters and only
// 0-9 have a numeric type.
bool isWhitespace(char32_t c)
{
    if (c < 0x80)
        return c == U'\t' || c == U' ';
    return u_charType(UChar32(c)) == U_SPACE_SEPARATOR;
}

bool isNewline(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= 0x0A && u <= 0x0D) || u == 0x85 || u == 0x2028 || u == 0x2029;
}

bool isLetter(char32_t c)
{
    if (c < 0x80)
        return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z');
    return u_hasBinaryProperty(UChar32(c), UCHAR_ALPHABETIC);
}

bool hasNumericType(char32_t c)
{
    if (c < 0x80)
        return c >= U'0' && c <= U'9';
    return u_getIntPropertyValue(UChar32(c), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

bool isPunctuation(char32_t c)
{
    return (U_GET_GC_MASK(UChar32(c)) & U_GC_P_MASK) != 0;
}

// Calls `visit` with the first code point of each user-perceived character
// of the text, until it answers false.
template<typename Visit>
void forEachFirstCodePoint(QStringView text, Visit &&visit)
{
    perceived::forEachCharacter(text, [&](qsizetype at, qsizetype) {
        const QChar c = text.at(at);
        const char32_t first = c.isHighSurrogate() && at + 1 < text.size() && text.at(at + 1).isLowSurrogate()
            ? QChar::surrogateToUcs4(c, text.at(at + 1))
            : c.unicode();
        return visit(first);
    });
}

// The text's runs of characters between white space, one space apart.
QString wordsJoined(const QString &text)
{
    QString joined;
    joined.reserve(text.size());
    bool spaceDue = false;
    for (const QChar c : text) {
        if (!c.isSurrogate() && isWhitespace(c.unicode())) {
            spaceDue = !joined.isEmpty();
            continue;
        }
        if (spaceDue)
            joined.append(u' ');
        spaceDue = false;
        joined.append(c);
    }
    return joined;
}

// Whether the text has at most two runs of characters between white space.
bool atMostTwoWords(const QString &text)
{
    int words = 0;
    bool inWord = false;
    for (const QChar c : text) {
        const bool space = !c.isSurrogate() && isWhitespace(c.unicode());
        if (!space && !inWord && ++words > 2)
            return false;
        inWord = !space;
    }
    return true;
}

bool isProse(const QString &line)
{
    // Counted as the characters go by: a line may be megabytes long.
    qsizetype count = 0;
    bool anyLetter = false;
    qsizetype textual = 0;
    qsizetype ruleMarks = 0;
    forEachFirstCodePoint(line, [&](char32_t first) {
        ++count;
        anyLetter = anyLetter || isLetter(first);
        if (isLetter(first) || hasNumericType(first) || first == U' ')
            ++textual;
        if (QStringView(u"-_=*\u2022\u00B7").contains(QChar(char16_t(first))) && first <= 0xFFFF)
            ++ruleMarks;
        return true;
    });
    if (count < 4)
        return false;
    if (!anyLetter)
        return false;
    if (line.startsWith(u'[') || line.startsWith(u'.') || line.startsWith(u'#') || line.startsWith(u'@'))
        return false;
    if (line.contains(u'{'))
        return false;
    const qsizetype colon = line.indexOf(u':');
    if (colon >= 0) {
        const QStringView key = QStringView(line).left(colon);
        bool headerKey = !key.contains(u' ');
        qsizetype keyLength = 0;
        forEachFirstCodePoint(key, [&](char32_t first) {
            headerKey = headerKey && ++keyLength < 40 && (isLetter(first) || first == U'-');
            return headerKey;
        });
        if (headerKey)
            return false;
    }
    if (textual < count / 2)
        return false;
    if (ruleMarks > 2 && atMostTwoWords(line))
        return false;
    const QString lower = line.toLower();
    if (lower.startsWith("view"_L1)
        && (lower.contains("browser"_L1) || lower.contains("online"_L1) || lower.contains("image"_L1)))
        return false;
    if (lower.startsWith("follow image"_L1) || lower.startsWith("open image"_L1) || lower.startsWith("load image"_L1))
        return false;
    return true;
}

// A line break that also ends a link for the link expression (ICU's \s):
// the text can be cut there without changing what the expressions match.
bool isCuttingNewline(QChar c)
{
    const char16_t u = c.unicode();
    return u == u'\n' || u == u'\r' || u == u'\f' || u == 0x2028 || u == 0x2029;
}

// The text is read in pieces, each ending at a cutting line break, so that
// a body is read only about as far as its first 200 characters need: the
// first piece is short (a few lines of prose fill the preview), and each
// next one twice as long, up to a bound, as long as the lines before held
// too little prose.
constexpr qsizetype kFirstProsePiece = 512;
constexpr qsizetype kLongestProsePiece = 4096;

std::optional<QString> prose(const QString &input)
{
    const SnippetExpressions &re = snippetExpressions();
    QStringList kept;
    QSet<QString> seen;
    QString joined;
    qsizetype from = 0;
    qsizetype piece = kFirstProsePiece;
    while (from < input.size()) {
        qsizetype to = std::min(input.size(), from + piece);
        piece = std::min(piece * 2, kLongestProsePiece);
        while (to < input.size() && !isCuttingNewline(input.at(to)))
            ++to;
        QString text = input.mid(from, to - from);
        from = to + 1;
        for (const char16_t invisible : {u'\u200B', u'\u200C', u'\u200D', u'\u00AD', u'\uFEFF'})
            text.remove(QChar(invisible));
        text = IcuRegex::replaceAll(*re.url, text, QString());
        text = IcuRegex::replaceAll(*re.markdown, text, QString());

        bool grew = false;
        qsizetype lineStart = 0;
        for (qsizetype i = 0; i <= text.size(); ++i) {
            if (i < text.size() && !isNewline(text.at(i)))
                continue;
            const QString line = trimmedBy(text.mid(lineStart, i - lineStart), isWhitespace);
            lineStart = i + 1;
            if (!isProse(line))
                continue;
            const QString key = trimmedBy(line.toLower(), isPunctuation);
            if (seen.contains(key))
                continue;
            seen.insert(key);
            kept.append(line);
            grew = true;
        }
        if (!grew)
            continue;
        joined = wordsJoined(kept.join(u' '));
        // Whatever follows is joined after a space, so once more than the
        // preview's characters are kept, the preview can no longer change.
        if (joined.size() > maximumLength && perceived::count(joined) > maximumLength)
            break;
    }
    const QString result = perceived::prefix(joined, maximumLength);
    if (result.isEmpty())
        return std::nullopt;
    return result;
}

// --- The start of a body, as an envelope fetch reads it ---------------------

bool isLineBreak(QChar c)
{
    const char16_t u = c.unicode();
    return u == u'\n' || u == u'\v' || u == u'\f' || u == u'\r' || u == 0x85 || u == 0x2028 || u == 0x2029;
}

bool isEncodedDataChar(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z') || (u >= u'0' && u <= u'9') || u == u'+' ||
           u == u'/' || u == u'=';
}

// Words as a split at spaces counts them: the runs between spaces.
qsizetype spaceSeparatedWords(QStringView text)
{
    qsizetype words = 0;
    bool inWord = false;
    for (const QChar c : text) {
        const bool space = c == u' ';
        words += !space && !inWord ? 1 : 0;
        inWord = !space;
    }
    return words;
}

// Lines that are not words to read: part headers, boundaries, encoded words,
// markup, style rules, links, encoded data and decoration. Every envelope of
// a sync passes each line of its body's start through here, so it reads the
// line in place rather than copying it. The words it looks for are matched
// without regard to case, which answers as the line's lower case would: no
// character outside ASCII lowers to their letters (the Kelvin sign lowers to
// "k", which none holds; the dotted capital I to "i" and a combining dot).
bool isMachineLine(QStringView line)
{
    const QStringView t = line.trimmed();
    if (t.isEmpty() || t.startsWith(u"--") || t.startsWith("content-"_L1, Qt::CaseInsensitive)
        || t.startsWith(u"=?") || t.startsWith(u'<'))
        return true;
    if (t.startsWith(u'.') || t.startsWith(u'#') || t.startsWith(u'@'))
        return true;
    if (t.contains(u'{') && t.contains(u'}'))
        return true;
    if (t.contains(u"http://") || t.contains(u"https://"))
        return true;
    if (t.size() > 40) {
        bool allEncoded = true;
        for (const QChar c : t)
            allEncoded = allEncoded && (isEncodedDataChar(c) || c == u')' || c == u' ' || c == u'\t' || c == u'\r');
        if (allEncoded)
            return true;
    }
    if (t.size() > 30) {
        bool hasLetterOrDigit = false;
        qsizetype encoded = 0;
        qsizetype spaces = 0;
        for (const QChar c : t) {
            hasLetterOrDigit = hasLetterOrDigit || c.isLetterOrNumber();
            encoded += isEncodedDataChar(c) ? 1 : 0;
            spaces += c == u' ' ? 1 : 0;
        }
        if (hasLetterOrDigit) {
            const double ratio = double(encoded) / double(t.size());
            const qsizetype words = spaceSeparatedWords(t);
            if ((ratio > 0.92 && words < 4) || (t.size() > 60 && spaces <= 1 && ratio > 0.85))
                return true;
        }
    }
    // Nothing but decoration marks.
    if (std::all_of(t.cbegin(), t.cend(), [](QChar c) { return QStringView(u"-=_*~").contains(c); }))
        return true;
    if (t.startsWith("view"_L1, Qt::CaseInsensitive)
        && (t.contains("browser"_L1, Qt::CaseInsensitive) || t.contains("online"_L1, Qt::CaseInsensitive)))
        return true;
    if (t.startsWith("follow image"_L1, Qt::CaseInsensitive) || t.startsWith("open image"_L1, Qt::CaseInsensitive)
        || t.startsWith("load image"_L1, Qt::CaseInsensitive))
        return true;
    if ((t.contains(u'%') && t.contains("%open"_L1, Qt::CaseInsensitive)) || t.contains(QChar(0x200B))
        || t.contains(QChar(0xFEFF)) || t.startsWith(u'['))
        return true;
    return false;
}

// Whether the text holds a quoted-printable escape: "=" and two hex digits.
bool hasHexEscape(QStringView text)
{
    const auto isHex = [](QChar c) {
        return c.unicode() < 0x80 && TransferEncoding::hexDigitValue(char(c.unicode())) >= 0;
    };
    for (qsizetype i = 0; i + 2 < text.size(); ++i) {
        if (text.at(i) == u'=' && isHex(text.at(i + 1)) && isHex(text.at(i + 2)))
            return true;
    }
    return false;
}

// Quoted-printable bytes read as UTF-8; bytes that are not UTF-8 lose only
// their bad sequences.
QString decodedQuotedPrintable(const QString &text)
{
    const QByteArray bytes = TransferEncoding::decodeQuotedPrintable(text.toUtf8());
    if (std::optional<QString> decoded = Charset::utf8().decode(bytes))
        return *decoded;
    if (std::optional<QString> decoded = TextDecoding::strictUtf8(bytes))
        return *decoded;
    return TextDecoding::lossyUtf8(bytes);
}

std::optional<QString> bodyStart(const QString &input)
{
    QString decoded;
    QStringView text = input;
    if (hasHexEscape(input)) {
        decoded = decodedQuotedPrintable(input);
        text = decoded;
    }

    // The lines that read as words, joined by single spaces: a run of
    // spaces and tabs, or a line's end, is one space.
    QString joined;
    joined.reserve(text.size());
    qsizetype lineStart = 0;
    for (qsizetype i = 0; i <= text.size(); ++i) {
        if (i < text.size() && !isLineBreak(text.at(i)))
            continue;
        const QStringView line = text.mid(lineStart, i - lineStart);
        lineStart = i + 1;
        if (isMachineLine(line))
            continue;
        for (qsizetype at = 0; at < line.size();) {
            if (line.at(at) == u' ' || line.at(at) == u'\t') {
                ++at;
                continue;
            }
            qsizetype end = at + 1;
            while (end < line.size() && line.at(end) != u' ' && line.at(end) != u'\t')
                ++end;
            if (!joined.isEmpty())
                joined.append(u' ');
            joined.append(line.mid(at, end - at));
            at = end;
        }
    }
    // Cut between user-perceived characters: a cut inside a surrogate pair
    // would store a broken character.
    const QString snippet = perceived::prefix(joined, maximumLength);
    qsizetype letters = 0;
    for (const QChar c : snippet)
        letters += c.isLetter() ? 1 : 0;
    if (snippet.isEmpty() || letters < 20)
        return std::nullopt;
    return snippet;
}

// --- A stored preview made readable ---------------------------------------

std::optional<QString> readable(const QString &text, int leastLength)
{
    static const QRegularExpression lineBreaks(u"\\R"_s);
    static const QLatin1StringView debris[] = {"boundary="_L1, "charset="_L1, "Content-Type:"_L1,
                                               "Content-Transfer-Encoding:"_L1, "MIME-Version:"_L1};
    QStringList kept;
    for (const QString &line : text.split(lineBreaks)) {
        const QString trimmed = trimmedBy(line, isSpaceOrTab);
        if (trimmed.startsWith(u"--"))
            continue;
        if (std::none_of(std::begin(debris), std::end(debris),
                         [&](QLatin1StringView marker) { return trimmed.contains(marker); }))
            kept.append(line);
    }
    const QString joined = trimmedBy(kept.join(u' '), isSpaceOrTab);
    if (!joined.isEmpty() && perceived::count(joined) >= leastLength)
        return joined;
    return std::nullopt;
}

} // namespace

std::optional<QString> fromBody(const std::optional<QString> &textBody, const std::optional<QString> &htmlBody)
{
    if (textBody && !textBody->isEmpty()) {
        const QString &text = *textBody;
        const QString candidate =
            HtmlText::containsTag(text) ? HtmlText::toPlainText(text, HtmlText::snippetSource) : text;
        if (auto snippet = prose(candidate); snippet && !snippet->isEmpty())
            return snippet;
    }
    if (htmlBody && !htmlBody->isEmpty()) {
        if (auto snippet = prose(HtmlText::toPlainText(*htmlBody, HtmlText::snippetSource));
            snippet && !snippet->isEmpty())
            return snippet;
    }
    return std::nullopt;
}

std::optional<QString> clean(const QString &text, SnippetRule rule)
{
    switch (rule) {
    case SnippetRule::prose:
        return prose(text);
    case SnippetRule::bodyStart:
        return bodyStart(text);
    case SnippetRule::readable:
        return readable(text, 10);
    case SnippetRule::readableAnyLength:
        return readable(text, 1);
    }
    return std::nullopt;
}

} // namespace orvane::Snippet
