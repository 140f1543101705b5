/*
 * Checks which values a new AppState holds and which writes to it are announced. Setters of
 * comparable values stay silent on an equal write, values without equality and in-place changes
 * announce each write, and plain fields announce nothing. Table rows pair a signal name with a
 * write, and the test functions run that write twice against a fresh state while a SignalRecorder
 * counts. The remaining tests follow derived values back to their sources, with a hand-driven
 * outbox as one of them, and compare the properties QML reads and writes with the C++ fields
 * behind them.
 */
#include "AppStateEngines.h"
#include "SignalRecorder.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"

#include "OrvaneDomain/App/AppState.h"
#include "OrvaneDomain/Outbox/OutboxCounts.h"

#include <QTest>

#include <functional>
#include <memory>
#include "StateSteps.h"

using namespace orvane;
using test::SignalRecorder;

namespace {

using Write = StateSteps;

// Stands in for the real outbox so that a test decides both counts and the moment at which they
// change.
class FakeOutbox final : public OutboxCounts {
public:
    qint64 pendingCount() const override { return pending; }
    qint64 failedCount() const override { return failed; }
    // Both numbers are stored before the signal goes out, so a listener that reads them back sees
    // the new pair and not a mix of old and new. The signal is sent even when the counts are the
    // same as before.
    void setCounts(qint64 newPending, qint64 newFailed)
    {
        pending = newPending;
        failed = newFailed;
        Q_EMIT countsChanged();
    }

private:
    qint64 pending = 0;
    qint64 failed = 0;
};

} // namespace


