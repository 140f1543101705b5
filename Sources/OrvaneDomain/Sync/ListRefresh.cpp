#include "OrvaneDomain/Sync/ListRefresh.h"

#include "OrvaneDomain/Accounts/AccountManager.h"

#include <QPointer>

namespace orvane {

using namespace Qt::StringLiterals;

void ListRefresh::scheduleDebouncedUIRefresh(AccountManager &manager, const QString &accountID)
{
    const std::shared_ptr<net::ContinuousClock> clock = manager.clock();
    const auto interval = std::chrono::nanoseconds(AccountManager::uiRefreshIntervalNanos);
    const net::ContinuousClock::Instant now = clock->now();
    QPointer<AccountManager> guard(&manager);
    const auto last = manager.lastUIRefreshAt().constFind(accountID);
    if (last != manager.lastUIRefreshAt().cend() && now - *last < interval) {
        if (manager.pendingUIRefreshTasks().contains(accountID))
            return;
        // The whole interval from this request, not the rest since the last
        // refresh: a burst is answered once, an interval after it began.
        const AccountTaskHandle delayed = AccountTaskHandle::start(
            [guard, accountID, clock, interval](CancellationToken token) -> orvane::Task<> {
                try {
                    co_await clock->sleep(interval, token);
                } catch (...) {
                    // Woken early: the refresh is still due, unless the
                    // manager is shutting down.
                }
                if (token.isCancelled())
                    co_return;
                if (guard)
                    co_await fireUIRefresh(*guard, accountID);
            },
            u"delayed list refresh"_s);
        // The task may already have ended (a clock that does not wait);
        // an ended task leaves no entry behind.
        if (!delayed.isFinished())
            manager.setPendingListRefresh(accountID, delayed);
        return;
    }
    const AccountTaskHandle immediate = AccountTaskHandle::start(
        [guard, accountID](CancellationToken) -> orvane::Task<> {
            if (guard)
                co_await fireUIRefresh(*guard, accountID);
        },
        u"list refresh"_s);
    Q_UNUSED(immediate);
}

orvane::Task<> ListRefresh::fireUIRefresh(AccountManager &manager, QString accountID)
{
    manager.recordListRefresh(accountID, manager.clock()->now());
    co_await manager.announceAccountSynced(accountID);
}

} // namespace orvane
