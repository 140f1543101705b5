#pragma once

#include <QList>
#include <QMap>
#include <QPair>
#include <QString>
#include <QStringList>

#include <optional>

namespace orvane {

// One recipient: column (or placeholder) names with their values, in the
// order the source gave them (a CSV file's header, a contact's email, name,
// company). That order is the order keys are applied in rendering.
using RecipientRow = QList<QPair<QString, QString>>;

// The value under the first key whose lower-case form is `name`'s.
std::optional<QString> rowValue(const RecipientRow &row, const QString &lowerCaseName);

// A merge template. Placeholders are written {{name}}: the name is the text
// between the braces, lower-cased, with spaces and tabs at either end
// stripped (line breaks kept). `placeholders` is worked out once, here,
// from subject, body and HTML body: each name once, by first appearance.
struct MailMergeTemplate {
    QString subject;
    QString bodyText;
    std::optional<QString> bodyHTML;
    QStringList placeholders;

    MailMergeTemplate() = default;
    MailMergeTemplate(QString subject, QString bodyText, std::optional<QString> bodyHTML);

    static QStringList extractPlaceholders(const QString &text);
};

// One recipient's message.
struct RenderedMessage {
    QString subject;
    QString bodyText;
    std::optional<QString> bodyHTML;
    // Empty when the row has no email value.
    QString recipientEmail;
};

namespace FieldMapper {

// Each column under its lower-case name with spaces and hyphens turned into
// underscores ("First Name" -> "first_name"); nothing else changes.
QMap<QString, QString> autoDetect(const QStringList &columns);

} // namespace FieldMapper

} // namespace orvane
