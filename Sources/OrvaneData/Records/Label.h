#pragma once

#include "OrvaneData/Records/RecordColumns.h"

#include <QDateTime>
#include <QString>

#include <optional>

namespace orvane {

struct Account;

// A named, optionally coloured label of one account; the name is unique
// within its account, compared exactly. One row of "labels"; accountID and
// name have no default. Providers' labels on messages live in each message's
// own label list, not here.
struct MailLabel {
    QString id = newRecordID();
    QString accountID;
    QString name;
    std::optional<QString> color;
    std::optional<QString> providerLabelID;
    bool isSystem = false;
    QDateTime createdAt = RecordClock::now();
    QDateTime updatedAt = RecordClock::now();

    enum class Columns { id, accountID, name, color, providerLabelID, isSystem, createdAt, updatedAt };

    static const RecordTable<MailLabel> &table();
    static QString tableName() { return table().name; }
    // "accountID" -> accounts; deleting an account deletes its labels.
    static const ForeignKey &accountForeignKey();

    MailLabel updatingTimestamp() const;

    RecordRequest<Account> account() const;
};

} // namespace orvane
