#pragma once

#include "OrvaneDomain/Accounts/AccountBodyFetch.h"
#include "OrvaneDomain/Accounts/AccountManagerObserver.h"
#include "OrvaneDomain/Accounts/AccountProviderRecipes.h"
#include "OrvaneDomain/Accounts/AccountSyncPass.h"
#include "OrvaneDomain/Accounts/AccountSyncStatus.h"
#include "OrvaneDomain/Accounts/BodyFetchTracker.h"
#include "OrvaneDomain/Accounts/AccountTaskHandle.h"
#include "OrvaneDomain/Accounts/Observed.h"
#include "OrvaneDomain/Accounts/SyncLifecycle.h"
#include "OrvaneDomain/Accounts/SyncWakeupChannel.h"

#include "OrvaneCore/Async/Task.h"
#include "OrvaneCore/Foundation/DateProvider.h"
#include "OrvaneCore/Mail/MailProvider.h"
#include "OrvaneCore/Mail/MessageBody.h"
#include "OrvaneCore/Mail/MessageEnvelope.h"
#include "OrvaneCore/Mail/SyncToken.h"
#include "OrvaneData/Records/Account.h"
#include "OrvaneData/Records/SendIdentity.h"
#include "OrvaneNetwork/Timing/ContinuousClock.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QLoggingCategory>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace orvane {

namespace imap {
class IMAPBodyFetchScheduler;
}

class BackfillCoordinator;
class ConnectionPool;
class DatabaseManager;
class MessageChanges;
class KeychainManager;
class ListRefresh;
class SecurityAuditLog;
class UserDefaults;

// What the manager works with besides the pool; every member has the
// production default when left empty.
struct AccountManagerServices {
    // Waits (retries, the periodic loop, shutdown's drain).
    std::shared_ptr<net::ContinuousClock> clock;
    // Wall-clock "now" (the periodic loop's last-cycle time).
    std::shared_ptr<const DateProvider> dates;
    // Sync-token items. None: KeychainManager::shared().
    KeychainManager *keychain = nullptr;
    // accountAdded / accountRemoved. None: SecurityAuditLog::shared().
    SecurityAuditLog *auditLog = nullptr;
    // Where "general.checkFrequency" is read. None: UserDefaults::standard().
    // The agent hands its own settings file here: a value it writes for
    // itself stays under its own keys and never replaces the user's choice.
    UserDefaults *settings = nullptr;
    // How providers are built (OAuth sign-ins, Graph engine, test seams).
    ProviderRecipeOptions recipes;
    // Builds an account's unconnected provider; unset: the recipes above.
    std::function<orvane::Task<std::shared_ptr<MailProvider>>(Account account)> createProvider;
    // Drops a removed account from the account registry; set by the
    // account setup code. Unset: there is no registry to update.
    std::function<void(QString accountID)> removeFromRegistry;
    // The program's one admission control of IMAP body fetches, handed to
    // every IMAP provider the manager runs so that its limits hold across
    // accounts. None: one of the manager's own.
    std::shared_ptr<imap::IMAPBodyFetchScheduler> bodyFetchScheduler;
    // Whether the account's server takes a connection now, asked while a
    // failed connect's wait runs (see connectBackoffBase). The programs set
    // AccountManager::incomingServerAnswers; unset, every wait runs its
    // full length.
    std::function<orvane::Task<bool>(Account account)> serverAnswers;
};

// The run-time owner of the mail accounts: the account list, each account's
// status as the interface shows it, its connected provider and sync cursor,
// the background work it runs per account (push, periodic sync, backfill and
// body fetches), and the observers through which its owners receive new mail.
// One per process, created and used on the main thread.
//
// Its state is read through the accessors below and changes only through its
// methods. Tracked fields reach observers as the field's signal (and
// trackedFieldChanged) under the rules of Observed.
class AccountManager : public QObject {
    Q_OBJECT

public:
    using Services = AccountManagerServices;

    // The least time between two list refreshes of one account.
    static constexpr quint64 uiRefreshIntervalNanos = 400'000'000;
    // How often, and how far apart, an on-demand fetch looks again at a body
    // fetch of the same message already under way before it starts its own.
    static constexpr int bodyFetchInFlightPollAttempts = 3;
    static constexpr std::chrono::milliseconds bodyFetchInFlightPollInterval{300};
    // The status text of an account that needs a new sign-in.
    static QString authenticationExpiredText();
    // The settings key of the check frequency, in minutes.
    static QString checkFrequencyKey();