class AppStateObservationTests : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init() { m_env = std::make_unique<test::TestEnvironment>(); }
    void cleanup() { m_env.reset(); }

    void freshInstanceHoldsTheInitialState()
    {
        AppState state{test::desktopAccountManager(), test::processStore()};
        // The unified inbox is a folder tag combined with no account, so the path is not empty on
        // a new state.
        QCOMPARE(state.selectedFolderPath(), QStringLiteral("ALL_INBOXES"));
        QVERIFY(!state.selectedAccountID());
        QVERIFY(state.selectedMessageIDs().isEmpty());
        QVERIFY(state.searchQuery().isEmpty());
        QVERIFY(!state.isSearching());
        QCOMPARE(state.globalSyncStatus(), SyncStatus::idle());
        QVERIFY(state.messageSortOrder() == MessageSortOrder::dateDescending);
        QCOMPARE(state.breachAlertCount(), 0);
        QCOMPARE(state.messageListRefreshToken(), quint64(0));
        // The unread total and the outbox count are derived. With no accounts to add up and no
        // outbox passed in, both read 0.
        QCOMPARE(state.totalUnreadCount(), 0);
        QCOMPARE(state.outboxCount(), 0);
        QVERIFY(state.syncStatusPerAccount().isEmpty() && state.serverFoldersPerAccount().isEmpty());
        QVERIFY(state.unreadCountPerAccount().isEmpty() && state.starUpdateToken().isEmpty());
        QVERIFY(state.visibleMessageIDs().isEmpty() && state.pendingRemovalIDs().isEmpty());
        QVERIFY(state.accounts().isEmpty() && state.propagationTasks().isEmpty());
        QVERIFY(!state.isComposeWindowOpen());
        QVERIFY(!state.isBootstrapComplete() && !state.isBootstrapping());
        QVERIFY(!state.composeContext() && !state.bootstrapError());
        QVERIFY(!state.transientError() && !state.backupStatusMessage());
        QVERIFY(!state.lastUndoableAction() && !state.undoDismissTask());
        QVERIFY(!state.selectionAnchorIndex() && !state.navigationCursorIndex());
        QVERIFY(!state.suppressSelectionPersistence());
        // A hook that was not supplied tests false, which lets callers ask for it before use.
        QVERIFY(!state.postBootstrapHandler() && !state.bigQueryExportHandler() && !state.dockBadgeUpdateHandler());
        QVERIFY(!state.spotlightIndexHandler() && !state.spotlightRemoveHandler());
        QVERIFY(!state.addToCalendarHandler() && !state.openMeetingLinkHandler() && !state.newSendersHandler());
        // Its own account manager, over its own pool, holding nothing yet.
        QVERIFY(state.accountManager().accounts().isEmpty());
        QVERIFY(state.accountManager().priorityBodyFetchIDs().isEmpty());
        QVERIFY(state.accountManager().connectionPool());
        // A second state built in the same way is needed to show ownership: from one state alone,
        // a manager or pool shared by the whole process would look the same.
        AppState other{test::desktopAccountManager(), test::processStore()};
        QVERIFY(&other.accountManager() != &state.accountManager());
        QVERIFY(other.accountManager().connectionPool() != state.accountManager().connectionPool());
    }

    // Each row writes a value different from the initial one, then the same
    // value again: the first write announces once, the second not at all.
    void equalWriteIsSilent_data()
    {
        // The signal is named by text, which the recorder matches when counting. A row's name and
        // its write therefore have to be kept in step by hand.
        QTest::addColumn<QString>("signal");
        QTest::addColumn<Write>("write");

        QTest::newRow("bool") << "isSearchingChanged" << Write([](AppState &s) { s.setIsSearching(true); });
        QTest::newRow("string") << "searchQueryChanged" << Write([](AppState &s) { s.setSearchQuery("invoice"); });
        QTest::newRow("optional string")
            << "transientErrorChanged" << Write([](AppState &s) { s.setTransientError(QStringLiteral("Offline")); });
        QTest::newRow("set") << "pendingRemovalIDsChanged"
                             << Write([](AppState &s) { s.setPendingRemovalIDs({"m1", "m2"}); });
        QTest::newRow("map") << "unreadCountPerAccountChanged"
                             << Write([](AppState &s) { s.setUnreadCountPerAccount({{"a", 3}}); });
        QTest::newRow("list of ids") << "visibleMessageIDsChanged"
                                     << Write([](AppState &s) { s.setVisibleMessageIDs({"m1", "m2"}); });
        QTest::newRow("sync status")
            << "globalSyncStatusChanged" << Write([](AppState &s) { s.setGlobalSyncStatus(SyncStatus::syncing(0.5)); });
        QTest::newRow("per-account status") << "syncStatusPerAccountChanged" << Write([](AppState &s) {
            s.setSyncStatusPerAccount({{"a", SyncStatus::failed("Timed out")}});
        });
        QTest::newRow("folders") << "serverFoldersPerAccountChanged" << Write([](AppState &s) {
            // The folder is built afresh on each run of the write, so the second write is silent
            // only because folders compare by content.
            MailFolder inbox;
            inbox.id = inbox.name = inbox.fullPath = QStringLiteral("INBOX");
            s.setServerFoldersPerAccount({{"a", {inbox}}});
        });
        QTest::newRow("sort order") << "messageSortOrderChanged"
                                    << Write([](AppState &s) { s.setMessageSortOrder(MessageSortOrder::sender); });
        // This value has an update function in place of a setter, but follows the same rule: 0 to
        // 4 is announced, 4 to 4 is not.
        QTest::newRow("counter") << "breachAlertCountChanged" << Write([](AppState &s) { s.updateBreachAlertCount(4); });
    }

    void equalWriteIsSilent()
    {
        QFETCH(QString, signal);
        QFETCH(Write, write);
        // Each row gets a new state. A value left by an earlier row could make the first write an
        // equal one, and the count of 1 would not be reached.
        AppState state{test::desktopAccountManager(), test::processStore()};
        SignalRecorder recorder(&state);
        write(state);
        QCOMPARE(recorder.count(signal), 1);
        write(state);
        // The recorder counts from the moment it was attached, so the total has to remain 1; a
        // second announcement would make it 2.
        QCOMPARE(recorder.count(signal), 1);
    }

    // Types without equality announce every write, the same value included.
    void writesWithoutEqualityAlwaysAnnounce_data()
    {
        QTest::addColumn<QString>("signal");
        QTest::addColumn<Write>("write");

        // The account list is empty to begin with, so even the first of the two writes changes
        // nothing, and both are still announced.
        QTest::newRow("accounts") << "accountsChanged" << Write([](AppState &s) { s.setAccounts({}); });
        QTest::newRow("compose context") << "composeContextChanged" << Write([](AppState &s) {
            s.setComposeContext(ComposeContext{ComposeContext::Mode::reply("m1"), QStringLiteral("a")});
        });
        QTest::newRow("undo offer") << "lastUndoableActionChanged" << Write([](AppState &s) {
            s.setLastUndoableAction(UndoableAction::archived({"m1"}));
        });
    }

    void writesWithoutEqualityAlwaysAnnounce()
    {
        QFETCH(QString, signal);
        QFETCH(Write, write);
        AppState state{test::desktopAccountManager(), test::processStore()};
        SignalRecorder recorder(&state);
        write(state);
        write(state);
        // Unlike in the test above, the total has to reach 2 here, one for each write.
        QCOMPARE(recorder.count(signal), 2);
    }

    // The modify functions pass the value to a callback for editing and announce once per call,
    // without asking whether the callback changed anything. Callers that want silence on an equal
    // value have to use the setter.
    void inPlaceChangesAlwaysAnnounce()
    {
        AppState state{test::desktopAccountManager(), test::processStore()};
        // Both values are filled in before the recorder is attached, so these two writes are not
        // counted.
        state.setSelectedMessageIDs({"m1"});
        state.setUnreadCountPerAccount({{"a", 2}});
        SignalRecorder recorder(&state);

        // Inserting an id that is already there leaves the set as it was.
        state.modifySelectedMessageIDs([](QSet<QString> &ids) { ids.insert("m1"); });
        // Writes 2 over the 2 that is already there, which a setter would have kept silent about.
        state.modifyUnreadCountPerAccount([](QHash<QString, qint64> &counts) { counts["a"] = 2; });

        QCOMPARE(recorder.count("selectedMessageIDsChanged"), 1);
        QCOMPARE(recorder.count("unreadCountPerAccountChanged"), 1);
        QCOMPARE(state.selectedMessageIDs(), QSet<QString>{"m1"});
    }

    void derivedValuesFollowTheirSources()
    {
        // The state receives this object by address, so it has to be declared first: locals are
        // destroyed in reverse order, and the outbox then outlives the state that uses it.
        FakeOutbox outbox;
        AppState::Collaborators collaborators;
        collaborators.outbox = &outbox;
        AppState state{test::desktopAccountManager(), test::processStore(), {}, std::move(collaborators)};
        SignalRecorder recorder(&state);

        state.setSelectedMessageIDs({"m1", "m2"});
        // Going from no selection to two messages leaves the single selected id at none, yet its
        // signal is sent. Derived signals follow a change of the source and do not compare the
        // derived value itself.
        QCOMPARE(recorder.count("selectedMessageIDChanged"), 1);
        QCOMPARE(recorder.count("hasMultipleSelectionChanged"), 1);
        // An equal selection announces nothing, derived values included.
        state.setSelectedMessageIDs({"m2", "m1"});
        QCOMPARE(recorder.count("selectedMessageIDChanged"), 1);

        // The total is the sum over the accounts: 3 + 4 = 7, and 4 once account a is removed. Each
        // change of the map announces the total once, whether it was made by the setter or in
        // place.
        state.setUnreadCountPerAccount({{"a", 3}, {"b", 4}});
        QCOMPARE(state.totalUnreadCount(), 7);
        state.modifyUnreadCountPerAccount([](QHash<QString, qint64> &counts) { counts.remove("a"); });
        QCOMPARE(state.totalUnreadCount(), 4);
        QCOMPARE(recorder.count("totalUnreadCountChanged"), 2);

        // The count adds messages waiting and messages failed, 2 + 1 = 3. The state hears of it
        // through the outbox's countsChanged signal, so nothing has to be called on the state.
        outbox.setCounts(2, 1);
        QCOMPARE(state.outboxCount(), 3);
        outbox.setCounts(0, 0);
        QCOMPARE(state.outboxCount(), 0);
        QCOMPARE(recorder.count("outboxCountChanged"), 2);
    }

    void plainFieldsNeverAnnounce()
    {
        AppState state{test::desktopAccountManager(), test::processStore()};
        SignalRecorder recorder(&state);
        state.setSuppressSelectionPersistence(true);
        state.setSelectionAnchorIndex(3);
        state.setNavigationCursorIndex(5);
        state.setSuppressSelectionPersistence(false);
        state.setSelectionAnchorIndex(std::nullopt);
        // Comparing the full list of names shows that these writes raise no signal at all, not
        // even one belonging to another value.
        QCOMPARE(recorder.names(), QStringList());
        // Clearing the anchor above leaves the cursor alone: the two indices are independent.
        QCOMPARE(state.navigationCursorIndex(), std::optional<qint64>(5));
    }

    // What QML sees: sets and maps in their QML forms, optional texts as
    // empty strings, and the writes it makes landing in the C++ fields.
    void qmlFormsMatchTheFields()
    {
        AppState state{test::desktopAccountManager(), test::processStore()};
        state.setSelectedMessageIDs({"m2", "m1"});
        state.setUnreadCountPerAccount({{"a", 5}});
        state.setGlobalSyncStatus(SyncStatus::failed("No route"));
        // A set has no order of its own, but a list comparison depends on it. The ids went in as
        // m2, m1 and come out as m1, m2, so the property has to give them a settled order.
        QCOMPARE(state.property("selectedMessageIDs").toStringList(), QStringList({"m1", "m2"}));
        // The field counts in 64 bits while the literal here is a plain int; the comparison still
        // holds because QVariant compares numbers by value.
        QCOMPARE(state.property("unreadCountPerAccount").toMap(), QVariantMap({{"a", 5}}));
        QCOMPARE(state.property("globalSyncStatus").toMap(),
                 QVariantMap({{"kind", "failed"}, {"message", "No route"}}));
        QCOMPARE(state.property("bootstrapError").toString(), QString());

        // setProperty() returns false for a name that is not a declared property and creates a
        // dynamic one instead, so checking the result catches a renamed or removed property. The
        // text is turned into the enum value on the way in.
        QVERIFY(state.setProperty("messageSortOrder", "subject"));
        QVERIFY(state.messageSortOrder() == MessageSortOrder::subject);
        // An account is set first so that the empty text below has something to clear; on a new
        // state the last check would hold without any write.
        QVERIFY(state.setProperty("selectedAccountID", "acc-1"));
        QCOMPARE(state.selectedAccountID(), std::optional<QString>("acc-1"));
        // An empty text from a view means no account, never an empty id.
        QVERIFY(state.setProperty("selectedAccountID", ""));
        QVERIFY(!state.selectedAccountID());
    }

private:
    std::unique_ptr<test::TestEnvironment> m_env;
};

ORVANE_TEST_CLASS(AppStateObservationTests)
#include "ObservationTests.moc"
