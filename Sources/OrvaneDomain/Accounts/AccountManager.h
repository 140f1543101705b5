#pragma once

#include "OrvaneDomain/Accounts/AccountProviderRecipes.h"
#include "OrvaneDomain/Accounts/AccountSyncPass.h"
#include "OrvaneDomain/Accounts/AccountSyncStatus.h"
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

class BackfillCoordinator;
class ConnectionPool;
class DatabaseManager;
class KeychainManager;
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
    // The agent hands its own settings file here, so its value never
    // overwrites the user's (D7).
    UserDefaults *settings = nullptr;
    // The token resets' row clean-up. None: DatabaseManager::shared().
    DatabaseManager *database = nullptr;
    // How providers are built (OAuth sign-ins, Graph engine, test seams).
    ProviderRecipeOptions recipes;
    // Builds an account's unconnected provider; unset: the recipes above.
    std::function<orvane::Task<std::shared_ptr<MailProvider>>(Account account)> createProvider;
    // Drops a removed account from the account registry; set by the
    // account setup code. Unset: there is no registry to update.
    std::function<void(QString accountID)> removeFromRegistry;
};

// The run-time owner of the mail accounts: the account list, each account's
// status as the interface shows it, its connected provider and sync cursor,
// the background work it runs per account (push, periodic sync, backfill and
// body fetches), and the hooks through which its owner receives new mail.
// One per process, created and used on the main thread.
//
// The state below is public on purpose: the sync pass, the body fetching,
// the backfill coordinator and the application state read and write it
// directly. Tracked fields are Observed<...>: a change reaches observers as
// the field's signal (and trackedFieldChanged) under the rules of Observed.
class AccountManager : public QObject {
    Q_OBJECT

public:
    using Services = AccountManagerServices;

    // Hooks. Each is awaited where it is called; an unset hook is skipped,
    // an unset answer hook counts as an empty map or no account.
    using PostSyncHandler = std::function<orvane::Task<>(QString accountID, QList<MessageEnvelope> envelopes)>;
    using AccountSyncedHandler = std::function<orvane::Task<>(QString accountID)>;
    using BodyFetchedHandler = std::function<orvane::Task<>(QString messageID, QString accountID, MessageBody body)>;
    using UnreadCountProvider = std::function<orvane::Task<QHash<QString, int>>()>;
    using CurrentViewedAccountProvider = std::function<orvane::Task<std::optional<QString>>()>;

    // The least time between two list refreshes of one account.
    static constexpr quint64 uiRefreshIntervalNanos = 400'000'000;
    // The status text of an account that needs a new sign-in.
    static QString authenticationExpiredText();
    // The settings key of the check frequency, in minutes.
    static QString checkFrequencyKey();

    explicit AccountManager(std::shared_ptr<ConnectionPool> connectionPool = nullptr, Services services = {},
                            QObject *parent = nullptr);
    ~AccountManager() override;

    // ---- State ---------------------------------------------------------

    // The accounts run, kept in ascending sortOrder, at most 50, unique ids.
    Observed<QList<Account>> accounts;
    // The latest status of each account (replaced whole by updateSyncStatus).
    Observed<QHash<QString, AccountSyncStatus>, false> syncStatuses;
    // Accounts waiting for the user to sign in again.
    Observed<QSet<QString>> accountsNeedingAuth;
    // Where connected providers are registered; never replaced.
    const std::shared_ptr<ConnectionPool> connectionPool;
    // The log of the account manager, its sync pass and its body fetches.
    const QLoggingCategory &logger;
    // The connected provider of each account: the one lookup every mail
    // operation goes through (providerFor).
    Observed<QHash<QString, std::shared_ptr<MailProvider>>, false> providers;
    // In-memory sync cursor of each account; the secret store keeps the
    // durable copy (saveSyncToken / loadSyncToken).
    Observed<QHash<QString, SyncToken>> syncTokens;
    // The task that started each account's IDLE push.
    Observed<QHash<QString, AccountTaskHandle>> idleTasks;

    // Periodic sync.
    Observed<std::optional<AccountTaskHandle>> periodicSyncTask;
    Observed<std::optional<QDateTime>> lastPeriodicSyncAt;
    // Receiving and sending end of the wake-up channel: the same channel,
    // present only while the periodic loop runs.
    Observed<std::shared_ptr<SyncWakeupChannel>, false> syncWakeupStream;
    Observed<std::shared_ptr<SyncWakeupChannel>, false> syncWakeup;
    Observed<SyncCoordinator> syncCoordinator;

    // Accounts whose sync pass is running.
    Observed<QSet<QString>> syncInFlight;
    // Background work per account and across accounts.
    Observed<QHash<QString, AccountTaskHandle>> bodyFetchTasks;
    Observed<std::optional<AccountTaskHandle>> coordinatorTask;
    Observed<QHash<QString, AccountTaskHandle>> backfillTasks;
    Observed<std::optional<AccountTaskHandle>> analyticsUpdateTask;
    // Installed by its owner (it refers back to this manager).
    std::shared_ptr<BackfillCoordinator> backfillCoordinator;

    // Body fetching.
    Observed<QSet<QString>> bodyFetchesInFlight;
    Observed<int> bodyFetchInFlightPollAttempts{3};
    Observed<std::chrono::milliseconds> bodyFetchInFlightPollInterval{std::chrono::milliseconds(300)};
    Observed<QSet<QString>> priorityBodyFetchIDs;

    // List refreshes.
    Observed<QHash<QString, net::ContinuousClock::Instant>> lastUIRefreshAt;
    Observed<QHash<QString, AccountTaskHandle>> pendingUIRefreshTasks;

