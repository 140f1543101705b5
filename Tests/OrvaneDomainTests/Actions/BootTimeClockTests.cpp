/*
 * Checks that a sleep on the shared BootTimeClock lasts at least its duration, and that a
 * cancelled token ends it with CancellationError, whether the cancel comes after the call or
 * before it.
 */
#include "AwaitTask.h"
#include "TestRegistry.h"

#include "OrvaneDomain/Actions/BootTimeClock.h"

#include <QTest>

using namespace orvane;
using namespace orvane::test;
using namespace std::chrono_literals;

class BootTimeClockTests : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The wait ends on the timer descriptor, not before its time.
    void sleepEndsAfterItsDuration()
    {
        const auto clock = BootTimeClock::shared();
        const auto start = clock->now();
        awaitTask(clock->sleep(30ms));
        QVERIFY(clock->now() - start >= 30ms);
        awaitTask(clock->sleep(0ms));
    }

    void cancelledSleepThrows()
    {
        const auto clock = BootTimeClock::shared();
        CancellationToken token;
        // The hour is far longer than a test run, so a prompt end can only come from the cancel
        // below.
        auto sleeping = clock->sleep(std::chrono::hours(1), token);
        token.cancel();
        QVERIFY_THROWS_EXCEPTION(CancellationError, awaitTask(std::move(sleeping)));

        // A token cancelled beforehand must throw too, not let the 1 ms elapse normally.
        CancellationToken already;
        already.cancel();
        QVERIFY_THROWS_EXCEPTION(CancellationError, awaitTask(clock->sleep(1ms, already)));
    }
};
ORVANE_TEST_CLASS(BootTimeClockTests)

#include "BootTimeClockTests.moc"
