#include "OrvaneNetwork/IMAP/IMAPBodyFetchScheduler.h"

#include "OrvaneCore/Logging/Log.h"

#include <QPointer>
#include <QThread>

#include <algorithm>

namespace orvane::imap {

ORVANE_LOG_CATEGORY(lcBodyFetchScheduler, "IMAPBodyFetchScheduler")

IMAPBodyFetchScheduler::IMAPBodyFetchScheduler() : IMAPBodyFetchScheduler(Config()) {}

IMAPBodyFetchScheduler::IMAPBodyFetchScheduler(Config config, QObject *parent) : QObject(parent), m_config(config) {}

IMAPBodyFetchScheduler::~IMAPBodyFetchScheduler()
{
    // Nobody can grant these any more; their callers must not wait forever.
    const QList<Waiter> waiters = std::exchange(m_waiters, {});
    for (const Waiter &waiter : waiters)
        waiter.continuation.setError(std::make_exception_ptr(CancellationError()));
}

qint64 IMAPBodyFetchScheduler::totalActiveLeases() const
{
    qint64 total = 0;
    for (const qint64 count : m_leases)
        total += count;
    return total;
}

bool IMAPBodyFetchScheduler::hasCapacity(const QString &accountID) const
{
    if (totalActiveLeases() >= m_config.maxTotal())
        return false;
    return m_leases.value(accountID, 0) < m_config.connectionsPerAccount;
}

orvane::Task<IMAPBodyFetchScheduler::Lease> IMAPBodyFetchScheduler::acquire(QString accountID, Priority priority,
                                                                          qint64 unreadCount, CancellationToken token)
{
    token.throwIfCancelled();
    if (hasCapacity(accountID))
        co_return grantLease(accountID);

    Waiter waiter;
    waiter.serial = ++m_nextSerial;
    waiter.accountID = accountID;
    waiter.priority = priority;
    waiter.unreadCount = unreadCount;
    waiter.enqueuedAt = QDateTime::currentDateTimeUtc();
    AsyncResult<Lease> result = waiter.continuation;
    const quint64 serial = waiter.serial;
    m_waiters.append(std::move(waiter));
    sortWaiters();
    qCDebug(lcBodyFetchScheduler).noquote() << QStringLiteral("Scheduler: %1 queued at priority %2 (waiters=%3)")
                                                   .arg(accountID)
                                                   .arg(int(priority))
                                                   .arg(m_waiters.size());

    // A cancelled caller leaves the queue at once; a cancellation from
    // another thread is carried over to ours first.
    QPointer<IMAPBodyFetchScheduler> self(this);
    QThread *home = thread();
    token.onCancel([self, home, serial]() {
        if (QThread::currentThread() == home) {
            if (self)
                self->cancelWaiter(serial);
            return;
        }
        detail::postToThread(home, [self, serial]() {
            if (self)
                self->cancelWaiter(serial);
        });
    });

    Lease lease = co_await result;
    if (token.isCancelled()) {
        // Granted in the same turn as the cancellation: nobody will use it.
        release(lease);
        throw CancellationError();
    }
    co_return lease;
}

IMAPBodyFetchScheduler::Lease IMAPBodyFetchScheduler::grantLease(const QString &accountID)
{
    m_leases[accountID] += 1;
    Lease lease{accountID, QUuid::createUuid()};
    qCDebug(lcBodyFetchScheduler).noquote() << QStringLiteral("Scheduler: granted lease to %1 (total=%2/%3)")
                                                   .arg(accountID)
                                                   .arg(totalActiveLeases())
                                                   .arg(m_config.maxTotal());
    return lease;
}

void IMAPBodyFetchScheduler::countDown(const QString &accountID)
{
    const qint64 count = m_leases.value(accountID, 0);
    if (count <= 1)
        m_leases.remove(accountID);
    else
        m_leases[accountID] = count - 1;
}

void IMAPBodyFetchScheduler::release(const Lease &lease)
{
    countDown(lease.accountID);
    qCDebug(lcBodyFetchScheduler).noquote() << QStringLiteral("Scheduler: released lease for %1 (total=%2/%3)")
                                                   .arg(lease.accountID)
                                                   .arg(totalActiveLeases())
                                                   .arg(m_config.maxTotal());
    resumeNextWaiter();
}

void IMAPBodyFetchScheduler::resumeNextWaiter()
{
    for (qsizetype i = 0; i < m_waiters.size(); ++i) {
        if (!hasCapacity(m_waiters[i].accountID))
            continue;
        Waiter waiter = m_waiters.takeAt(i);
        // The slot is counted now, before anyone else can see it free; the
        // waiter resumes later through its own event loop.
        waiter.continuation.setValue(grantLease(waiter.accountID));
        return;
    }
}

void IMAPBodyFetchScheduler::sortWaiters()
{
    std::stable_sort(m_waiters.begin(), m_waiters.end(), [](const Waiter &a, const Waiter &b) {
        if (a.priority != b.priority)
            return int(a.priority) > int(b.priority);
        if (a.unreadCount != b.unreadCount)
            return a.unreadCount > b.unreadCount;
        if (a.enqueuedAt != b.enqueuedAt)
            return a.enqueuedAt < b.enqueuedAt;
        return a.serial < b.serial;
    });
}

void IMAPBodyFetchScheduler::cancelWaiter(quint64 serial)
{
    for (qsizetype i = 0; i < m_waiters.size(); ++i) {
        if (m_waiters[i].serial != serial)
            continue;
        Waiter waiter = m_waiters.takeAt(i);
        waiter.continuation.setError(std::make_exception_ptr(CancellationError()));
        return;
    }
}

void IMAPBodyFetchScheduler::markInboxComplete(const QString &accountID)
{
    m_inboxComplete.insert(accountID);
    qCInfo(lcBodyFetchScheduler).noquote() << QStringLiteral("Scheduler: INBOX complete for %1").arg(accountID);
}

void IMAPBodyFetchScheduler::resetAccount(const QString &accountID)
{
    m_inboxComplete.remove(accountID);
    m_leases.remove(accountID);
    QList<Waiter> taken;
    for (qsizetype i = 0; i < m_waiters.size();) {
        if (m_waiters[i].accountID == accountID)
            taken.append(m_waiters.takeAt(i));
        else
            ++i;
    }
    for (const Waiter &waiter : taken)
        waiter.continuation.setError(std::make_exception_ptr(CancellationError()));
}

void IMAPBodyFetchScheduler::resetForTesting()
{
    const QList<Waiter> taken = std::exchange(m_waiters, {});
    m_leases.clear();
    m_inboxComplete.clear();
    for (const Waiter &waiter : taken)
        waiter.continuation.setError(std::make_exception_ptr(CancellationError()));
}

void IMAPBodyFetchScheduler::testRecordLease(const QString &accountID)
{
    m_leases[accountID] += 1;
}

void IMAPBodyFetchScheduler::testReleaseLease(const QString &accountID)
{
    countDown(accountID);
}

} // namespace orvane::imap
