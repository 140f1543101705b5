#include "OrvaneData/Database/FullTextQuery.h"

#include "OrvaneCore/Logging/Log.h"

#include <QSet>

namespace orvane::FullTextQuery {

ORVANE_LOG_CATEGORY(lcFullText, "Database")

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
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u >= 0x80 || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9'))
            word += c;
        else if (u >= 'A' && u <= 'Z')
            word += QChar(u + ('a' - 'A'));
        else
            flush();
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
