#pragma once

#include "OrvaneCore/Async/AsyncResult.h"
#include "OrvaneCore/Async/CancellationToken.h"
#include "OrvaneCore/Async/Task.h"
#include "OrvaneCore/Foundation/DateProvider.h"
#include "OrvaneCore/Mail/ComposeDraft.h"
#include "OrvaneCore/Settings/PreferenceKeys.h"
#include "OrvaneData/Database/DatabaseValue.h"
#include "OrvaneData/Records/Account.h"
#include "OrvaneData/Records/Attachment.h"
#include "OrvaneDomain/Accounts/Observed.h"
#include "OrvaneDomain/Outbox/OutboxCounts.h"
#include "OrvaneDomain/Outbox/OutboxLifecycle.h"
#include "OrvaneDomain/Outbox/OutboxItem.h"
#include "OrvaneDomain/Outbox/PHIPAPolicy.h"
#include "OrvaneDomain/Outbox/PHIPAScanner.h"
#include "OrvaneDomain/Pipeline/PipelineServices.h"
#include "OrvaneNetwork/Timing/ContinuousClock.h"

#include <QHash>
#include <QSet>
#include <QList>
#include <QLoggingCategory>
#include <QMetaObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace orvane {

class AccountManager;
class DatabaseConnection;
class DatabaseManager;
class MessageChanges;
class FileLock;
class MailProvider;

// The outgoing-mail queue: every outgoing message is a row of the messages
// table in an outbox state, and this object keeps the counters and list the
// views show and the per-account health-information policy applied before a
// draft is queued or sent.
//
// Made over the store its rows live in, which outlives it, on the main
// thread and used only there; each program's root makes one over its
// store. Tracked fields announce a change only when the value
// differs; outboxItems (no equality) and in-place changes of the policy map
// always announce.
class OutboxManager : public OutboxCounts {
    Q_OBJECT
    Q_PROPERTY(qint64 pendingCount READ pendingCount NOTIFY pendingCountChanged)
    Q_PROPERTY(qint64 activeCount READ activeCount NOTIFY activeCountChanged)
    Q_PROPERTY(qint64 failedCount READ failedCount NOTIFY failedCountChanged)
    Q_PROPERTY(bool isProcessing READ isProcessing NOTIFY isProcessingChanged)
    Q_PROPERTY(QString lastError READ lastErrorText NOTIFY lastErrorChanged)

public:
    using PHIPAPolicy = orvane::PHIPAPolicy;
    using PHIPAAlert = orvane::PHIPAAlert;

    // `changes`: the feed of the repository over `database`, which every
    // write of an outbox row tells its rows on; none tells nothing.
    explicit OutboxManager(DatabaseManager &database, MessageChanges *changes = nullptr);

    static const QLoggingCategory &logger();
    // The setting that turns the outgoing scan on; registered default on.
    static QString scanOutgoingKey() { return prefkeys::phipaScanOutgoing; }
    // Comma-separated addresses of the accounts whose drafts are blocked
    // when the scan finds health information.
    static QString clinicalEmailsKey() { return QStringLiteral("phipaClinicalEmails"); }

    ~OutboxManager() override;

    // --- Observed state.
    qint64 pendingCount() const override { return *m_pendingCount; }
    qint64 activeCount() const { return *m_activeCount; }
    qint64 failedCount() const override { return *m_failedCount; }
    bool isProcessing() const { return *m_isProcessing; }
    const QList<OutboxItem> &outboxItems() const { return *m_outboxItems; }
    const std::optional<QString> &lastError() const { return *m_lastError; }

    // The scanner the policy gate uses, with the default configuration.
    PHIPAScanner &phipaScanner() const { return *m_phipaScanner; }

    // Where "now" comes from for the rows' times and the release and expiry
    // bounds; none means the system clock.
    void setDateProvider(std::shared_ptr<const DateProvider> provider) { m_dateProvider = std::move(provider); }
    QDateTime now() const;

    // The monotonic clock of the loops' sleeps and the waits between send
    // attempts; by default one that keeps counting while the computer sleeps.
    void setClock(std::shared_ptr<net::ContinuousClock> clock) { m_clock = std::move(clock); }
    // The lock file that makes one process per user the sender; by default
    // beside the database.
    void setLockPath(std::optional<QString> path) { m_lockPath = std::move(path); }

