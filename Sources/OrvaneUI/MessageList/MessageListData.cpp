#include "OrvaneUI/MessageList/MessageListData.h"

#include "OrvaneDomain/Repository/MessageRepository.h"
#include "OrvaneDomain/Repository/RepositoryTypes.h"

namespace orvane {

orvane::Task<MessageListPage> RepositoryMessageListData::fetchPage(QString folderPath, QList<Account> accounts,
                                                                   int limit, std::optional<MessageListCursor> after,
                                                                   bool prioritySendersFirst)
{
    return MessageRepository::shared().messages().fetchMessagesForFolderPathPage(
        std::move(folderPath), std::move(accounts), limit, std::move(after), prioritySendersFirst);
}

orvane::Task<QList<Message>> RepositoryMessageListData::fetchFollowUpMessages(QList<Account> accounts)
{
    return MessageRepository::shared().fetchFollowUpMessages(std::move(accounts));
}

orvane::Task<QList<Message>> RepositoryMessageListData::search(MessageListParsedSearch query,
                                                               std::optional<QString> accountID, int limit)
{
    return MessageRepository::shared().advancedSearch(query.ftsQuery, query.fromFilter, query.toFilter,
                                                      query.hasAttachments, query.isUnread, query.isStarred,
                                                      query.isPinned, query.labelFilter, query.beforeDate,
                                                      query.afterDate, query.folderFilter, std::move(accountID), limit);
}

orvane::Task<QHash<QString, qint64>> RepositoryMessageListData::fetchThreadCounts(QSet<QString> threadIDs)
{
    return MessageRepository::shared().fetchThreadCounts(std::move(threadIDs));
}

orvane::Task<QStringList> RepositoryMessageListData::fetchAllLabels()
{
    return MessageRepository::shared().fetchAllDistinctLabels();
}

orvane::Task<std::optional<Message>> RepositoryMessageListData::fetchOpenRequestMessage(QString providerUID,
                                                                                     QString subject, QString sender)
{
    return MessageRepository::shared().fetchOpenRequestMessage(std::move(providerUID), std::move(subject),
                                                                std::move(sender));
}

// --- Writes ---------------------------------------------------------------------

orvane::Task<std::optional<Message>> MessageListWrites::fetchMessage(QString id)
{
    return MessageRepository::shared().fetchMessage(std::move(id));
}

orvane::Task<> MessageListWrites::archive(QString id)
{
    return MessageRepository::shared().archive(std::move(id));
}

orvane::Task<> MessageListWrites::trash(QString id)
{
    return MessageRepository::shared().trash(std::move(id));
}

orvane::Task<> MessageListWrites::markSpam(QString id)
{
    return MessageRepository::shared().markSpamWithLabelRewrite(std::move(id));
}

orvane::Task<> MessageListWrites::setAside(QString id)
{
    return MessageRepository::shared().setAside(std::move(id));
}

orvane::Task<> MessageListWrites::returnSetAsideToInbox(QString id)
{
    return MessageRepository::shared().returnSetAsideToInbox(std::move(id));
}

orvane::Task<> MessageListWrites::markDone(QString id, bool done)
{
    return MessageRepository::shared().markDone(std::move(id), done);
}

orvane::Task<> MessageListWrites::snooze(QString id, QDateTime until)
{
    return MessageRepository::shared().snooze(std::move(id), std::move(until));
}

orvane::Task<> MessageListWrites::moveToFolder(QString id, QString folder)
{
    return MessageRepository::shared().moveToFolder(std::move(id), std::move(folder));
}

orvane::Task<> MessageListWrites::toggleStarred(QString id)
{
    return MessageRepository::shared().toggleStarred(std::move(id));
}

orvane::Task<> MessageListWrites::togglePinned(QString id)
{
    return MessageRepository::shared().togglePinned(std::move(id));
}

orvane::Task<> MessageListWrites::muteThread(QString threadID)
{
    return MessageRepository::shared().muteThread(std::move(threadID));
}

orvane::Task<> MessageListWrites::unmuteThread(QString threadID)
{
    return MessageRepository::shared().unmuteThread(std::move(threadID));
}

orvane::Task<> MessageListWrites::setFlag(QString id, std::optional<FlagColor> flag)
{
    return MessageRepository::shared().setFlag(std::move(id), flag);
}

orvane::Task<> MessageListWrites::updateLabels(QString id, QStringList labels)
{
    return MessageRepository::shared().updateLabels(std::move(id), std::move(labels));
}

} // namespace orvane