    // `database`: the store the accounts' mail is kept in; the token resets
    // clean its rows up, and the sync passes and backfills write there.
    // `changes`: the feed of the repository over that store, which those
    // writes tell their rows on.
    AccountManager(DatabaseManager &database, MessageChanges &changes,
                   std::shared_ptr<ConnectionPool> connectionPool = nullptr, Services services = {},
                   QObject *parent = nullptr);
    ~AccountManager() override;

    // ---- State (read) -----------------------------------------------------

    // The accounts run, kept in ascending sortOrder, at most 50, unique ids.
    const QList<Account> &accounts() const { return *m_accounts; }
    // The latest status of each account (replaced whole by updateSyncStatus).
    const QHash<QString, AccountSyncStatus> &syncStatuses() const { return *m_syncStatuses; }
    // Accounts waiting for the user to sign in again.
    const QSet<QString> &accountsNeedingAuth() const { return *m_accountsNeedingAuth; }
    // Where connected providers are registered; never replaced.
    const std::shared_ptr<ConnectionPool> &connectionPool() const { return m_connectionPool; }
    // The connected provider of each account: the one lookup every mail
    // operation goes through (providerFor).
    const QHash<QString, std::shared_ptr<MailProvider>> &providers() const { return *m_providers; }
    // In-memory sync cursor of each account; the secret store keeps the
    // durable copy (saveSyncToken / loadSyncToken).
    const QHash<QString, SyncToken> &syncTokens() const { return *m_syncTokens; }
    // The task that started each account's IDLE push.
    const QHash<QString, AccountTaskHandle> &idleTasks() const { return *m_idleTasks; }
    const std::optional<AccountTaskHandle> &periodicSyncTask() const { return *m_periodicSyncTask; }
    const std::optional<QDateTime> &lastPeriodicSyncAt() const { return *m_lastPeriodicSyncAt; }
    // Whether the periodic loop runs (it alone holds a wake-up channel), and
    // the wake-ups it has not taken yet.
    bool hasSyncWakeup() const { return m_syncWakeup.value() != nullptr; }
    int pendingSyncWakeups() const { return hasSyncWakeup() ? m_syncWakeup.value()->pendingSignals() : 0; }
    const SyncCoordinator &syncCoordinator() const { return *m_syncCoordinator; }
    // Accounts whose sync pass is running: the installed pass's own set
    // (empty without a pass).
    const QSet<QString> &syncInFlight() const;
    // Background work per account and across accounts.
    const QHash<QString, AccountTaskHandle> &bodyFetchTasks() const { return m_bodyFetches.historyFetches(); }
    const std::optional<AccountTaskHandle> &coordinatorTask() const { return m_bodyFetches.coordinatedFetch(); }
    const QHash<QString, AccountTaskHandle> &backfillTasks() const { return *m_backfillTasks; }
    const std::optional<AccountTaskHandle> &analyticsUpdateTask() const { return *m_analyticsUpdateTask; }
    const std::shared_ptr<BackfillCoordinator> &backfillCoordinator() const { return m_backfillCoordinator; }
    // The body fetches' admission control every IMAP provider here shares.
    imap::IMAPBodyFetchScheduler &bodyFetchScheduler() const { return *m_services.bodyFetchScheduler; }
    // Messages whose body is being fetched, and those fetched first.
    const QSet<QString> &bodyFetchesInFlight() const { return m_bodyFetches.inFlight(); }
    const QSet<QString> &priorityBodyFetchIDs() const { return m_bodyFetches.priorityIDs(); }
    // List refreshes: when each account's last ran, and the one waiting.
    const QHash<QString, net::ContinuousClock::Instant> &lastUIRefreshAt() const;
    const QHash<QString, AccountTaskHandle> &pendingUIRefreshTasks() const;
    // Whether any status is syncing, and the first error text among the
    // statuses (in account order); recomputed by every status update and
    // also set by a failed sync pass.
    bool isAnySyncing() const { return *m_isAnySyncing; }
    const std::optional<QString> &lastError() const { return *m_lastError; }

