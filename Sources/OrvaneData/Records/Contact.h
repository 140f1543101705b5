#pragma once

#include "OrvaneData/Records/RecordColumns.h"

#include <QDateTime>
#include <QString>

#include <optional>

namespace orvane {

// One correspondent address seen in mail, with what is known about the person
// behind it. One row of "contacts"; `email` (unique, compared exactly) has no
// default and is stored as given: normalising it is the writers' business.
struct Contact {
    QString id = newRecordID();
    QString email;
    std::optional<QString> name;
    std::optional<QString> avatarURL;
    std::optional<QString> companyName;
    std::optional<QString> title;
    QDateTime firstSeenDate = RecordClock::now();
    QDateTime lastSeenDate = RecordClock::now();
    qint64 messageCount = 0;
    std::optional<QString> lastMessageID;
    // JSON text of the enrichment result; absent until enriched.
    std::optional<QString> enrichmentData;
    std::optional<QString> identityClusterID;
    QDateTime createdAt = RecordClock::now();
    QDateTime updatedAt = RecordClock::now();

    enum class Columns {
        id, email, name, avatarURL, companyName, title, firstSeenDate, lastSeenDate, messageCount, lastMessageID,
        enrichmentData, identityClusterID, createdAt, updatedAt,
    };

    static const RecordTable<Contact> &table();
    static QString tableName() { return table().name; }

    // A copy whose updatedAt is now: it records a change of the row, not new
    // mail, so lastSeenDate and messageCount stay.
    Contact updatingTimestamp() const;
};

} // namespace orvane
