/*
 * Follows queued sync operations through a ConnectionPool whose health-check loop is never
 * started; the queue works without it. operation() builds work that records its progress in a
 * shared Journal and can be held at a named gate, so a test decides when it ends. occupySlots()
 * uses up some of the five slots to control how much may run at once. Tests enqueue, wait for the
 * expected order in the journal, open gates and then compare slots, states and errors.
 */
#include "LogRecorder.h"
#include "PoolTestSupport.h"
#include "TestRegistry.h"

#include "OrvaneCore/Logging/Log.h"

#include <QTest>

using namespace orvane;
using namespace orvane::test;
using Type = ConnectionEntry::ProviderType;
using Kind = ConnectionEntry::ConnectionState::Kind;

namespace {

// What the queued operations did, in order, and the gates that hold them.
struct Journal {
    QStringList started;
    QStringList finished;
    QHash<QString, AsyncResult<void>> gates;
    QHash<QString, bool> sawCancellation;

    void open(const QString &name)
    {
        // value() returns a copy, which works because copies share their state. An unknown name
        // yields a fresh result nobody waits for, so a misspelt name shows up only as a wait that
        // runs out.
        gates.value(name).setValue();
    }
};

// An operation that logs its start, waits at its gate when it has one, and
// throws `error` when given.
ConnectionPool::SyncOperation operation(std::shared_ptr<Journal> journal, QString name, bool gated = false,
                                        std::exception_ptr error = nullptr)
{
    // The gate is made when the operation is built, not when it runs, so it exists however early
    // the test opens it.
    if (gated)
        journal->gates.insert(name, AsyncResult<void>());
    // The captures live in the closure and not in the coroutine frame, so whoever runs this
    // operation must keep the function object until its task has ended. The journal is held by
    // shared_ptr and so lasts as long as any operation does.
    return [journal, name, gated, error](CancellationToken cancel) -> orvane::Task<> {
        journal->started.append(name);
        if (gated) {
            const AsyncResult<void> gate = journal->gates.value(name);
            co_await gate;
        }
        // Read after the gate, so a stop() during the wait is seen.
        journal->sawCancellation.insert(name, cancel.isCancelled());
        // Recorded before the throw, so a failing operation counts as finished too.
        journal->finished.append(name);
        if (error)
            std::rethrow_exception(error);
    };
}

// Takes slots for `count` accounts that syncs elsewhere keep busy.
void occupySlots(ConnectionPool &pool, int count)
{
    for (int i = 0; i < count; ++i)
        pool.markActive(QStringLiteral("busy-%1").arg(i));
}

} // namespace