    // ---- State (change) ----------------------------------------------------

    // Takes the list as given, connecting nothing (initialize() sorts and
    // connects; this is for a list already run elsewhere).
    void replaceAccounts(QList<Account> accounts);
    // The end of an account's sync pass as its record shows it.
    void recordSyncSuccess(const QString &accountID, const QDateTime &syncedAt);
    void recordSyncFailure(const QString &accountID, const QString &description);

    // Holds the task that started the account's push, in place of the one
    // held before (which is not cancelled here).
    void holdPushTask(const QString &accountID, AccountTaskHandle task);

    void markNeedsSignIn(const QString &accountID);
    void clearNeedsSignIn(const QString &accountID);

    // Registers a connected provider for the account, or forgets it, without
    // connecting or disconnecting anything.
    void adoptProvider(const QString &accountID, std::shared_ptr<MailProvider> provider);
    void forgetProvider(const QString &accountID);

    // The in-memory token only. Discarding drops it from memory at once and
    // then deletes the secret-store copy and the older-mail paging positions
    // kept in the database (the next full pass pages from its own start),
    // which the task awaits.
    void rememberSyncToken(const QString &accountID, SyncToken token);
    orvane::Task<> discardSyncToken(QString accountID);

    // Body fetching's bookkeeping: what its fetches have under way.
    BodyFetchTracker &bodyFetches() { return m_bodyFetches; }

    // The day's received count update: cancels the one held and holds this.
    void replaceAnalyticsUpdate(AccountTaskHandle task);

    // The debounced list refresh of every account.
    ListRefresh &listRefresh() { return *m_listRefresh; }

    // Backfill: the coordinator (installed by its owner, it refers back to
    // this manager) and the running task of each account.
    void installBackfillCoordinator(std::shared_ptr<BackfillCoordinator> coordinator);
    void setBackfillTask(const QString &accountID, AccountTaskHandle task);
    void cancelBackfill(const QString &accountID);
    void clearBackfillTask(const QString &accountID, const AccountTaskHandle &own);

    // Observers, added by their owners while they set the manager up (before
    // initialize()) and called in the order added. A call under way goes on
    // with the observers it started with.
    void addObserver(std::shared_ptr<AccountManagerObserver> observer);
    const QList<std::shared_ptr<AccountManagerObserver>> &observers() const { return m_observers; }

    // Each observer in turn, each call awaited. The answers: an account's
    // unread count from the first observer that counts it, and the first
    // account an observer names.
    orvane::Task<> announceNewMessages(QString accountID, QList<MessageEnvelope> envelopes);
    orvane::Task<> announceAccountSynced(QString accountID);
    orvane::Task<> announceBodyFetched(QString messageID, QString accountID, MessageBody body);
    orvane::Task<QHash<QString, int>> askUnreadCounts();
    orvane::Task<std::optional<QString>> askCurrentViewedAccount();

    const Services &services() const { return m_services; }
    DatabaseManager &database() const { return m_database; }
    MessageChanges &messageChanges() const { return m_changes; }
    // Sets Services::removeFromRegistry on a manager built before the
    // program's registry was at hand (the desktop program's state object).
    void setRemoveFromRegistry(std::function<void(QString accountID)> remove)
    {
        m_services.removeFromRegistry = std::move(remove);
    }
    const std::shared_ptr<net::ContinuousClock> &clock() const { return m_services.clock; }
    QDateTime now() const;

    // ---- Status ----------------------------------------------------------

    // Authentication failures: MailProviderError tokenRefreshRejected,
    // authenticationRequired, tokenExpired; KeychainError itemNotFound,
    // aclInvalidated. By type and case only; any thread.
    static bool isAuthenticationFailure(const std::exception_ptr &error);
    static bool isAuthenticationFailure(const std::exception &error);

    // The rows on screen, whose bodies are fetched first.
    void setVisibleMessageIDs(const QStringList &ids);

    // Replaces the account's status (nothing for an id not in accounts),
    // then recomputes isAnySyncing and lastError.
    void updateSyncStatus(const QString &id, SyncState state, std::optional<double> progress = std::nullopt,
                          std::optional<QString> error = std::nullopt, bool requiresReauth = false);

