#include "OrvaneDomain/Sync/MessageSnippet.h"

#include "OrvaneCore/Text/UserPerceivedText.h"

#include <QSet>
#include <QStringList>

#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <memory>
#include <vector>

namespace orvane {

using namespace Qt::StringLiterals;

namespace {

icu::UnicodeString toICU(const QString &text)
{
    return icu::UnicodeString(reinterpret_cast<const UChar *>(text.utf16()), int32_t(text.size()));
}

QString fromICU(const icu::UnicodeString &text)
{
    return QString(reinterpret_cast<const QChar *>(text.getBuffer()), text.length());
}

// The expressions, compiled once per process (a function-local static is
// initialised under the language's one-time guard) and only read afterwards:
// a RegexPattern is safe to share, each use makes its own matcher.
struct Expressions {
    std::unique_ptr<icu::RegexPattern> style = compile(u"<style[^>]*>[\\s\\S]*?</style>"_s, UREGEX_CASE_INSENSITIVE);
    std::unique_ptr<icu::RegexPattern> script =
        compile(u"<script[^>]*>[\\s\\S]*?</script>"_s, UREGEX_CASE_INSENSITIVE);
    std::unique_ptr<icu::RegexPattern> head = compile(u"<head[^>]*>[\\s\\S]*?</head>"_s, UREGEX_CASE_INSENSITIVE);
    std::unique_ptr<icu::RegexPattern> tag = compile(u"<[^>]+>"_s, 0);
    std::unique_ptr<icu::RegexPattern> entity = compile(u"&#[xX]?[0-9A-Fa-f]+;"_s, 0);
    std::unique_ptr<icu::RegexPattern> htmlTag = compile(u"<\\s*[a-zA-Z][^>]*>"_s, 0);
    std::unique_ptr<icu::RegexPattern> url = compile(u"https?://\\S+|ftp://\\S+"_s, 0);
    std::unique_ptr<icu::RegexPattern> markdown = compile(u"\\*{1,2}|_{1,2}"_s, 0);