    // Whether any status is syncing, and the first error text among the
    // statuses (in account order); recomputed by every status update and
    // also written by the sync pass.
    Observed<bool> isAnySyncing;
    Observed<std::optional<QString>> lastError;

    // Hooks, set by the owner before initialize().
    PostSyncHandler postSyncHandler;
    AccountSyncedHandler onAccountSynced;
    BodyFetchedHandler onBodyFetched;
    UnreadCountProvider unreadCountProvider;
    CurrentViewedAccountProvider currentViewedAccountProvider;

    // Hook calls with the unset rules; each runs on a copy of the hook taken
    // at the call, so replacing a hook meanwhile does not affect it.
    orvane::Task<> callPostSyncHandler(QString accountID, QList<MessageEnvelope> envelopes);
    orvane::Task<> callOnAccountSynced(QString accountID);
    orvane::Task<> callOnBodyFetched(QString messageID, QString accountID, MessageBody body);
    orvane::Task<QHash<QString, int>> askUnreadCounts();
    orvane::Task<std::optional<QString>> askCurrentViewedAccount();

    const Services &services() const { return m_services; }
    // Sets Services::removeFromRegistry on a manager built before the
    // program's registry was at hand (the desktop program's state object).
    void setRemoveFromRegistry(std::function<void(QString accountID)> remove)
    {
        m_services.removeFromRegistry = std::move(remove);
    }
    const std::shared_ptr<net::ContinuousClock> &clock() const { return m_services.clock; }
    QDateTime now() const;

    // ---- State, hooks and status -----------------------------------------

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
    // answers (none: nothing), with no other secret-store call of this
    // program in between; `change` runs on the store's thread. Answers what
    // `change` answered, also when the write failed.
    using SyncTokenChange = std::function<std::optional<SyncToken>(std::optional<SyncToken> stored)>;
    orvane::Task<std::optional<SyncToken>> updateSyncToken(QString accountID, SyncTokenChange change);
    // How often the account's stored token was removed: a writer that saw
    // the count change while it waited for the store must not put its token
    // back in memory.
    quint64 syncTokenRemovals(const QString &accountID) const { return m_syncTokenRemovals.value(accountID); }

    // ---- The sync pass ---------------------------------------------------

    // Installs the per-account sync pass that syncAccount runs.
    void setSyncPass(std::unique_ptr<AccountSyncPass> pass);
    AccountSyncPass *syncPass() const { return m_syncPass.get(); }
    // One sync pass of the account through the installed pass; never throws.
    // Without a pass installed it logs and returns.
    orvane::Task<> syncAccount(const QString &accountID);

    // ---- Start-up, shutdown, lifecycle mode --------------------------------

    orvane::Task<> initialize(QList<Account> accounts);
    orvane::Task<> shutdown();
    bool isShutDown() const { return m_isShutDown; }
    void setSyncLifecycle(std::optional<bool> windowVisible, std::optional<bool> appActive);

    // ---- Sync-all, reconnect, resets -------------------------------------

    orvane::Task<> syncAllAccounts();
    orvane::Task<> reconnectAccount(const QString &id);
    orvane::Task<> resetSyncToken(const QString &accountID);
    orvane::Task<> resetAllSyncTokens();

    // ---- Account list ----------------------------------------------------

    orvane::Task<> addAccount(Account account);
    orvane::Task<> removeAccount(const QString &id);
    orvane::Task<> updateAccount(Account account);
    void reorderAccounts(const QStringList &ids);

    // ---- Connections -----------------------------------------------------

    std::shared_ptr<MailProvider> providerFor(const QString &accountID) const;
    // Connects, registers, runs the first sync pass and starts push, with
    // retries and one silent re-authentication. Never throws; one chain per
    // account at a time (a second call waits for the running chain).
    orvane::Task<> connectAccount(Account account, int retryCount = 0, bool silentReconnect = false);
    // One attempt, no sync pass, no push; none when no provider could be had.
    orvane::Task<std::shared_ptr<MailProvider>> connectProviderOnly(Account account);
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
    // Stops the account's running connect chain; it stores nothing more.
    void cancelConnectChain(const QString &accountID);
    orvane::Task<bool> registerWithPool(Account account, std::shared_ptr<MailProvider> provider);
    // What a connection of the account is built from: its record's servers
    // and sign-in, and the OAuth client configuration.
    QString connectionConfiguration(const Account &account) const;
    // Whether the account's configuration already failed in a way no retry
    // mends.
    bool isUnconnectable(const Account &account) const;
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
    orvane::Task<> syncAllAccountsSkippingIDLEHealthy();

    // Resets (AccountManagerSyncAll.cpp).
    void cancelBackfill(const QString &accountID);
    orvane::Task<> waitForPassToEnd(QString accountID);
    // Deletes the unmatchable rows of the reset accounts and, when the listed
    // ids are given, of every account not among them. Failures are ignored.
    orvane::Task<> deleteUnmatchableRows(QStringList resetAccountIDs, std::optional<QStringList> listedIDs);

    void wireObservers();
    // isAnySyncing and lastError from the statuses, in account order.
    void recomputeSyncSummary();
    std::optional<Account> account(const QString &id) const;

    Services m_services;
    std::unique_ptr<AccountSyncPass> m_syncPass;
    // The running connect chain of each account, so a second request joins
    // it and shutdown can cancel them.
    QHash<QString, std::shared_ptr<ConnectChain>> m_connectChains;
    // Accounts whose last connect failed on their configuration (a kind of
    // service this build cannot reach, an impossible port), with the
    // configuration that failed: none is tried again until it changes.
    QHash<QString, QString> m_unconnectable;
    QHash<QString, quint64> m_syncTokenRemovals;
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