    // The secret-store copy of an account's sync token. The store's calls
    // block (a D-Bus round trip, a lock shared with the other program), so
    // they run on the secret store's own thread, one at a time and in the
    // order asked for; none of these throws (a failure is logged). A token
    // that is absent or cannot be read loads as none.
    static QString syncTokenKey(const QString &accountID);
    orvane::Task<> saveSyncToken(SyncToken token, QString accountID);
    orvane::Task<std::optional<SyncToken>> loadSyncToken(QString accountID);
    orvane::Task<> removeSyncToken(QString accountID);
    // Reads the stored token, hands it to `change` and stores what `change`
    // answers (none: nothing; a token of the stored value: nothing either),
    // with no other secret-store call of this program in between; `change`
    // runs on the store's thread. Answers what `change` answered, also when
    // the write failed or was not needed.
    using SyncTokenChange = std::function<std::optional<SyncToken>(std::optional<SyncToken> stored)>;
    orvane::Task<std::optional<SyncToken>> updateSyncToken(QString accountID, SyncTokenChange change);
    // How often the account's stored token was removed: a writer that saw
    // the count change while it waited for the store must not put its token
    // back in memory.
    quint64 syncTokenRemovals(const QString &accountID) const { return m_syncTokenRemovals.value(accountID); }
    // A pass's token carries every folder's UIDNEXT and HIGHESTMODSEQ, so a
    // steady stream of mail changes it at every message: it goes to the
    // secret store at most once per interval, and in between moves on in
    // memory only. One the process loses (a crash) costs the next pass no
    // more than a second look at mail it has. Held-back tokens are written
    // when their interval is over and at shutdown.
    static constexpr std::chrono::seconds syncTokenWriteInterval{60};
    // Whether the account's token may be written now: none was written in
    // this run within the interval.
    bool isSyncTokenWriteDue(const QString &accountID) const;
    // How a held-back token is written: the token-progress merge, which
    // lives above the manager, hands itself in so the manager needs none of it.
    using SyncTokenWrite = orvane::Task<> (*)(AccountManager &manager, QString accountID, SyncToken token);
    // The account's token in memory is ahead of the secret store's: written
    // with `write` once the interval since the last write is over.
    void holdBackSyncTokenWrite(const QString &accountID, SyncTokenWrite write);
    // Writes every held-back token at once.
    orvane::Task<> writeHeldBackSyncTokens();
    // A writer's token (with memory's merged in) went to the secret store.
    void noteSyncTokenWritten(const QString &accountID);

    // ---- The sync pass ---------------------------------------------------

    // Installs the per-account sync pass that syncAccount runs; the owner
    // installs it before the manager starts (none is there by default).
    void setSyncPass(std::unique_ptr<AccountSyncPass> pass);
    AccountSyncPass *syncPass() const { return m_syncPass.get(); }
    // Installs what fills in the bodies the passes leave empty; without it
    // a periodic cycle that skipped its passes starts no body fetch.
    void setBodyFetch(std::unique_ptr<AccountBodyFetch> fetch);
    // One sync pass of the account through the installed pass; never throws.
    // Without a pass installed it logs and returns.
    orvane::Task<> syncAccount(const QString &accountID);

    // ---- Start-up, shutdown, lifecycle mode --------------------------------

    orvane::Task<> initialize(QList<Account> accounts);
    orvane::Task<> shutdown();
    bool isShutDown() const { return m_isShutDown; }
    void setSyncLifecycle(std::optional<bool> windowVisible, std::optional<bool> appActive);

    // ---- Sync-all, reconnect, resets -------------------------------------

    // Ends once every enabled account's pass has ended, a pass already
    // running when it was asked included: its callers read the mail the
    // passes bring (the start's reply watches are checked after it).
    orvane::Task<> syncAllAccounts();
    // Returns at once when no pass of the account runs.
    orvane::Task<> waitForPassToEnd(QString accountID);
    // The user's Reconnect: disconnects the account and connects it at
    // once, whatever its back-off says.
    orvane::Task<> reconnectAccount(const QString &id);
    orvane::Task<> resetSyncToken(const QString &accountID);
    orvane::Task<> resetAllSyncTokens();