    // --- Lifecycle and loops.

    using ProviderLookup = std::function<std::shared_ptr<MailProvider>(const QString &accountID)>;
    static constexpr qsizetype maxConcurrentSends = 3;
    // A send that failed for now (a 4xx reply, one lost or timed out before
    // the message was handed over whole) waits in the queue and is tried
    // again: `retryBaseDelay` after the first failure, twice as long after
    // each further one, at most `maxRetryWait`, and at once when its account
    // connects again. Found with no connection to its account, a message is
    // not tried: it waits for the account to connect, its count and its last
    // try's reason as they were, looked at again twice as long after each
    // look (no less than `retryBaseDelay`). The wait is kept in the
    // row, so it outlasts a restart. Only a final refusal (5xx, a refused
    // sign-in) or `retryWindow` of failures since the first ends it as
    // failed, with the last try's sentence, the server's reply included.
    static constexpr double retryBaseDelay = 5.0;
    static constexpr double maxRetryWait = 15.0 * 60;
    static constexpr qint64 retryWindowSeconds = 4 * 60 * 60;

    // Returns at once; nothing runs before the event loop takes over. The
    // process that holds the outbox lock (or first takes it; another says
    // so once and waits) recovers interrupted deliveries, then runs the
    // queue loop (sends, then the expiry sweep, every 2 s) and the scheduler
    // loop (every 10 s). Call again only after stop().
    void start(AccountManager &accountManager);
    void start(ProviderLookup providers);
    // The account has connected again: its messages that wait for a later
    // try go at the queue's next pass. start(AccountManager &) calls it for
    // each connect the manager announces. Never fails.
    orvane::Task<> retryWaitingNow(QString accountID);
    // Ends the loops. Sends inside a provider call run to their end, and
    // their rows stay out of the next run's sends and recovery until they
    // do; rows waiting for a later try keep their time.
    void stop();
    // stop(), then answers once every task of the outbox has ended (the
    // loops, the start-up recovery, the sends with their bookkeeping), so
    // that the database can close behind them. Never fails.
    orvane::Task<> drain();
    // Tasks of the outbox still running.
    int tasksRunning() const { return m_tasksRunning; }
    // Whether this process holds the outbox lock.
    bool holdsOutboxLock() const { return m_outboxLock != nullptr; }
    // Sends still running, from this run or an earlier one.
    qsizetype sendsInFlight() const { return m_sendsInFlight.size(); }
    // Runs in each pass of the queue between its read of the due rows and
    // the sends it starts; tests use it to end a try in that gap.
    void setAfterQueueReadForTesting(std::function<void()> hook) { m_afterQueueRead = std::move(hook); }

    // --- Recovery of interrupted deliveries: rows left "delivering" become
    // "sent" on evidence (a local copy, the server's Sent folder), go back
    // to "sending" when the Sent folder provably lacks them (only where the
    // server files submitted mail itself), and are otherwise parked as
    // failed with a reason starting uncertainRetryReasonPrefix().
    static QString uncertainRetryReasonPrefix() { return QStringLiteral("uncertain-retry: "); }
    orvane::Task<> recoverDeliveringMessages(AccountManager &accountManager);
    orvane::Task<> recoverDeliveringMessages(ProviderLookup providerLookup);
    // Run by start() after the recovery: every row sent in the last week
    // from an account whose server does not file sent mail, with no server
    // copy known (no UID), is looked up in Sent and filed there once when
    // the lookup proves it missing, as after a stop between the send and
    // its filing. Never fails. With `accountID`, only that account's rows:
    // start(AccountManager &) runs it for each account that connects again,
    // so a copy its server could not take while the account was away is
    // filed then, not only at the next start. A row being filed by an
    // earlier call is left to it.
    orvane::Task<> fileOwedSentCopies(ProviderLookup providers, std::optional<QString> accountID = std::nullopt);

    // --- The rows as a set (never throw; failures are logged and, where
    // said, kept in lastError).

