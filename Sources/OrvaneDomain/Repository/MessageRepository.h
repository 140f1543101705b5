#pragma once

#include "OrvaneDomain/Repository/AttachmentDownload.h"
#include "OrvaneDomain/Repository/MessageRepositoryInterfaces.h"
#include "OrvaneDomain/Repository/RepositoryTypes.h"

#include "OrvaneData/Records/Account.h"
#include "OrvaneData/Records/Contact.h"
#include "OrvaneData/Records/EmailTemplate.h"
#include "OrvaneData/Records/LinkClick.h"
#include "OrvaneData/Records/Message.h"
#include "OrvaneData/Records/SendIdentity.h"
#include "OrvaneData/Records/TeamInbox.h"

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
class MessageRepository final : public MessageReading,
                                public MessageWriting,
                                public MessageFlagging,
                                public DraftManaging {
public:
    // The repository's own record of a stored attachment row (not the mail
    // model's AttachmentInfo of a parsed part).
    struct AttachmentInfo {
        QString id;
        QString filename;
        QString mimeType;
        qint64 size = 0;
        std::optional<QString> localPath;
        QString downloadState; // as stored: "not_downloaded", "downloading", ...
        std::optional<QString> contentID;
        bool isInline = false;
        std::optional<QString> remotePartID;
        std::optional<QString> transferEncoding;
    };

    static constexpr qint64 attachmentWarningBytes = 52'428'800; // 50 MiB: logged
    static constexpr qint64 attachmentRejectBytes = 104'857'600; // 100 MiB: refused
    static constexpr int defaultPageLimit = 500;

    static MessageRepository &shared();

    MessageRepository(const MessageRepository &) = delete;
    MessageRepository &operator=(const MessageRepository &) = delete;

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
    MessageRepository() = default;
};

} // namespace orvane
