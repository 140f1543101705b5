#include "OrvaneDomain/Accounts/AccountManager.h"

#include "OrvaneDomain/Accounts/AccountManagerLog.h"
#include "OrvaneDomain/Accounts/ListRefresh.h"

#include "OrvaneCore/Async/Async.h"
#include "OrvaneNetwork/Pool/ConnectionPool.h"

#include <algorithm>

namespace orvane {

namespace {

constexpr auto drainLimit = std::chrono::seconds(3);

orvane::Task<> connectInBackground(QPointer<AccountManager> manager, Account account)
{
    if (manager)
        co_await manager->connectAccount(std::move(account));
}

orvane::Task<> cycleInBackground(QPointer<AccountManager> manager)
{
    if (manager)
        co_await manager->runPeriodicSyncCycle();
}

orvane::Task<> awaitAll(QList<AccountTaskHandle> tasks, AsyncResult<void> done)
{
    for (const AccountTaskHandle &task : tasks)
        co_await task.finished();
    done.setValue();
}

orvane::Task<> sleepThen(std::shared_ptr<net::ContinuousClock> clock, CancellationToken token, AsyncResult<void> done)
{
    try {
        co_await clock->sleep(drainLimit, token);
    } catch (...) {
    }
    done.setValue();
}

} // namespace

orvane::Task<> AccountManager::initialize(QList<Account> list)
{
    m_isShutDown = false;
    const qsizetype given = list.size();
    std::stable_sort(list.begin(), list.end(), [](const Account &a, const Account &b) { return a.sortOrder < b.sortOrder; });
    m_accounts = list;

    QPointer<AccountManager> guard(this);
    m_connectionPool->setOnReconnected([guard](QString accountID) -> orvane::Task<> {
        if (guard)
            co_await guard->handlePoolReconnect(std::move(accountID));
    });
    m_connectionPool->start();

    for (const Account &entry : *m_accounts) {
        if (entry.isEnabled)
            updateSyncStatus(entry.id, SyncState::idle);
    }
    for (const Account &entry : *m_accounts) {
        if (entry.isEnabled)
            detach(connectInBackground(guard, entry), QStringLiteral("AccountManager.connect"));
    }
    startPeriodicSync();
    qCInfo(lcAccountManager).noquote()
        << QStringLiteral("AccountManager initialized with %1 accounts (connections in background)").arg(given);
    co_return;
}

orvane::Task<> AccountManager::shutdown()
{
    m_isShutDown = true;
    QPointer<AccountManager> guard(this);
    // Connect chains still running would store providers and sync into
    // whatever comes next (a database being restored): stop them.
    for (const QString &id : m_connectChains.keys() + m_waitingReconnects.keys())
        cancelConnectChain(id);

    cancelPeriodicSync();
    if (const std::optional<AccountTaskHandle> task = *m_analyticsUpdateTask) {
        task->cancel();
        m_analyticsUpdateTask = std::nullopt;
    }
    m_bodyFetches.cancelCoordinatedFetch();
    // A delayed list refresh left sleeping would outlive the manager.
    QList<AccountTaskHandle> draining =
        m_backfillTasks->values() + m_bodyFetches.historyFetches().values() + m_listRefresh->pending().values();
    for (const AccountTaskHandle &task : draining)
        task.cancel();
    m_backfillTasks.reset();
    m_bodyFetches.forgetHistoryFetches();
    m_listRefresh->forgetPending();
    if (!draining.isEmpty()) {
        // Both waits run side by side; whichever ends first ends the drain.
        AsyncResult<void> done;
        const CancellationToken sleepToken;
        detach(awaitAll(draining, done), QStringLiteral("AccountManager.drain"));
        detach(sleepThen(m_services.clock, sleepToken, done), QStringLiteral("AccountManager.drainLimit"));
        co_await done;
        sleepToken.cancel();
        if (!guard)
            co_return;
    }
    for (const AccountTaskHandle &task : m_idleTasks->values())
        task.cancel();
    m_idleTasks.reset();
    m_idleSyncPending.clear();
    // Tokens that moved on in memory within their write interval.
    co_await writeHeldBackSyncTokens();
    if (!guard)
        co_return;

    const QHash<QString, std::shared_ptr<MailProvider>> snapshot = *m_providers;
    for (auto it = snapshot.cbegin(); it != snapshot.cend(); ++it) {
        try {
            co_await it.value()->disconnect();
        } catch (...) {
            if (guard) {
                qCCritical(lcAccountManager).noquote() << QStringLiteral("Shutdown disconnect failed for %1: %2")
                                                              .arg(privateValue(it.key()),
                                                                   privateValue(errorDescription(std::current_exception())));
            }
        }
        if (!guard)
            co_return;
    }
    co_await m_connectionPool->stop();
    if (!guard)
        co_return;
    m_providers.reset();
    qCInfo(lcAccountManager).noquote() << QStringLiteral("AccountManager shut down");
}

void AccountManager::setSyncLifecycle(std::optional<bool> windowVisible, std::optional<bool> appActive)
{
    const SyncLifecycleMode before = m_syncCoordinator->mode;
    SyncCoordinator coordinator = *m_syncCoordinator;
    if (windowVisible)
        coordinator.setWindowVisible(*windowVisible);
    if (appActive)
        coordinator.setAppActive(*appActive);
    m_syncCoordinator = coordinator;
    sendSyncWakeup();
    if (m_syncCoordinator->mode == SyncLifecycleMode::windowOpen && before != SyncLifecycleMode::windowOpen)
        detach(cycleInBackground(QPointer<AccountManager>(this)), QStringLiteral("AccountManager.lifecycleCycle"));
    qCInfo(lcAccountManager).noquote()
        << QStringLiteral("Sync lifecycle mode updated: %1").arg(rawValue(m_syncCoordinator->mode));
}

} // namespace orvane
