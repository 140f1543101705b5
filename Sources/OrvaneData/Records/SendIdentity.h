#pragma once

#include "OrvaneData/Records/RecordColumns.h"

#include <QString>

#include <optional>

namespace orvane {

// A send-as identity of an account: the From name and address, an optional
// reply-to and the account's default mark. The address is unique within the
// account; keeping one default per account is the repository's job. One row
// of "send_identities"; no timestamps. accountID, fromName and fromAddress
// have no default.
struct SendIdentity {
    QString id = newRecordID();
    QString accountID;
    QString fromName;
    QString fromAddress;
    std::optional<QString> replyTo;
    bool isDefault = false;

    enum class Columns { id, accountID, fromName, fromAddress, replyTo, isDefault };

    static const RecordTable<SendIdentity> &table();
    static QString tableName() { return table().name; }

    // Over all six fields; an absent replyTo equals only an absent one.
    bool operator==(const SendIdentity &) const = default;
};

} // namespace orvane
