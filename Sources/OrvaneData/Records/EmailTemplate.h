#pragma once

#include "OrvaneData/Records/RecordColumns.h"

#include <QDateTime>
#include <QString>

#include <optional>

namespace orvane {

// A reusable message template. Subject and body may hold placeholders that
// the template's users fill in; the record keeps them unchanged. One row of
// "email_templates"; name and bodyText have no default. Deleting the owning
// account leaves the template with accountID absent.
struct EmailTemplate {
    QString id = newRecordID();
    QString name;
    std::optional<QString> subject;
    QString bodyText;
    std::optional<QString> bodyHTML;
    std::optional<QString> category;
    std::optional<QString> shortcut;
    std::optional<QString> accountID;
    qint64 usageCount = 0;
    std::optional<QDateTime> lastUsedAt;
    QDateTime createdAt = RecordClock::now();
    QDateTime updatedAt = RecordClock::now();

    enum class Columns {
        id, name, subject, bodyText, bodyHTML, category, shortcut, accountID, usageCount, lastUsedAt, createdAt,
        updatedAt,
    };

    static const RecordTable<EmailTemplate> &table();
    static QString tableName() { return table().name; }

    // A copy with one more use (the count stops at the largest value rather
    // than wrapping), lastUsedAt now and updatedAt read after it. Nothing is
    // stored; the caller writes the copy.
    EmailTemplate recordingUsage() const;
};

} // namespace orvane