    // Recounts pending (pending, sending, delivering, scheduled), failed and
    // active (sending, delivering) rows, then rebuilds outboxItems: every
    // unsent row, newest first, at most 50.
    orvane::Task<> refreshCounts();
    // Moves scheduled rows whose time has come (equal included) to sending.
    orvane::Task<> processScheduledMessages();
    // Trashes sent rows and rows without outbox state whose expiry
    // (expiresAt, else expirationDate) has passed; queued, in-flight and
    // failed rows wait until they are sent.
    orvane::Task<> processExpiredMessages();

    // --- Enqueueing. The one road by which a finished message enters the
    // queue: an account with a policy entry is checked first (a blocking
    // alert answers none, nothing written); then the row ("scheduled" when
    // a send time is given, else "sending"), its attachment rows and the
    // attachment files go in one transaction. Answers the stored row's id,
    // which callers keep to follow the message (the reply watch); none also
    // when the write fails, the reason in lastError. Never throws.
    orvane::Task<std::optional<QString>> enqueue(QString accountID, QString from, std::optional<QString> fromName, QStringList to,
                               QStringList cc, QStringList bcc, QString subject, QString bodyText,
                               std::optional<QString> bodyHTML, QList<DraftAttachment> draftAttachments = {},
                               bool isTrackingEnabled = false, bool requestReadReceipt = false,
                               std::optional<QDateTime> expiresAt = std::nullopt,
                               std::optional<QDateTime> scheduledFor = std::nullopt);
    // The same with the message's fields in one value.
    orvane::Task<std::optional<QString>> enqueue(OutgoingMessage message);

    enum class ReplaceResult { replaced, alreadySent, failed };
    struct EnqueueResult {
        ReplaceResult result = ReplaceResult::failed;
        // The new row, when it was written.
        std::optional<QString> rowID;
    };
    // An edited queued message takes the place of its old row: the old row
    // (while pending, scheduled or failed) is deleted and the new one
    // written in one transaction, so the two can never both go out. When
    // the old row has moved on (sending, sent or gone) nothing is written
    // and the answer is alreadySent.
    orvane::Task<EnqueueResult> enqueueReplacing(QString replacedID, OutgoingMessage message);

    // The undo-send hold: stores the message under the caller's id in
    // "pending", without preflight, tracking image or expiry. Failures are
    // logged and kept in lastError; counters are refreshed either way.
    orvane::Task<> enqueuePending(QString id, QString accountID, QString from, std::optional<QString> fromName,
                                 QStringList to, QStringList cc, QStringList bcc, QString subject, QString bodyText,
                                 std::optional<QString> bodyHTML, QList<DraftAttachment> draftAttachments = {});

    // The hidden 1x1 open-tracking image, put before the first "</body>"
    // (any case), else appended; an absent or empty body becomes a minimal
    // document holding it. Unchanged without a tracking id.
    static std::optional<QString> htmlWithTrackingPixel(std::optional<QString> html,
                                                        std::optional<QString> trackingPixelID);
    // The lifetime setting ("1d", "1w", "30d", "90d") counted from `now`;
    // none for "never", any other value or no setting.
    static std::optional<QDateTime> defaultExpirationDate(const QDateTime &now);
    static QString trackingBaseURLKey() { return prefkeys::composingTrackingBaseURL; }
    static QString expiringEmailTTLKey() { return prefkeys::expiringEmailTTL; }

    // <data home>/<short name>/attachments/outbox. Throws FileSystemError
    // when there is no data home.
    static QString defaultOutboxAttachmentsDirectory();
    // Writes one attachment file, 0600, in the message's folder (0700) under
    // `outboxAttachmentsDirectory` (default: the folder above), named by the
    // attachment id, "_" and the sanitised file name, cut to fit the file
    // system's 255 bytes; answers its path. Ids that are not plain file
    // names are refused. Throws FileSystemError.
    static QString saveAttachmentToDisk(const QByteArray &data, const QString &messageID,
                                        const QString &attachmentID, const QString &filename,
                                        std::optional<QString> outboxAttachmentsDirectory = std::nullopt);
    // The file-name part after the attachment id: slashes and backslashes
    // become "_", ".." becomes "__", NUL is dropped, and the result is cut at
    // a character boundary so that `prefixBytes` more bytes still fit in 255,
    // keeping the extension.
    static QString sanitizedAttachmentFileName(const QString &filename, qsizetype prefixBytes);
    // Removes a message's attachment folder (after a rolled-back write or a
    // deleted row). Never fails.
    static void removeAttachmentFolder(const QString &messageID);

