#pragma once

#include "OrvaneDomain/Repository/AccountStore.h"
#include "OrvaneDomain/Repository/AttachmentDownloader.h"
#include "OrvaneDomain/Repository/CompositionStore.h"
#include "OrvaneDomain/Repository/ContactDirectory.h"
#include "OrvaneDomain/Repository/MailAnalytics.h"
#include "OrvaneDomain/Repository/MessageRepositoryInterfaces.h"
#include "OrvaneDomain/Repository/MessageSearch.h"
#include "OrvaneDomain/Repository/MessageStateStore.h"
#include "OrvaneDomain/Repository/MessageStore.h"
#include "OrvaneDomain/Repository/RepositoryMaintenance.h"
#include "OrvaneDomain/Repository/RepositoryTypes.h"
#include "OrvaneDomain/Repository/ThreadStore.h"
#include "OrvaneDomain/Repository/WorkflowStore.h"

#include "OrvaneCore/Async/Task.h"
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

namespace orvane {

// The one query and mutation interface over the mail tables for everything
// above the sync engine.
//
// It keeps no state: every operation is one (or, where noted, a few) calls of
// the database manager's read or write, each a snapshot or a transaction of
// its own, and answers value records. Nothing is cached between calls. Every
// outside value is bound as a statement argument; label, folder and search
// text used in LIKE is escaped; full-text queries are built from quoted
// prefix terms. Failures of the database layer reach the caller unchanged;
// the operations documented as never failing answer their default instead.
//
// Changes touch the local database only. Mirroring them to the mail servers
// is the caller's work; the one operation that talks to a server is the
// on-demand attachment download.
//
// The work is done by one small class per area (messages and folders, state,
// search, attachment download, contacts, composition, accounts, analytics,
// workflow, threads, maintenance), each holding only the database access and
// collaborators it needs. This class owns one of each and forwards to it, so
// callers written against the repository keep working; new code takes the
// area it uses, through the accessors below.
class MessageRepository final : public MessageReading,
                                public MessageWriting,
                                public MessageFlagging,
                                public DraftManaging {
public:
    using AttachmentInfo = MessageStore::AttachmentInfo;

    static constexpr qint64 attachmentWarningBytes = AttachmentDownloader::attachmentWarningBytes;
    static constexpr qint64 attachmentRejectBytes = AttachmentDownloader::attachmentRejectBytes;
    static constexpr int defaultPageLimit = defaultMessagePageLimit;

    static MessageRepository &shared();

    MessageRepository(const MessageRepository &) = delete;
    MessageRepository &operator=(const MessageRepository &) = delete;

    // --- The areas -----------------------------------------------------------

    MessageStore &messages() { return m_messages; }
    MessageStateStore &state() { return m_state; }
    MessageSearch &search() { return m_search; }
    AttachmentDownloader &attachmentDownloads() { return m_attachmentDownloads; }
    ContactDirectory &contacts() { return m_contacts; }
    CompositionStore &composition() { return m_composition; }
    AccountStore &accounts() { return m_accounts; }
    MailAnalytics &analytics() { return m_analytics; }
    WorkflowStore &workflow() { return m_workflow; }
    ThreadStore &threads() { return m_threads; }
    RepositoryMaintenance &maintenance() { return m_maintenance; }

    // --- Single messages and their companions -------------------------------

    orvane::Task<std::optional<Message>> fetchMessage(QString id) override;
    // The label-based folder view: virtual folder names, or any other text as
    // a label name.
    orvane::Task<QList<Message>> fetchMessages(QString folder, std::optional<QString> accountID = std::nullopt,
                                              int limit = defaultPageLimit, int offset = 0) override;
    // The message a request to open a message names: by the provider's id,
    // narrowed by subject and sender when given (UIDs repeat across folders
    // and accounts), newest first; else by exact subject (and sender).
    orvane::Task<std::optional<Message>> fetchOpenRequestMessage(QString providerUID, QString subject, QString sender);
    // Never fails: false on any error.
    orvane::Task<bool> remoteImagesLoaded(QString messageID);
    orvane::Task<> setRemoteImagesLoaded(QString id);
    orvane::Task<QList<AttachmentInfo>> fetchAttachments(QString messageID);
    // VACUUM outside a transaction, then a check of the full-text index, which
    // is keyed by rowid; VACUUM may renumber rowids, so a failing check
    // rebuilds the index.
    orvane::Task<> compactDatabase();
    orvane::Task<bool> isDatabaseEncrypted();

    // --- Folder paths of the sidebar -----------------------------------------

    orvane::Task<QList<Message>> fetchMessagesForFolderPath(QString folderPath, QList<Account> accounts,
                                                           int limit = defaultPageLimit) override;
    orvane::Task<qint64> countMessagesForFolderPath(QString folderPath, QList<Account> accounts);
    orvane::Task<QList<Message>> fetchSnoozedMessages(int limit = defaultPageLimit);
    orvane::Task<qint64> fetchSnoozedCount();

    // --- State changes -------------------------------------------------------

    orvane::Task<> markRead(QString id) override;
    orvane::Task<> toggleRead(QString id) override;
    orvane::Task<> toggleStarred(QString id) override;
    orvane::Task<> togglePinned(QString id);
    orvane::Task<> snooze(QString id, QDateTime until);
    orvane::Task<> moveToFolder(QString id, QString folder) override;
    // All chunks of at most 900 ids in one transaction: all move or none.
    orvane::Task<> bulkMoveToFolder(QStringList ids, QString folder);
    orvane::Task<> trash(QString id) override;
    orvane::Task<> archive(QString id) override;
    orvane::Task<> markSpam(QString id);
    orvane::Task<> markSpamWithLabelRewrite(QString id);
    orvane::Task<> updateLabels(QString id, QStringList labels) override;
    orvane::Task<> removeLabel(QString id, QString label);
    orvane::Task<> setAside(QString id);
    orvane::Task<> returnSetAsideToInbox(QString id);
    orvane::Task<> markDone(QString id, bool done = true);
    orvane::Task<> muteThread(QString threadID);
    orvane::Task<> unmuteThread(QString threadID);
    orvane::Task<> setFlag(QString id, std::optional<FlagColor> flag) override;
    orvane::Task<QHash<QString, qint64>> fetchFlagCounts() override;
    orvane::Task<qint64> moveExpiredMessagesToTrash(std::optional<QDateTime> now = std::nullopt);

    // --- Search --------------------------------------------------------------

    orvane::Task<QList<Message>> searchFTS(QString query, std::optional<QString> accountID = std::nullopt,
                                          std::optional<QString> folder = std::nullopt,
                                          std::optional<bool> hasAttachments = std::nullopt,
                                          std::optional<QDateTime> dateFrom = std::nullopt,
                                          std::optional<QDateTime> dateTo = std::nullopt, int limit = 50,
                                          int offset = 0) override;
    // The form that never returns trashed mail and can keep to one folder
    // path and one label.
    orvane::Task<QList<Message>> searchFTS(QString query, std::optional<QString> accountID,
                                          std::optional<QString> folderPath, bool restrictToFolder,
                                          bool hasAttachments, std::optional<QString> label,
                                          std::optional<QDateTime> dateFrom, std::optional<QDateTime> dateTo,
                                          int limit, int offset);
    orvane::Task<QuickSearchResult> quickSearch(QString query, int limit = 20);
    orvane::Task<QList<Message>> advancedSearch(QString ftsQuery, std::optional<QString> fromFilter,
                                               std::optional<QString> toFilter, bool hasAttachments,
                                               std::optional<bool> isUnread, std::optional<bool> isStarred,
                                               std::optional<bool> isPinned, std::optional<QString> labelFilter,
                                               std::optional<QDateTime> beforeDate,
                                               std::optional<QDateTime> afterDate,
                                               std::optional<QString> folderFilter,
                                               std::optional<QString> accountID, int limit = defaultPageLimit);

    // --- Attachment bytes on demand -----------------------------------------

    // From the cache, else downloaded through a provider built for `account`
    // (which must own the message), checked against the size limits and
    // cached. Download failures arrive as AttachmentDownloadError.
    orvane::Task<QByteArray> fetchAttachmentData(QString messageID, QString attachmentID, Account account);
    // Installs the factory the download builds its providers with; an empty
    // function removes it (downloads then fail with notConnected).
    static void setAttachmentProviderFactory(AttachmentProviderFactory factory);

    // --- Recipient suggestions -----------------------------------------------

    orvane::Task<QList<RecipientSuggestion>> recipientSuggestions(QString prefix, int limit);

    // --- Contacts, drafts, bundles, templates --------------------------------

    orvane::Task<QList<Contact>> fetchContacts();
    orvane::Task<> upsertContact(QString id, QString email, std::optional<QString> name,
                                std::optional<QString> companyName, std::optional<QString> title,
                                qint64 messageCount, QDateTime firstSeenDate, QDateTime lastSeenDate,
                                QDateTime createdAt, std::optional<QDateTime> updatedAt = std::nullopt);
    orvane::Task<> deleteContact(QString id);
    orvane::Task<> insertDraft(Message draft) override;
    orvane::Task<> upsertDraft(Message draft) override;
    orvane::Task<> deleteDraft(QString id) override;
    orvane::Task<QList<Message>> fetchBundleMessages(QString bundleID, int limit = defaultPageLimit);
    orvane::Task<QHash<QString, qint64>> fetchBundleMessageCounts();
    orvane::Task<QHash<QString, QDateTime>> fetchBundleLastReceived();
    orvane::Task<QList<EmailTemplate>> fetchTemplates();
    orvane::Task<> saveTemplate(EmailTemplate emailTemplate);
    orvane::Task<> deleteTemplate(QString id);
    // Counts in the database, so concurrent or stale callers never lose a use.
    orvane::Task<> recordTemplateUsage(EmailTemplate emailTemplate);
    orvane::Task<QList<EmailTemplate>> fetchEmailTemplates();

    // --- Accounts, labels, send identities -----------------------------------

    orvane::Task<QList<Account>> fetchAccounts();
    orvane::Task<std::optional<Account>> fetchAccount(QString id);
    orvane::Task<> insertAccount(Account account);
    orvane::Task<> updateAccount(Account account);
    orvane::Task<> deleteAccount(QString id);
    orvane::Task<> updateAccountDisplayName(QString id, QString displayName);
    orvane::Task<> setSyncEnabled(QString id, bool enabled);
    // Writes sortOrder only, position by position, all or none.
    orvane::Task<> updateAccountSortOrders(QList<Account> accounts);
    orvane::Task<QHash<QString, qint64>> fetchUnreadCounts();
    orvane::Task<QList<AccountLabel>> fetchLabelsPerAccount();
    orvane::Task<QStringList> fetchAllDistinctLabels();
    orvane::Task<QHash<QString, QStringList>> fetchUserLabelsPerAccount();
    orvane::Task<QList<SendIdentity>> identities(QString accountID);
    orvane::Task<> saveIdentity(SendIdentity identity);
    orvane::Task<> deleteIdentity(QString id);

    // --- Analytics -----------------------------------------------------------

    orvane::Task<QList<DailyCount>> dailyCounts(QDateTime from, QDateTime to, std::optional<QString> accountID);
    orvane::Task<QList<SenderCount>> topSenders(QDateTime from, QDateTime to, std::optional<QString> accountID,
                                               int limit = 10);
    orvane::Task<QList<DailyCount>> dailyCountsExcludingTrash(QDateTime from, QDateTime to,
                                                             std::optional<QString> accountID);
    orvane::Task<QList<SenderCount>> topSendersExcludingTrash(QDateTime from, QDateTime to,
                                                             std::optional<QString> accountID, int limit = 10);
    orvane::Task<QList<ResponseTimeBucket>> fetchResponseTimeBuckets(QDateTime from, QDateTime to,
                                                                    std::optional<QString> accountID);
    orvane::Task<QList<ReadRate>> fetchReadRates(QDateTime from, QDateTime to, std::optional<QString> accountID);

    // --- Kanban, assignments, screener, saved searches, link clicks ----------

    orvane::Task<> applyKanbanColumnAction(QString messageID, QString column);
    orvane::Task<std::optional<MessageAssignment>> fetchAssignment(QString messageID);
    orvane::Task<> claimAssignment(QString id, QString assigneeID);
    orvane::Task<> releaseAssignment(QString id);
    orvane::Task<> updateAssignmentStatus(QString id, QString status);
    orvane::Task<QList<SharedInbox>> fetchSharedInboxes();
    orvane::Task<QList<PendingScreenerSender>> pendingScreenerMessages();
    orvane::Task<ScreenerCounts> screenerCounts();
    orvane::Task<> saveSearch(QString name, QString query);
    orvane::Task<QList<SavedSearch>> fetchSavedSearches();
    orvane::Task<> deleteSavedSearch(QString id);
    orvane::Task<> incrementSearchUsage(QString id);
    orvane::Task<> recordLinkClick(QString messageID, QString url, std::optional<QDateTime> clickedAt = std::nullopt);
    orvane::Task<QList<LinkClick>> fetchLinkClicks(QString messageID);

    // --- Thread comments and priority senders --------------------------------

    orvane::Task<ThreadComment> addThreadComment(QString threadID, QString body);
    orvane::Task<QList<ThreadComment>> fetchThreadComments(QString threadID);
    orvane::Task<> addPrioritySender(QString email);
    orvane::Task<> removePrioritySender(QString email);
    orvane::Task<QList<PrioritySender>> fetchPrioritySenders();
    // Never fails: false on any error.
    orvane::Task<bool> isPrioritySender(QString address);
    // Trimmed of white space at both ends and lower-cased; nothing else.
    static QString normalizedEmail(const QString &text);

    // --- Threads, days, follow-ups -------------------------------------------

    orvane::Task<QList<Message>> fetchThread(QString threadID);
    // Only threads with more than one message are in the map.
    orvane::Task<QHash<QString, qint64>> fetchThreadCounts(QSet<QString> threadIDs);
    orvane::Task<QList<Message>> fetchFollowUpMessages(QList<Account> accounts);
    // The local calendar day that holds `date`, half open.
    orvane::Task<QList<Message>> fetchMessagesForDate(QDateTime date, QStringList accountIDs);

private:
    MessageRepository();

    MessageStore m_messages;
    MessageStateStore m_state;
    MessageSearch m_search;
    AttachmentDownloader m_attachmentDownloads;
    ContactDirectory m_contacts;
    CompositionStore m_composition;
    AccountStore m_accounts;
    MailAnalytics m_analytics;
    WorkflowStore m_workflow;
    ThreadStore m_threads;
    RepositoryMaintenance m_maintenance;
};

} // namespace orvane
