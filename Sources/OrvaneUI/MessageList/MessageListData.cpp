/*
 * Forwards the list's reads to the message repository, choosing which of its stores (messages,
 * threads, search or accounts) answers each one. The methods are plain functions, not coroutines:
 * they return the store's own task, so nothing here waits, catches a failure or reshapes a result.
 * The only state is the repository reference, so calls need no order among themselves.
 */
#include "OrvaneUI/MessageList/MessageListData.h"

#include "OrvaneDomain/Repository/MessageRepository.h"
#include "OrvaneDomain/Repository/RepositoryTypes.h"

namespace orvane {

orvane::Task<MessageListPage> RepositoryMessageListData::fetchPage(ViewSelection selection, QList<Account> accounts,
                                                                   int limit, std::optional<MessageListCursor> after,
                                                                   bool prioritySendersFirst)
{
    // The parameters are this call's own copies and are not used again, so they are moved on into
    // the store's call instead of being copied once more.
    return m_repository.messages().fetchMessagesForFolderPathPage(
        std::move(selection), std::move(accounts), limit, std::move(after), prioritySendersFirst);
}

orvane::Task<QList<Message>> RepositoryMessageListData::fetchFollowUpMessages(QList<Account> accounts)
{
    return m_repository.threads().fetchFollowUpMessages(std::move(accounts));
}

orvane::Task<QList<Message>> RepositoryMessageListData::search(MessageListParsedSearch query,
                                                               std::optional<QString> accountID, int limit,
                                                               std::optional<MessageListCursor> after)
{
    // The parsed query is taken apart into positional arguments here. subjectFilter does not sit
    // with the other filters but after limit, just before the cursor, so a filter added to the
    // query has to be placed by the store's parameter order.
    return m_repository.search().advancedSearch(query.ftsQuery, query.fromFilter, query.toFilter,
                                                      query.hasAttachments, query.isUnread, query.isStarred,
                                                      query.isPinned, query.labelFilter, query.beforeDate,
                                                      query.afterDate, query.folderFilter, std::move(accountID), limit,
                                                      query.subjectFilter, std::move(after));
}

orvane::Task<QHash<QString, qint64>> RepositoryMessageListData::fetchThreadCounts(QSet<QString> threadIDs)
{
    return m_repository.threads().fetchThreadCounts(std::move(threadIDs));
}

orvane::Task<qint64> RepositoryMessageListData::countMessages(ViewSelection selection, QList<Account> accounts)
{
    // Takes the same selection and accounts as fetchPage but no limit or cursor: the count is
    // asked for the view as a whole, not for a page of it.
    return m_repository.messages().countMessagesForFolderPath(std::move(selection), std::move(accounts));
}

orvane::Task<QStringList> RepositoryMessageListData::fetchAllLabels()
{
    // Labels are read through the accounts store, and without an account argument: the caller
    // cannot narrow them to one account here.
    return m_repository.accounts().fetchAllDistinctLabels();
}

orvane::Task<std::optional<Message>> RepositoryMessageListData::fetchOpenRequestMessage(QString providerUID,
                                                                                     QString subject, QString sender)
{
    return m_repository.messages().fetchOpenRequestMessage(std::move(providerUID), std::move(subject),
                                                                std::move(sender));
}

orvane::Task<std::optional<Message>> RepositoryMessageListData::fetchMessage(QString id)
{
    return m_repository.messages().fetchMessage(std::move(id));
}

orvane::Task<QList<ListedMessage>> RepositoryMessageListData::fetchListedMessages(QStringList ids)
{
    return m_repository.messages().fetchListedMessages(std::move(ids));
}

orvane::Task<QList<ListedMessage>> RepositoryMessageListData::fetchListedInView(ViewSelection selection,
                                                                              QList<Account> accounts, QStringList ids)
{
    return m_repository.messages().fetchListedInView(std::move(selection), std::move(accounts),
                                                                     std::move(ids));
}

} // namespace orvane
