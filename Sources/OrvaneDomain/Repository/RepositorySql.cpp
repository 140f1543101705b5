#include "OrvaneDomain/Repository/RepositorySql.h"

#include "OrvaneDomain/Repository/RepositoryLog.h"

#include "OrvaneData/Records/StoredForms.h"

#include <QStringList>

#include <algorithm>

namespace orvane::RepositorySql {

bool isInboxName(const QString &name)
{
    return name.compare(QLatin1String("INBOX"), Qt::CaseInsensitive) == 0;
}

bool containsInbox(const QStringList &labels)
{
    return std::any_of(labels.begin(), labels.end(), isInboxName);
}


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

QString fixedLabelCondition(const QString &column, const QString &label)
{
    QString literal = labelPattern(label);
    literal.replace(QLatin1Char('\''), QStringLiteral("''"));
    return column + QStringLiteral(" LIKE '") + literal + QLatin1Char('\'') + likeEscapeClause();
}

QStringList searchTerms(const QString &text)
{
    const FullTextQuery::Terms found = FullTextQuery::terms(text, kMaximumSearchTerms);
    if (found.ignored > 0)
        qCInfo(lcRepository) << "Search uses the first" << kMaximumSearchTerms << "of"
                             << kMaximumSearchTerms + found.ignored << "different words; the rest are ignored";
    return found.terms;
}

std::optional<QString> ftsPrefixPattern(const QString &text)
{
    const QStringList terms = searchTerms(text);
    if (terms.isEmpty())
        return std::nullopt;
    return terms.join(QStringLiteral("* ")) + QLatin1Char('*');
}

} // namespace orvane::RepositorySql
