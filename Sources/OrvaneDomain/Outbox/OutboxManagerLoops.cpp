// The outbox's lifecycle: the one-sender lock, the queue loop with its sends
// and the scheduler loop.

#include "OrvaneDomain/Outbox/OutboxManager.h"

#include "OrvaneCore/Async/Async.h"
#include "OrvaneCore/Async/AsyncResult.h"
#include "OrvaneCore/Foundation/FileLock.h"
#include "OrvaneCore/Foundation/OrvaneError.h"
#include "OrvaneCore/Logging/Log.h"
#include "OrvaneData/Store/DatabaseManager.h"
#include "OrvaneData/Records/RecordStore.h"
#include "OrvaneDomain/Accounts/AccountManager.h"

#include <QPointer>
#include <QTimer>

namespace orvane {

using namespace Qt::StringLiterals;

namespace {

constexpr double queueInterval = 2.0;
constexpr double schedulerInterval = 10.0;
// How often a process that does not hold the outbox lock tries again.
constexpr double lockRetryInterval = 10.0;

// Resumes on a later turn of the event loop, so that work a caller starts
// runs only after the caller has returned.
orvane::Task<> nextTurn()
{
    AsyncResult<void> turn;
    QTimer::singleShot(0, [turn]() { turn.setValue(); });
    co_await turn;
}

} // namespace

void OutboxManager::start(AccountManager &accountManager)
{
    QPointer<AccountManager> manager(&accountManager);
    QObject::disconnect(m_reconnectConnection);
    // What waits for its server goes as soon as the account is back, not
    // only when its back-off runs out.
    const ProviderLookup providers = [manager](const QString &accountID) {
        return manager ? manager->providerFor(accountID) : nullptr;
    };
    m_reconnectConnection = connect(&accountManager, &AccountManager::accountConnected, this,
                                    [this, providers](const QString &accountID) {
                                        detach(retryWaitingNow(accountID), u"OutboxManager.retryWaitingNow"_s);
                                        // A copy its server could not take while the account was
                                        // away is filed now; only by the process that sends.
                                        if (m_outboxLock)
                                            runTracked(fileOwedSentCopies(providers, accountID),
                                                       u"OutboxManager.fileOwedSentCopies"_s);
                                    });
    start(providers);
}

void OutboxManager::start(ProviderLookup providers)
{
    qCInfo(logger(), "OutboxManager starting");
    CancellationToken token;
    m_runToken = token;
    ++m_run;
    runTracked(runOutbox(std::move(providers), token), u"OutboxManager.run"_s);
}

void OutboxManager::runTracked(orvane::Task<> task, QString name)
{
    ++m_tasksRunning;
    detach(
        [](QPointer<OutboxManager> self, orvane::Task<> work) -> orvane::Task<> {
            std::exception_ptr failure;
            try {
                co_await work;
            } catch (...) {
                failure = std::current_exception();
            }
            if (self)
                self->trackedTaskEnded();
            if (failure)
                std::rethrow_exception(failure);
        }(QPointer<OutboxManager>(this), std::move(task)),
        std::move(name));
}

void OutboxManager::trackedTaskEnded()
{
    if (--m_tasksRunning > 0)
        return;
    for (const AsyncResult<void> &waiter : std::exchange(m_drainWaiters, {}))
        waiter.setValue();
}

orvane::Task<> OutboxManager::drain()
{
    stop();
    if (m_tasksRunning == 0)
        co_return;
    AsyncResult<void> drained;
    m_drainWaiters.append(drained);
    co_await drained;
}

void OutboxManager::stop()
{
    QObject::disconnect(m_reconnectConnection);
    if (m_runToken)
        m_runToken->cancel();
    m_runToken.reset();
    ++m_run;
    // Sends still finishing stay in m_sendsInFlight: no later run may pick
    // their rows up until they have ended.
    m_activeSendIDs.clear();
    m_activeCount = 0;
    m_isProcessing = false;
    qCInfo(logger(), "OutboxManager stopped");
}

orvane::Task<> OutboxManager::runOutbox(ProviderLookup providers, CancellationToken token)
{
    QPointer<OutboxManager> guard(this);
    const std::shared_ptr<net::ContinuousClock> waits = clock();
    co_await nextTurn();
    // One sender per user: two processes on one database would each send
    // the same queued rows.
    bool announced = false;
    while (guard && !m_outboxLock) {
        if (token.isCancelled())
            co_return;
        try {
            const QString path = m_lockPath.value_or(m_database.databasePath() + u".outbox-lock"_s);
            m_outboxLock = std::make_unique<FileLock>(path, std::chrono::milliseconds(0));
            break;
        } catch (const std::exception &error) {
            if (!announced)
                qCWarning(logger()).noquote()
                    << u"Another process is sending this user's mail; this one waits for it to stop (%1)"_s.arg(
                           errorDescription(error));
            announced = true;
        }
        if (!co_await pause(waits, lockRetryInterval, token))
            co_return;
    }
    if (!guard || token.isCancelled())
        co_return;
    runTracked(settleAtStart(providers), u"OutboxManager.recover"_s);
    runTracked(queueLoop(providers, token), u"OutboxManager.queue"_s);
    runTracked(schedulerLoop(token), u"OutboxManager.scheduler"_s);
    runTracked(refreshCounts(), u"OutboxManager.refresh"_s);
}

orvane::Task<> OutboxManager::queueLoop(ProviderLookup providers, CancellationToken token)
{
    QPointer<OutboxManager> guard(this);
    const std::shared_ptr<net::ContinuousClock> waits = clock();
    while (!token.isCancelled()) {
        if (guard)
            co_await guard->processOutbox(providers, token);
        if (guard)
            co_await guard->processExpiredMessages();
        if (!guard || !co_await pause(waits, queueInterval, token))
            co_return;
    }
}

orvane::Task<> OutboxManager::schedulerLoop(CancellationToken token)
{
    QPointer<OutboxManager> guard(this);
    const std::shared_ptr<net::ContinuousClock> waits = clock();
    while (!token.isCancelled()) {
        if (guard)
            co_await guard->processScheduledMessages();
        if (!guard || !co_await pause(waits, schedulerInterval, token))
            co_return;
    }
}

orvane::Task<> OutboxManager::processOutbox(ProviderLookup providers, CancellationToken token)
{
    QPointer<OutboxManager> guard(this);
    std::vector<Message> rows;
    // Only the sends that end from here on can leave this pass a stale row.
    m_sendEndedAt.clear();
    const quint64 endedBefore = m_sendsEnded;
    try {
        // A row that waits for a later try is not due before its time. No
        // wait is ever set further ahead than maxRetryWait: a time beyond
        // that was written by a clock that has since been set back, and
        // would hold the message for as long as the clock was wrong.
        const QDateTime at = now();
        const QDateTime furthest = at.addSecs(qint64(maxRetryWait) + 60);
        rows = co_await m_database.read([at, furthest](DatabaseConnection &db) {
            return records::fetchSQL<Message>(db,
                                              u"SELECT * FROM messages WHERE outboxStatus = 'sending'\n"
                                              "  AND (nextSendAttemptAt IS NULL OR nextSendAttemptAt <= ?\n"
                                              "       OR nextSendAttemptAt > ?)\n"
                                              "ORDER BY date ASC"_s,
                                              {DatabaseValue(at), DatabaseValue(furthest)});
        });
    } catch (const std::exception &error) {
        qCCritical(logger()).noquote() << u"Failed to fetch outbox messages: %1"_s.arg(errorDescription(error));
        co_return;
    }
    // A pass whose read outlived stop() starts nothing.
    if (!guard || token.isCancelled())
        co_return;
    if (m_afterQueueRead)
        m_afterQueueRead();
    if (rows.empty())
        co_return;
    m_isProcessing = true;
    for (const Message &row : rows) {
        if (m_sendsInFlight.contains(row.id) || m_activeSendIDs.size() >= maxConcurrentSends)
            continue;
        // A try of this row ended while the pass read: what was read is from
        // before it. Sent again from it, a failed try would be repeated at
        // once under the same number, its wait and its first failure lost.
        if (m_sendEndedAt.value(row.id, 0) > endedBefore)
            continue;
        m_sendsInFlight.insert(row.id);
        m_activeSendIDs.insert(row.id);
        m_activeCount = m_activeSendIDs.size();
        runTracked(sendTask(row, providers, token, m_run), u"OutboxManager.send"_s);
    }
    if (m_activeSendIDs.isEmpty())
        m_isProcessing = false;
}

orvane::Task<> OutboxManager::sendTask(Message row, ProviderLookup providers, CancellationToken token, quint64 run)
{
    QPointer<OutboxManager> guard(this);
    const QString id = row.id;
    co_await sendMessage(std::move(row), std::move(providers), token);
    if (!guard)
        co_return;
    m_sendEndedAt.insert(id, ++m_sendsEnded);
    m_sendsInFlight.remove(id);
    // A send of an earlier run no longer counts towards this run's cap.
    if (run == m_run) {
        m_activeSendIDs.remove(id);
        m_activeCount = m_activeSendIDs.size();
        if (m_activeSendIDs.isEmpty())
            m_isProcessing = false;
    }
    co_await refreshCounts();
}

} // namespace orvane
