#include "OrvaneDomain/Accounts/ListRefresh.h"

#include "OrvaneDomain/Accounts/AccountManager.h"

#include <QPointer>

namespace orvane {

using namespace Qt::StringLiterals;

ListRefresh::ListRefresh(AccountManager &manager)
    : m_manager(manager)
{
}

void ListRefresh::setOnChange(std::function<void(const QString &field)> onChange)
{
    m_lastRefreshAt.setOnChange([onChange] {
        if (onChange)
            onChange(u"lastUIRefreshAt"_s);
    });
    m_pending.setOnChange([onChange] {
        if (onChange)
            onChange(u"pendingUIRefreshTasks"_s);
    });
}

void ListRefresh::scheduleDebouncedUIRefresh(const QString &accountID)
{
    const std::shared_ptr<net::ContinuousClock> clock = m_manager.clock();
    const auto interval = std::chrono::nanoseconds(AccountManager::uiRefreshIntervalNanos);
    const net::ContinuousClock::Instant now = clock->now();
    // The manager owns this object: while it lives, so does this.
    QPointer<AccountManager> guard(&m_manager);
    const auto last = m_lastRefreshAt->constFind(accountID);
    if (last != m_lastRefreshAt->cend() && now - *last < interval) {
        if (m_pending->contains(accountID))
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
                    co_await guard->listRefresh().fireUIRefresh(accountID);
            },
            u"delayed list refresh"_s);
        // The task may already have ended (a clock that does not wait);
        // an ended task leaves no entry behind.
        if (!delayed.isFinished())
            m_pending.insert(accountID, delayed);
        return;
    }
    const AccountTaskHandle immediate = AccountTaskHandle::start(
        [guard, accountID](CancellationToken) -> orvane::Task<> {
            if (guard)
                co_await guard->listRefresh().fireUIRefresh(accountID);
        },
        u"list refresh"_s);
    Q_UNUSED(immediate);
}

orvane::Task<> ListRefresh::fireUIRefresh(QString accountID)
{
    m_lastRefreshAt.insert(accountID, m_manager.clock()->now());
    m_pending.remove(accountID);
    co_await m_manager.announceAccountSynced(accountID);
}

} // namespace orvane
