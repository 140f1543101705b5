#include "OrvaneCore/Text/HtmlText.h"

#include "OrvaneCore/Text/HtmlEntities.h"
#include "OrvaneCore/Text/IcuRegex.h"
#include "OrvaneCore/Text/Trim.h"

#include <QRegularExpression>

namespace orvane::HtmlText {

using namespace Qt::StringLiterals;

namespace {

// Compiled once per process (a function-local static is initialised under
// the language's one-time guard) and only read afterwards.
struct HtmlExpressions {
    std::unique_ptr<icu::RegexPattern> style =
        IcuRegex::compile(u"<style[^>]*>[\\s\\S]*?</style>"_s, UREGEX_CASE_INSENSITIVE);
    std::unique_ptr<icu::RegexPattern> script =
        IcuRegex::compile(u"<script[^>]*>[\\s\\S]*?</script>"_s, UREGEX_CASE_INSENSITIVE);
    std::unique_ptr<icu::RegexPattern> head =
        IcuRegex::compile(u"<head[^>]*>[\\s\\S]*?</head>"_s, UREGEX_CASE_INSENSITIVE);
    std::unique_ptr<icu::RegexPattern> openingTag = IcuRegex::compile(u"<\\s*[a-zA-Z][^>]*>"_s);
};

const HtmlExpressions &htmlExpressions()
{
    static const HtmlExpressions shared;
    return shared;
}

// A no-break space written as a reference reads as a plain space: the
// words either side of it stay apart where the text is split into words.
constexpr const char16_t *kSpaceReferences[] = {u"&nbsp;", u"&#160;", u"&#xA0;"};

// Whether the tag "<...>" (its text between the brackets) ends a line: <br>
// and <hr> in any form, and the closing tag of a block element.
bool breaksLine(QStringView inside)
{
    const bool closing = inside.startsWith(u'/');
    qsizetype at = closing ? 1 : 0;
    qsizetype end = at;
    while (end < inside.size() && inside.at(end).isLetterOrNumber())
        ++end;
    const QString name = inside.mid(at, end - at).toString().toLower();
    if (name == "br"_L1 || name == "hr"_L1)
        return true;
    static const QStringList blocks{u"p"_s,       u"div"_s,     u"li"_s,      u"tr"_s,     u"table"_s,
                                    u"h1"_s,      u"h2"_s,      u"h3"_s,      u"h4"_s,     u"h5"_s,
                                    u"h6"_s,      u"ul"_s,      u"ol"_s,      u"dt"_s,     u"dd"_s,
                                    u"pre"_s,     u"blockquote"_s, u"section"_s, u"article"_s, u"header"_s,
                                    u"footer"_s,  u"address"_s, u"title"_s};
    return closing && blocks.contains(name);
}

// One pass: "<" through the first ">" after it. Removing a tag never joins
// text into a new tag before the next "<", so this equals removing the first
// tag over and over, without its quadratic cost on large bodies.
QString withoutTags(const QString &text, const HtmlTextRule &rule)
{
    if (!text.contains(u'<'))
        return text;
    const qsizetype shortest = rule.emptyTags ? 0 : 1;
    QString result;
    result.reserve(text.size());
    qsizetype copied = 0;
    qsizetype searched = 0;
    for (;;) {
        const qsizetype open = text.indexOf(u'<', searched);
        const qsizetype close = open < 0 ? -1 : text.indexOf(u'>', open + 1);
        if (close < 0)
            break;
        if (close - open - 1 < shortest) {
            searched = open + 1;
            continue;
        }
        result += QStringView(text).mid(copied, open - copied);
        if (rule.lineBreaks && breaksLine(QStringView(text).mid(open + 1, close - open - 1)))
            result += u'\n';
        else if (rule.tag == HtmlTextRule::Tag::space)
            result += u' ';
        copied = searched = close + 1;
    }
    result += QStringView(text).mid(copied);
    return result;
}

} // namespace

QString toPlainText(const QString &html, const HtmlTextRule &rule)
{
    QString text = html;
    if (rule.hiddenElements) {
        const HtmlExpressions &re = htmlExpressions();
        text = IcuRegex::replaceAll(*re.style, text, u" "_s);
        text = IcuRegex::replaceAll(*re.script, text, u" "_s);
        text = IcuRegex::replaceAll(*re.head, text, u" "_s);
    }
    text = withoutTags(text, rule);
    if (rule.entities) {
        for (const char16_t *reference : kSpaceReferences)
            text.replace(QString::fromUtf16(reference), u" "_s, Qt::CaseInsensitive);
        text = HtmlEntities::decode(text);
    }
    if (rule.collapseWhiteSpace) {
        // Qt's \s: the ASCII white-space characters, line breaks included.
        static const QRegularExpression runs(u"\\s{2,}"_s);
        text.replace(runs, u" "_s);
        text = orvane::text::trimmedBy(text, orvane::text::isSpaceOrTab);
    }
    return text;
}

bool containsTag(const QString &text)
{
    return IcuRegex::matches(*htmlExpressions().openingTag, text);
}

} // namespace orvane::HtmlText
