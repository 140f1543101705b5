#include "OrvaneDomain/Accounts/AccountManager.h"

#include "OrvaneDomain/Accounts/AccountManagerLog.h"
#include "OrvaneDomain/Repository/SyncStore.h"

#include "OrvaneCore/App/AppConstants.h"
#include "OrvaneCore/Async/Async.h"
#include "OrvaneData/Store/DatabaseManager.h"

#include <vector>

namespace orvane {

namespace {

struct SyncWindow {
    int running = 0;
    std::optional<AsyncResult<void>> slotFreed;

    void release()
    {
        --running;
        if (slotFreed)
            std::exchange(slotFreed, std::nullopt)->setValue();
    }
    orvane::Task<> waitForSlot()
    {
        AsyncResult<void> freed;
        slotFreed = freed;
        co_await freed;
    }
};

orvane::Task<> syncChild(QPointer<AccountManager> manager, QString accountID, std::shared_ptr<SyncWindow> window)
{
    if (manager)
        co_await manager->syncAccount(accountID);
    // A pass already running made this one a no-op: it is the pass the
    // caller waits for.
    if (manager)
        co_await manager->waitForPassToEnd(accountID);
    window->release();
}

} // namespace

orvane::Task<> AccountManager::syncAllAccounts()
{
    QStringList enabled;
    for (const Account &entry : *m_accounts) {
        if (entry.isEnabled)
            enabled.append(entry.id);
    }
    auto window = std::make_shared<SyncWindow>();
    const QPointer<AccountManager> guard(this);
    for (const QString &id : enabled) {
        while (window->running >= AppConstants::Limits::maxConcurrentSyncs)
            co_await window->waitForSlot();
        ++window->running;
        detach(syncChild(guard, id, window), QStringLiteral("AccountManager.syncAll"));
    }
    while (window->running > 0)
        co_await window->waitForSlot();
}

orvane::Task<> AccountManager::reconnectAccount(const QString &accountID)
{
    const std::optional<Account> entry = account(accountID);
    if (!entry)
        co_return;
    QPointer<AccountManager> guard(this);
    co_await disconnectAccount(entry->id);
    if (!guard)
        co_return;
    // Asked for: tried now, whatever the back-off says.
    m_connectBackoff.remove(entry->id);
    co_await connectAccount(*entry);
}

// A pass that is running keeps its old token and would save it again after
// the reset: wait for it to end first.
orvane::Task<> AccountManager::waitForPassToEnd(QString accountID)
{
    QPointer<AccountManager> guard(this);
    while (guard && syncInFlight().contains(accountID)) {
        AsyncResult<void> ended;
        const QMetaObject::Connection connection =
            QObject::connect(this, &AccountManager::syncInFlightChanged, this, [this, accountID, ended]() {
                if (!syncInFlight().contains(accountID))
                    ended.setValue();
            });
        co_await ended;
        if (!guard)
            co_return;
        QObject::disconnect(connection);
    }
}

orvane::Task<> AccountManager::resetSyncToken(const QString &accountID)
{
    QPointer<AccountManager> guard(this);
    const QString id = accountID;
    co_await waitForPassToEnd(id);
    if (!guard)
        co_return;
    cancelBackfill(id);
    co_await discardSyncToken(id);
    if (!guard)
        co_return;
    co_await deleteUnmatchableRows({id}, std::nullopt);
    if (!guard)
        co_return;
    co_await syncAccount(id);
}

orvane::Task<> AccountManager::resetAllSyncTokens()
{
    QPointer<AccountManager> guard(this);
    QStringList reset;
    QStringList listed;
    for (const Account &entry : *m_accounts) {
        listed.append(entry.id);
        if (entry.isEnabled)
            reset.append(entry.id);
    }
    for (const QString &id : reset) {
        co_await waitForPassToEnd(id);
        if (!guard)
            co_return;
    }
    // Every token leaves memory on this turn; the store's removals follow.
    std::vector<orvane::Task<>> removals;
    for (const QString &id : reset) {
        cancelBackfill(id);
        removals.push_back(discardSyncToken(id));
    }
    for (orvane::Task<> &removal : removals)
        co_await removal;
    if (!guard)
        co_return;
    // Disabled accounts keep their tokens, so their rows stay too; rows of
    // accounts no longer listed have no token to come back with.
    co_await deleteUnmatchableRows(reset, listed);
    if (!guard)
        co_return;
    co_await syncAllAccounts();
}

orvane::Task<> AccountManager::deleteUnmatchableRows(QStringList resetAccountIDs, std::optional<QStringList> listedIDs)
{
    // The manager may be gone when the write returns (its callers check).
    DatabaseManager &database = m_database;
    MessageChanges &changes = m_changes;
    try {
        MessageChange deleted = co_await database.write([resetAccountIDs, listedIDs](DatabaseConnection &db) {
            return SyncStore::deleteUnmatchableRows(db, resetAccountIDs, listedIDs);
        });
        changes.publish(std::move(deleted));
    } catch (...) {
        // The rows stay; the re-synchronisation still runs.
    }
}

} // namespace orvane
