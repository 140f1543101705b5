/*
 * Drives a ConnectionPool through health-check passes without real waiting. Two clocks move
 * separately: f.clock wakes the sleeping loop and times connects, while f.dates decides how old an
 * entry's last activity is. A test therefore sets the date first and then advances the clock,
 * either through runPass or by hand when a connect has to stay pending. ScriptedProvider supplies
 * the health and connect results, and the outcome is read back from entry states, pool statistics,
 * call counters and recorded log messages.
 */
#include "LogRecorder.h"
#include "PoolTestSupport.h"
#include "TestRegistry.h"

#include "OrvaneCore/Logging/Log.h"

#include <QTest>

using namespace orvane;
using namespace orvane::test;
using namespace std::chrono_literals;
using Type = ConnectionEntry::ProviderType;
using Kind = ConnectionEntry::ConnectionState::Kind;

// The periodic health check, driven by the continuous clock: idle expiry,
// reconnects of failed and unhealthy providers, and the connect time-out.
class ConnectionPoolHealthTests : public QObject {
    Q_OBJECT

    // Runs one health-check pass whose connects do not hang, and returns
    // once the loop sleeps again (a reconnect's time-out sleeps too).
    static void runPass(PoolFixture &f)
    {
        // Taken before the advance, so that a sleep requested while advance() runs already counts
        // as new.
        const qsizetype sleeps = f.clock->requestedSleeps().size();
        // The loop must already be asleep: advancing the clock with no sleeper would wake nothing
        // and the wait below would run out.
        QCOMPARE(f.clock->sleeperCount(), 1);
        f.clock->advance(60s);
        // All three conditions are needed. During a reconnect the newest sleep is the 30 s connect
        // time-out, so a grown list alone could match in mid-pass; a last request of 60 s with a
        // single sleeper means the loop itself has gone back to sleep.
        QTRY_VERIFY(f.clock->requestedSleeps().size() > sleeps && f.clock->sleeperCount() == 1
                    && f.clock->requestedSleeps().last() == net::ContinuousClock::Duration(60s));
    }

private Q_SLOTS:
    void anEmptyPoolPassDoesNothing()
    {
        PoolFixture f;
        f.pool->start();
        // Created after start(), which logs a message of its own that would break the check for an
        // empty log.
        LogRecorder log;
        runPass(f);
        QVERIFY(log.entries().isEmpty());
        // The first request is already the full interval, so the loop sleeps before its first
        // check rather than checking at once.
        QCOMPARE(f.clock->requestedSleeps().first(), net::ContinuousClock::Duration(60s));
    }