    // --- Row actions, each one guarded statement, then a refresh. A row in
    // another state (or none) is left alone without error.

    // Releases a held (pending) row to the queue.
    orvane::Task<> promotePendingToSending(QString id);
    // Sends a failed row again, its failure reason cleared.
    orvane::Task<> retryMessage(QString id);
    // Deletes a pending, scheduled or failed row, or one waiting for its
    // next try, with its attachment rows and, when a row went, its
    // attachment files.
    orvane::Task<> cancelMessage(QString id);
    // Moves a scheduled row's send time.
    orvane::Task<> reschedule(QString id, QDateTime to);

    static constexpr qint64 outboxListLimit = 50;

    // --- Outgoing headers.

    // "<" + a fresh upper-case UUID + "@" + the domain of `fromAddress` (the
    // text after its last "@", lower-cased and trimmed) + ">"; the bundle
    // identifier stands in when the address yields no domain.
    static QString makeRfc5322MessageID(const QString &fromAddress);
    // "Disposition-Notification-To" (the bare sender address) when a read
    // receipt is asked for, "X-Expires" (UTC, whole seconds, "Z") from
    // expiresAt, else expirationDate. Never "Message-ID".
    static QMap<QString, QString> extraHeaders(const Message &row);

    // --- Health-information policy.

    // Stores `policy` for the id (replacing an earlier one), or removes the
    // entry when none is given. Any id is accepted.
    void setPHIPAPolicyOverride(std::optional<PHIPAPolicy> policy, const QString &accountID);
    // The stored policy, else warn.
    PHIPAPolicy phipaPolicy(const Account &account) const;
    const QHash<QString, PHIPAPolicy> &phipaPolicyOverrides() const { return *m_phipaPolicyOverrides; }

    // Gives block to each of `accounts` whose address is listed in
    // clinicalEmailsKey(), ignoring case and blanks. Others keep their entry.
    void seedClinicalPolicies(const QList<Account> &accounts);
    // Seeds from the manager's accounts now and again at every change of
    // its account list, so an account added or restored while the program
    // runs is blocked at once rather than from the next launch. Following a
    // second manager stops following the first.
    void followAccounts(AccountManager &accountManager);

    // The compose window's check before it hands a draft over: the account
    // must exist (else authenticationRequired, and nothing is scanned); then
    // the policy check's answer. A caller holds the send on any alert.
    orvane::Task<std::optional<PHIPAAlert>> preflightPHIPAPolicy(QString accountID, ComposeDraft draft);

    // The steps the queue itself runs at enqueue and send time.

    // The account row; authenticationRequired when there is none.
    orvane::Task<Account> loadAccount(QString id);
    // Scans the draft when the switch is on or the account has a policy
    // entry; each detection is audited, and the policy decides the answer.
    // Never fails.
    orvane::Task<std::optional<PHIPAAlert>> phipaAlert(Account account, ComposeDraft draft);
    // Fails with sendFailed under a blocking alert; logs a warning alert.
    orvane::Task<> enforcePHIPAPolicy(Account account, ComposeDraft draft);

Q_SIGNALS:
    // The server took this row's message and the row is marked sent.
    void messageSent(const QString &messageID);
    void pendingCountChanged();
    void activeCountChanged();
    void failedCountChanged();
    void isProcessingChanged();
    void outboxItemsChanged();
    void lastErrorChanged();
    void phipaPolicyOverridesChanged();

private:

