/*
 * Drives a desktop-flavoured AppState and checks the side effects that go with its values: the
 * visible rows passed to the account manager, the refresh and star tokens, the breach count, the
 * list of propagation tasks and the timed undo offer. Every test builds its own state, attaches a
 * SignalRecorder where signals matter, and compares the signals heard with the values left behind.
 * The undo tests share one manual clock with the state through its collaborators, so an offer ages
 * by the amounts passed to advance() and not by real time.
 */
#include "AppStateEngines.h"
#include "SignalRecorder.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"

#include "OrvaneDomain/App/AppState.h"
#include "DesktopState.h"
#include "OrvaneNetwork/Timing/ManualContinuousClock.h"

#include <QTest>

#include <chrono>
#include <memory>

using namespace orvane;
using namespace std::chrono_literals;
using test::SignalRecorder;


class AppStateBookkeepingTests : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init()
    {
        // The states are locals of the test bodies, so they are created after this environment and
        // destroyed before cleanup() drops it.
        m_env = std::make_unique<test::TestEnvironment>();
        m_clock = std::make_shared<net::ManualContinuousClock>();
    }
    void cleanup()
    {
        m_clock.reset();
        m_env.reset();
    }

    // The rows on screen reach the account manager on every store, as a set,
    // before observers of the list hear of the change.
    void visibleRowsAreHandedToTheAccountManager()
    {
        test::DesktopState state{test::desktopAccountManager(), test::processStore()};
        AccountManager &manager = state.accountManager();
        state.setVisibleMessageIDs({"m1", "m2", "m1", "m3"});
        // The repeated m1 collapses: four rows on screen become a set of three ids.
        QCOMPARE(manager.priorityBodyFetchIDs(), QSet<QString>({"m1", "m2", "m3"}));

        // The same list again: silent, yet handed over.
        manager.setVisibleMessageIDs({});
        // The manager was emptied directly, so the state's own list is unchanged and equal to the
        // next write. The ids can come back only if the setter hands them over whether or not the
        // list differs.
        SignalRecorder recorder(&state);
        state.setVisibleMessageIDs({"m1", "m2", "m1", "m3"});
        QCOMPARE(recorder.names(), QStringList());
        QCOMPARE(manager.priorityBodyFetchIDs(), QSet<QString>({"m1", "m2", "m3"}));

        QList<QSet<QString>> seenByObservers;
        // The slot reads the manager, not the state, and so records what the manager holds while
        // the signal is being delivered. A hand-over made after the signal would record the old
        // set, with m2 still in it.
        connect(&state, &AppState::visibleMessageIDsChanged, this,
                [&] { seenByObservers.append(manager.priorityBodyFetchIDs()); });
        int handOvers = 0;
        connect(&manager, &AccountManager::priorityBodyFetchIDsChanged, this, [&] { ++handOvers; });
        // The list m1, m2, m1, m3 becomes m1, m1, m3, which reaches the manager as the set m1, m3
        // in a single hand-over.
        state.modifyVisibleMessageIDs([](QStringList &ids) { ids.removeAll("m2"); });
        QCOMPARE(seenByObservers, QList<QSet<QString>>({{"m1", "m3"}}));
        QCOMPARE(handOvers, 1);
    }

    void everyListRefreshIsAnnounced()
    {
        test::DesktopState state{test::desktopAccountManager(), test::processStore()};
        SignalRecorder recorder(&state);
        state.signalListRefresh();
        state.signalListRefresh();
        // The token counts requests from 0, so two calls give 2 and no request is merged with the
        // one before.
        QCOMPARE(state.messageListRefreshToken(), quint64(2));
        QCOMPARE(recorder.count("messageListRefreshTokenChanged"), 2);
    }

    void starUpdatesReplaceTheWholeMap()
    {
        test::DesktopState state{test::desktopAccountManager(), test::processStore()};
        SignalRecorder recorder(&state);
        state.signalStarUpdate({{"m1", true}, {"m2", false}});
        // The same pairs in another order. Hashes compare without regard to order, so this update
        // equals the first and stays silent.
        state.signalStarUpdate({{"m2", false}, {"m1", true}});
        QCOMPARE(recorder.count("starUpdateTokenChanged"), 1);

        state.signalStarUpdate({{"m1", false}});
        // m2 is gone: a new update is not merged into the earlier map.
        QCOMPARE(state.starUpdateToken(), (QHash<QString, bool>{{"m1", false}}));
        QCOMPARE(recorder.count("starUpdateTokenChanged"), 2);
    }

    void anUnchangedBreachCountIsSilent()
    {
        test::DesktopState state{test::desktopAccountManager(), test::processStore()};
        SignalRecorder recorder(&state);
        // The count starts at 0, so the steps are 0 to 2 (announced), 2 to 2 (silent) and 2 to 0
        // (announced), which makes two signals.
        state.updateBreachAlertCount(2);
        state.updateBreachAlertCount(2);
        state.updateBreachAlertCount(0);
        QCOMPARE(recorder.count("breachAlertCountChanged"), 2);
        QCOMPARE(state.breachAlertCount(), 0);
    }

    // The server work of the state's actions is its message actions': each
    // started mirror is announced, and cancelling asks every one to stop and
    // empties the list, announced once even when it is empty.
    void cancellingPropagationStopsRunningTasksAndEmptiesTheList()
    {
        test::DesktopState state{test::desktopAccountManager(), test::processStore(), {}, test::withPropagation()};
        SignalRecorder recorder(&state);
        state.actions().replay(QStringLiteral("acct"));
        state.actions().replay(QStringLiteral("other"));
        QCOMPARE(recorder.count("propagationTasksChanged"), 2);
        // A task that has ended leaves the list when the next one joins it.
        const QList<AccountTaskHandle> started = state.propagationTasks();
        // The copy may therefore hold one handle or two, so the check asks just for a non-empty
        // list. It has to be taken before the cancel, which empties the state's own list.
        QVERIFY(!started.isEmpty());

        state.cancelPropagationTasks();
        QVERIFY(state.propagationTasks().isEmpty());
        QCOMPARE(recorder.count("propagationTasksChanged"), 3);
        for (const AccountTaskHandle &task : started) {
            // A task may have ended by itself before the cancel reached it, so either outcome is
            // accepted here. Cancelling is a request, and the wait on the next line gives the task
            // time to reach its end.
            QVERIFY(task.isFinished() || task.isCancelled());
            QTRY_VERIFY(task.isFinished());
        }

        state.cancelPropagationTasks();
        QCOMPARE(recorder.count("propagationTasksChanged"), 4);
    }

    void undoOfferLapsesAfterItsDelay()
    {
        test::DesktopState state{test::desktopAccountManager(), test::processStore(), {}, {.clock = m_clock}};
        state.actions().offerUndo(UndoableAction::archived({"m1"}));
        QVERIFY(state.lastUndoableAction());
        // Comparing the whole list of sleeps shows both the length of the delay and that a single
        // recording starts a single countdown.
        QCOMPARE(m_clock->requestedSleeps(), QList<net::ContinuousClock::Duration>({8s}));

        m_clock->advance(7s);
        // Gives a countdown that woke too early the chance to run; without this the check at 7 s
        // could pass merely because nothing had been delivered yet.
        QCoreApplication::processEvents();
        QVERIFY(state.lastUndoableAction());
        m_clock->advance(1s);
        QTRY_VERIFY(!state.lastUndoableAction());
    }

    // A second recording replaces the offer and restarts the delay.
    void aNewOfferRestartsTheDelay()
    {
        test::DesktopState state{test::desktopAccountManager(), test::processStore(), {}, {.clock = m_clock}};
        state.actions().offerUndo(UndoableAction::archived({"m1"}));
        // The handle is copied because the next offer replaces the one the state holds.
        const AccountTaskHandle first = *state.undoDismissTask();
        m_clock->advance(5s);
        state.actions().offerUndo(UndoableAction::deleted({"m2"}));
        QVERIFY(first.isCancelled());
        QVERIFY(!(first == *state.undoDismissTask()));

        m_clock->advance(3s); // 8 s after the first recording
        // The clock stands at 8 s, where the first countdown would have expired. Its task must end
        // without touching the second offer, which is why the kind is compared afterwards.
        QTRY_VERIFY(first.isFinished());
        QCOMPARE(state.lastUndoableAction()->kind, UndoableAction::Kind::deleted);

        // The second delay began at 5 s and runs to 13 s: 5 + 3 + 5.
        m_clock->advance(5s);
        QTRY_VERIFY(!state.lastUndoableAction());
    }

    void takingTheOfferWithdrawsIt()
    {
        test::DesktopState state{test::desktopAccountManager(), test::processStore(), {}, {.clock = m_clock}};
        QVERIFY(!state.actions().undoOffer().take());

        state.actions().offerUndo(UndoableAction::starred({"m1", "m2"}));
        // Attached after the offer is recorded, so the signal expected below comes from taking it
        // and not from making it.
        SignalRecorder recorder(&state);
        const std::optional<UndoableAction> taken = state.actions().undoOffer().take();
        QVERIFY(taken);
        QCOMPARE(taken->ids, QSet<QString>({"m1", "m2"}));
        QVERIFY(!state.lastUndoableAction());
        // Taking the offer also stops its countdown, which has nothing left to withdraw.
        QVERIFY(state.undoDismissTask()->isCancelled());
        QCOMPARE(recorder.names(), QStringList({"lastUndoableActionChanged"}));
        // The handle stays until the next recording.
        QVERIFY(state.undoDismissTask()->isValid());
        // An offer can be taken once; a second take finds nothing, just as the one before any
        // recording did.
        QVERIFY(!state.actions().undoOffer().take());
    }

private:
    std::unique_ptr<test::TestEnvironment> m_env;
    std::shared_ptr<net::ManualContinuousClock> m_clock;
};

ORVANE_TEST_CLASS(AppStateBookkeepingTests)
#include "BookkeepingTests.moc"
