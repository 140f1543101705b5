/*
 * Checks when the presence detector calls back, with both of its inputs replaced: a flag says
 * whether the desktop program runs, and a clock moves only when told to. Run joins the two with a
 * detector and notes each callback with the second it came at, so a test compares entries such as
 * disappeared@25. The detector looks every 10 s and, after a look that sees a quit, waits 5 s more
 * before it calls. Its task runs on the event loop, so the clock must not move on until the task
 * sleeps again, or its looks would shift.
 */
#include "AwaitTask.h"
#include "TestRegistry.h"

#include "OrvaneAgent/AppPresenceDetector.h"
#include "OrvaneNetwork/Timing/ManualContinuousClock.h"

#include <QMap>
#include <QTest>

#include <chrono>

using namespace orvane;
using namespace std::chrono_literals;

using Timeline = QMap<int, bool>; // second -> desktop program running from then on
// The table columns carry their values in a QVariant, which needs a known meta-type. The alias is
// required too: the comma in QMap<int, bool> would split the macro's argument.
Q_DECLARE_METATYPE(Timeline)

class AppPresenceDetectorTests : public QObject {
    Q_OBJECT

    struct Run {
        // The callbacks capture this Run and use its clock, flag and list, so these must live
        // until the poll task has ended.
        std::shared_ptr<net::ManualContinuousClock> clock = std::make_shared<net::ManualContinuousClock>();
        bool running = false;
        QStringList events;
        std::unique_ptr<AppPresenceDetector> detector;

        explicit Run(bool initiallyRunning) : running(initiallyRunning)
        {
            const auto start = clock->now();
            // Builds one callback per name. The time is counted from the construction, so the
            // entries hold plain seconds whatever the clock starts at.
            auto record = [this, start](const char *name) {
                return [this, start, name]() -> orvane::Task<> {
                    const auto at = std::chrono::duration_cast<std::chrono::seconds>(clock->now() - start).count();
                    events << QStringLiteral("%1@%2").arg(QLatin1String(name)).arg(at);
                    co_return;
                };
            };
            detector = std::make_unique<AppPresenceDetector>(
                record("appeared"), record("disappeared"), [this]() { return running; }, clock);
        }

        // The poll task ends on the event loop once it is cancelled.
        ~Run()
        {
            // Destroying the detector cancels its task, but the task still has to unwind on the
            // event loop. The wait keeps the clock and the other members alive until it has.
            detector.reset();
            (void)QTest::qWaitFor([this]() { return clock->sleeperCount() == 0; }, test::kWaitMs);
        }

        // Moves one second at a time, letting the poll task run after each.
        bool advanceTo(int second, int &now)
        {
            // The caller keeps now between calls, so the target is a second on the whole timeline:
            // after 12, a target of 22 moves ten steps. A target already reached moves nothing.
            for (; now < second; ++now) {
                clock->advance(1s);
                if (!QTest::qWaitFor([&]() { return clock->sleeperCount() == 1; }, test::kWaitMs))
                    return false;
            }
            return true;
        }
    };

private Q_SLOTS:
    void callbacksFollowWhatTheLooksSee_data()
    {
        QTest::addColumn<bool>("initiallyRunning");
        QTest::addColumn<Timeline>("timeline");
        QTest::addColumn<QStringList>("expected");

        // The looks fall on 10, 20, 30 and so on until a grace shifts them.
        QTest::newRow("starts between two looks: seen at the next look")
            << false << Timeline{{3, true}} << QStringList{"appeared@10"};
        QTest::newRow("already running at the start: the first look is silent")
            << true << Timeline{} << QStringList{};
        // The look at 10 still sees it running, the one at 20 sees it gone, and the grace ends at
        // 25.
        QTest::newRow("quits: called 5 s after the look that saw it")
            << true << Timeline{{12, false}} << QStringList{"disappeared@25"};
        QTest::newRow("running at the start, quits and starts again")
            << true << Timeline{{12, false}, {31, true}} << QStringList{"disappeared@25", "appeared@35"};
        // The quit is seen at 20 and the return at 22 does not cancel the call at 25. The next
        // look comes 10 s after that, at 35.
        QTest::newRow("back within the grace: still called, then seen again")
            << true << Timeline{{12, false}, {22, true}} << QStringList{"disappeared@25", "appeared@35"};
        // The looks at 10 and 20 both see it running.
        QTest::newRow("quits and returns between two looks: nothing")
            << true << Timeline{{12, false}, {17, true}} << QStringList{};
        QTest::newRow("starts and quits between two looks: nothing")
            << false << Timeline{{3, true}, {7, false}} << QStringList{};
    }

