#include "OrvaneDomain/Sync/MessageSnippet.h"

#include "OrvaneCore/Text/HtmlText.h"
#include "OrvaneCore/Text/IcuRegex.h"
#include "OrvaneCore/Text/UserPerceivedText.h"

#include <QSet>
#include <QStringList>

#include <unicode/uchar.h>

#include <memory>
#include <vector>

namespace orvane {

using namespace Qt::StringLiterals;

namespace {

// Compiled once per process (a function-local static is initialised under
// the language's one-time guard) and only read afterwards.
struct Expressions {
    std::unique_ptr<icu::RegexPattern> url = IcuRegex::compile(u"https?://\\S+|ftp://\\S+"_s);
    std::unique_ptr<icu::RegexPattern> markdown = IcuRegex::compile(u"\\*{1,2}|_{1,2}"_s);
};

const Expressions &expressions()
{
    static const Expressions shared;
    return shared;
}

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

std::optional<QString> MessageSnippet::extractProse(const QString &input)
{
    const Expressions &re = expressions();
    QString text = input;
    for (const char16_t invisible : {u'\u200B', u'\u200C', u'\u200D', u'\u00AD', u'\uFEFF'})
        text.remove(QChar(invisible));
    text = IcuRegex::replaceAll(*re.url, text, QString());
    text = IcuRegex::replaceAll(*re.markdown, text, QString());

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
        const QString candidate =
            HtmlText::containsTag(text) ? HtmlText::toPlainText(text, HtmlText::snippetSource) : text;
        if (auto snippet = extractProse(candidate); snippet && !snippet->isEmpty())
            return snippet;
    }
    if (body.htmlBody && !body.htmlBody->isEmpty()) {
        if (auto snippet = extractProse(HtmlText::toPlainText(*body.htmlBody, HtmlText::snippetSource));
            snippet && !snippet->isEmpty())
            return snippet;
    }
    return std::nullopt;
}

} // namespace orvane
