#pragma once

#include "OrvaneNetwork/Pool/PoolStats.h"
#include "OrvaneNetwork/Timing/ContinuousClock.h"

#include "OrvaneCore/Async/CancellationToken.h"
#include "OrvaneCore/Foundation/DateProvider.h"
#include "OrvaneCore/Mail/ConnectionEntry.h"
#include "OrvaneCore/Mail/ConnectionPoolConfig.h"
#include "OrvaneCore/Mail/SyncPriority.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include "OrvaneCore/Async/Task.h"

#include <functional>
#include <memory>
#include <optional>

namespace orvane {

class MailProvider;

// The registry of the connected mail providers, one entry per account,
// within a limit per provider kind and a limit in total. It records whether
// each account is syncing, idle, failed or being reconnected; a health check
// every `healthCheckIntervalSeconds` drops long-idle entries and reconnects
// failed and unhealthy providers. It also runs a small queue of sync
// operations by priority, at most AppConstants::Limits::maxConcurrentSyncs
// accounts at a time.
//
// The pool never opens or closes a connection for its callers: the account
// manager connects a provider before registering it and disconnects it
// itself. Dropping an entry (unregister, eviction, idle expiry, stop) only
// ends its bookkeeping. The one call the pool makes of its own is connect()
// on a registered provider that needs reconnecting.
//
// Lives on its owner's thread, like an actor: its operations never run at
// the same time but may interleave where they await (registerProvider while
// it evicts, the health check while it probes or reconnects). Create it with
// create(); its background loops hold it weakly.
class ConnectionPool : public std::enable_shared_from_this<ConnectionPool> {
public:
    // Run, in a task of its own, after the health check has reconnected an
    // account's provider.
    using ReconnectHandler = std::function<orvane::Task<>(QString accountID)>;
    // A queued unit of sync work. `cancel` is raised when the pool stops while
    // the operation runs; the operation decides itself when to give up.
    using SyncOperation = std::function<orvane::Task<>(CancellationToken cancel)>;

    struct Clocks {
        // The dates of activity that idle expiry and reconnect delays read.
        std::shared_ptr<const DateProvider> dates;
        // The health-check interval and the connect time-out.
        std::shared_ptr<net::ContinuousClock> continuous;
    };

    // The longest a reconnect of the health check may take.
    static constexpr quint64 connectionTimeoutSeconds = 30;

    static std::shared_ptr<ConnectionPool> create(ConnectionPoolConfig config = ConnectionPoolConfig::defaultConfig(),
                                                  Clocks clocks = {});
    ~ConnectionPool();
    ConnectionPool(const ConnectionPool &) = delete;
    ConnectionPool &operator=(const ConnectionPool &) = delete;

    const ConnectionPoolConfig &config() const { return m_config; }

    // Read by the health check after each successful reconnect.
    ReconnectHandler onProviderReconnected;
    void setOnReconnected(ReconnectHandler handler);

    // (Re)starts the health-check loop; the first check runs one interval
    // later. A second start replaces the first loop.
    void start();
    // Cancels both loops and clears all bookkeeping. Disconnects nothing and
    // awaits no running operation.
    orvane::Task<> stop();

    // Adds the account's entry, idle, or replaces the one it has (keeping its
    // creation date, without any limit test). When the pool is full, the
    // least recently active idle entry makes room. Throws
    // ConnectionPoolCapacityError, a logged refusal the caller can tell from
    // a failed connection, when no entry is idle or the provider kind is at
    // its limit; an eviction already made stays made.
    orvane::Task<> registerProvider(std::shared_ptr<MailProvider> provider, QString accountID,
                                   ConnectionEntry::ProviderType type);
    // Removes the account's entry; its provider stays connected, and queued
    // operations of the account stay queued.
    orvane::Task<> unregister(QString accountID);

    std::shared_ptr<MailProvider> provider(const QString &accountID) const;
    // In no particular order.
    QStringList registeredAccountIDs() const;
    // A copy of the account's entry, for diagnostics and tests.
    std::optional<ConnectionEntry> entry(const QString &accountID) const;

    // A sync of the account begins: its entry (if any) turns active and the
    // account takes a slot of the concurrent syncs.
    void markActive(const QString &accountID);
    // The sync ended: the entry turns idle, the slot is freed, and the queue
    // gets a chance to run.
    void markIdle(const QString &accountID);
    // The sync failed: the entry records the error's text (its last activity
    // stays), the slot is freed, and the queue gets a chance to run.
    void markFailed(const QString &accountID, const QString &error);

    // Room for one more active account.
    bool hasCapacity() const;
    PoolStats stats() const;

    // Queues `operation` before the first queued one of a lower priority and
    // lets the queue run.
    void enqueueSyncOperation(QString accountID, SyncPriority priority, SyncOperation operation);

private:
    struct Passkey {};

public:
    ConnectionPool(Passkey, ConnectionPoolConfig config, Clocks clocks);

private:
    struct QueuedSyncOperation {
        QString id;
        QString accountID;
        SyncPriority priority;
        QDateTime enqueuedAt;
        SyncOperation operation;
    };
    struct Drain {
        quint64 id;
        CancellationToken cancel;
    };
    struct Batch;

    QDateTime now() const { return m_clocks.dates->now(); }

    // The queue (ConnectionPoolQueue.cpp).
    void processQueue();
    QList<QueuedSyncOperation> nextQueueBatch();
    orvane::Task<> drainQueueWithTaskGroup(quint64 drainID, CancellationToken cancel);
    static orvane::Task<> runDrain(std::weak_ptr<ConnectionPool> pool, quint64 drainID, CancellationToken cancel);
    static orvane::Task<> runQueuedOperation(std::shared_ptr<ConnectionPool> pool, QString accountID,
                                            SyncOperation operation, CancellationToken cancel,
                                            std::shared_ptr<Batch> batch);

    // Health (ConnectionPoolHealth.cpp).
    static orvane::Task<> runHealthCheckLoop(std::weak_ptr<ConnectionPool> pool, CancellationToken cancel,
                                            std::shared_ptr<net::ContinuousClock> clock);
    orvane::Task<> connectWithTimeout(std::shared_ptr<MailProvider> provider, CancellationToken cancel);
    orvane::Task<> performHealthCheck(CancellationToken cancel);
    orvane::Task<> evictIdleConnection();

    QHash<QString, ConnectionEntry> m_connections;
    const ConnectionPoolConfig m_config;
    const Clocks m_clocks;
    std::optional<CancellationToken> m_healthCheckTask;
    std::optional<Drain> m_queueProcessingTask;
    quint64 m_lastDrainID = 0;
    QList<QueuedSyncOperation> m_syncQueue;
    QSet<QString> m_activeSyncs;
};

} // namespace orvane
