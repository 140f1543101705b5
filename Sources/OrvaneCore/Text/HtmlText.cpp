#include "OrvaneCore/Text/HtmlText.h"

#include "OrvaneCore/Text/HtmlEntities.h"
#include "OrvaneCore/Text/Trim.h"

#include <QRegularExpression>

#include <unicode/uchar.h>

namespace orvane::HtmlText {

using namespace Qt::StringLiterals;

namespace {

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

// Every element "<name...>" through the next "</name>" (the name matched
// in any case, and as the start of the tag's name: "<styles>" counts too)
// replaced by one space, with what it holds. One pass, and it stops at the
// first opening that is never closed: every later opening would need a
// closing further on still. Trying each opening against the rest of the
// text instead costs its length times the number of openings, which a
// body of unclosed "<style>" tags turns into hours.
QString withoutElements(const QString &text, QLatin1StringView name)
{
    const QString opening = u'<' + name;
    const QString closing = u"</"_s + name + u'>';
    qsizetype at = text.indexOf(opening, 0, Qt::CaseInsensitive);
    if (at < 0)
        return text;
    QString result;
    result.reserve(text.size());
    qsizetype copied = 0;
    while (at >= 0) {
        const qsizetype openingEnd = text.indexOf(u'>', at + opening.size());
        if (openingEnd < 0)
            break;
        const qsizetype closed = text.indexOf(closing, openingEnd + 1, Qt::CaseInsensitive);
        if (closed < 0)
            break;
        result += QStringView(text).mid(copied, at - copied);
        result += u' ';
        copied = closed + closing.size();
        at = text.indexOf(opening, copied, Qt::CaseInsensitive);
    }
    result += QStringView(text).mid(copied);
    return result;
}

// Unicode white space, what "\s" means in the text rules.
bool isWhiteSpace(QChar c)
{
    return u_hasBinaryProperty(UChar32(c.unicode()), UCHAR_WHITE_SPACE);
}

bool isAsciiLetter(QChar c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

} // namespace

QString toPlainText(const QString &html, const HtmlTextRule &rule)
{
    QString text = html;
    if (rule.hiddenElements) {
        text = withoutElements(text, "style"_L1);
        text = withoutElements(text, "script"_L1);
        text = withoutElements(text, "head"_L1);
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
    // A "<", white space, a letter, and a ">" anywhere after it: whatever
    // lies between, other "<" included, belongs to the tag. Looking for the
    // ">" from each "<" again would be quadratic in a run of "<a".
    const qsizetype lastClose = text.lastIndexOf(u'>');
    for (qsizetype at = text.indexOf(u'<'); at >= 0 && at < lastClose; at = text.indexOf(u'<', at + 1)) {
        qsizetype name = at + 1;
        while (name < lastClose && isWhiteSpace(text.at(name)))
            ++name;
        if (name < lastClose && isAsciiLetter(text.at(name)))
            return true;
    }
    return false;
}

} // namespace orvane::HtmlText
