#include "OrvaneDomain/MailMerge/MailMergeTemplate.h"

#include <QRegularExpression>

namespace orvane {

using namespace Qt::StringLiterals;

namespace {

bool isStrippable(QChar c)
{
    return c == u'\t' || c.category() == QChar::Separator_Space;
}

QString placeholderName(const QString &inner)
{
    const QString lower = inner.toLower();
    qsizetype start = 0;
    qsizetype end = lower.size();
    while (start < end && isStrippable(lower.at(start)))
        ++start;
    while (end > start && isStrippable(lower.at(end - 1)))
        --end;
    return lower.mid(start, end - start);
}

} // namespace

std::optional<QString> rowValue(const RecipientRow &row, const QString &lowerCaseName)
{
    for (const auto &[key, value] : row) {
        if (key.toLower() == lowerCaseName)
            return value;
    }
    return std::nullopt;
}

MailMergeTemplate::MailMergeTemplate(QString subject, QString bodyText, std::optional<QString> bodyHTML)
    : subject(std::move(subject)), bodyText(std::move(bodyText)), bodyHTML(std::move(bodyHTML))
{
    QStringList all = extractPlaceholders(this->subject);
    all += extractPlaceholders(this->bodyText);
    if (this->bodyHTML)
        all += extractPlaceholders(*this->bodyHTML);
    for (const QString &name : all) {
        if (!placeholders.contains(name))
            placeholders.append(name);
    }
}

QStringList MailMergeTemplate::extractPlaceholders(const QString &text)
{
    static const QRegularExpression expression(u"\\{\\{([^}]+)\\}\\}"_s);
    QStringList names;
    for (auto it = expression.globalMatch(text); it.hasNext();) {
        const QString name = placeholderName(it.next().captured(1));
        if (!names.contains(name))
            names.append(name);
    }
    return names;
}

QMap<QString, QString> FieldMapper::autoDetect(const QStringList &columns)
{
    QMap<QString, QString> map;
    for (const QString &column : columns) {
        QString normalised = column.toLower();
        normalised.replace(u' ', u'_');
        normalised.replace(u'-', u'_');
        map.insert(column, normalised);
    }
    return map;
}

} // namespace orvane
