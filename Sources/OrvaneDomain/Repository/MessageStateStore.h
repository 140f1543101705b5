#pragma once

#include "OrvaneDomain/Repository/MessageRepositoryInterfaces.h"
#include "OrvaneDomain/Repository/RepositoryTypes.h"

#include "OrvaneData/Database/DatabaseValue.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QHash>
#include <QString>
#include <QStringList>

#include <optional>

namespace orvane {

class DatabaseManager;

// Changes of a message's state in the local database: read, starred, pinned,
// snoozed, moved, trashed, archived, spam, labels, set aside, done, muted
// threads, colour flags and the expiry sweep. Each change stamps updatedAt
// unless it says otherwise.
class MessageStateStore final : public MessageWriting, public MessageFlagging {
public:
    explicit MessageStateStore(DatabaseManager &database) : m_database(database) {}

    QCoro::Task<> markRead(QString id) override;
    QCoro::Task<> toggleRead(QString id) override;
    QCoro::Task<> toggleStarred(QString id) override;
    QCoro::Task<> togglePinned(QString id);
    QCoro::Task<> snooze(QString id, QDateTime until);
    QCoro::Task<> moveToFolder(QString id, QString folder) override;
    // All chunks of at most 900 ids in one transaction: all move or none.
    QCoro::Task<> bulkMoveToFolder(QStringList ids, QString folder);
    QCoro::Task<> trash(QString id) override;
    QCoro::Task<> archive(QString id) override;
    QCoro::Task<> markSpam(QString id);
    QCoro::Task<> markSpamWithLabelRewrite(QString id);
    QCoro::Task<> updateLabels(QString id, QStringList labels) override;
    QCoro::Task<> removeLabel(QString id, QString label);
    QCoro::Task<> setAside(QString id);
    QCoro::Task<> returnSetAsideToInbox(QString id);
    QCoro::Task<> markDone(QString id, bool done = true);
    QCoro::Task<> muteThread(QString threadID);
    QCoro::Task<> unmuteThread(QString threadID);
    QCoro::Task<> setFlag(QString id, std::optional<FlagColor> flag) override;
    QCoro::Task<QHash<QString, qint64>> fetchFlagCounts() override;
    QCoro::Task<qint64> moveExpiredMessagesToTrash(std::optional<QDateTime> now = std::nullopt);

private:
    // One statement of the form "... updatedAt = ? WHERE id = ?" (plus leading
    // arguments), stamped with the time of the write.
    QCoro::Task<> updateOne(QString sql, StatementArguments leading, QString id);

    DatabaseManager &m_database;
};

} // namespace orvane
