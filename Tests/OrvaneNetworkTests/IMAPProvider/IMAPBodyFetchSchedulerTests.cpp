#include "OrvaneCore/Async/Async.h"
#include "AwaitTask.h"
#include "TestRegistry.h"

#include "OrvaneNetwork/IMAP/IMAPBodyFetchScheduler.h"

#include <QTest>

using namespace orvane;
using namespace orvane::imap;
using namespace orvane::test;
using Priority = IMAPBodyFetchScheduler::Priority;
using Lease = IMAPBodyFetchScheduler::Lease;

namespace {

// One acquire running in the background, with what it ended with.
struct Pending {
    std::shared_ptr<std::optional<Lease>> lease = std::make_shared<std::optional<Lease>>();
    std::shared_ptr<bool> cancelled = std::make_shared<bool>(false);
};

Pending start(IMAPBodyFetchScheduler &scheduler, const QString &account, Priority priority,
              CancellationToken token = {})
{
    Pending pending;
    orvane::detach([](IMAPBodyFetchScheduler *s, QString a, Priority p, CancellationToken t, Pending out) -> orvane::Task<> {
        try {
            *out.lease = co_await s->acquire(a, p, 0, t);
        } catch (const CancellationError &) {
            *out.cancelled = true;
        }
    }(&scheduler, account, priority, token, pending), QStringLiteral("test task"));
    return pending;
}

} // namespace

class IMAPBodyFetchSchedulerTests : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void limitsLeasesPerAccountAndInTotal()
    {
        IMAPBodyFetchScheduler scheduler;
        QList<Lease> held;
        for (int i = 0; i < 3; ++i)
            held.append(awaitTask(scheduler.acquire("a")));
        const Pending fourth = start(scheduler, "a", Priority::inbox);
        QCOMPARE(scheduler.waiterCount(), 1);
        // Other accounts are still admitted at once.
        const Lease other = awaitTask(scheduler.acquire("b"));
        QCOMPARE(scheduler.activeConnectionCount("b"), 1);

        scheduler.release(held.takeFirst());
        QTRY_VERIFY(fourth.lease->has_value());
        QCOMPARE(scheduler.activeConnectionCount("a"), 3);
        QCOMPARE(scheduler.totalActiveLeases(), 4);
        scheduler.release(other);
        QCOMPARE(scheduler.activeConnectionCount("b"), 0);

        // 27 accounts with one lease each fill the scheduler.
        IMAPBodyFetchScheduler full;
        for (int i = 0; i < 27; ++i)
            awaitTask(full.acquire(QStringLiteral("acct%1").arg(i)));
        const Pending late = start(full, "fresh", Priority::onDemand);
        QCOMPARE(full.waiterCount(), 1);
        QVERIFY(!late.lease->has_value());
    }

    void admitsByPriorityThenArrivalSkippingAccountsAtTheirLimit()
    {
        // Two per account, four in all.
        IMAPBodyFetchScheduler scheduler(IMAPBodyFetchScheduler::Config{2, 2});
        const Lease a1 = awaitTask(scheduler.acquire("a"));
        awaitTask(scheduler.acquire("a"));
        const Lease c1 = awaitTask(scheduler.acquire("c"));
        const Lease c2 = awaitTask(scheduler.acquire("c"));
        const Pending history = start(scheduler, "b", Priority::history);
        const Pending inbox = start(scheduler, "b", Priority::inbox);
        const Pending onDemand = start(scheduler, "a", Priority::onDemand);
        QCOMPARE(scheduler.waiterCount(), 3);

        // "a" is first in the queue but at its own limit: "b" at inbox goes.
        scheduler.release(c1);
        QTRY_VERIFY(inbox.lease->has_value());
        QVERIFY(!onDemand.lease->has_value() && !history.lease->has_value());
        // A release of "a" admits its on-demand fetch before b's history one.
        scheduler.release(a1);
        QTRY_VERIFY(onDemand.lease->has_value());
        QVERIFY(!history.lease->has_value());
        scheduler.release(c2);
        QTRY_VERIFY(history.lease->has_value());
    }

    void cancelledWaitersLeaveAtOnceAndNeverKeepALease()
    {
        IMAPBodyFetchScheduler scheduler;
        QList<Lease> held;
        for (int i = 0; i < 3; ++i)
            held.append(awaitTask(scheduler.acquire("a")));
        CancellationToken token;
        const Pending waiting = start(scheduler, "a", Priority::inbox, token);
        const Pending next = start(scheduler, "a", Priority::history);
        token.cancel();
        QTRY_VERIFY(*waiting.cancelled);
        QCOMPARE(scheduler.waiterCount(), 1);

        // The slot goes to the next waiter, not to the cancelled one.
        scheduler.release(held.takeFirst());
        QTRY_VERIFY(next.lease->has_value());
        QCOMPARE(scheduler.activeConnectionCount("a"), 3);

        // Granted and cancelled in the same turn: the lease is given back.
        CancellationToken late;
        const Pending raced = start(scheduler, "a", Priority::inbox, late);
        scheduler.release(held.takeFirst());
        late.cancel();
        QTRY_VERIFY(*raced.cancelled);
        QCOMPARE(scheduler.activeConnectionCount("a"), 2);
    }

    void resetsFailWaitersAndForgetCounts()
    {
        IMAPBodyFetchScheduler scheduler(IMAPBodyFetchScheduler::Config{9, 1});
        awaitTask(scheduler.acquire("a"));
        awaitTask(scheduler.acquire("b"));
        const Pending a = start(scheduler, "a", Priority::inbox);
        const Pending b = start(scheduler, "b", Priority::inbox);
        scheduler.markInboxComplete("a");
        QVERIFY(scheduler.isInboxComplete("a"));
        scheduler.resetAccount("a");
        QTRY_VERIFY(*a.cancelled);
        QVERIFY(!scheduler.isInboxComplete("a"));
        QCOMPARE(scheduler.activeConnectionCount("a"), 0);
        QCOMPARE(scheduler.waiterCount(), 1);
        scheduler.resetForTesting();
        QTRY_VERIFY(*b.cancelled);
        QCOMPARE(scheduler.totalActiveLeases(), 0);
    }
};

ORVANE_TEST_CLASS(IMAPBodyFetchSchedulerTests)
#include "IMAPBodyFetchSchedulerTests.moc"
