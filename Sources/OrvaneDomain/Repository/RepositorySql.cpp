#include "OrvaneDomain/Repository/RepositorySql.h"

#include "OrvaneData/Records/StoredForms.h"

#include <QStringList>

namespace orvane::RepositorySql {

QString escapeLike(const QString &text)
{
    QString escaped;
    escaped.reserve(text.size() + 8);
    for (const QChar c : text) {
        if (c == QLatin1Char('\\') || c == QLatin1Char('%') || c == QLatin1Char('_'))
            escaped.append(QLatin1Char('\\'));
        escaped.append(c);
    }
    return escaped;
}

QString likeEscapeClause()
{
    return QStringLiteral(" ESCAPE '\\'");
}

QString containsPattern(const QString &text)
{
    return QLatin1Char('%') + escapeLike(text) + QLatin1Char('%');
}

QString labelPattern(const QString &label)
{
    QString element;
    StoredForms::appendJSONString(element, label);
    return QLatin1Char('%') + escapeLike(element) + QLatin1Char('%');
}

QString labelCondition(const QString &column)
{
    return column + QStringLiteral(" LIKE ?") + likeEscapeClause();
}

std::optional<QString> ftsPrefixPattern(const QString &text)
{
    QStringList terms;
    QString token;
    const auto flush = [&]() {
        if (!token.isEmpty()) {
            terms.append(token + QLatin1Char('*'));
            token.clear();
        }
    };
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u > 0x7F) {
            token.append(c);
        } else if ((u >= u'a' && u <= u'z') || (u >= u'0' && u <= u'9')) {
            token.append(c);
        } else if (u >= u'A' && u <= u'Z') {
            token.append(QChar(u + (u'a' - u'A')));
        } else {
            flush();
        }
    }
    flush();
    if (terms.isEmpty())
        return std::nullopt;
    return terms.join(QLatin1Char(' '));
}

} // namespace orvane::RepositorySql
