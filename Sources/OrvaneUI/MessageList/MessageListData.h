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

class MessageRepository;

// What the message list reads from the database. Each call may throw; the
// list decides what a failure means. A search reads its matches newest first
// a page at a time: after is the last row of the page before.
class MessageListDataSource {
public:
    virtual ~MessageListDataSource() = default;
    virtual orvane::Task<MessageListPage> fetchPage(ViewSelection selection, QList<Account> accounts, int limit,
                                                    std::optional<MessageListCursor> after,
                                                    bool prioritySendersFirst) = 0;
    virtual orvane::Task<QList<Message>> fetchFollowUpMessages(QList<Account> accounts) = 0;
    virtual orvane::Task<QList<Message>> search(MessageListParsedSearch query, std::optional<QString> accountID,
                                                int limit, std::optional<MessageListCursor> after) = 0;
    virtual orvane::Task<QHash<QString, qint64>> fetchThreadCounts(QSet<QString> threadIDs) = 0;
    // How many messages the view holds, as the sidebar counts them.
    virtual orvane::Task<qint64> countMessages(ViewSelection selection, QList<Account> accounts) = 0;
    virtual orvane::Task<QStringList> fetchAllLabels() = 0;
    virtual orvane::Task<std::optional<Message>> fetchOpenRequestMessage(QString providerUID, QString subject,
                                                                        QString sender) = 0;
    virtual orvane::Task<std::optional<Message>> fetchMessage(QString id) = 0;
    // The rows' summaries, as a page lists them, of those of `ids` stored.
    virtual orvane::Task<QList<ListedMessage>> fetchListedMessages(QStringList ids) = 0;
    // Those of `ids` that the view lists, in no order.
    virtual orvane::Task<QList<ListedMessage>> fetchListedInView(ViewSelection selection, QList<Account> accounts,
                                                                 QStringList ids) = 0;
};

// The message repository it is handed, which outlives it.
class RepositoryMessageListData final : public MessageListDataSource {
public:
    explicit RepositoryMessageListData(MessageRepository &repository) : m_repository(repository) {}

    orvane::Task<MessageListPage> fetchPage(ViewSelection selection, QList<Account> accounts, int limit,
                                            std::optional<MessageListCursor> after,
                                            bool prioritySendersFirst) override;
    orvane::Task<QList<Message>> fetchFollowUpMessages(QList<Account> accounts) override;
    orvane::Task<QList<Message>> search(MessageListParsedSearch query, std::optional<QString> accountID,
                                        int limit, std::optional<MessageListCursor> after) override;
    orvane::Task<QHash<QString, qint64>> fetchThreadCounts(QSet<QString> threadIDs) override;
    orvane::Task<qint64> countMessages(ViewSelection selection, QList<Account> accounts) override;
    orvane::Task<QStringList> fetchAllLabels() override;
    orvane::Task<std::optional<Message>> fetchOpenRequestMessage(QString providerUID, QString subject,
                                                                QString sender) override;
    orvane::Task<std::optional<Message>> fetchMessage(QString id) override;
    orvane::Task<QList<ListedMessage>> fetchListedMessages(QStringList ids) override;
    orvane::Task<QList<ListedMessage>> fetchListedInView(ViewSelection selection, QList<Account> accounts,
                                                         QStringList ids) override;

private:
    MessageRepository &m_repository;
};

} // namespace orvane
