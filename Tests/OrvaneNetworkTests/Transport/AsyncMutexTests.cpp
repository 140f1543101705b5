/*
 * Checks that the coroutine mutex lets waiting coroutines in by order of arrival and frees itself
 * when a holder ends by an exception. Coroutines get the mutex and the log by reference from the
 * test's stack, so a test awaits the ones it started before it returns.
 */
#include "AwaitTask.h"
#include "TestRegistry.h"

#include "OrvaneNetwork/Transport/AsyncMutex.h"

#include <QCoro/QCoroTimer>
#include <QTest>

using namespace orvane;
using namespace orvane::net;
using namespace std::chrono_literals;

namespace {
// Takes the lock, notes its turn, holds it across a suspension, notes the end.
orvane::Task<> conversation(AsyncMutex &mutex, QStringList &log, QString name)
{
    auto guard = co_await mutex.lock();
    log.append(name + QStringLiteral(" begins"));
    // Suspends with the lock held: a mutex that let a second holder in here would mix two names in
    // the log.
    co_await QCoro::sleepFor(5ms);
    log.append(name + QStringLiteral(" ends"));
}
} // namespace

class AsyncMutexTests : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void holdersTakeTurnsInArrivalOrder()
    {
        AsyncMutex mutex;
        QStringList log;
        auto first = conversation(mutex, log, QStringLiteral("a"));
        auto second = conversation(mutex, log, QStringLiteral("b"));
        auto third = conversation(mutex, log, QStringLiteral("c"));
        // Awaiting c first must change nothing: the log follows the order in which the lock was
        // asked for, a, b, c.
        test::awaitTask(std::move(third));
        test::awaitTask(std::move(first));
        test::awaitTask(std::move(second));
        QCOMPARE(log, (QStringList{"a begins", "a ends", "b begins", "b ends", "c begins", "c ends"}));
        QVERIFY(!mutex.isLocked());
    }

    void anExceptionReleasesTheLock()
    {
        AsyncMutex mutex;
        auto failing = [](AsyncMutex &m) -> orvane::Task<> {
            auto guard = co_await m.lock();
            throw GenericError(QStringLiteral("boom"));
        };
        QVERIFY_THROWS_EXCEPTION(GenericError, test::awaitTask(failing(mutex)));
        QVERIFY(!mutex.isLocked());
        QStringList log;
        test::awaitTask(conversation(mutex, log, QStringLiteral("next")));
        QCOMPARE(log.size(), 2);
    }
};

ORVANE_TEST_CLASS(AsyncMutexTests)
#include "AsyncMutexTests.moc"