    void idleEntriesExpireStrictlyAfterTheTimeout()
    {
        PoolFixture f;
        const auto provider = f.add(QStringLiteral("A"), Type::imap);
        const QDateTime registered = f.dates->now();
        // Re-registered while its sync runs: idle, yet holding a slot.
        f.pool->markActive(QStringLiteral("A"));
        ORV_AWAIT(f.pool->registerProvider(provider, QStringLiteral("A"), Type::imap));
        f.pool->start();

        // Exactly 300 s after the last activity the entry survives; at 300.001 s, set below, it
        // goes. runPass moves only the continuous clock, so the date stays on the boundary for the
        // whole pass.
        f.dates->set(registered.addSecs(300));
        runPass(f);
        QVERIFY(f.pool->entry(QStringLiteral("A")));

        LogRecorder log;
        f.dates->set(registered.addMSecs(300'001));
        runPass(f);
        QVERIFY(!f.pool->entry(QStringLiteral("A")));
        // Expiry also gives back the slot that the earlier markActive took.
        QCOMPARE(f.pool->stats().activeSyncs, 0);
        QCOMPARE(log.count(QStringLiteral("Unregistered idle provider A"), QtInfoMsg), 1);
        // Expiry has its own message and does not add the one that unregister() writes.
        QVERIFY(!log.contains(QStringLiteral("pool bookkeeping only")));
        QCOMPARE(provider->disconnects, 0);
    }

    // Active entries are probed, never expired; an unhealthy one is
    // reconnected, turns idle with a fresh activity date, and the callback
    // hears of it.
    void unhealthyActiveProvidersAreReconnected()
    {
        PoolFixture f;
        const auto healthy = f.add(QStringLiteral("A"), Type::imap);
        const auto sick = f.add(QStringLiteral("B"), Type::gmail);
        // Only B fails its probe. A is the control: probed once, never connected, still active.
        sick->healthy = false;
        f.pool->markActive(QStringLiteral("A"));
        f.pool->markActive(QStringLiteral("B"));
        QStringList reconnected;
        f.pool->setOnReconnected([&reconnected](QString accountID) -> orvane::Task<> {
            reconnected.append(accountID);
            co_return;
        });
        f.pool->start();

        // One hour is far past the 300 s idle limit, so A would vanish in this pass if expiry
        // looked at active entries too.
        f.dates->advance(3600'000);
        LogRecorder log;
        runPass(f);
        QCOMPARE(f.stateOf(QStringLiteral("A")), Kind::active);
        QCOMPARE(healthy->healthProbes, 1);
        QCOMPARE(healthy->connects, 0);
        QCOMPARE(f.stateOf(QStringLiteral("B")), Kind::idle);
        QCOMPARE(f.pool->entry(QStringLiteral("B"))->lastActivity, f.dates->now());
        QCOMPARE(sick->connects, 1);
        // The reconnect calls connect() directly, with no disconnect() before it.
        QCOMPARE(sick->disconnects, 0);
        QCOMPARE(log.count(QStringLiteral("Reconnected provider B"), QtInfoMsg), 1);
        // Polled because the callback is a task of its own and may finish after the pass has
        // ended.
        QTRY_COMPARE(reconnected, QStringList{QStringLiteral("B")});
    }

    void failedEntriesAreRetriedAfterTheDelay()
    {
        PoolFixture f;
        const auto recovers = f.add(QStringLiteral("A"), Type::imap);
        const auto keepsFailing = f.add(QStringLiteral("B"), Type::imap);
        keepsFailing->connectBehaviour = ScriptedProvider::Connect::fail;
        // Kept to show that neither markFailed nor a failed reconnect counts as activity.
        const QDateTime lastActivity = f.dates->now();
        f.pool->markFailed(QStringLiteral("A"), QStringLiteral("lost"));
        f.pool->markFailed(QStringLiteral("B"), QStringLiteral("lost"));
        f.pool->start();

        f.dates->advance(5000); // exactly the delay: not yet
        runPass(f);
        // Both counters only grow, so a sum of 0 proves that neither provider was tried.
        QCOMPARE(recovers->connects + keepsFailing->connects, 0);

        // Now 5001 ms have passed, one more than the 5 s delay, and both entries are due.
        f.dates->advance(1);
        LogRecorder log;
        runPass(f);
        QCOMPARE(f.stateOf(QStringLiteral("A")), Kind::idle);
        const QString refused = QStringLiteral("Connection to imap.example.com:993 failed: Connection refused");
        const ConnectionEntry failed = f.pool->entry(QStringLiteral("B")).value();
        QCOMPARE(failed.state.kind, Kind::failed);
        QCOMPARE(failed.state.error, refused);
        QCOMPARE(failed.lastActivity, lastActivity);
        // The entry keeps the error as plain text, whereas the log carries it only in the form
        // privateValue gives it. The next check makes sure that the host name does not appear in
        // the log as it is.
        QCOMPARE(log.count(QStringLiteral("Reconnect failed for B: ") + privateValue(refused), QtCriticalMsg), 1);
        QCOMPARE(log.count(QStringLiteral("imap.example.com")), 0);

        // Still failed, so tried again on the next pass.
        runPass(f);
        // The date has not moved since the previous pass, so a failed attempt does not restart the
        // 5 s delay: B is due again at once, while A, now idle and recently active, is left alone.
        QCOMPARE(keepsFailing->connects, 2);
        QCOMPARE(recovers->connects, 1);
    }

    // A connect that does not finish within 30 s fails the reconnect; while
    // it runs the entry is reconnecting and counts only in the total.
    void aHangingConnectTimesOut()
    {
        PoolFixture f;
        const auto hangs = f.add(QStringLiteral("A"), Type::imap);
        hangs->healthy = false;
        hangs->connectBehaviour = ScriptedProvider::Connect::hang;
        f.pool->markActive(QStringLiteral("A"));
        f.add(QStringLiteral("B"), Type::imap);
        f.pool->markActive(QStringLiteral("B"));
        f.add(QStringLiteral("C"), Type::imap);
        f.add(QStringLiteral("D"), Type::gmail);
        // Failed at the current date, so the 5 s delay has not passed and this pass leaves D as it
        // is.
        f.pool->markFailed(QStringLiteral("D"), QStringLiteral("recent"));
        f.pool->start();

        // runPass would not return here: it waits for the loop's next 60 s sleep, which cannot
        // come while the connect hangs.
        f.clock->advance(60s);
        QTRY_VERIFY(hangs->connectPending());
        QCOMPARE(f.stateOf(QStringLiteral("A")), Kind::reconnecting);
        // Four entries, but one active, one idle and one failed make only three, because A is in
        // none of these states. The final 2 are the slots: A keeps its own during the reconnect,
        // next to B's.
        QCOMPARE(f.pool->stats(), (PoolStats{4, 1, 1, 1, 0, 2}));

        LogRecorder log;
        QCOMPARE(f.clock->requestedSleeps().last(), net::ContinuousClock::Duration(30s));
        // 29 s leave the attempt running and one more second reaches the limit of 30 s.
        f.clock->advance(29s);
        QCOMPARE(f.stateOf(QStringLiteral("A")), Kind::reconnecting);
        f.clock->advance(1s);
        QTRY_COMPARE(f.stateOf(QStringLiteral("A")), Kind::failed);
        QCOMPARE(f.pool->entry(QStringLiteral("A"))->state.error, QStringLiteral("The operation timed out."));
        QCOMPARE(log.count(QStringLiteral("Reconnect failed for A: ") + privateValue(QStringLiteral("The operation timed out.")), QtCriticalMsg), 1);

        // The late end of the abandoned attempt changes nothing.
        hangs->finishConnect();
        // Lets the resumed connect run to its end first; without this the check below could pass
        // before anything had happened.
        settlePostedWork();
        QCOMPARE(f.stateOf(QStringLiteral("A")), Kind::failed);
    }

    // Dropping the entry does not cancel the attempt: it completes, is logged and reaches the
    // callback, but its success must not bring the entry back.
    void anEntryDroppedDuringItsReconnectStaysDropped()
    {
        PoolFixture f;
        const auto provider = f.add(QStringLiteral("A"), Type::imap);
        provider->healthy = false;
        provider->connectBehaviour = ScriptedProvider::Connect::hang;
        f.pool->markActive(QStringLiteral("A"));
        QStringList reconnected;
        f.pool->setOnReconnected([&reconnected](QString accountID) -> orvane::Task<> {
            reconnected.append(accountID);
            co_return;
        });
        f.pool->start();
        f.clock->advance(60s);
        QTRY_VERIFY(provider->connectPending());

        // The connect is still pending here, so the reconnect resumes to find its entry gone.
        ORV_AWAIT(f.pool->unregister(QStringLiteral("A")));
        LogRecorder log;
        provider->finishConnect();
        QTRY_COMPARE(reconnected, QStringList{QStringLiteral("A")});
        QCOMPARE(log.count(QStringLiteral("Reconnected provider A"), QtInfoMsg), 1);
        QVERIFY(!f.pool->entry(QStringLiteral("A")));
    }

    // stop() cancels a reconnect in flight: the pass ends instead of waiting
    // for the time-out.
    void stopCancelsAReconnectInFlight()
    {
        PoolFixture f;
        const auto provider = f.add(QStringLiteral("A"), Type::imap);
        provider->healthy = false;
        provider->connectBehaviour = ScriptedProvider::Connect::hang;
        f.pool->markActive(QStringLiteral("A"));
        f.pool->start();
        f.clock->advance(60s);
        QTRY_VERIFY(provider->connectPending());

        LogRecorder log;
        ORV_AWAIT(f.pool->stop());
        // Cancellation takes the same path as any failed reconnect and differs only in the error
        // text.
        QTRY_COMPARE(log.count(QStringLiteral("Reconnect failed for A: ") + privateValue(QStringLiteral("The operation was cancelled.")), QtCriticalMsg), 1);
        // Both sleeps must be gone, the loop's and the one behind the connect time-out.
        QTRY_COMPARE(f.clock->sleeperCount(), 0);
        // The scripted connect knows nothing of the cancellation and stays suspended until it is
        // settled here.
        provider->finishConnect();
    }
};

// The class is defined in a .cpp file, so the moc output has to be included after it to supply its
// meta-object code.
ORVANE_TEST_CLASS(ConnectionPoolHealthTests)
#include "ConnectionPoolHealthTests.moc"
