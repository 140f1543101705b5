#include "OrvaneNetwork/Pool/ConnectionPool.h"

#include "OrvaneNetwork/Pool/ConnectionPoolLog.h"

#include "OrvaneCore/Async/Async.h"
#include "OrvaneCore/Async/AsyncResult.h"

#include <QThread>
#include <QUuid>

namespace orvane {

// The operations of one batch that are still running.
struct ConnectionPool::Batch {
    qsizetype remaining = 0;
    AsyncResult<void> finished;
};

namespace {
// Resumes on a later turn of this thread's event loop, so that a drain
// starts only once the caller's own synchronous work is done (several
// operations enqueued in a row are ordered before the first batch is taken).
orvane::Task<> nextLoopTurn()
{
    AsyncResult<void> turn;
    detail::postToThread(QThread::currentThread(), [turn]() { turn.setValue(); });
    co_await turn;
}
} // namespace

void ConnectionPool::enqueueSyncOperation(QString accountID, SyncPriority priority, SyncOperation operation)
{
    QueuedSyncOperation queued{QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(), accountID, priority,
                               now(), std::move(operation)};
    const auto before = std::find_if(m_syncQueue.begin(), m_syncQueue.end(), [priority](const QueuedSyncOperation &other) {
        return rawValue(other.priority) > rawValue(priority);
    });
    m_syncQueue.insert(before, std::move(queued));
    qCDebug(lcConnectionPool, "Queued sync for %s at priority %ld", qUtf8Printable(accountID), long(rawValue(priority)));
    processQueue();
}

void ConnectionPool::processQueue()
{
    if (m_queueProcessingTask)
        return; // the running drain takes new work with its next batch
    const Drain drain{++m_lastDrainID, CancellationToken()};
    m_queueProcessingTask = drain;
    detach(runDrain(weak_from_this(), drain.id, drain.cancel), QStringLiteral("ConnectionPool.queue"));
}

orvane::Task<> ConnectionPool::runDrain(std::weak_ptr<ConnectionPool> pool, quint64 drainID, CancellationToken cancel)
{
    co_await nextLoopTurn();
    if (const std::shared_ptr<ConnectionPool> strong = pool.lock())
        co_await strong->drainQueueWithTaskGroup(drainID, cancel);
}

QList<ConnectionPool::QueuedSyncOperation> ConnectionPool::nextQueueBatch()
{
    QList<QueuedSyncOperation> batch;
    while (hasCapacity() && !m_syncQueue.isEmpty()) {
        QueuedSyncOperation next = m_syncQueue.takeFirst();
        markActive(next.accountID);
        batch.append(std::move(next));
    }
    return batch;
}

orvane::Task<> ConnectionPool::drainQueueWithTaskGroup(quint64 drainID, CancellationToken cancel)
{
    // Forget the drain on every way out, unless stop() has already and a
    // newer drain holds the place.
    struct Forget {
        ConnectionPool *pool;
        quint64 id;
        ~Forget()
        {
            if (pool->m_queueProcessingTask && pool->m_queueProcessingTask->id == id)
                pool->m_queueProcessingTask.reset();
        }
    } forget{this, drainID};

    const std::shared_ptr<ConnectionPool> self = shared_from_this();
    while (!cancel.isCancelled()) {
        QList<QueuedSyncOperation> batch = nextQueueBatch();
        if (batch.isEmpty())
            break;
        auto running = std::make_shared<Batch>();
        running->remaining = batch.size();
        const AsyncResult<void> finished = running->finished;
        for (QueuedSyncOperation &queued : batch)
            detach(runQueuedOperation(self, queued.accountID, std::move(queued.operation), cancel, running),
                   QStringLiteral("ConnectionPool.queue"));
        // A slot freed early is not refilled until the whole batch is done.
        co_await finished;
    }
}

orvane::Task<> ConnectionPool::runQueuedOperation(std::shared_ptr<ConnectionPool> pool, QString accountID,
                                                 SyncOperation operation, CancellationToken cancel,
                                                 std::shared_ptr<Batch> batch)
{
    std::optional<QString> failure;
    try {
        co_await operation(cancel);
    } catch (...) {
        failure = errorDescription(std::current_exception());
        qCCritical(lcConnectionPool, "Unhandled error in ConnectionPool: %s", qUtf8Printable(privateValue(*failure)));
    }
    if (failure)
        pool->markFailed(accountID, *failure);
    else
        pool->markIdle(accountID);
    if (--batch->remaining == 0)
        batch->finished.setValue();
}

} // namespace orvane