    // ---- Account list ----------------------------------------------------

    orvane::Task<> addAccount(Account account);
    orvane::Task<> removeAccount(const QString &id);
    orvane::Task<> updateAccount(Account account);
    void reorderAccounts(const QStringList &ids);
    // The account's send identities as the shared repository keeps them (the
    // default first), unchanged; a failure reaches the caller.
    orvane::Task<QList<SendIdentity>> identities(QString accountID);

    // ---- Connections -----------------------------------------------------

    std::shared_ptr<MailProvider> providerFor(const QString &accountID) const;
    // Connects, registers, runs the first sync pass and starts push, with
    // retries and one silent re-authentication. Never throws; one chain per
    // account at a time (a second call waits for the running chain). Held
    // back, doing nothing, while the account's connect back-off runs.
    orvane::Task<> connectAccount(Account account, int retryCount = 0, bool silentReconnect = false);
    // One attempt, no sync pass, no push; none when no provider could be had
    // (also while the back-off runs).
    orvane::Task<std::shared_ptr<MailProvider>> connectProviderOnly(Account account);

    // After a connect of an account has failed for want of its server (its
    // retries used up), the connects that follow by themselves (sync passes,
    // the periodic loop, body fetches, changes on their way to the server)
    // wait: `connectBackoffBase` after the first failure, twice as long after
    // each further one, at most `connectBackoffCap`. When the wait is over
    // the account connects again by itself, and so on after each failure,
    // until a connect succeeds or the account is disabled, removed or the
    // manager stops. A connect that succeeds, a reconnect the user asks for
    // and a change of the account's servers start afresh. Failed sign-ins
    // are not held back (a new sign-in must connect at once).
    //
    // The longer waits would keep a server that is back unused for minutes,
    // so while it waits the account looks every `serverLookInterval` whether
    // its server takes a connection (Services::serverAnswers): once it has
    // been found away (by a connect that nothing at its address took, or by
    // a look), the first look that finds it back ends the wait. A
    // server whose port stays open while its connects fail (frozen, a broken
    // TLS set-up) is never found away, so it is asked no more often than the
    // waits allow.
    static constexpr std::chrono::seconds connectBackoffBase{15};
    static constexpr std::chrono::seconds connectBackoffCap{300};
    static constexpr std::chrono::seconds serverLookInterval{5};
    // A TCP connect to the account's incoming server, closed at once.
    static orvane::Task<bool> incomingServerAnswers(Account account);
    // When the account's next automatic connect may begin; none when now.
    std::optional<net::ContinuousClock::Instant> nextConnectAllowedAt(const QString &accountID) const;
    // A connect that comes by itself for an account whose engine is gone or
    // unhealthy (a change on its way to the server): connectAccount for the
    // listed, enabled account, so a back-off that runs holds it back and the
    // account's own reconnect comes when the wait is over.
    orvane::Task<> connectAgain(const QString &accountID);
    orvane::Task<> disconnectAccount(const QString &id);
    void stopIdleForAccount(const QString &id);
    orvane::Task<> reconnectAccount(const QString &id, QList<Account> accounts);

    // ---- Periodic sync -----------------------------------------------------

    void startPeriodicSync();
    void cancelPeriodicSync();
    // One cycle; without a plan, the plan of the current mode.
    orvane::Task<> runPeriodicSyncCycle(std::optional<SyncExecutionPlan> plan = std::nullopt);
    // Sends one wake-up when the loop runs; nothing otherwise.
    void sendSyncWakeup();
    // The check frequency in minutes (5 when missing or not a whole number).
    qint64 checkFrequencyMinutes() const;

Q_SIGNALS:
    void accountsChanged();
    void syncStatusesChanged();
    void accountsNeedingAuthChanged();
    void providersChanged();
    void syncTokensChanged();
    void syncInFlightChanged();
    void syncCoordinatorChanged();
    void priorityBodyFetchIDsChanged();
    void isAnySyncingChanged();
    void lastErrorChanged();
    // Every tracked field, by its name.
    void trackedFieldChanged(const QString &field);
    // A sync pass of the account ended with its delta stored.
    void syncPassSucceeded(const QString &accountID);
    // The account has a connected engine again: a connect of its own
    // succeeded, or the pool's health check reconnected it.
    void accountConnected(const QString &accountID);
    // The bodies (and attachment rows) of these messages are stored now.
    void bodiesStored(const QString &accountID, const QStringList &messageIDs);
    // A sync pass of the account found folders deleted or renamed on the
    // server: a list of its folders read before is out of date.
    void serverFoldersChanged(const QString &accountID);
    // A sync pass of the account brought a sentence for the user that is no
    // failure (the engine left folders out, say).
    void syncNotice(const QString &accountID, const QString &text);

private:
    struct ConnectChain;

