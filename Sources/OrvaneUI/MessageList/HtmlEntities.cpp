#include "OrvaneUI/MessageList/HtmlEntities.h"

#include <QRegularExpression>

#include <array>
#include <utility>

namespace orvane {

using namespace Qt::StringLiterals;

namespace {

struct NamedReference {
    QLatin1StringView reference;
    QStringView replacement;
};

const std::array<NamedReference, 18> &namedReferences()
{
    static const std::array<NamedReference, 18> table{{
        {"&amp;"_L1, u"&"},      {"&lt;"_L1, u"<"},        {"&gt;"_L1, u">"},       {"&quot;"_L1, u"\""},
        {"&apos;"_L1, u"'"},     {"&nbsp;"_L1, u"\u00A0"}, {"&zwnj;"_L1, u""},      {"&zwj;"_L1, u""},
        {"&shy;"_L1, u""},       {"&ensp;"_L1, u" "},      {"&emsp;"_L1, u" "},     {"&thinsp;"_L1, u""},
        {"&ndash;"_L1, u"\u2013"}, {"&mdash;"_L1, u"\u2014"}, {"&lsquo;"_L1, u"\u2018"}, {"&rsquo;"_L1, u"\u2019"},
        {"&ldquo;"_L1, u"\u201C"}, {"&rdquo;"_L1, u"\u201D"},
    }};
    return table;
}

// ASCII digits only, into 32 bits: none on anything else or an overflow.
std::optional<quint32> asciiNumber(QStringView digits)
{
    if (digits.isEmpty())
        return std::nullopt;
    quint64 value = 0;
    for (const QChar c : digits) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
        value = value * 10 + quint64(c.unicode() - u'0');
        if (value > 0xFFFFFFFFull)
            return std::nullopt;
    }
    return quint32(value);
}

} // namespace

QString decodeHTMLEntities(const QString &text)
{
    if (!text.contains(u'&'))
        return text;
    QString result = text;
    for (const NamedReference &row : namedReferences())
        result.replace(row.reference, row.replacement.toString());

    static const QRegularExpression numeric(u"&#(\\d+);"_s);
    if (!numeric.isValid())
        return result;
    QList<QRegularExpressionMatch> matches;
    for (auto it = numeric.globalMatch(result); it.hasNext();)
        matches.append(it.next());
    // Last to first, so the offsets of the matches still to do stay valid.
    for (auto it = matches.crbegin(); it != matches.crend(); ++it) {
        const auto number = asciiNumber(it->capturedView(1));
        if (!number)
            continue;
        const char32_t code = *number;
        if (code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            continue;
        result.replace(it->capturedStart(0), it->capturedLength(0), QString::fromUcs4(&code, 1));
    }
    return result;
}

} // namespace orvane