// Sync operations run by priority, in batches, within the limit of
// concurrently active accounts.
class SyncQueueTests : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void higherPrioritiesRunFirstWithinTheFreeSlots()
    {
        PoolFixture f;
        auto journal = std::make_shared<Journal>();
        // Four of five slots are taken, so a batch has room for one account.
        occupySlots(*f.pool, 4);
        f.pool->enqueueSyncOperation(QStringLiteral("A"), SyncPriority::normal, operation(journal, QStringLiteral("A")));
        f.pool->enqueueSyncOperation(QStringLiteral("B"), SyncPriority::normal, operation(journal, QStringLiteral("B")));
        // Queued last but started first, so the batch is chosen only after all three calls have
        // returned, not inside the first one.
        f.pool->enqueueSyncOperation(QStringLiteral("C"), SyncPriority::realtime, operation(journal, QStringLiteral("C"), true));
        QTRY_COMPARE(journal->started, QStringList{QStringLiteral("C")});
        // C waits at its gate in the only free slot, which keeps A and B in the queue.
        QCOMPARE(f.pool->stats().queuedOperations, 2);

        journal->open(QStringLiteral("C"));
        // A and B have equal priority and follow in the order they were queued.
        QTRY_COMPARE(journal->finished, (QStringList{"C", "A", "B"}));
        QCOMPARE(journal->started, (QStringList{"C", "A", "B"}));
        QCOMPARE(f.pool->stats().queuedOperations, 0);
        // The four left are the busy accounts; A, B and C have returned their slot.
        QCOMPARE(f.pool->stats().activeSyncs, 4);
    }

    // The next batch waits for every operation of the running one, even
    // when slots are free; entries are active while their work runs.
    void anOperationQueuedDuringABatchWaitsForTheWholeBatch()
    {
        PoolFixture f;
        f.add(QStringLiteral("X"), Type::imap);
        auto journal = std::make_shared<Journal>();
        f.pool->enqueueSyncOperation(QStringLiteral("X"), SyncPriority::normal, operation(journal, QStringLiteral("X"), true));
        f.pool->enqueueSyncOperation(QStringLiteral("Y"), SyncPriority::normal, operation(journal, QStringLiteral("Y")));
        // Y is done and most slots are free, but the gated X keeps the batch open.
        QTRY_COMPARE(journal->finished, QStringList{QStringLiteral("Y")});
        QCOMPARE(f.stateOf(QStringLiteral("X")), Kind::active);

        f.pool->enqueueSyncOperation(QStringLiteral("Z"), SyncPriority::realtime, operation(journal, QStringLiteral("Z")));
        // Gives Z the chance to start too early; the check below would otherwise prove nothing.
        settlePostedWork();
        QCOMPARE(journal->started, (QStringList{"X", "Y"}));

        journal->open(QStringLiteral("X"));
        QTRY_COMPARE(journal->finished, (QStringList{"Y", "X", "Z"}));
        QCOMPARE(f.stateOf(QStringLiteral("X")), Kind::idle);
    }

    void aSixthAccountWaitsForAFreeSlot()
    {
        PoolFixture f;
        auto journal = std::make_shared<Journal>();
        occupySlots(*f.pool, 5);
        f.pool->enqueueSyncOperation(QStringLiteral("F"), SyncPriority::high, operation(journal, QStringLiteral("F")));
        settlePostedWork();
        QVERIFY(journal->started.isEmpty());

        // Marking an account failed frees its slot, entry or not, and also sets the waiting queue
        // going: nothing else happens here that could start F.
        f.pool->markFailed(QStringLiteral("busy-3"), QStringLiteral("timed out"));
        QTRY_COMPARE(journal->finished, QStringList{QStringLiteral("F")});
    }

    // One account takes one slot however many of its operations run.
    void operationsOfOneAccountShareASlot()
    {
        PoolFixture f;
        auto journal = std::make_shared<Journal>();
        // Three busy accounts plus A and B make five, so all three operations fit in one batch
        // although there are only two free slots.
        occupySlots(*f.pool, 3);
        f.pool->enqueueSyncOperation(QStringLiteral("A"), SyncPriority::normal, operation(journal, QStringLiteral("A1"), true));
        f.pool->enqueueSyncOperation(QStringLiteral("A"), SyncPriority::normal, operation(journal, QStringLiteral("A2"), true));
        f.pool->enqueueSyncOperation(QStringLiteral("B"), SyncPriority::low, operation(journal, QStringLiteral("B"), true));
        QTRY_COMPARE(journal->started, (QStringList{"A1", "A2", "B"}));
        QCOMPARE(f.pool->stats().activeSyncs, 5);

        // The first to end frees the account's slot while the other runs.
        journal->open(QStringLiteral("A1"));
        // Slots are kept per account and not counted per operation: A1's end removes A, so 5
        // becomes 4 while A2 still runs.
        QTRY_COMPARE(f.pool->stats().activeSyncs, 4);
        QCOMPARE(journal->finished, QStringList{QStringLiteral("A1")});
        journal->open(QStringLiteral("A2"));
        journal->open(QStringLiteral("B"));
        QTRY_COMPARE(journal->finished, (QStringList{"A1", "A2", "B"}));
    }

    void aThrowingOperationFailsItsAccountAndTheQueueGoesOn()
    {
        PoolFixture f;
        f.add(QStringLiteral("A"), Type::imap);
        auto journal = std::make_shared<Journal>();
        LogRecorder log;
        f.pool->enqueueSyncOperation(
            QStringLiteral("A"), SyncPriority::normal,
            operation(journal, QStringLiteral("A"), false,
                      std::make_exception_ptr(MailProviderError::serverError(500, QStringLiteral("down")))));
        // Waits at a lower priority behind the failing one, to show that an exception does not
        // stop the queue.
        f.pool->enqueueSyncOperation(QStringLiteral("B"), SyncPriority::low, operation(journal, QStringLiteral("B")));
        QTRY_COMPARE(journal->finished, (QStringList{"A", "B"}));
        // Polled because the journal notes the end before the exception is thrown; the pool marks
        // the entry failed only afterwards.
        QTRY_COMPARE(f.stateOf(QStringLiteral("A")), Kind::failed);
        QCOMPARE(f.pool->entry(QStringLiteral("A"))->state.error, QStringLiteral("Server error 500: down"));
        QCOMPARE(log.count(QStringLiteral("Unhandled error in ConnectionPool: ") + privateValue(QStringLiteral("Server error 500: down")), QtCriticalMsg), 1);
        QTRY_COMPARE(f.pool->stats().activeSyncs, 0);
    }

    // stop() empties the queue and cancels the drain; the running operation
    // hears of it and still reports its end.
    void stopDuringABatch()
    {
        PoolFixture f;
        f.add(QStringLiteral("A"), Type::imap);
        auto journal = std::make_shared<Journal>();
        // Leaves one slot, which A takes, so B is still queued when stop() comes.
        occupySlots(*f.pool, 4);
        f.pool->enqueueSyncOperation(QStringLiteral("A"), SyncPriority::normal, operation(journal, QStringLiteral("A"), true));
        f.pool->enqueueSyncOperation(QStringLiteral("B"), SyncPriority::normal, operation(journal, QStringLiteral("B")));
        QTRY_COMPARE(journal->started, QStringList{QStringLiteral("A")});

        // Returns while A is still held at its gate, so stop() does not wait for running
        // operations.
        ORV_AWAIT(f.pool->stop());
        QCOMPARE(f.pool->stats(), PoolStats());
        journal->open(QStringLiteral("A"));
        QTRY_COMPARE(journal->finished, QStringList{QStringLiteral("A")});
        QVERIFY(journal->sawCancellation.value(QStringLiteral("A")));
        settlePostedWork();
        // B never started: stop() dropped it from the queue, and A's end did not bring it back.
        QCOMPARE(journal->started, QStringList{QStringLiteral("A")});
        // A's late end must not touch the cleared bookkeeping, for instance by adding a state or
        // taking a slot count below zero.
        QCOMPARE(f.pool->stats(), PoolStats());

        // The queue works again afterwards.
        f.pool->enqueueSyncOperation(QStringLiteral("C"), SyncPriority::normal, operation(journal, QStringLiteral("C")));
        QTRY_COMPARE(journal->finished, (QStringList{"A", "C"}));
    }
};

ORVANE_TEST_CLASS(SyncQueueTests)
#include "SyncQueueTests.moc"