    // Recipient addresses, order kept, each with its name in `names` (by
    // address in lower case) where it has one.
    static QList<EmailAddress> addresses(const QStringList &texts, const QHash<QString, QString> &names = {});
    // How a row whose delivery outcome is unknown is settled.
    enum class Settlement { resend, delivered, missingMessageID, inconclusive };
    // The evidence for one row: a local copy in `database`, else the
    // provider's Sent lookup (a "not found" counts only where
    // `serverFilesSent`). Throws the local-copy query's error.
    static orvane::Task<Settlement> settleDelivery(DatabaseManager &database, Message row,
                                                   std::shared_ptr<MailProvider> provider, bool serverFilesSent);
    static QString settlementReason(Settlement settlement);
    // What a row's message is built from besides the row itself: its
    // attachment rows and the Message-IDs of the thread it answers.
    struct OutgoingParts {
        std::vector<Attachment> attachments;
        QStringList references;
        // outgoing_recipient_names of the row, by address in lower case.
        QHash<QString, QString> recipientNames;
        // Queued by the vacation responder, which names the row after its
        // record of the reply: sent as an automatic reply (Auto-Submitted:
        // auto-replied, RFC 3834), which other responders leave unanswered.
        bool automaticReply = false;
        // The X-Loop field of a rule's forward; empty for other mail.
        QString loopMarks;
        // The Reply-To the sender chose; empty for none.
        QStringList replyTo;
    };
    static OutgoingParts readOutgoingParts(DatabaseConnection &db, const Message &row);
    // The References of a reply (RFC 5322 3.6.4): the stored ancestors of
    // the message answered, found through their In-Reply-To, oldest first,
    // then that message's own Message-ID. Empty for a message that answers
    // none.
    static QStringList threadReferences(DatabaseConnection &db, const QString &accountID,
                                        const std::optional<QString> &inReplyTo);
    // The draft of a row under `messageID`. An attachment whose file cannot
    // be read is left out and named in `unreadable`.
    static ComposeDraft outgoingDraft(const Message &row, const OutgoingParts &parts, const QString &messageID,
                                      std::optional<QString> *unreadable);
    // Whether the account's server puts submitted mail into its Sent folder
    // by itself; elsewhere the outbox files the copy.
    static bool serverFilesSentMail(EmailProvider provider);
    // Files the sent copy of row `id` through `provider` and ties the row to
    // it (folder and UID). A failure is logged; the next start tries again.
    orvane::Task<> fileSentCopy(QString id, std::shared_ptr<MailProvider> provider, ComposeDraft draft);
    // Looks sent row `row` up in Sent and files its copy when the lookup
    // proves it missing. Never fails.
    orvane::Task<> fileOwedSentCopy(Message row, std::shared_ptr<MailProvider> provider);
    orvane::Task<> settleAtStart(ProviderLookup providers);
    // One try of one row: sent, failed, or waiting for its next try; never
    // fails. `token` is the run's.
    orvane::Task<> sendMessage(Message row, ProviderLookup providers, CancellationToken token);
    // The row's try `attempt` failed for now with `failure`: it waits for the
    // next, or fails when the retries' window has closed. Not `tried` (no
    // connection to try on), the count and a reason already kept stay as the
    // last try left them.
    orvane::Task<> retryLater(Message row, qint64 attempt, std::exception_ptr failure, bool tried = true);
    orvane::Task<> failFinally(QString id, qint64 attempts, QString reason);
    orvane::Task<> processOutbox(ProviderLookup providers, CancellationToken token);
    orvane::Task<> sendTask(Message row, ProviderLookup providers, CancellationToken token, quint64 run);
    orvane::Task<> runOutbox(ProviderLookup providers, CancellationToken token);
    orvane::Task<> queueLoop(ProviderLookup providers, CancellationToken token);
    orvane::Task<> schedulerLoop(CancellationToken token);
    // Sleeps on the clock; answers false when the token cut it short.
    static orvane::Task<bool> pause(std::shared_ptr<net::ContinuousClock> clock, double seconds,
                                    CancellationToken token);
    std::shared_ptr<net::ContinuousClock> clock() const;

    QString lastErrorText() const { return m_lastError->value_or(QString()); }
    // Runs `task` detached and counted in tasksRunning() until it ends.
    void runTracked(orvane::Task<> task, QString name);
    void trackedTaskEnded();
    // `ticket` is the refresh's number (see m_refreshesAsked).
    orvane::Task<> refreshOutboxItems(quint64 ticket);
    // One row write (an OutboxRows function) in one write transaction;
    // answers the rows it changed. `failure` is logged with the error's
    // sentence (and the id first when given); `keepError` records that
    // sentence in lastError.
    // A write that changed rows tells `told` on the feed.
    using RowWrite = std::function<int(DatabaseConnection &)>;
    orvane::Task<std::optional<int>> writeStatement(RowWrite write, QString failure, std::optional<QString> id,
                                                    bool keepError, QStringList told);
    // The rows of an outbox write, after its commit: the columns an
    // outbox write may set, or those that place a row whole.
    void tell(QStringList ids, bool whole = false);
    // A row action: the statement (failures kept in lastError), its info
    // line `done` after a successful write, then a refresh.
    // Writes a row and its attachments in one transaction (after deleting
    // `replacedID` when given); answers the rows deleted, or none when the
    // replaced row had moved on. Removes the files of a rolled-back write.
    // Throws the write's error.
    orvane::Task<std::optional<int>> insertOutboxRow(Message row, QList<DraftAttachment> attachments,
                                                     QHash<QString, QString> recipientNames,
                                                     std::optional<QString> replacedID, QStringList loopMarks = {},
                                                     QStringList replyTo = {});
    orvane::Task<EnqueueResult> enqueueMessage(OutgoingMessage message, std::optional<QString> replacedID);
    // `written` runs with the number of rows changed after a successful write.
    orvane::Task<> rowAction(RowWrite write, QString done, QString failure, std::optional<QString> failureID,
                             QStringList told, std::function<void(int)> written = {});

