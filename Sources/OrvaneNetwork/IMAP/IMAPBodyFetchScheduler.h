#pragma once

#include "OrvaneCore/Async/AsyncResult.h"
#include "OrvaneCore/Async/CancellationToken.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUuid>

#include "OrvaneCore/Async/Task.h"

namespace orvane::imap {

// Admission control for IMAP body fetches of the whole program: at most
// `connectionsPerAccount` leases per account and `maxTotal()` in all. A request
// that cannot be admitted waits in one queue ordered by priority, then unread
// count, then arrival; every release admits at most one waiter.
//
// Each program's composition root makes one and hands it to its account
// manager, which hands it to every IMAP provider it runs, so that the limits
// hold across accounts. Lives on the thread that created it. A waiter
// whose cancellation token fires leaves the queue at once and fails with
// CancellationError; a lease is never handed to a waiter that has already
// left, and a lease granted to a waiter whose token fired meanwhile is
// released again before acquire() fails.
class IMAPBodyFetchScheduler : public QObject {
    Q_OBJECT
public:
    struct Config {
        qint64 maxActiveAccounts = 9;
        qint64 connectionsPerAccount = 3;
        qint64 maxTotal() const { return maxActiveAccounts * connectionsPerAccount; }
    };

    enum class Priority { history = 0, inbox = 1, onDemand = 2 };

    struct Lease {
        QString accountID;
        QUuid id;
        bool operator==(const Lease &) const = default;
    };

    IMAPBodyFetchScheduler();
    explicit IMAPBodyFetchScheduler(Config config, QObject *parent = nullptr);
    ~IMAPBodyFetchScheduler() override;

    const Config &config() const { return m_config; }

    orvane::Task<Lease> acquire(QString accountID, Priority priority = Priority::inbox, qint64 unreadCount = 0,
                               CancellationToken token = {});
    void release(const Lease &lease);

    void markInboxComplete(const QString &accountID);
    // Forgets the account's mark, count and waiters; its waiters fail with
    // CancellationError.
    void resetAccount(const QString &accountID);
    bool isInboxComplete(const QString &accountID) const { return m_inboxComplete.contains(accountID); }
    qint64 activeConnectionCount(const QString &accountID) const { return m_leases.value(accountID, 0); }
    qint64 totalActiveLeases() const;
    bool hasCapacity(const QString &accountID) const;
    qsizetype waiterCount() const { return m_waiters.size(); }

    void resetForTesting();
    void testRecordLease(const QString &accountID);
    void testReleaseLease(const QString &accountID);

private:
    struct Waiter {
        quint64 serial = 0;
        QString accountID;
        Priority priority = Priority::inbox;
        qint64 unreadCount = 0;
        QDateTime enqueuedAt;
        AsyncResult<Lease> continuation;
    };

    Lease grantLease(const QString &accountID);
    void countDown(const QString &accountID);
    void resumeNextWaiter();
    void sortWaiters();
    void cancelWaiter(quint64 serial);

    Config m_config;
    QHash<QString, qint64> m_leases;
    QSet<QString> m_inboxComplete;
    QList<Waiter> m_waiters;
    quint64 m_nextSerial = 0;
};

} // namespace orvane::imap
