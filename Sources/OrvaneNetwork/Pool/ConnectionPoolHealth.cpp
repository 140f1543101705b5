/*
 * Keeps the pool's entries usable with a loop that sleeps one interval, takes hold of the pool and
 * runs a pass over it. A pass sorts a snapshot of the entries into accounts to drop and accounts
 * to reconnect, then works through both lists, one reconnect after another. Other operations may
 * change m_connections during each await, so the pass finds an entry again by account id before it
 * writes to it. Making room in a full pool is done here too, by dropping the idle entry that has
 * been quiet longest.
 */
#include "OrvaneNetwork/Pool/ConnectionPool.h"

#include "OrvaneNetwork/Pool/ConnectionPoolCapacityError.h"
#include "OrvaneNetwork/Pool/ConnectionPoolLog.h"

#include "OrvaneCore/Async/Async.h"
#include "OrvaneCore/Async/AsyncResult.h"
#include "OrvaneCore/Mail/MailProvider.h"

#include <algorithm>
#include <chrono>

namespace orvane {

namespace {

using Seconds = std::chrono::duration<double>;

net::ContinuousClock::Duration durationOf(double seconds)
{
    return std::chrono::duration_cast<net::ContinuousClock::Duration>(Seconds(seconds));
}

// The two racers of a connect with time-out. Each owns what it needs, so
// the loser may finish long after the race is decided.
orvane::Task<> attemptConnect(std::shared_ptr<MailProvider> provider, AsyncResult<void> outcome)
{
    // Nobody awaits this detached task, so success and error alike travel through `outcome`; an
    // exception that left the coroutine would not reach connectWithTimeout.
    try {
        co_await provider->connect();
        outcome.setValue();
    } catch (...) {
        outcome.setError(std::current_exception());
    }
}

orvane::Task<> expireAfter(std::shared_ptr<net::ContinuousClock> clock, net::ContinuousClock::Duration timeout,
                          CancellationToken stop, AsyncResult<void> outcome)
{
    try {
        co_await clock->sleep(timeout, stop);
        outcome.setError(std::make_exception_ptr(MailProviderError::timeout()));
    } catch (const CancellationError &) {
        // The connect finished first.
    }
}

// Reconnect handlers run on their own; the handler travels in this frame so
// that a later setOnReconnected cannot pull it away while it runs.
orvane::Task<> runReconnectHandler(ConnectionPool::ReconnectHandler handler, QString accountID)
{
    co_await handler(std::move(accountID));
}

} // namespace

orvane::Task<> ConnectionPool::runHealthCheckLoop(std::weak_ptr<ConnectionPool> pool, CancellationToken cancel,
                                                 std::shared_ptr<net::ContinuousClock> clock)
{
    while (!cancel.isCancelled()) {
        // The pool is held just long enough to read its interval and let go before the sleep, so a
        // sleeping loop does not keep it alive. The 60 applies when the pool is already gone; the
        // loop then ends after the sleep without a pass.
        double interval = 60;
        if (const std::shared_ptr<ConnectionPool> strong = pool.lock())
            interval = strong->m_config.healthCheckIntervalSeconds;
        try {
            co_await clock->sleep(durationOf(interval), cancel);
        } catch (const CancellationError &) {
            // Like the pass below, the wake-up is no failure; the loop ends
            // after one more pass, when it sees the cancellation.
        }
        const std::shared_ptr<ConnectionPool> strong = pool.lock();
        if (!strong)
            co_return;
        co_await strong->performHealthCheck(cancel);
    }
}

orvane::Task<> ConnectionPool::connectWithTimeout(std::shared_ptr<MailProvider> provider, CancellationToken cancel)
{
    // Copies share one result: the connect, the timer and the cancellation each try to settle it,
    // and the first one decides whether the await below returns or throws.
    const AsyncResult<void> outcome;
    const CancellationToken stopTimer;
    // A connect cannot be stopped from outside: when the timer or a
    // cancellation wins, the attempt goes on alone and its end is ignored.
    detach(attemptConnect(std::move(provider), outcome), QStringLiteral("ConnectionPool connect attempt"));
    detach(expireAfter(m_clocks.continuous, std::chrono::seconds(connectionTimeoutSeconds), stopTimer, outcome),
           QStringLiteral("ConnectionPool connect time-out"));
    cancel.onCancel([outcome]() { outcome.setError(std::make_exception_ptr(CancellationError())); });
    try {
        co_await outcome;
    } catch (...) {
        // Ends the timer's sleep on this path too; expireAfter swallows the resulting
        // CancellationError. Without this, a connect that failed after 1 second would leave the
        // timer task waiting for the other 29.
        stopTimer.cancel();
        throw;
    }
    stopTimer.cancel();
}

orvane::Task<> ConnectionPool::performHealthCheck(CancellationToken cancel)
{
    // One time for the whole pass, so slow health probes do not add to the idle time of entries
    // examined after them.
    const QDateTime passStart = now();
    // The loop awaits isHealthy, and meanwhile entries may be added or removed; walking a copy
    // keeps the iterator and the `entry` reference valid.
    const QHash<QString, ConnectionEntry> snapshot = m_connections;
    QStringList reconnect;
    QStringList expired;
    for (auto it = snapshot.cbegin(); it != snapshot.cend(); ++it) {
        const ConnectionEntry &entry = it.value();
        const double sinceActivity = double(entry.lastActivity.msecsTo(passStart)) / 1000.0;
        switch (entry.state.kind) {
        case ConnectionEntry::ConnectionState::Kind::active: {
            bool healthy = false;
            try {
                healthy = co_await entry.provider->isHealthy();
            } catch (...) {
                // isHealthy is not meant to fail; one that does is not healthy.
            }
            if (!healthy)
                reconnect.append(it.key());
            break;
        }
        case ConnectionEntry::ConnectionState::Kind::idle:
            // Strictly longer: with a timeout of 300, an entry quiet for 300000 ms gives 300.0 and
            // stays, while 300500 ms gives 300.5 and expires.
            if (sinceActivity > m_config.idleTimeoutSeconds)
                expired.append(it.key());
            break;
        case ConnectionEntry::ConnectionState::Kind::reconnecting:
            break;
        case ConnectionEntry::ConnectionState::Kind::failed:
            // The delay counts from the last activity, which a failed reconnect leaves as it was.
            // Once the delay has passed, the account is therefore tried again in each later pass
            // until that date is renewed.
            if (sinceActivity > m_config.reconnectDelaySeconds)
                reconnect.append(it.key());
            break;
        }
    }

    for (const QString &accountID : expired) {
        // The entry may have gone since the snapshot was taken; the log line is kept for a removal
        // that really happened.
        if (m_connections.remove(accountID) > 0) {
            m_activeSyncs.remove(accountID);
            qCInfo(lcConnectionPool, "Unregistered idle provider %s", qUtf8Printable(accountID));
        }
    }

    for (const QString &accountID : reconnect) {
        // Marked before the await, so that meanwhile evictIdleConnection, which takes idle
        // entries, passes it over. An account unregistered during an earlier await is skipped just
        // below.
        if (const auto found = m_connections.find(accountID); found != m_connections.end())
            found->state = ConnectionEntry::ConnectionState::reconnecting();
        const auto found = m_connections.constFind(accountID);
        if (found == m_connections.cend())
            continue;
        std::optional<QString> failure;
        try {
            co_await connectWithTimeout(found->provider, cancel);
        } catch (...) {
            failure = errorDescription(std::current_exception());
        }
        if (failure) {
            // Looked up anew because `found` may no longer be valid after the await; if the
            // account was unregistered meanwhile, there is no state to record.
            if (const auto current = m_connections.find(accountID); current != m_connections.end())
                current->state = ConnectionEntry::ConnectionState::failed(*failure);
            qCCritical(lcConnectionPool, "Reconnect failed for %s: %s", qUtf8Printable(accountID),
                       qUtf8Printable(privateValue(*failure)));
            continue;
        }
        if (const auto current = m_connections.find(accountID); current != m_connections.end())
            current->state = ConnectionEntry::ConnectionState::idle();
        // Starts the idle period afresh. With a timeout of 300 and a last activity 400 seconds
        // ago, the reconnected entry would otherwise expire in the next pass.
        if (const auto current = m_connections.find(accountID); current != m_connections.end())
            current->lastActivity = now();
        qCInfo(lcConnectionPool, "Reconnected provider %s", qUtf8Printable(accountID));
        // Detached, so a slow handler does not hold up the remaining reconnects.
        if (onProviderReconnected)
            detach(runReconnectHandler(onProviderReconnected, accountID), QStringLiteral("ConnectionPool.onReconnected"));
    }
}

// Scans all entries for the idle one with the earliest activity and throws before changing
// anything when none is idle. On equal dates the first one met stays chosen, and the hash gives no
// fixed order.
orvane::Task<> ConnectionPool::evictIdleConnection()
{
    std::optional<QString> oldest;
    QDateTime oldestActivity;
    for (auto it = m_connections.cbegin(); it != m_connections.cend(); ++it) {
        if (it->state.kind != ConnectionEntry::ConnectionState::Kind::idle)
            continue;
        if (!oldest || it->lastActivity < oldestActivity) {
            // A copy of the key, since the log line still needs it after unregister has removed
            // the entry.
            oldest = it.key();
            oldestActivity = it->lastActivity;
        }
    }
    if (!oldest)
        throw ConnectionPoolCapacityError::noCapacity(m_config.maxTotalConnections);
    co_await unregister(*oldest);
    qCInfo(lcConnectionPool, "Evicted idle connection %s to make room", qUtf8Printable(*oldest));
}

} // namespace orvane