    DatabaseManager &m_database;
    QPointer<MessageChanges> m_changes;
    Observed<qint64> m_pendingCount;
    Observed<qint64> m_activeCount;
    Observed<qint64> m_failedCount;
    Observed<bool> m_isProcessing;
    Observed<QList<OutboxItem>, false> m_outboxItems;
    // Refreshes read on several reader threads at once and can end out of
    // order: each takes a number when asked, and a result is shown only when
    // no later-asked refresh has been shown. A later-asked read began after
    // every write an earlier caller waits to see, so nothing is lost.
    quint64 m_refreshesAsked = 0;
    quint64 m_countsShown = 0;
    quint64 m_itemsShown = 0;
    Observed<std::optional<QString>> m_lastError;
    // Shared with scans running on the pool, which may outlive a reset in tests.
    const std::shared_ptr<PHIPAScanner> m_phipaScanner;
    // In memory only: empty at every launch.
    Observed<QHash<QString, PHIPAPolicy>> m_phipaPolicyOverrides;
    QMetaObject::Connection m_accountsConnection;
    QMetaObject::Connection m_reconnectConnection;
    std::shared_ptr<const DateProvider> m_dateProvider;
    std::shared_ptr<net::ContinuousClock> m_clock;
    std::optional<QString> m_lockPath;
    std::unique_ptr<FileLock> m_outboxLock;
    // The running loops' token; cancelled by stop().
    std::optional<CancellationToken> m_runToken;
    quint64 m_run = 0;
    // Sends started by this run (the cap counts these) and every send not
    // yet ended, whatever run started it (never sent twice at once).
    QSet<QString> m_activeSendIDs;
    QSet<QString> m_sendsInFlight;
    // Sends ended so far, and the rows of those that ended since the
    // current pass of the queue began, with their number: the pass's rows
    // were read before, and such a row has since changed (its next try set,
    // or sent), so the pass leaves it to the next one.
    quint64 m_sendsEnded = 0;
    QHash<QString, quint64> m_sendEndedAt;
    std::function<void()> m_afterQueueRead;
    // Sent rows whose copy is being looked up and filed for an owed copy:
    // two lookups of one row could each find it missing and file it twice.
    QSet<QString> m_filingCopies;
    int m_tasksRunning = 0;
    QList<AsyncResult<void>> m_drainWaiters;
};

// The new-message pipeline's queue (vacation replies), served by the outbox
// it is handed, which outlives it: install it as PipelineServices::outbox.
class OutboxMailQueue : public OutgoingMailQueue {
public:
    explicit OutboxMailQueue(OutboxManager &outbox) : m_outbox(outbox) {}
    orvane::Task<bool> enqueue(OutgoingMessage message) override;

private:
    OutboxManager &m_outbox;
};

// The application state's hold on the outbox loops (start after bootstrap,
// stop and start around a restore), served by the outbox it is handed, which
// outlives it: install it as RecoveryServices::outbox.
class OutboxManagerLifecycle : public OutboxLifecycle {
public:
    explicit OutboxManagerLifecycle(OutboxManager &outbox) : m_outbox(outbox) {}
    void start(AccountManager &accountManager) override { m_outbox.start(accountManager); }
    void stop() override { m_outbox.stop(); }

private:
    OutboxManager &m_outbox;
};

} // namespace orvane
