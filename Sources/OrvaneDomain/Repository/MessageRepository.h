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

#include <QCoro/QCoroTask>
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

    QCoro::Task<std::optional<Message>> fetchMessage(QString id) override;
    // The label-based folder view: virtual folder names, or any other text as
    // a label name.
    QCoro::Task<QList<Message>> fetchMessages(QString folder, std::optional<QString> accountID = std::nullopt,
                                              int limit = defaultPageLimit, int offset = 0) override;
    // The message a request to open a message names: by the provider's id,
    // narrowed by subject and sender when given (UIDs repeat across folders
    // and accounts), newest first; else by exact subject (and sender).
    QCoro::Task<std::optional<Message>> fetchOpenRequestMessage(QString providerUID, QString subject, QString sender);
    // Never fails: false on any error.
    QCoro::Task<bool> remoteImagesLoaded(QString messageID);
    QCoro::Task<> setRemoteImagesLoaded(QString id);
    QCoro::Task<QList<AttachmentInfo>> fetchAttachments(QString messageID);
    // VACUUM outside a transaction, then a check of the full-text index, which
    // is keyed by rowid; VACUUM may renumber rowids, so a failing check
    // rebuilds the index.
    QCoro::Task<> compactDatabase();
    QCoro::Task<bool> isDatabaseEncrypted();

    // --- Folder paths of the sidebar -----------------------------------------

    QCoro::Task<QList<Message>> fetchMessagesForFolderPath(QString folderPath, QList<Account> accounts,
                                                           int limit = defaultPageLimit) override;
    QCoro::Task<qint64> countMessagesForFolderPath(QString folderPath, QList<Account> accounts);
    QCoro::Task<QList<Message>> fetchSnoozedMessages(int limit = defaultPageLimit);
    QCoro::Task<qint64> fetchSnoozedCount();

    // --- State changes -------------------------------------------------------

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

    // --- Search --------------------------------------------------------------

    QCoro::Task<QList<Message>> searchFTS(QString query, std::optional<QString> accountID = std::nullopt,
                                          std::optional<QString> folder = std::nullopt,
                                          std::optional<bool> hasAttachments = std::nullopt,
                                          std::optional<QDateTime> dateFrom = std::nullopt,
                                          std::optional<QDateTime> dateTo = std::nullopt, int limit = 50,
                                          int offset = 0) override;
    // The form that never returns trashed mail and can keep to one folder
    // path and one label.
    QCoro::Task<QList<Message>> searchFTS(QString query, std::optional<QString> accountID,
                                          std::optional<QString> folderPath, bool restrictToFolder,
                                          bool hasAttachments, std::optional<QString> label,
                                          std::optional<QDateTime> dateFrom, std::optional<QDateTime> dateTo,
                                          int limit, int offset);
    QCoro::Task<QuickSearchResult> quickSearch(QString query, int limit = 20);
    QCoro::Task<QList<Message>> advancedSearch(QString ftsQuery, std::optional<QString> fromFilter,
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
    QCoro::Task<QByteArray> fetchAttachmentData(QString messageID, QString attachmentID, Account account);
    // Installs the factory the download builds its providers with; an empty
    // function removes it (downloads then fail with notConnected).
    static void setAttachmentProviderFactory(AttachmentProviderFactory factory);

    // --- Recipient suggestions -----------------------------------------------

    QCoro::Task<QList<RecipientSuggestion>> recipientSuggestions(QString prefix, int limit);

    // --- Contacts, drafts, bundles, templates --------------------------------

    QCoro::Task<QList<Contact>> fetchContacts();
    QCoro::Task<> upsertContact(QString id, QString email, std::optional<QString> name,
                                std::optional<QString> companyName, std::optional<QString> title,
                                qint64 messageCount, QDateTime firstSeenDate, QDateTime lastSeenDate,
                                QDateTime createdAt, std::optional<QDateTime> updatedAt = std::nullopt);
    QCoro::Task<> deleteContact(QString id);
    QCoro::Task<> insertDraft(Message draft) override;
    QCoro::Task<> upsertDraft(Message draft) override;
    QCoro::Task<> deleteDraft(QString id) override;
    QCoro::Task<QList<Message>> fetchBundleMessages(QString bundleID, int limit = defaultPageLimit);
    QCoro::Task<QHash<QString, qint64>> fetchBundleMessageCounts();
    QCoro::Task<QHash<QString, QDateTime>> fetchBundleLastReceived();
    QCoro::Task<QList<EmailTemplate>> fetchTemplates();
    QCoro::Task<> saveTemplate(EmailTemplate emailTemplate);
    QCoro::Task<> deleteTemplate(QString id);
    // Counts in the database, so concurrent or stale callers never lose a use.
    QCoro::Task<> recordTemplateUsage(EmailTemplate emailTemplate);
    QCoro::Task<QList<EmailTemplate>> fetchEmailTemplates();

    // --- Accounts, labels, send identities -----------------------------------

    QCoro::Task<QList<Account>> fetchAccounts();
    QCoro::Task<std::optional<Account>> fetchAccount(QString id);
    QCoro::Task<> insertAccount(Account account);
    QCoro::Task<> updateAccount(Account account);
    QCoro::Task<> deleteAccount(QString id);
    QCoro::Task<> updateAccountDisplayName(QString id, QString displayName);
    QCoro::Task<> setSyncEnabled(QString id, bool enabled);
    // Writes sortOrder only, position by position, all or none.
    QCoro::Task<> updateAccountSortOrders(QList<Account> accounts);
    QCoro::Task<QHash<QString, qint64>> fetchUnreadCounts();
    QCoro::Task<QList<AccountLabel>> fetchLabelsPerAccount();
    QCoro::Task<QStringList> fetchAllDistinctLabels();
    QCoro::Task<QHash<QString, QStringList>> fetchUserLabelsPerAccount();
    QCoro::Task<QList<SendIdentity>> identities(QString accountID);
    QCoro::Task<> saveIdentity(SendIdentity identity);
    QCoro::Task<> deleteIdentity(QString id);

    // --- Analytics -----------------------------------------------------------

    QCoro::Task<QList<DailyCount>> dailyCounts(QDateTime from, QDateTime to, std::optional<QString> accountID);
    QCoro::Task<QList<SenderCount>> topSenders(QDateTime from, QDateTime to, std::optional<QString> accountID,
                                               int limit = 10);
    QCoro::Task<QList<DailyCount>> dailyCountsExcludingTrash(QDateTime from, QDateTime to,
                                                             std::optional<QString> accountID);
    QCoro::Task<QList<SenderCount>> topSendersExcludingTrash(QDateTime from, QDateTime to,
                                                             std::optional<QString> accountID, int limit = 10);
    QCoro::Task<QList<ResponseTimeBucket>> fetchResponseTimeBuckets(QDateTime from, QDateTime to,
                                                                    std::optional<QString> accountID);
    QCoro::Task<QList<ReadRate>> fetchReadRates(QDateTime from, QDateTime to, std::optional<QString> accountID);

    // --- Kanban, assignments, screener, saved searches, link clicks ----------

    QCoro::Task<> applyKanbanColumnAction(QString messageID, QString column);
    QCoro::Task<std::optional<MessageAssignment>> fetchAssignment(QString messageID);
    QCoro::Task<> claimAssignment(QString id, QString assigneeID);
    QCoro::Task<> releaseAssignment(QString id);
    QCoro::Task<> updateAssignmentStatus(QString id, QString status);
    QCoro::Task<QList<SharedInbox>> fetchSharedInboxes();
    QCoro::Task<QList<PendingScreenerSender>> pendingScreenerMessages();
    QCoro::Task<ScreenerCounts> screenerCounts();
    QCoro::Task<> saveSearch(QString name, QString query);
    QCoro::Task<QList<SavedSearch>> fetchSavedSearches();
    QCoro::Task<> deleteSavedSearch(QString id);
    QCoro::Task<> incrementSearchUsage(QString id);
    QCoro::Task<> recordLinkClick(QString messageID, QString url, std::optional<QDateTime> clickedAt = std::nullopt);
    QCoro::Task<QList<LinkClick>> fetchLinkClicks(QString messageID);

    // --- Thread comments and priority senders --------------------------------

    QCoro::Task<ThreadComment> addThreadComment(QString threadID, QString body);
    QCoro::Task<QList<ThreadComment>> fetchThreadComments(QString threadID);
    QCoro::Task<> addPrioritySender(QString email);
    QCoro::Task<> removePrioritySender(QString email);
    QCoro::Task<QList<PrioritySender>> fetchPrioritySenders();
    // Never fails: false on any error.
    QCoro::Task<bool> isPrioritySender(QString address);
    // Trimmed of white space at both ends and lower-cased; nothing else.
    static QString normalizedEmail(const QString &text);

    // --- Threads, days, follow-ups -------------------------------------------

    QCoro::Task<QList<Message>> fetchThread(QString threadID);
    // Only threads with more than one message are in the map.
    QCoro::Task<QHash<QString, qint64>> fetchThreadCounts(QSet<QString> threadIDs);
    QCoro::Task<QList<Message>> fetchFollowUpMessages(QList<Account> accounts);
    // The local calendar day that holds `date`, half open.
    QCoro::Task<QList<Message>> fetchMessagesForDate(QDateTime date, QStringList accountIDs);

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
