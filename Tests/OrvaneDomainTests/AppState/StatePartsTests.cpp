/*
 * Checks three pieces of the application state, each built alone: the message selection with its
 * stored keys, the status board with its per-account map, and the undo offer with its timer. The
 * selection and board tests attach a SignalRecorder and compare the change signals it saw with
 * what was stored or mapped. The undo tests run on a manual clock, so the eight seconds of an
 * offer pass only when a test advances them.
 */
#include "SignalRecorder.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"

#include "OrvaneCore/Settings/UserDefaults.h"
#include "OrvaneDomain/App/MessageSelection.h"
#include "OrvaneDomain/App/StatusBoard.h"
#include "OrvaneDomain/Actions/UndoOffer.h"
#include "OrvaneNetwork/Timing/ManualContinuousClock.h"

#include <QTest>

#include <memory>

// Lets a SyncStatus travel as a column of the data table, which QTest stores by meta-type.
Q_DECLARE_METATYPE(orvane::SyncStatus)

using namespace orvane;
using namespace std::chrono_literals;
using test::SignalRecorder;

// The parts the application state is a face of, each on its own.
class AppStatePartsTests : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // QTest calls init() and cleanup() around each test function and each data row, so every row
    // gets an environment of its own.
    void init() { m_env = std::make_unique<test::TestEnvironment>(); }
    void cleanup() { m_env.reset(); }

    // An equal store announces nothing but is still remembered: the stored
    // key may have been changed behind the selection's back.
    void selectionRemembersEveryStore()
    {
        MessageSelection selection;
        SignalRecorder recorder(&selection);
        selection.setAccountID(QStringLiteral("A"));
        selection.setFolderPath(QStringLiteral("INBOX"));
        // Written around the selection: in memory it still holds A and INBOX, while the stored
        // keys now say B and Archive.
        UserDefaults::standard().set(MessageSelection::lastSelectedAccountIDKey(), QStringLiteral("B"));
        UserDefaults::standard().set(MessageSelection::lastSelectedFolderPathKey(), QStringLiteral("Archive"));

        selection.setAccountID(QStringLiteral("A"));
        selection.setFolderPath(QStringLiteral("INBOX"));
        // Four setter calls but two announcements, both from the first pair.
        QCOMPARE(recorder.names(), QStringList({"accountIDChanged", "folderPathChanged"}));
        QCOMPARE(UserDefaults::standard().stringForKey(MessageSelection::lastSelectedAccountIDKey()), QStringLiteral("A"));
        QCOMPARE(UserDefaults::standard().stringForKey(MessageSelection::lastSelectedFolderPathKey()),
                 QStringLiteral("INBOX"));

        // Suppressed, the selection moves and announces; the keys stay.
        selection.setSuppressPersistence(true);
        selection.setAccountID(std::nullopt);
        QVERIFY(!selection.accountID());
        // The first announcement was for A, the second is for the change to no account.
        QCOMPARE(recorder.count("accountIDChanged"), 2);
        QCOMPARE(UserDefaults::standard().stringForKey(MessageSelection::lastSelectedAccountIDKey()), QStringLiteral("A"));
        selection.setSuppressPersistence(false);
        // An equal store again, as the account is already empty. Having no account is stored by
        // removing the key, not by writing an empty text.
        selection.setAccountID(std::nullopt);
        QVERIFY(!UserDefaults::standard().object(MessageSelection::lastSelectedAccountIDKey()));
    }

    // The single ID exists for a set of exactly one: none selected gives no ID, {m1} gives m1, and
    // {m1, m2} gives no ID but counts as multiple.
    void selectionNamesOneMessageOnlyWhenOneIsSelected()
    {
        MessageSelection selection;
        QVERIFY(!selection.messageID() && !selection.hasMultiple());
        selection.setMessageIDs({"m1"});
        QCOMPARE(selection.messageID(), QStringLiteral("m1"));
        selection.modifyMessageIDs([](QSet<QString> &ids) { ids.insert("m2"); });
        QVERIFY(!selection.messageID() && selection.hasMultiple());
    }

    void statusBoardGivesEachKindItsFields_data()
    {
        QTest::addColumn<SyncStatus>("status");
        QTest::addColumn<QVariantMap>("expected");
        // A fixed time shared by the status and its expected map, so the two compare equal.
        const QDateTime at = QDateTime::fromSecsSinceEpoch(1700000000);
        QTest::newRow("idle") << SyncStatus::idle() << QVariantMap{{"kind", "idle"}};
        QTest::newRow("syncing") << SyncStatus::syncing(0.25) << QVariantMap{{"kind", "syncing"}, {"progress", 0.25}};
        QTest::newRow("succeeded") << SyncStatus::succeeded(at) << QVariantMap{{"kind", "succeeded"}, {"at", at}};
        QTest::newRow("failed") << SyncStatus::failed("Timed out")
                                << QVariantMap{{"kind", "failed"}, {"message", "Timed out"}};
        QTest::newRow("sign-in needed") << SyncStatus::authRequired("Sign in again")
                                        << QVariantMap{{"kind", "authRequired"}, {"message", "Sign in again"}};
    }

    void statusBoardGivesEachKindItsFields()
    {
        QFETCH(SyncStatus, status);
        QFETCH(QVariantMap, expected);
        StatusBoard board;
        SignalRecorder recorder(&board);
        board.setSyncStatusPerAccount({{"a", status}});
        // The same map a second time must stay silent, which the count of 1 below shows.
        board.setSyncStatusPerAccount({{"a", status}});
        // The whole map is compared, so a field that belongs to another kind, such as a progress
        // on idle, fails the row as well.
        QCOMPARE(board.syncStatusPerAccountMap(), QVariantMap({{"a", expected}}));
        QCOMPARE(recorder.count("syncStatusPerAccountChanged"), 1);
    }

    // The earlier timer of a replaced offer must not take the new one down.
    void undoOfferEndsOnlyItsOwnTime()
    {
        auto clock = std::make_shared<net::ManualContinuousClock>();
        UndoOffer offer(clock, 8s);
        offer.record(UndoableAction::archived({"m1"}));
        clock->advance(5s);
        offer.record(UndoableAction::deleted({"m2"}));
        // The clock is now at 8 s, when the first offer would have ended. The second was recorded
        // at 5 s and runs until 13 s.
        clock->advance(3s);
        // Gives a woken timer the chance to act; without this the offer could still be up merely
        // because nothing had run yet.
        QCoreApplication::processEvents();
        QVERIFY(offer.action());
        QCOMPARE(offer.action()->kind, UndoableAction::Kind::deleted);
        // Reaches 13 s, the end of the second offer's own time.
        clock->advance(5s);
        QTRY_VERIFY(!offer.action());
    }

    // Stopped, the offer stays up; gone, its timer wakes into nothing.
    void undoOfferStopsItsTimer()
    {
        auto clock = std::make_shared<net::ManualContinuousClock>();
        auto offer = std::make_unique<UndoOffer>(clock, 8s);
        offer->record(UndoableAction::starred({"m1"}));
        offer->stop();
        clock->advance(8s);
        // Waits for the task to end before looking at the action, since a dismissal would come
        // from that task.
        QTRY_VERIFY(offer->dismissTask()->isFinished());
        QVERIFY(offer->action());

        offer->record(UndoableAction::starred({"m1"}));
        // Taken out of the offer because the next line destroys it, and the task still has to be
        // watched afterwards.
        const AccountTaskHandle timer = *offer->dismissTask();
        offer.reset();
        QVERIFY(timer.isCancelled());
        clock->advance(8s);
        QTRY_VERIFY(timer.isFinished());
    }

private:
    std::unique_ptr<test::TestEnvironment> m_env;
};

ORVANE_TEST_CLASS(AppStatePartsTests)
#include "StatePartsTests.moc"
