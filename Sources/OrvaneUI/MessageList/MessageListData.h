#pragma once

#include "OrvaneCore/Async/Task.h"
#include "OrvaneData/Records/Account.h"
#include "OrvaneData/Records/Message.h"
#include "OrvaneDomain/Repository/MessageStore.h"
#include "OrvaneUI/MessageList/SearchQuery.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

namespace orvane {

// What the message list reads from the database. Each call may throw; the
// list decides what a failure means.
class MessageListDataSource {
public:
    virtual ~MessageListDataSource() = default;
    virtual orvane::Task<MessageListPage> fetchPage(QString folderPath, QList<Account> accounts, int limit,
                                                    std::optional<MessageListCursor> after,
                                                    bool prioritySendersFirst) = 0;
    virtual orvane::Task<QList<Message>> fetchFollowUpMessages(QList<Account> accounts) = 0;
    virtual orvane::Task<QList<Message>> search(MessageListParsedSearch query, std::optional<QString> accountID,
                                                int limit) = 0;
    virtual orvane::Task<QHash<QString, qint64>> fetchThreadCounts(QSet<QString> threadIDs) = 0;
    virtual orvane::Task<QStringList> fetchAllLabels() = 0;
    virtual orvane::Task<std::optional<Message>> fetchOpenRequestMessage(QString providerUID, QString subject,
                                                                        QString sender) = 0;
};

enum class FlagColor;

// What the list's row operations change in the database: one message (or one
// conversation) per call. Each call may throw. The repository is the real
// one; a test overrides single calls to make them fail.
class MessageListWrites {
public:
    virtual ~MessageListWrites() = default;
    virtual orvane::Task<std::optional<Message>> fetchMessage(QString id);
    virtual orvane::Task<> archive(QString id);
    virtual orvane::Task<> trash(QString id);
    virtual orvane::Task<> markSpam(QString id);
    virtual orvane::Task<> setAside(QString id);
    virtual orvane::Task<> returnSetAsideToInbox(QString id);
    virtual orvane::Task<> markDone(QString id, bool done);
    virtual orvane::Task<> snooze(QString id, QDateTime until);
    virtual orvane::Task<> moveToFolder(QString id, QString folder);
    virtual orvane::Task<> toggleStarred(QString id);
    virtual orvane::Task<> togglePinned(QString id);
    virtual orvane::Task<> muteThread(QString threadID);
    virtual orvane::Task<> unmuteThread(QString threadID);
    virtual orvane::Task<> setFlag(QString id, std::optional<FlagColor> flag);
    virtual orvane::Task<> updateLabels(QString id, QStringList labels);
};

// The shared message repository.
class RepositoryMessageListData final : public MessageListDataSource {
public:
    orvane::Task<MessageListPage> fetchPage(QString folderPath, QList<Account> accounts, int limit,
                                            std::optional<MessageListCursor> after,
                                            bool prioritySendersFirst) override;
    orvane::Task<QList<Message>> fetchFollowUpMessages(QList<Account> accounts) override;
    orvane::Task<QList<Message>> search(MessageListParsedSearch query, std::optional<QString> accountID,
                                        int limit) override;
    orvane::Task<QHash<QString, qint64>> fetchThreadCounts(QSet<QString> threadIDs) override;
    orvane::Task<QStringList> fetchAllLabels() override;
    orvane::Task<std::optional<Message>> fetchOpenRequestMessage(QString providerUID, QString subject,
                                                                QString sender) override;
};

} // namespace orvane
