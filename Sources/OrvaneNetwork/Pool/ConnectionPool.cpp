#include "OrvaneNetwork/Pool/ConnectionPool.h"

#include "OrvaneNetwork/Pool/ConnectionPoolCapacityError.h"
#include "OrvaneNetwork/Pool/ConnectionPoolLog.h"

#include "OrvaneCore/Async/Async.h"
#include "OrvaneCore/App/AppConstants.h"
#include "OrvaneCore/Mail/MailProvider.h"

#include <algorithm>

namespace orvane {

namespace {
ConnectionPool::Clocks withDefaults(ConnectionPool::Clocks clocks)
{
    if (!clocks.dates)
        clocks.dates = std::shared_ptr<const DateProvider>(std::shared_ptr<const DateProvider>(),
                                                           &SystemDateProvider::shared());
    if (!clocks.continuous)
        clocks.continuous = net::ContinuousClock::system();
    return clocks;
}

void logRefusal(ConnectionEntry::ProviderType type, const QString &accountID, const ConnectionPoolCapacityError &error)
{
    qCWarning(lcConnectionPool, "Pool at capacity: %s provider for %s not registered: %s",
              qUtf8Printable(toString(type)), qUtf8Printable(accountID), qUtf8Printable(error.description()));
}
} // namespace

std::shared_ptr<ConnectionPool> ConnectionPool::create(ConnectionPoolConfig config, Clocks clocks)
{
    return std::make_shared<ConnectionPool>(Passkey{}, config, std::move(clocks));
}

ConnectionPool::ConnectionPool(Passkey, ConnectionPoolConfig config, Clocks clocks)
    : m_config(config), m_clocks(withDefaults(std::move(clocks)))
{
}

ConnectionPool::~ConnectionPool()
{
    // The loops hold the pool weakly and end at their next step; waking them
    // now lets them end at once.
    if (m_healthCheckTask)
        m_healthCheckTask->cancel();
    if (m_queueProcessingTask)
        m_queueProcessingTask->cancel.cancel();
}

void ConnectionPool::setOnReconnected(ReconnectHandler handler)
{
    onProviderReconnected = std::move(handler);
}

void ConnectionPool::start()
{
    if (m_healthCheckTask)
        m_healthCheckTask->cancel();
    const CancellationToken cancel;
    m_healthCheckTask = cancel;
    detach(runHealthCheckLoop(weak_from_this(), cancel, m_clocks.continuous), QStringLiteral("ConnectionPool.healthCheck"));
    qCInfo(lcConnectionPool, "Connection pool started");
}

orvane::Task<> ConnectionPool::stop()
{
    if (m_healthCheckTask) {
        m_healthCheckTask->cancel();
        m_healthCheckTask.reset();
    }
    if (m_queueProcessingTask) {
        m_queueProcessingTask->cancel.cancel();
        m_queueProcessingTask.reset();
    }
    m_connections.clear();
    m_syncQueue.clear();
    m_activeSyncs.clear();
    qCInfo(lcConnectionPool, "Connection pool stopped (bookkeeping cleared; AccountManager owns disconnect)");
    co_return;
}

orvane::Task<> ConnectionPool::registerProvider(std::shared_ptr<MailProvider> provider, QString accountID,
                                               ConnectionEntry::ProviderType type)
{
    if (const auto existing = m_connections.find(accountID); existing != m_connections.end()) {
        const QDateTime createdAt = existing->createdAt;
        m_connections.insert(accountID, ConnectionEntry(std::move(provider), accountID, type, createdAt, now()));
        qCInfo(lcConnectionPool, "Re-registered %s provider for %s (idempotent)", qUtf8Printable(toString(type)),
               qUtf8Printable(accountID));
        co_return;
    }

    if (m_connections.size() >= m_config.maxTotalConnections) {
        try {
            co_await evictIdleConnection();
        } catch (const ConnectionPoolCapacityError &error) {
            logRefusal(type, accountID, error);
            throw;
        }
    }

    const qsizetype sameKind = std::count_if(m_connections.cbegin(), m_connections.cend(),
                                             [type](const ConnectionEntry &entry) { return entry.providerType == type; });
    if (sameKind >= m_config.maxConnectionsPerProvider) {
        const ConnectionPoolCapacityError error =
            ConnectionPoolCapacityError::poolLimit(type, m_config.maxConnectionsPerProvider);
        logRefusal(type, accountID, error);
        throw error;
    }

    const QDateTime created = now();
    m_connections.insert(accountID, ConnectionEntry(std::move(provider), accountID, type, created, created));
    qCInfo(lcConnectionPool, "Registered %s provider for %s", qUtf8Printable(toString(type)), qUtf8Printable(accountID));
}

orvane::Task<> ConnectionPool::unregister(QString accountID)
{
    if (m_connections.remove(accountID) > 0) {
        m_activeSyncs.remove(accountID);
        qCInfo(lcConnectionPool, "Unregistered provider %s (pool bookkeeping only)", qUtf8Printable(accountID));
    }
    co_return;
}

std::shared_ptr<MailProvider> ConnectionPool::provider(const QString &accountID) const
{
    const auto found = m_connections.constFind(accountID);
    return found == m_connections.cend() ? nullptr : found->provider;
}

QStringList ConnectionPool::registeredAccountIDs() const
{
    return m_connections.keys();
}

std::optional<ConnectionEntry> ConnectionPool::entry(const QString &accountID) const
{
    const auto found = m_connections.constFind(accountID);
    if (found == m_connections.cend())
        return std::nullopt;
    return *found;
}

void ConnectionPool::markActive(const QString &accountID)
{
    if (const auto found = m_connections.find(accountID); found != m_connections.end()) {
        found->state = ConnectionEntry::ConnectionState::active();
        found->lastActivity = now();
    }
    m_activeSyncs.insert(accountID);
}

void ConnectionPool::markIdle(const QString &accountID)
{
    if (const auto found = m_connections.find(accountID); found != m_connections.end()) {
        found->state = ConnectionEntry::ConnectionState::idle();
        found->lastActivity = now();
    }
    m_activeSyncs.remove(accountID);
    processQueue();
}

void ConnectionPool::markFailed(const QString &accountID, const QString &error)
{
    if (const auto found = m_connections.find(accountID); found != m_connections.end())
        found->state = ConnectionEntry::ConnectionState::failed(error);
    m_activeSyncs.remove(accountID);
    processQueue();
}

bool ConnectionPool::hasCapacity() const
{
    return m_activeSyncs.size() < AppConstants::Limits::maxConcurrentSyncs;
}

PoolStats ConnectionPool::stats() const
{
    PoolStats stats;
    stats.totalConnections = int(m_connections.size());
    for (const ConnectionEntry &entry : m_connections) {
        switch (entry.state.kind) {
        case ConnectionEntry::ConnectionState::Kind::active:
            ++stats.activeConnections;
            break;
        case ConnectionEntry::ConnectionState::Kind::idle:
            ++stats.idleConnections;
            break;
        case ConnectionEntry::ConnectionState::Kind::failed:
            ++stats.failedConnections;
            break;
        case ConnectionEntry::ConnectionState::Kind::reconnecting:
            break;
        }
    }
    stats.queuedOperations = int(m_syncQueue.size());
    stats.activeSyncs = int(m_activeSyncs.size());
    return stats;
}

} // namespace orvane