    struct Connection {
        std::shared_ptr<MailProvider> provider;
        std::exception_ptr failure;
    };

    // Provider construction (AccountManagerConnect.cpp).
    orvane::Task<Connection> buildAndConnect(Account account);
    orvane::Task<> disconnectLoggingFailure(std::shared_ptr<MailProvider> provider, QString failureText,
                                            QString accountID);
    orvane::Task<std::shared_ptr<MailProvider>> createProvider(Account account);
    orvane::Task<QString> loadStoredPassword(Account account);
    orvane::Task<> connectAttempt(Account account, int retryCount, bool silentReconnect,
                                  std::shared_ptr<ConnectChain> chain);
    orvane::Task<> silentReauthenticate(Account account, std::shared_ptr<ConnectChain> chain);
    orvane::Task<> storeProvider(const QString &accountID, std::shared_ptr<MailProvider> provider);
    orvane::Task<> dropProvider(const QString &accountID);
    // Stops the account's running connect chain (it stores nothing more)
    // and the reconnect its back-off has waiting.
    void cancelConnectChain(const QString &accountID);
    orvane::Task<bool> registerWithPool(Account account, std::shared_ptr<MailProvider> provider);
    // What a connection of the account is built from: its record's servers
    // and sign-in, and the OAuth client configuration.
    QString connectionConfiguration(const Account &account) const;
    // Whether the account's configuration already failed in a way no retry
    // mends.
    bool isUnconnectable(const Account &account) const;
    bool waitsForSignIn(const Account &account) const;
    // The connect back-off (see connectBackoffBase).
    bool isHeldBack(const Account &account) const;
    // Counts the failure, and has the account connect again by itself when
    // the wait it sets is over. `serverAway`: nothing at the server's address
    // took the connection, so the server was found away by the connect.
    void recordConnectFailure(const Account &account, bool serverAway);
    // The account's own reconnect at the end of its wait: nothing when it is
    // no longer listed or enabled, or connected meanwhile.
    orvane::Task<> reconnectAfterWait(QString accountID);
    void cancelWaitingReconnect(const QString &accountID);
    // A connect succeeded: the back-off ends and the account's owners hear.
    void connectSucceeded(const QString &accountID);
    // Remembers such a failure; logs it once per configuration.
    void reportUnconnectable(const Account &account, const std::exception_ptr &failure);

    // Push (AccountManagerPush.cpp).
    void startIdleForAccount(const Account &account);
    orvane::Task<> runIdleTriggeredSync(QString accountID);
    bool isIdleHealthy(const QString &accountID) const;
    orvane::Task<> handlePoolReconnect(QString accountID);

    // Periodic loop (AccountManagerPeriodic.cpp).
    static orvane::Task<> runPeriodicLoop(QPointer<AccountManager> manager, CancellationToken token);
    orvane::Task<bool> waitForPeriodicWakeupOrTimeout(double seconds, CancellationToken token);
    // Leaves out an account whose push runs and whose last pass ended less
    // than half of `intervalSeconds` ago: push starts passes only for new
    // mail in INBOX, and only a pass brings the other folders' changes.
    orvane::Task<> syncAllAccountsSkippingIDLEHealthy(double intervalSeconds);

    // Resets (AccountManagerSyncAll.cpp).
    // Deletes the unmatchable rows of the reset accounts and, when the listed
    // ids are given, of every account not among them. Failures are ignored.
    orvane::Task<> deleteUnmatchableRows(QStringList resetAccountIDs, std::optional<QStringList> listedIDs);

    void wireObservers();
    // Hands an IMAP provider the manager's body-fetch scheduler.
    void shareBodyFetchScheduler(const std::shared_ptr<MailProvider> &provider) const;
    // isAnySyncing and lastError from the statuses, in account order.
    void recomputeSyncSummary();
    std::optional<Account> account(const QString &id) const;

