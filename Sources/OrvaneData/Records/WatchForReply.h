#pragma once

#include "OrvaneData/Records/RecordColumns.h"

#include <QDateTime>
#include <QString>

#include <optional>

namespace orvane {

// A reminder that a message should get a reply by a deadline. A watch is open
// while firedAt and dismissedAt are both absent; only those two change after
// construction. One row of "watch_for_reply", which has no foreign keys: the
// watch stays when its message or account goes.
class WatchForReply {
public:
    // A new open watch with a fresh id, created now.
    WatchForReply(QString messageID, std::optional<QString> threadID, QString accountID, QDateTime deadline);

    const QString &id() const { return m_id; }
    const QString &messageID() const { return m_messageID; }
    // A new message in this thread counts as the reply; without one, only
    // the deadline or a dismissal ends the watch.
    const std::optional<QString> &threadID() const { return m_threadID; }
    const QString &accountID() const { return m_accountID; }
    const QDateTime &deadline() const { return m_deadline; }
    const QDateTime &createdAt() const { return m_createdAt; }

    // When a reply arrived or the no-reply notification was delivered.
    std::optional<QDateTime> firedAt;
    std::optional<QDateTime> dismissedAt;

    bool isOpen() const { return !firedAt && !dismissedAt; }

    static const RecordTable<WatchForReply> &table();
    static QString tableName() { return table().name; }

private:
    WatchForReply() = default;

    QString m_id;
    QString m_messageID;
    std::optional<QString> m_threadID;
    QString m_accountID;
    QDateTime m_deadline;
    QDateTime m_createdAt;
};

} // namespace orvane
