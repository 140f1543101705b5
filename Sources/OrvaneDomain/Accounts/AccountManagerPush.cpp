#include "OrvaneDomain/Accounts/AccountManager.h"

#include "OrvaneDomain/Accounts/AccountManagerLog.h"
#include "OrvaneDomain/Accounts/PushHealth.h"

#include "OrvaneCore/Async/Async.h"
#include "OrvaneNetwork/IMAP/IMAPProvider.h"

#include <QMetaObject>

namespace orvane {

namespace {
const QString kWatchedFolder = QStringLiteral("INBOX");
} // namespace

void AccountManager::startIdleForAccount(const Account &account)
{
    if (m_isShutDown || !providerRecipes::usesIMAPEngine(account.provider))
        return;
    auto engine = std::dynamic_pointer_cast<imap::IMAPProvider>(m_providers->value(account.id));
    if (!engine)
        return;
    stopIdleForAccount(account.id);

    QPointer<AccountManager> guard(this);
    const QString id = account.id;
    const QString email = account.email;
    // The engine calls this on its own thread's loop (ours) after each IDLE
    // wait that brought data; it only starts the pass.
    std::function<void()> onUpdate = [guard, id]() {
        if (!guard)
            return;
        qCDebug(lcAccountManager).noquote() << QStringLiteral("IDLE change reported for %1").arg(privateValue(id));
        detach(guard->runIdleTriggeredSync(id), QStringLiteral("AccountManager.idleSync"));
    };
    AccountTaskHandle handle = AccountTaskHandle::start(
        [guard, engine, id, email, onUpdate](CancellationToken) -> orvane::Task<> {
            try {
                co_await engine->startIdle(kWatchedFolder, onUpdate);
            } catch (...) {
                if (!guard)
                    co_return;
                qCCritical(lcAccountManager).noquote() << QStringLiteral("IDLE not started for %1: %2")
                                                              .arg(privateValue(email),
                                                                   privateValue(errorDescription(std::current_exception())));
                QMetaObject::invokeMethod(
                    guard.data(),
                    [guard, id]() {
                        if (guard)
                            guard->m_idleTasks.remove(id);
                    },
                    Qt::QueuedConnection);
            }
        },
        QStringLiteral("AccountManager.startIdle"));
    holdPushTask(id, handle);
    qCInfo(lcAccountManager).noquote() << QStringLiteral("IDLE push started for %1").arg(privateValue(email));
}

// One pass per notification; a notification that arrives while a pass of the
// account runs (this one or any other) is kept, and one more pass follows it,
// so no change the server announced waits for the next periodic cycle.
orvane::Task<> AccountManager::runIdleTriggeredSync(QString accountID)
{
    QPointer<AccountManager> guard(this);
    if (m_idleSyncRunning.contains(accountID)) {
        m_idleSyncPending.insert(accountID);
        co_return;
    }
    m_idleSyncRunning.insert(accountID);
    do {
        m_idleSyncPending.remove(accountID);
        // A pass started elsewhere would make ours a skipped duplicate.
        co_await waitForPassToEnd(accountID);
        if (!guard)
            co_return;
        co_await syncAccount(accountID);
        if (!guard)
            co_return;
        sendSyncWakeup();
    } while (m_idleSyncPending.contains(accountID));
    m_idleSyncRunning.remove(accountID);
}

// Push keeps an account current only while the engine's IDLE loop really
// runs: the loop gives up after repeated failures and nobody re-enters it.
bool isKeptCurrentByPush(const AccountManager &manager, const QString &accountID)
{
    if (!manager.idleTasks().contains(accountID))
        return false;
    auto engine = std::dynamic_pointer_cast<imap::IMAPProvider>(manager.providers().value(accountID));
    return engine && engine->isIdleRunning();
}

bool AccountManager::isIdleHealthy(const QString &accountID) const
{
    return isKeptCurrentByPush(*this, accountID);
}

// The pool's health check reconnected the engine: sync the account, and
// bring its push back when the engine's IDLE loop is gone.
orvane::Task<> AccountManager::handlePoolReconnect(QString accountID)
{
    QPointer<AccountManager> guard(this);
    Q_EMIT accountConnected(accountID);
    if (!guard)
        co_return;
    co_await syncAccount(accountID);
    if (!guard)
        co_return;
    const std::optional<Account> entry = account(accountID);
    if (entry && m_idleTasks->contains(accountID) && !isIdleHealthy(accountID))
        startIdleForAccount(*entry);
}

} // namespace orvane