    void callbacksFollowWhatTheLooksSee()
    {
        QFETCH(bool, initiallyRunning);
        QFETCH(Timeline, timeline);
        QFETCH(QStringList, expected);

        Run run(initiallyRunning);
        run.detector->start();
        // Compared without waiting: start() itself brings the task to its first sleep.
        QCOMPARE(run.clock->sleeperCount(), 1);
        int now = 0;
        for (auto it = timeline.cbegin(); it != timeline.cend(); ++it) {
            QVERIFY(run.advanceTo(it.key(), now));
            // Changed after the look of that second has run, so a key of 10 would be noticed at 20
            // only.
            run.running = it.value();
        }
        // Goes well past the last expected call, so that a surplus one would show.
        QVERIFY(run.advanceTo(50, now));
        QCOMPARE(run.events, expected);
        // Every wait was a look's 10 s or a grace's 5 s.
        for (const auto &duration : run.clock->requestedSleeps())
            QVERIFY(duration == 10s || duration == 5s);
    }

    void stopWhileSleepingEndsAtOnceWithoutACall()
    {
        Run run(false);
        run.detector->start();
        // Makes a look after the stop visible, since it would record an appearance.
        run.running = true;
        run.detector->stop();
        QTRY_COMPARE(run.clock->sleeperCount(), 0);
        QVERIFY(!run.detector->isPolling());
        run.clock->advance(60s);
        // Lets events that are already queued run before the list is compared.
        QTest::qWait(0);
        QCOMPARE(run.events, QStringList{});
    }

    void stopDuringTheGraceStillCallsOnceThenEnds()
    {
        Run run(true);
        run.detector->start();
        run.running = false;
        run.clock->advance(10s); // the look that sees the quit; the grace begins
        // The first sleep was the wait for the look, and the second is the grace.
        QTRY_COMPARE(run.clock->requestedSleeps().size(), 2);
        QCOMPARE(run.clock->requestedSleeps().last(), std::chrono::nanoseconds(5s));
        run.detector->stop();
        // The stop cuts the grace short: the call comes at 10, not at 15, because the clock has
        // not moved.
        QTRY_COMPARE(run.events, QStringList{"disappeared@10"});
        QCOMPARE(run.clock->sleeperCount(), 0);
        // A watch that was still alive would now report an appearance.
        run.running = true;
        run.clock->advance(60s);
        QTest::qWait(0);
        QCOMPARE(run.events, QStringList{"disappeared@10"});
    }

    void aFailingCallbackDoesNotEndTheWatch()
    {
        auto clock = std::make_shared<net::ManualContinuousClock>();
        bool running = false;
        int appeared = 0;
        AppPresenceDetector detector(
            [&]() -> orvane::Task<> {
                ++appeared;
                throw std::runtime_error("suspend failed");
                // Not reached, but without it the lambda would not be a coroutine.
                co_return;
            },
            {}, [&]() { return running; }, clock);
        detector.start();
        running = true;
        clock->advance(10s);
        QTRY_COMPARE(appeared, 1);
        // No callback was given for a disappearance, so the grace below has to pass without one.
        running = false;
        clock->advance(10s);
        QTRY_COMPARE(clock->sleeperCount(), 1); // in the grace
        clock->advance(5s);
        running = true;
        QTRY_COMPARE(clock->sleeperCount(), 1);
        clock->advance(10s);
        QTRY_COMPARE(appeared, 2);
        // The callbacks refer to locals of this test, so the watch must have ended before they go
        // out of scope.
        detector.stop();
        QTRY_COMPARE(clock->sleeperCount(), 0);
    }

    void simulatedEventsCallAtOnce()
    {
        auto clock = std::make_shared<net::ManualContinuousClock>();
        QStringList events;
        AppPresenceDetector detector(
            [&]() -> orvane::Task<> {
                events << "appeared";
                co_return;
            },
            [&]() -> orvane::Task<> {
                events << "disappeared";
                co_return;
            },
            []() { return false; }, clock);
        ORV_AWAIT(detector.simulateAppAppeared());
        ORV_AWAIT(detector.simulateAppDisappeared());
        QCOMPARE(events, (QStringList{"appeared", "disappeared"}));
        // The detector was not started, and the simulated disappearance skips the grace.
        QVERIFY(clock->requestedSleeps().isEmpty());
    }
};

ORVANE_TEST_CLASS(AppPresenceDetectorTests)
#include "AppPresenceDetectorTests.moc"