    DatabaseManager &m_database;
    MessageChanges &m_changes;
    Services m_services;
    const std::shared_ptr<ConnectionPool> m_connectionPool;

    Observed<QList<Account>> m_accounts;
    Observed<QHash<QString, AccountSyncStatus>, false> m_syncStatuses;
    Observed<QSet<QString>> m_accountsNeedingAuth;
    Observed<QHash<QString, std::shared_ptr<MailProvider>>, false> m_providers;
    Observed<QHash<QString, SyncToken>> m_syncTokens;
    Observed<QHash<QString, AccountTaskHandle>> m_idleTasks;

    // Periodic sync. Receiving and sending end of the wake-up channel: the
    // same channel, present only while the periodic loop runs.
    Observed<std::optional<AccountTaskHandle>> m_periodicSyncTask;
    Observed<std::optional<QDateTime>> m_lastPeriodicSyncAt;
    Observed<std::shared_ptr<SyncWakeupChannel>, false> m_syncWakeupStream;
    Observed<std::shared_ptr<SyncWakeupChannel>, false> m_syncWakeup;
    Observed<SyncCoordinator> m_syncCoordinator;

    Observed<QHash<QString, AccountTaskHandle>> m_backfillTasks;
    Observed<std::optional<AccountTaskHandle>> m_analyticsUpdateTask;
    std::shared_ptr<BackfillCoordinator> m_backfillCoordinator;

    BodyFetchTracker m_bodyFetches;

    std::unique_ptr<ListRefresh> m_listRefresh;

    Observed<bool> m_isAnySyncing;
    Observed<std::optional<QString>> m_lastError;

    QList<std::shared_ptr<AccountManagerObserver>> m_observers;
    std::unique_ptr<AccountSyncPass> m_syncPass;
    std::unique_ptr<AccountBodyFetch> m_bodyFetch;
    // The running connect chain of each account, so a second request joins
    // it and shutdown can cancel them.
    QHash<QString, std::shared_ptr<ConnectChain>> m_connectChains;
    // Accounts whose last connect failed on their configuration (a kind of
    // service this build cannot reach, an impossible port), with the
    // configuration that failed: none is tried again until it changes.
    QHash<QString, QString> m_unconnectable;
    // Accounts whose connects are held back, with the configuration that
    // failed: a changed one is tried at once.
    struct ConnectBackoff {
        int failures = 0;
        net::ContinuousClock::Instant notBefore;
        QString configuration;
    };
    QHash<QString, ConnectBackoff> m_connectBackoff;
    // The reconnect each held-back account has waiting for its wait's end.
    QHash<QString, AccountTaskHandle> m_waitingReconnects;
    QHash<QString, quint64> m_syncTokenRemovals;
    // The secret-store writes of each account's token: when the last one
    // was made, and the wait for the next while memory is ahead.
    struct SyncTokenWrites {
        std::optional<net::ContinuousClock::Instant> lastAt;
        std::optional<CancellationToken> heldBack;
        SyncTokenWrite write = nullptr;
        // The held-back token is being written: it goes through as due.
        bool writing = false;
    };
    QHash<QString, SyncTokenWrites> m_syncTokenWrites;
    orvane::Task<> writeHeldBackSyncToken(QString accountID);
    static orvane::Task<> writeSyncTokenLater(QPointer<AccountManager> manager, QString accountID,
                                              std::shared_ptr<net::ContinuousClock> clock,
                                              net::ContinuousClock::Duration wait, CancellationToken token);
    // When each account's last sync pass ended, on the manager's clock.
    QHash<QString, net::ContinuousClock::Instant> m_lastPassEndedAt;
    // Set by shutdown() until the next initialize(): a sync pass that was
    // under way (an IDLE wake-up, say) must not reconnect the engine the
    // shutdown disconnected and start its IDLE after the manager stopped.
    bool m_isShutDown = false;
    // IDLE notifications that arrived while the account's pass ran; one more
    // pass follows the running one.
    QSet<QString> m_idleSyncPending;
    QSet<QString> m_idleSyncRunning;
};

} // namespace orvane