    static std::unique_ptr<icu::RegexPattern> compile(const QString &pattern, uint32_t flags)
    {
        UParseError parseError{};
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::RegexPattern> compiled(
            icu::RegexPattern::compile(toICU(pattern), flags, parseError, status));
        // The patterns are fixed text of this file; one that does not compile
        // is a programming error.
        if (U_FAILURE(status) || !compiled)
            qFatal("snippet expression does not compile: %s", u_errorName(status));
        return compiled;
    }
};

const Expressions &expressions()
{
    static const Expressions shared;
    return shared;
}

QString replaceAll(const icu::RegexPattern &pattern, const QString &text, const QString &replacement)
{
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString input = toICU(text);
    std::unique_ptr<icu::RegexMatcher> matcher(pattern.matcher(input, status));
    if (U_FAILURE(status))
        return text;
    const icu::UnicodeString result = matcher->replaceAll(toICU(replacement), status);
    return U_FAILURE(status) ? text : fromICU(result);
}

bool matches(const icu::RegexPattern &pattern, const QString &text)
{
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString input = toICU(text);
    std::unique_ptr<icu::RegexMatcher> matcher(pattern.matcher(input, status));
    return U_SUCCESS(status) && matcher->find(status) && U_SUCCESS(status);
}

constexpr std::pair<const char16_t *, const char16_t *> kEntities[] = {
    {u"&nbsp;", u" "},  {u"&#160;", u" "},      {u"&#xA0;", u" "},       {u"&#xa0;", u" "},  {u"&amp;", u"&"},
    {u"&lt;", u"<"},    {u"&gt;", u">"},        {u"&quot;", u"\""},      {u"&#34;", u"\""},  {u"&apos;", u"'"},
    {u"&#39;", u"'"},   {u"&mdash;", u"\u2014"}, {u"&ndash;", u"\u2013"}, {u"&hellip;", u"\u2026"},
    {u"&bull;", u"\u2022"},
};

bool isWhitespace(char32_t c)
{
    return c == U'\t' || u_charType(UChar32(c)) == U_SPACE_SEPARATOR;
}

bool isNewline(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= 0x0A && u <= 0x0D) || u == 0x85 || u == 0x2028 || u == 0x2029;
}

bool isLetter(char32_t c)
{
    return u_hasBinaryProperty(UChar32(c), UCHAR_ALPHABETIC);
}

bool isNumber(char32_t c)
{
    return u_getIntPropertyValue(UChar32(c), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

bool isPunctuation(char32_t c)
{
    return (U_GET_GC_MASK(UChar32(c)) & U_GC_P_MASK) != 0;
}

// One user-perceived character: where it starts in the line, its length in
// UTF-16 units and its first code point.
struct Cluster {
    qsizetype start = 0;
    qsizetype length = 0;
    char32_t first = 0;
};

// The user-perceived characters of a text.
std::vector<Cluster> clustersOf(const QString &text)
{
    const QList<qsizetype> bounds = perceived::boundaries(text);
    std::vector<Cluster> clusters;
    clusters.reserve(size_t(bounds.size()) - 1);
    for (qsizetype i = 0; i + 1 < bounds.size(); ++i) {
        const qsizetype at = bounds[i];
        const QChar c = text.at(at);
        const char32_t first = c.isHighSurrogate() && at + 1 < text.size() && text.at(at + 1).isLowSurrogate()
            ? QChar::surrogateToUcs4(c, text.at(at + 1))
            : c.unicode();
        clusters.push_back({at, bounds[i + 1] - at, first});
    }
    return clusters;
}

QString trimmedBy(const QString &text, bool (*drop)(char32_t))
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    auto codePointAt = [&](qsizetype i, qsizetype *width) -> char32_t {
        const QChar c = text.at(i);
        if (c.isHighSurrogate() && i + 1 < end && text.at(i + 1).isLowSurrogate()) {
            *width = 2;
            return QChar::surrogateToUcs4(c, text.at(i + 1));
        }
        *width = 1;
        return c.unicode();
    };
    while (begin < end) {
        qsizetype width = 1;
        if (!drop(codePointAt(begin, &width)))
            break;
        begin += width;
    }
    while (end > begin) {
        qsizetype width = 1;
        qsizetype at = end - 1;
        if (text.at(at).isLowSurrogate() && at > begin && text.at(at - 1).isHighSurrogate())
            --at;
        if (!drop(codePointAt(at, &width)))
            break;
        end = at;
    }
    return text.mid(begin, end - begin);
}

QStringList whitespaceSeparated(const QString &text)
{
    QStringList pieces;
    QString current;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (!c.isSurrogate() && isWhitespace(c.unicode())) {
            if (!current.isEmpty())
                pieces.append(std::exchange(current, QString()));
            continue;
        }
        current.append(c);
    }
    if (!current.isEmpty())
        pieces.append(current);
    return pieces;
}

bool isProse(const QString &line)
{
    const std::vector<Cluster> clusters = clustersOf(line);
    const qsizetype count = qsizetype(clusters.size());
    if (count < 4)
        return false;
    bool anyLetter = false;
    qsizetype textual = 0;
    qsizetype ruleMarks = 0;
    for (const Cluster &cluster : clusters) {
        anyLetter = anyLetter || isLetter(cluster.first);
        if (isLetter(cluster.first) || isNumber(cluster.first) || cluster.first == U' ')
            ++textual;
        if (QStringView(u"-_=*\u2022\u00B7").contains(QChar(char16_t(cluster.first))) && cluster.first <= 0xFFFF)
            ++ruleMarks;
    }
    if (!anyLetter)
        return false;
    if (line.startsWith(u'[') || line.startsWith(u'.') || line.startsWith(u'#') || line.startsWith(u'@'))
        return false;
    if (line.contains(u'{'))
        return false;
    const qsizetype colon = line.indexOf(u':');
    if (colon >= 0) {
        const QString key = line.left(colon);
        const std::vector<Cluster> keyClusters = clustersOf(key);
        const bool headerKey = !key.contains(u' ') && keyClusters.size() < 40
            && std::all_of(keyClusters.begin(), keyClusters.end(),
                           [](const Cluster &c) { return isLetter(c.first) || c.first == U'-'; });
        if (headerKey)
            return false;
    }
    if (textual < count / 2)
        return false;
    if (whitespaceSeparated(line).size() <= 2 && ruleMarks > 2)
        return false;
    const QString lower = line.toLower();
    if (lower.startsWith("view"_L1)
        && (lower.contains("browser"_L1) || lower.contains("online"_L1) || lower.contains("image"_L1)))
        return false;
    if (lower.startsWith("follow image"_L1) || lower.startsWith("open image"_L1) || lower.startsWith("load image"_L1))
        return false;
    return true;
}

} // namespace

QString MessageSnippet::stripHTML(const QString &html)
{
    const Expressions &re = expressions();
    QString text = replaceAll(*re.style, html, u" "_s);
    text = replaceAll(*re.script, text, u" "_s);
    text = replaceAll(*re.head, text, u" "_s);
    text = replaceAll(*re.tag, text, u" "_s);
    for (const auto &[entity, replacement] : kEntities)
        text.replace(QString::fromUtf16(entity), QString::fromUtf16(replacement), Qt::CaseInsensitive);
    return replaceAll(*re.entity, text, u" "_s);
}

std::optional<QString> MessageSnippet::extractProse(const QString &input)
{
    const Expressions &re = expressions();
    QString text = input;
    for (const char16_t invisible : {u'\u200B', u'\u200C', u'\u200D', u'\u00AD', u'\uFEFF'})
        text.remove(QChar(invisible));
    text = replaceAll(*re.url, text, QString());
    text = replaceAll(*re.markdown, text, QString());

    QStringList kept;
    QSet<QString> seen;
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
    }
    const QString joined = whitespaceSeparated(kept.join(u' ')).join(u' ');
    const QString result = perceived::prefix(joined, maximumLength);
    if (result.isEmpty())
        return std::nullopt;
    return result;
}

std::optional<QString> MessageSnippet::make(const MessageBody &body)
{
    if (body.textBody && !body.textBody->isEmpty()) {
        const QString &text = *body.textBody;
        const QString candidate = matches(*expressions().htmlTag, text) ? stripHTML(text) : text;
        if (auto snippet = extractProse(candidate); snippet && !snippet->isEmpty())
            return snippet;
    }
    if (body.htmlBody && !body.htmlBody->isEmpty()) {
        if (auto snippet = extractProse(stripHTML(*body.htmlBody)); snippet && !snippet->isEmpty())
            return snippet;
    }
    return std::nullopt;
}

} // namespace orvane
