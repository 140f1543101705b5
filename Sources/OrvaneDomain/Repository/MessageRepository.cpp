#include "OrvaneDomain/Repository/MessageRepository.h"

#include "OrvaneCore/Config/AppLifecycle.h"
#include "OrvaneData/Cache/AttachmentCache.h"
#include "OrvaneData/Database/DatabaseManager.h"

namespace orvane {

MessageRepository &MessageRepository::shared()
{
    static MessageRepository instance;
    return instance;
}

MessageRepository::MessageRepository()
    : m_messages(DatabaseManager::shared()),
      m_state(DatabaseManager::shared()),
      m_search(DatabaseManager::shared()),
      m_attachmentDownloads(DatabaseManager::shared(), AttachmentCache::shared()),
      m_contacts(DatabaseManager::shared()),
      m_composition(DatabaseManager::shared()),
      m_accounts(DatabaseManager::shared()),
      m_analytics(DatabaseManager::shared()),
      m_workflow(DatabaseManager::shared()),
      m_threads(DatabaseManager::shared()),
      m_maintenance(DatabaseManager::shared(), AppLifecycle::shared())
{
}

void MessageRepository::setAttachmentProviderFactory(AttachmentProviderFactory factory)
{
    shared().m_attachmentDownloads.setProviderFactory(std::move(factory));
}

QString MessageRepository::normalizedEmail(const QString &text)
{
    return WorkflowStore::normalizedEmail(text);
}

// Every operation forwards to the area that owns it.

orvane::Task<std::optional<Message>> MessageRepository::fetchMessage(QString id)
{
    return m_messages.fetchMessage(std::move(id));
}

orvane::Task<QList<Message>> MessageRepository::fetchMessages(QString folder, std::optional<QString> accountID,
                                                             int limit, int offset)
{
    return m_messages.fetchMessages(std::move(folder), std::move(accountID), limit, offset);
}

orvane::Task<std::optional<Message>> MessageRepository::fetchOpenRequestMessage(QString providerUID, QString subject,
                                                                               QString sender)
{
    return m_messages.fetchOpenRequestMessage(std::move(providerUID), std::move(subject), std::move(sender));
}

orvane::Task<bool> MessageRepository::remoteImagesLoaded(QString messageID)
{
    return m_messages.remoteImagesLoaded(std::move(messageID));
}

orvane::Task<> MessageRepository::setRemoteImagesLoaded(QString id)
{
    return m_messages.setRemoteImagesLoaded(std::move(id));
}

orvane::Task<QList<MessageRepository::AttachmentInfo>> MessageRepository::fetchAttachments(QString messageID)
{
    return m_messages.fetchAttachments(std::move(messageID));
}

orvane::Task<> MessageRepository::compactDatabase()
{
    return m_maintenance.compactDatabase();
}

orvane::Task<bool> MessageRepository::isDatabaseEncrypted()
{
    return m_maintenance.isDatabaseEncrypted();
}

orvane::Task<QList<Message>> MessageRepository::fetchMessagesForFolderPath(QString folderPath, QList<Account> accounts,
                                                                          int limit)
{
    return m_messages.fetchMessagesForFolderPath(std::move(folderPath), std::move(accounts), limit);
}

orvane::Task<qint64> MessageRepository::countMessagesForFolderPath(QString folderPath, QList<Account> accounts)
{
    return m_messages.countMessagesForFolderPath(std::move(folderPath), std::move(accounts));
}

orvane::Task<QList<Message>> MessageRepository::fetchSnoozedMessages(int limit)
{
    return m_messages.fetchSnoozedMessages(limit);
}

orvane::Task<qint64> MessageRepository::fetchSnoozedCount()
{
    return m_messages.fetchSnoozedCount();
}

orvane::Task<> MessageRepository::markRead(QString id)
{
    return m_state.markRead(std::move(id));
}

orvane::Task<> MessageRepository::toggleRead(QString id)
{
    return m_state.toggleRead(std::move(id));
}

orvane::Task<> MessageRepository::toggleStarred(QString id)
{
    return m_state.toggleStarred(std::move(id));
}

orvane::Task<> MessageRepository::togglePinned(QString id)
{
    return m_state.togglePinned(std::move(id));
}

orvane::Task<> MessageRepository::snooze(QString id, QDateTime until)
{
    return m_state.snooze(std::move(id), std::move(until));
}

orvane::Task<> MessageRepository::moveToFolder(QString id, QString folder)
{
    return m_state.moveToFolder(std::move(id), std::move(folder));
}

orvane::Task<> MessageRepository::bulkMoveToFolder(QStringList ids, QString folder)
{
    return m_state.bulkMoveToFolder(std::move(ids), std::move(folder));
}

orvane::Task<> MessageRepository::trash(QString id)
{
    return m_state.trash(std::move(id));
}

orvane::Task<> MessageRepository::archive(QString id)
{
    return m_state.archive(std::move(id));
}

orvane::Task<> MessageRepository::markSpam(QString id)
{
    return m_state.markSpam(std::move(id));
}

orvane::Task<> MessageRepository::markSpamWithLabelRewrite(QString id)
{
    return m_state.markSpamWithLabelRewrite(std::move(id));
}

orvane::Task<> MessageRepository::updateLabels(QString id, QStringList labels)
{
    return m_state.updateLabels(std::move(id), std::move(labels));
}

orvane::Task<> MessageRepository::removeLabel(QString id, QString label)
{
    return m_state.removeLabel(std::move(id), std::move(label));
}

orvane::Task<> MessageRepository::setAside(QString id)
{
    return m_state.setAside(std::move(id));
}

orvane::Task<> MessageRepository::returnSetAsideToInbox(QString id)
{
    return m_state.returnSetAsideToInbox(std::move(id));
}

orvane::Task<> MessageRepository::markDone(QString id, bool done)
{
    return m_state.markDone(std::move(id), done);
}

orvane::Task<> MessageRepository::muteThread(QString threadID)
{
    return m_state.muteThread(std::move(threadID));
}

orvane::Task<> MessageRepository::unmuteThread(QString threadID)
{
    return m_state.unmuteThread(std::move(threadID));
}

orvane::Task<> MessageRepository::setFlag(QString id, std::optional<FlagColor> flag)
{
    return m_state.setFlag(std::move(id), std::move(flag));
}

orvane::Task<QHash<QString, qint64>> MessageRepository::fetchFlagCounts()
{
    return m_state.fetchFlagCounts();
}

orvane::Task<qint64> MessageRepository::moveExpiredMessagesToTrash(std::optional<QDateTime> now)
{
    return m_state.moveExpiredMessagesToTrash(std::move(now));
}

orvane::Task<QList<Message>> MessageRepository::searchFTS(QString query, std::optional<QString> accountID,
                                                         std::optional<QString> folder,
                                                         std::optional<bool> hasAttachments,
                                                         std::optional<QDateTime> dateFrom,
                                                         std::optional<QDateTime> dateTo, int limit, int offset)
{
    return m_search.searchFTS(std::move(query), std::move(accountID), std::move(folder), std::move(hasAttachments),
                              std::move(dateFrom), std::move(dateTo), limit, offset);
}

orvane::Task<QList<Message>> MessageRepository::searchFTS(QString query, std::optional<QString> accountID,
                                                         std::optional<QString> folderPath, bool restrictToFolder,
                                                         bool hasAttachments, std::optional<QString> label,
                                                         std::optional<QDateTime> dateFrom,
                                                         std::optional<QDateTime> dateTo, int limit, int offset)
{
    return m_search.searchFTS(std::move(query), std::move(accountID), std::move(folderPath), restrictToFolder,
                              hasAttachments, std::move(label), std::move(dateFrom), std::move(dateTo), limit, offset);
}

orvane::Task<QuickSearchResult> MessageRepository::quickSearch(QString query, int limit)
{
    return m_search.quickSearch(std::move(query), limit);
}

orvane::Task<QList<Message>>
MessageRepository::advancedSearch(QString ftsQuery, std::optional<QString> fromFilter, std::optional<QString> toFilter,
                                  bool hasAttachments, std::optional<bool> isUnread, std::optional<bool> isStarred,
                                  std::optional<bool> isPinned, std::optional<QString> labelFilter,
                                  std::optional<QDateTime> beforeDate, std::optional<QDateTime> afterDate,
                                  std::optional<QString> folderFilter, std::optional<QString> accountID, int limit)
{
    return m_search.advancedSearch(std::move(ftsQuery), std::move(fromFilter), std::move(toFilter), hasAttachments,
                                   std::move(isUnread), std::move(isStarred), std::move(isPinned),
                                   std::move(labelFilter), std::move(beforeDate), std::move(afterDate),
                                   std::move(folderFilter), std::move(accountID), limit);
}

orvane::Task<QByteArray> MessageRepository::fetchAttachmentData(QString messageID, QString attachmentID, Account account)
{
    return m_attachmentDownloads.fetchAttachmentData(std::move(messageID), std::move(attachmentID), std::move(account));
}

orvane::Task<QList<RecipientSuggestion>> MessageRepository::recipientSuggestions(QString prefix, int limit)
{
    return m_contacts.recipientSuggestions(std::move(prefix), limit);
}

orvane::Task<QList<Contact>> MessageRepository::fetchContacts()
{
    return m_contacts.fetchContacts();
}

orvane::Task<> MessageRepository::upsertContact(QString id, QString email, std::optional<QString> name,
                                               std::optional<QString> companyName, std::optional<QString> title,
                                               qint64 messageCount, QDateTime firstSeenDate, QDateTime lastSeenDate,
                                               QDateTime createdAt, std::optional<QDateTime> updatedAt)
{
    return m_contacts.upsertContact(std::move(id), std::move(email), std::move(name), std::move(companyName),
                                    std::move(title), messageCount, std::move(firstSeenDate), std::move(lastSeenDate),
                                    std::move(createdAt), std::move(updatedAt));
}

orvane::Task<> MessageRepository::deleteContact(QString id)
{
    return m_contacts.deleteContact(std::move(id));
}

orvane::Task<> MessageRepository::insertDraft(Message draft)
{
    return m_composition.insertDraft(std::move(draft));
}

orvane::Task<> MessageRepository::upsertDraft(Message draft)
{
    return m_composition.upsertDraft(std::move(draft));
}

orvane::Task<> MessageRepository::deleteDraft(QString id)
{
    return m_composition.deleteDraft(std::move(id));
}

orvane::Task<QList<Message>> MessageRepository::fetchBundleMessages(QString bundleID, int limit)
{
    return m_messages.fetchBundleMessages(std::move(bundleID), limit);
}

orvane::Task<QHash<QString, qint64>> MessageRepository::fetchBundleMessageCounts()
{
    return m_messages.fetchBundleMessageCounts();
}

orvane::Task<QHash<QString, QDateTime>> MessageRepository::fetchBundleLastReceived()
{
    return m_messages.fetchBundleLastReceived();
}

orvane::Task<QList<EmailTemplate>> MessageRepository::fetchTemplates()
{
    return m_composition.fetchTemplates();
}

orvane::Task<> MessageRepository::saveTemplate(EmailTemplate emailTemplate)
{
    return m_composition.saveTemplate(std::move(emailTemplate));
}

orvane::Task<> MessageRepository::deleteTemplate(QString id)
{
    return m_composition.deleteTemplate(std::move(id));
}

orvane::Task<> MessageRepository::recordTemplateUsage(EmailTemplate emailTemplate)
{
    return m_composition.recordTemplateUsage(std::move(emailTemplate));
}

orvane::Task<QList<EmailTemplate>> MessageRepository::fetchEmailTemplates()
{
    return m_composition.fetchEmailTemplates();
}

orvane::Task<QList<Account>> MessageRepository::fetchAccounts()
{
    return m_accounts.fetchAccounts();
}

orvane::Task<std::optional<Account>> MessageRepository::fetchAccount(QString id)
{
    return m_accounts.fetchAccount(std::move(id));
}

orvane::Task<> MessageRepository::insertAccount(Account account)
{
    return m_accounts.insertAccount(std::move(account));
}

orvane::Task<> MessageRepository::updateAccount(Account account)
{
    return m_accounts.updateAccount(std::move(account));
}

orvane::Task<> MessageRepository::deleteAccount(QString id)
{
    return m_accounts.deleteAccount(std::move(id));
}

orvane::Task<> MessageRepository::updateAccountDisplayName(QString id, QString displayName)
{
    return m_accounts.updateAccountDisplayName(std::move(id), std::move(displayName));
}

orvane::Task<> MessageRepository::setSyncEnabled(QString id, bool enabled)
{
    return m_accounts.setSyncEnabled(std::move(id), enabled);
}

orvane::Task<> MessageRepository::updateAccountSortOrders(QList<Account> accounts)
{
    return m_accounts.updateAccountSortOrders(std::move(accounts));
}

orvane::Task<QHash<QString, qint64>> MessageRepository::fetchUnreadCounts()
{
    return m_accounts.fetchUnreadCounts();
}

orvane::Task<QList<AccountLabel>> MessageRepository::fetchLabelsPerAccount()
{
    return m_accounts.fetchLabelsPerAccount();
}

orvane::Task<QStringList> MessageRepository::fetchAllDistinctLabels()
{
    return m_accounts.fetchAllDistinctLabels();
}

orvane::Task<QHash<QString, QStringList>> MessageRepository::fetchUserLabelsPerAccount()
{
    return m_accounts.fetchUserLabelsPerAccount();
}

orvane::Task<QList<SendIdentity>> MessageRepository::identities(QString accountID)
{
    return m_accounts.identities(std::move(accountID));
}

orvane::Task<> MessageRepository::saveIdentity(SendIdentity identity)
{
    return m_accounts.saveIdentity(std::move(identity));
}

orvane::Task<> MessageRepository::deleteIdentity(QString id)
{
    return m_accounts.deleteIdentity(std::move(id));
}

orvane::Task<QList<DailyCount>> MessageRepository::dailyCounts(QDateTime from, QDateTime to,
                                                              std::optional<QString> accountID)
{
    return m_analytics.dailyCounts(std::move(from), std::move(to), std::move(accountID));
}

orvane::Task<QList<SenderCount>> MessageRepository::topSenders(QDateTime from, QDateTime to,
                                                              std::optional<QString> accountID, int limit)
{
    return m_analytics.topSenders(std::move(from), std::move(to), std::move(accountID), limit);
}

orvane::Task<QList<DailyCount>> MessageRepository::dailyCountsExcludingTrash(QDateTime from, QDateTime to,
                                                                            std::optional<QString> accountID)
{
    return m_analytics.dailyCountsExcludingTrash(std::move(from), std::move(to), std::move(accountID));
}

orvane::Task<QList<SenderCount>> MessageRepository::topSendersExcludingTrash(QDateTime from, QDateTime to,
                                                                            std::optional<QString> accountID, int limit)
{
    return m_analytics.topSendersExcludingTrash(std::move(from), std::move(to), std::move(accountID), limit);
}

orvane::Task<QList<ResponseTimeBucket>> MessageRepository::fetchResponseTimeBuckets(QDateTime from, QDateTime to,
                                                                                   std::optional<QString> accountID)
{
    return m_analytics.fetchResponseTimeBuckets(std::move(from), std::move(to), std::move(accountID));
}

orvane::Task<QList<ReadRate>> MessageRepository::fetchReadRates(QDateTime from, QDateTime to,
                                                               std::optional<QString> accountID)
{
    return m_analytics.fetchReadRates(std::move(from), std::move(to), std::move(accountID));
}

orvane::Task<> MessageRepository::applyKanbanColumnAction(QString messageID, QString column)
{
    return m_workflow.applyKanbanColumnAction(std::move(messageID), std::move(column));
}

orvane::Task<std::optional<MessageAssignment>> MessageRepository::fetchAssignment(QString messageID)
{
    return m_workflow.fetchAssignment(std::move(messageID));
}

orvane::Task<> MessageRepository::claimAssignment(QString id, QString assigneeID)
{
    return m_workflow.claimAssignment(std::move(id), std::move(assigneeID));
}

orvane::Task<> MessageRepository::releaseAssignment(QString id)
{
    return m_workflow.releaseAssignment(std::move(id));
}

orvane::Task<> MessageRepository::updateAssignmentStatus(QString id, QString status)
{
    return m_workflow.updateAssignmentStatus(std::move(id), std::move(status));
}

orvane::Task<QList<SharedInbox>> MessageRepository::fetchSharedInboxes()
{
    return m_workflow.fetchSharedInboxes();
}

orvane::Task<QList<PendingScreenerSender>> MessageRepository::pendingScreenerMessages()
{
    return m_workflow.pendingScreenerMessages();
}

orvane::Task<ScreenerCounts> MessageRepository::screenerCounts()
{
    return m_workflow.screenerCounts();
}

orvane::Task<> MessageRepository::saveSearch(QString name, QString query)
{
    return m_workflow.saveSearch(std::move(name), std::move(query));
}

orvane::Task<QList<SavedSearch>> MessageRepository::fetchSavedSearches()
{
    return m_workflow.fetchSavedSearches();
}

orvane::Task<> MessageRepository::deleteSavedSearch(QString id)
{
    return m_workflow.deleteSavedSearch(std::move(id));
}

orvane::Task<> MessageRepository::incrementSearchUsage(QString id)
{
    return m_workflow.incrementSearchUsage(std::move(id));
}

orvane::Task<> MessageRepository::recordLinkClick(QString messageID, QString url, std::optional<QDateTime> clickedAt)
{
    return m_workflow.recordLinkClick(std::move(messageID), std::move(url), std::move(clickedAt));
}

orvane::Task<QList<LinkClick>> MessageRepository::fetchLinkClicks(QString messageID)
{
    return m_workflow.fetchLinkClicks(std::move(messageID));
}

orvane::Task<ThreadComment> MessageRepository::addThreadComment(QString threadID, QString body)
{
    return m_workflow.addThreadComment(std::move(threadID), std::move(body));
}

orvane::Task<QList<ThreadComment>> MessageRepository::fetchThreadComments(QString threadID)
{
    return m_workflow.fetchThreadComments(std::move(threadID));
}

orvane::Task<> MessageRepository::addPrioritySender(QString email)
{
    return m_workflow.addPrioritySender(std::move(email));
}

orvane::Task<> MessageRepository::removePrioritySender(QString email)
{
    return m_workflow.removePrioritySender(std::move(email));
}

orvane::Task<QList<PrioritySender>> MessageRepository::fetchPrioritySenders()
{
    return m_workflow.fetchPrioritySenders();
}

orvane::Task<bool> MessageRepository::isPrioritySender(QString address)
{
    return m_workflow.isPrioritySender(std::move(address));
}

orvane::Task<QList<Message>> MessageRepository::fetchThread(QString threadID)
{
    return m_threads.fetchThread(std::move(threadID));
}

orvane::Task<QHash<QString, qint64>> MessageRepository::fetchThreadCounts(QSet<QString> threadIDs)
{
    return m_threads.fetchThreadCounts(std::move(threadIDs));
}

orvane::Task<QList<Message>> MessageRepository::fetchFollowUpMessages(QList<Account> accounts)
{
    return m_threads.fetchFollowUpMessages(std::move(accounts));
}

orvane::Task<QList<Message>> MessageRepository::fetchMessagesForDate(QDateTime date, QStringList accountIDs)
{
    return m_threads.fetchMessagesForDate(std::move(date), std::move(accountIDs));
}

} // namespace orvane
