#include "OrvaneDomain/Accounts/AccountManager.h"

#include "OrvaneDomain/Accounts/AccountManagerLog.h"

#include "OrvaneCore/Async/Async.h"
#include "OrvaneCore/Settings/UserDefaults.h"

#include <algorithm>
#include <cmath>

namespace orvane {

namespace {

constexpr qint64 defaultCheckFrequencyMinutes = 5;
constexpr double intervalFloorSeconds = 60.0;
constexpr double manualRecheckSeconds = 60.0;
constexpr double minimumWaitSeconds = 5.0;

// Waits longer than this (a frequency of millions of years) are cut to it:
// beyond it the clock's nanosecond count would overflow.
constexpr double longestWaitSeconds = 1e9;

net::ContinuousClock::Duration seconds(double value)
{
    return std::chrono::duration_cast<net::ContinuousClock::Duration>(
        std::chrono::duration<double>(std::min(value, longestWaitSeconds)));
}

orvane::Task<> sleepThenTimeOut(std::shared_ptr<net::ContinuousClock> clock, double waitSeconds,
                                CancellationToken token, AsyncResult<bool> result)
{
    try {
        co_await clock->sleep(seconds(waitSeconds), token);
    } catch (...) {
    }
    result.setValue(false);
}

} // namespace

qint64 AccountManager::checkFrequencyMinutes() const
{
    const UserDefaults &settings = m_services.settings ? *m_services.settings : UserDefaults::standard();
    return settings.integerValue(checkFrequencyKey()).value_or(defaultCheckFrequencyMinutes);
}

void AccountManager::sendSyncWakeup()
{
    if (const std::shared_ptr<SyncWakeupChannel> channel = *m_syncWakeup)
        channel->send();
}

void AccountManager::startPeriodicSync()
{
    if (m_periodicSyncTask->has_value())
        return;
    auto channel = std::make_shared<SyncWakeupChannel>();
    m_syncWakeupStream = channel;
    m_syncWakeup = channel;
    QPointer<AccountManager> guard(this);
    m_periodicSyncTask = AccountTaskHandle::start(
        [guard](CancellationToken token) { return runPeriodicLoop(guard, token); },
        QStringLiteral("AccountManager.periodicSync"));
}

void AccountManager::cancelPeriodicSync()
{
    if (const std::optional<AccountTaskHandle> task = *m_periodicSyncTask) {
        task->cancel();
        m_periodicSyncTask = std::nullopt;
    }
    if (const std::shared_ptr<SyncWakeupChannel> channel = *m_syncWakeup) {
        channel->close();
        m_syncWakeup = nullptr;
    }
    m_syncWakeupStream = nullptr;
}

orvane::Task<> AccountManager::runPeriodicLoop(QPointer<AccountManager> manager, CancellationToken token)
{
    if (!manager)
        co_return;
    // Until a cycle has ended, waits count from here: a wake-up must not
    // push the first cycle back to a full interval again and again.
    const QDateTime loopStartedAt = manager->now();
    for (;;) {
        if (token.isCancelled() || !manager)
            co_return;
        const qint64 frequency = manager->checkFrequencyMinutes();
        if (frequency <= 0 && manager->m_syncCoordinator->mode == SyncLifecycleMode::windowOpen) {
            co_await manager->waitForPeriodicWakeupOrTimeout(manualRecheckSeconds, token);
            continue;
        }
        const SyncExecutionPlan plan = manager->m_syncCoordinator->executionPlan(frequency);
        const double interval = std::max(intervalFloorSeconds, std::trunc(plan.intervalSeconds));
        const QDateTime since = manager->m_lastPeriodicSyncAt->value_or(loopStartedAt);
        // A wall clock set back makes the elapsed time negative: count it as
        // none, so a wait never grows past the interval.
        const double elapsed = std::max(0.0, double(since.msecsTo(manager->now())) / 1000.0);
        const double wait = std::max(minimumWaitSeconds, interval - elapsed);
        const bool wokenUp = co_await manager->waitForPeriodicWakeupOrTimeout(wait, token);
        if (token.isCancelled() || !manager)
            co_return;
        if (wokenUp)
            continue;
        co_await manager->runPeriodicSyncCycle(plan);
    }
}

orvane::Task<bool> AccountManager::waitForPeriodicWakeupOrTimeout(double waitSeconds, CancellationToken token)
{
    // Nothing of the manager is touched after the wait: it may be gone.
    const std::shared_ptr<SyncWakeupChannel> channel = *m_syncWakeupStream;
    const std::shared_ptr<net::ContinuousClock> waitClock = m_services.clock;
    if (!channel || token.isCancelled())
        co_return false;
    AsyncResult<bool> result;
    if (channel->receive(result))
        co_return true;
    const CancellationToken sleepToken;
    detach(sleepThenTimeOut(waitClock, waitSeconds, sleepToken, result), QStringLiteral("AccountManager.periodicWait"));
    const bool woken = co_await result;
    sleepToken.cancel();
    channel->abandon(result);
    co_return woken;
}

// The server refused the account's credentials and the user was asked to
// sign in again: offering the same ones every cycle only adds failed logins,
// after a few of which servers lock out the address or the account. The
// user's sign-in connects it at once.
bool AccountManager::waitsForSignIn(const Account &account) const
{
    return m_accountsNeedingAuth->contains(account.id) && !m_providers->contains(account.id);
}

orvane::Task<> AccountManager::runPeriodicSyncCycle(std::optional<SyncExecutionPlan> plan)
{
    QPointer<AccountManager> guard(this);
    const SyncExecutionPlan current = plan ? *plan : m_syncCoordinator->executionPlan(checkFrequencyMinutes());
    if (current.shouldReconnectDisconnectedAccounts) {
        QList<Account> selected;
        for (const Account &entry : *m_accounts) {
            // One whose configuration cannot connect was reported once; it
            // waits for a change of its settings, not for the next cycle.
            if (!entry.isEnabled || isUnconnectable(entry) || waitsForSignIn(entry))
                continue;
            const auto status = m_syncStatuses->constFind(entry.id);
            const bool inError = status != m_syncStatuses->constEnd() && status->state() == SyncState::error;
            if (!m_providers->contains(entry.id) || inError)
                selected.append(entry);
        }
        for (const Account &entry : selected) {
            qCInfo(lcAccountManager).noquote()
                << QStringLiteral("Periodic reconnect attempt for %1").arg(privateValue(entry.email));
            co_await connectAccount(entry);
            if (!guard)
                co_return;
        }
    }
    if (current.scope == SyncScope::recentFolders(24)) {
        qCInfo(lcAccountManager).noquote()
            << QStringLiteral("Background sync mode %1 is active — scheduled sync remains account-wide while "
                              "recent-folder provider scoping is pending")
                   .arg(rawValue(current.mode));
    }
    co_await syncAllAccountsSkippingIDLEHealthy(std::max(intervalFloorSeconds, current.intervalSeconds));
    if (!guard)
        co_return;
    m_lastPeriodicSyncAt = now();
}

orvane::Task<> AccountManager::syncAllAccountsSkippingIDLEHealthy(double intervalSeconds)
{
    QPointer<AccountManager> guard(this);
    const QList<Account> snapshot = *m_accounts;
    bool skippedAny = false;
    for (const Account &entry : snapshot) {
        if (!entry.isEnabled || isUnconnectable(entry))
            continue;
        // Its pass would connect it first, with the refused credentials.
        if (waitsForSignIn(entry)) {
            qCDebug(lcAccountManager).noquote()
                << QStringLiteral("Skipping periodic sync for %1 — waiting for sign-in").arg(privateValue(entry.email));
            continue;
        }
        // Push watches INBOX alone: the other folders' changes come only
        // with a pass, so an account whose push has started none lately
        // gets one here.
        const auto lastPass = m_lastPassEndedAt.constFind(entry.id);
        const bool passedLately = lastPass != m_lastPassEndedAt.cend() && m_services.clock
                               && m_services.clock->now() - *lastPass < seconds(intervalSeconds / 2);
        const bool pushActive = isIdleHealthy(entry.id) && passedLately;
        const auto status = m_syncStatuses->constFind(entry.id);
        const bool inError = status != m_syncStatuses->constEnd() && status->state() == SyncState::error;
        const std::shared_ptr<MailProvider> provider = m_providers->value(entry.id);
        bool unhealthy = false;
        if (provider) {
            try {
                unhealthy = !(co_await provider->isHealthy());
            } catch (...) {
                unhealthy = true;
            }
            if (!guard)
                co_return;
        }
        if (!pushActive || inError || !provider || unhealthy) {
            co_await syncAccount(entry.id);
            if (!guard)
                co_return;
        } else {
            qCDebug(lcAccountManager).noquote()
                << QStringLiteral("Skipping periodic sync for %1 — IDLE active").arg(privateValue(entry.email));
            skippedAny = true;
        }
    }
    // Only a pass starts the body fetch, and push starts a pass only for
    // new mail: bodies whose fetch failed (a connection cut mid-literal)
    // would wait for the next arrival. The cycle picks them up instead,
    // leaving a body pass that is still running alone.
    if (skippedAny && !m_bodyFetches.coordinatedFetch().has_value() && m_bodyFetch)
        m_bodyFetch->catchUp(*this);
}

} // namespace orvane
