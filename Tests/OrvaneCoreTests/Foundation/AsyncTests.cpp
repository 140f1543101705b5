#include "AwaitTask.h"
#include "TestRegistry.h"

#include "OrvaneCore/Async/Async.h"

#include <QCoro/QCoroTimer>
#include <QTest>
#include <QProcess>
#include <QThread>
#include <QTimer>

#include <atomic>

using namespace orvane;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {
orvane::Task<int> valueAfter(std::chrono::milliseconds delay, int value)
{
    co_await QCoro::sleepFor(delay);
    co_return value;
}

// A slow task that says when it has ended, so a test that stops waiting for
// it still lets it finish before the next test (it would otherwise be left
// suspended at exit, a leak to the sanitizers).
orvane::Task<int> slowValue(std::chrono::milliseconds delay, std::shared_ptr<bool> ended)
{
    co_await QCoro::sleepFor(delay);
    *ended = true;
    co_return 1;
}

orvane::Task<int> failAfter(std::chrono::milliseconds delay)
{
    co_await QCoro::sleepFor(delay);
    throw GenericError(QStringLiteral("boom"));
}
} // namespace

class AsyncTests : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void withTimeoutPassesResultsAndErrorsThrough()
    {
        QCOMPARE(test::awaitTask(withTimeout(valueAfter(5ms, 7), 2s)), 7);
        try {
            test::awaitTask(withTimeout(failAfter(5ms), 2s));
            QFAIL("expected the task's own error");
        } catch (const GenericError &error) {
            QCOMPARE(error.description(), QStringLiteral("boom"));
        }
    }

    void withTimeoutThrowsWhenTheTaskIsTooSlow()
    {
        QElapsedTimer clock;
        clock.start();
        auto ended = std::make_shared<bool>(false);
        QVERIFY_THROWS_EXCEPTION(TimeoutError, test::awaitTask(withTimeout(slowValue(1s, ended), 50ms)));
        QVERIFY(clock.elapsed() < 2000);
        QVERIFY(!*ended);
        QTRY_VERIFY(*ended); // the task ran on to its end
    }

    void runOnPoolRunsOffThreadAndResumesOnCaller()
    {
        QThread *const caller = QThread::currentThread();
        auto task = [caller]() -> orvane::Task<bool> {
            const QThread *worker = co_await runOnPool([] { return QThread::currentThread(); });
            co_return worker != caller && QThread::currentThread() == caller;
        };
        QVERIFY(test::awaitTask(task()));
    }

    void runOnPoolCarriesExceptions()
    {
        auto task = []() -> orvane::Task<int> {
            co_return co_await runOnPool([]() -> int { throw GenericError(QStringLiteral("from the pool")); });
        };
        try {
            test::awaitTask(task());
            QFAIL("expected an exception");
        } catch (const GenericError &error) {
            QCOMPARE(error.description(), QStringLiteral("from the pool"));
        }
    }

    void asyncResultCompletedFromAnotherThreadResumesOnWaiterThread()
    {
        AsyncResult<QString> result;
        QThread *const caller = QThread::currentThread();
        auto task = [](AsyncResult<QString> r, QThread *expected) -> orvane::Task<QString> {
            QString value = co_await r;
            co_return QThread::currentThread() == expected ? value : QStringLiteral("wrong thread");
        }(result, caller);
        std::unique_ptr<QThread> thread(QThread::create([result] {
            QThread::msleep(20);
            result.setValue(QStringLiteral("done"));
            result.setValue(QStringLiteral("ignored"));
        }));
        thread->start();
        QCOMPARE(test::awaitTask(std::move(task)), QStringLiteral("done"));
        thread->wait();
    }

    void cancellationTokenRunsCallbacksOnce()
    {
        CancellationToken token;
        int calls = 0;
        token.onCancel([&] { ++calls; });
        QVERIFY(!token.isCancelled());
        token.throwIfCancelled();
        CancellationToken copy = token;
        copy.cancel();
        copy.cancel();
        QVERIFY(token.isCancelled());
        QCOMPARE(calls, 1);
        token.onCancel([&] { ++calls; }); // already cancelled: runs at once
        QCOMPARE(calls, 2);
        QVERIFY_THROWS_EXCEPTION(CancellationError, token.throwIfCancelled());
    }

    void detachedTaskErrorsReachTheHandler()
    {
        QString seenContext;
        QString seenError;
        setUnhandledExceptionHandler([&](std::exception_ptr error, const QString &context) {
            seenContext = context;
            seenError = errorDescription(error);
        });
        detach(failAfter(1ms), QStringLiteral("AsyncTests"));
        QTRY_COMPARE(seenError, QStringLiteral("boom"));
        QCOMPARE(seenContext, QStringLiteral("AsyncTests"));
        setUnhandledExceptionHandler({});
    }

    // The count a shutdown waits on: up while a detached task runs, down
    // again when it ends, whether it returns or throws.
    void detachedTasksAreCountedUntilTheyEnd()
    {
        setUnhandledExceptionHandler([](std::exception_ptr, const QString &) {});
        const int before = runningDetachedTasks();
        detach(failAfter(20ms), QStringLiteral("AsyncTests"));
        auto ended = std::make_shared<bool>(false);
        detach(slowValue(20ms, ended), QStringLiteral("AsyncTests"));
        QCOMPARE(runningDetachedTasks(), before + 2);
        QTRY_COMPARE(runningDetachedTasks(), before);
        QVERIFY(*ended);
        setUnhandledExceptionHandler({});
    }

    // The wait for a child ends with the child, however it ends, and at once
    // for one that is not running: the short runs (gpg refusing a file) are
    // the ones that end before the wait begins.
    void processEndedFollowsTheChild_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<bool>("killed");
        QTest::addColumn<int>("exitCode");
        QTest::newRow("exits at once") << u"exit 3"_s << false << 3;
        QTest::newRow("exits later") << u"sleep 0.2; exit 0"_s << false << 0;
        QTest::newRow("killed") << u"sleep 30"_s << true << -1;
    }

    void processEndedFollowsTheChild()
    {
        QFETCH(QString, script);
        QFETCH(bool, killed);
        QFETCH(int, exitCode);
        QProcess process;
        process.start(u"/bin/sh"_s, {u"-c"_s, script});
        QVERIFY(process.waitForStarted());
        if (killed)
            QTimer::singleShot(50ms, &process, [&process]() { process.kill(); });
        test::awaitTask(processEnded(process));
        QCOMPARE(process.state(), QProcess::NotRunning);
        QCOMPARE(process.exitStatus(), killed ? QProcess::CrashExit : QProcess::NormalExit);
        if (!killed)
            QCOMPARE(process.exitCode(), exitCode);
        // Already ended, and never started: no wait at all.
        test::awaitTask(processEnded(process), 1s);
        QProcess never;
        test::awaitTask(processEnded(never), 1s);
    }

    void awaitTaskTimesOut()
    {
        auto ended = std::make_shared<bool>(false);
        QVERIFY_THROWS_EXCEPTION(test::TaskTimedOut, test::awaitTask(slowValue(1s, ended), 30ms));
        QTRY_VERIFY(*ended);
    }
};

ORVANE_TEST_CLASS(AsyncTests)
#include "AsyncTests.moc"
