#include "OrvaneData/Database/FullTextQuery.h"

#include "OrvaneCore/Logging/Log.h"

#include <QSet>

namespace orvane::FullTextQuery {

ORVANE_LOG_CATEGORY(lcFullText, "Database")

namespace {

// Whether a character beyond ASCII parts words as a blank or punctuation
// does: a no-break or ideographic space, a dash, an ellipsis, a typographic
// quote, a symbol. Kept in a word, the index's tokenizer would split the
// term there into a phrase, which finds its parts only next to each other
// and in that order. Letters, digits, private-use characters, marks and
// format characters stay: they belong to the word they sit in, and a word
// a mark splits is best asked for as that phrase.
bool separatesWords(char32_t c)
{
    switch (QChar::category(c)) {
    case QChar::Separator_Space:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
    case QChar::Punctuation_Connector:
    case QChar::Punctuation_Dash:
    case QChar::Punctuation_Open:
    case QChar::Punctuation_Close:
    case QChar::Punctuation_InitialQuote:
    case QChar::Punctuation_FinalQuote:
    case QChar::Punctuation_Other:
    case QChar::Symbol_Math:
    case QChar::Symbol_Currency:
    case QChar::Symbol_Modifier:
    case QChar::Symbol_Other:
    case QChar::Other_Control:
        return true;
    default:
        return false;
    }
}

} // namespace

Terms terms(const QString &text, qsizetype maximum)
{
    Terms result;
    QSet<QString> seen;
    QString word;
    const auto flush = [&]() {
        if (word.isEmpty())
            return;
        if (!seen.contains(word)) {
            seen.insert(word);
            if (result.terms.size() < maximum)
                result.terms.append(word);
            else
                ++result.ignored;
        }
        word.clear();
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t u = text[i].unicode();
        if (u < 0x80) {
            if ((u >= 'a' && u <= 'z') || (u >= '0' && u <= '9'))
                word += text[i];
            else if (u >= 'A' && u <= 'Z')
                word += QChar(u + ('a' - 'A'));
            else
                flush();
            continue;
        }
        const qsizetype units = text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate() ? 2 : 1;
        const char32_t c = units == 2 ? QChar::surrogateToUcs4(text[i], text[i + 1]) : char32_t(u);
        if (separatesWords(c))
            flush();
        else
            word += QStringView(text).mid(i, units);
        i += units - 1;
    }
    flush();
    return result;
}

std::optional<QString> prefixPattern(const QString &text)
{
    const Terms found = terms(text);
    if (found.terms.isEmpty())
        return std::nullopt;
    if (found.ignored > 0)
        qCInfo(lcFullText, "Search text has %lld more distinct words than the %lld searched for; they are ignored",
               static_cast<long long>(found.ignored), static_cast<long long>(maximumTerms));
    QStringList quoted;
    quoted.reserve(found.terms.size());
    for (const QString &term : found.terms)
        quoted.append(QLatin1Char('"') + term + QStringLiteral("\"*"));
    return quoted.join(QLatin1Char(' '));
}

} // namespace orvane::FullTextQuery
