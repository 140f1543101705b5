/*
 * Checks how the selected account and folder are remembered in UserDefaults and how the message
 * selection is summarised. The setters write their key before they announce, and do so even for an
 * equal value, unless persistence is suppressed. The table test fills the store, runs a row's
 * steps on a new state and compares both keys afterwards. Other tests show that suppression leaves
 * the signals alone, and that a single selected id exists for exactly one message.
 */
#include "AppStateEngines.h"
#include "SignalRecorder.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"

#include "OrvaneCore/Settings/UserDefaults.h"
#include "OrvaneDomain/App/AppState.h"

#include <QTest>

#include <functional>
#include <memory>
#include <optional>
#include "TestMetaTypes.h"
#include "StateSteps.h"

using namespace orvane;
using test::SignalRecorder;

namespace {
using Steps = StateSteps;
using Keys = std::optional<QString>;
} // namespace


class AppStateSelectionTests : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init() { m_env = std::make_unique<test::TestEnvironment>(); }
    void cleanup() { m_env.reset(); }

    // Each row starts from the stored keys given, runs its steps on a fresh
    // state object and compares both keys afterwards (none = key absent).
    void selectionIsRemembered_data()
    {
        QTest::addColumn<Keys>("storedAccount");
        QTest::addColumn<Keys>("storedFolder");
        QTest::addColumn<Steps>("steps");
        QTest::addColumn<Keys>("expectedAccount");
        QTest::addColumn<Keys>("expectedFolder");
        const Keys none;

        QTest::newRow("account A's INBOX writes both keys") << none << none << Steps([](AppState &s) {
            s.setSelectedAccountID(QStringLiteral("A"));
            s.setSelectedFolderPath(QStringLiteral("INBOX"));
        }) << Keys("A") << Keys("INBOX");
        // Having no account is stored by removing the key, not by writing an empty text. The
        // folder tag alone then stands for the unified inbox.
        QTest::newRow("unified inbox removes the account key")
            << Keys("A") << Keys("INBOX") << Steps([](AppState &s) {
                   s.setSelectedAccountID(std::nullopt);
                   s.setSelectedFolderPath(MessageSelection::allInboxesTag());
               }) << none << Keys("ALL_INBOXES");
        // While the flag is set, both setters change the state but leave the store as it was, so X
        // and Archive survive.
        QTest::newRow("start-up restore writes nothing") << Keys("X") << Keys("Archive") << Steps([](AppState &s) {
            s.setSuppressSelectionPersistence(true);
            s.setSelectedFolderPath(QStringLiteral("INBOX"));
            s.setSelectedAccountID(QStringLiteral("A"));
            s.setSuppressSelectionPersistence(false);
        }) << Keys("X") << Keys("Archive");
        // Each setter writes its own key and no other. The account changed to A under suppression,
        // so the store keeps X, and the later folder change writes Sent without catching up on the
        // account.
        QTest::newRow("first change after the restore writes again")
            << Keys("X") << Keys("Archive") << Steps([](AppState &s) {
                   s.setSuppressSelectionPersistence(true);
                   s.setSelectedAccountID(QStringLiteral("A"));
                   s.setSuppressSelectionPersistence(false);
                   s.setSelectedFolderPath(QStringLiteral("Sent"));
               }) << Keys("X") << Keys("Sent");
        // A new state already has this folder selected, so the write changes nothing in the state;
        // the key appears because storing does not depend on a difference.
        QTest::newRow("equal folder is still written") << none << none << Steps([](AppState &s) {
            s.setSelectedFolderPath(MessageSelection::allInboxesTag());
        }) << none << Keys("ALL_INBOXES");
        // The suppressed write brings the state to A while the store still says stale. The second
        // write is equal for the state, and has to reach the store all the same for the two to
        // agree.
        QTest::newRow("equal account is still written")
            << Keys("stale") << none << Steps([](AppState &s) {
                   s.setSuppressSelectionPersistence(true);
                   s.setSelectedAccountID(QStringLiteral("A"));
                   s.setSuppressSelectionPersistence(false);
                   s.setSelectedAccountID(QStringLiteral("A"));
               }) << Keys("A") << none;
        // A new state has no account, so this is an equal write too, and it must still clear a key
        // left from before.
        QTest::newRow("no account again still removes the key") << Keys("A") << none << Steps([](AppState &s) {
            s.setSelectedAccountID(std::nullopt);
        }) << none << none;
        QTest::newRow("message selection is not remembered") << none << none << Steps([](AppState &s) {
            s.setSelectedMessageIDs({"m1"});
        }) << none << none;
    }

    void selectionIsRemembered()
    {
        QFETCH(Keys, storedAccount);
        QFETCH(Keys, storedFolder);
        QFETCH(Steps, steps);
        QFETCH(Keys, expectedAccount);
        QFETCH(Keys, expectedFolder);

        UserDefaults &defaults = UserDefaults::standard();
        // A key given as none is left alone here, not removed, so every row depends on starting
        // without keys from the row before.
        if (storedAccount)
            defaults.set(MessageSelection::lastSelectedAccountIDKey(), *storedAccount);
        if (storedFolder)
            defaults.set(MessageSelection::lastSelectedFolderPathKey(), *storedFolder);

        // Built after the store is filled, so a constructor that changed either key would show up
        // in the comparisons below.
        AppState state{test::desktopAccountManager(), test::processStore()};
        steps(state);

        QCOMPARE(defaults.stringValue(MessageSelection::lastSelectedAccountIDKey()), expectedAccount);
        QCOMPARE(defaults.stringValue(MessageSelection::lastSelectedFolderPathKey()), expectedFolder);
        // Asks for the presence of the key as well as its text, so that a removed key is told
        // apart from one holding something that does not read back as a string.
        QCOMPARE(defaults.hasStoredValue(MessageSelection::lastSelectedAccountIDKey()), expectedAccount.has_value());
    }

    void suppressedChangesStillAnnounce()
    {
        AppState state{test::desktopAccountManager(), test::processStore()};
        SignalRecorder recorder(&state);
        state.setSuppressSelectionPersistence(true);
        state.setSelectedAccountID(QStringLiteral("A"));
        state.setSelectedFolderPath(QStringLiteral("INBOX"));
        // The names come in the order of the two writes. Suppression concerns the store alone, so
        // views still follow the selection while it is being restored.
        QCOMPARE(recorder.names(), QStringList({"selectedAccountIDChanged", "selectedFolderPathChanged"}));
        QCOMPARE(state.selectedFolderPath(), QStringLiteral("INBOX"));
    }

    // The keys are written before observers hear of the change, so a view
    // reacting to it already finds the new selection remembered.
    void persistenceRunsBeforeTheSignal()
    {
        AppState state{test::desktopAccountManager(), test::processStore()};
        std::optional<QString> seen;
        // Sender and receiver live in the same thread, so the slot runs inside the setter and
        // reads the store as it is at that moment. Storing after the signal would leave seen empty
        // here.
        connect(&state, &AppState::selectedFolderPathChanged, this,
                [&] { seen = UserDefaults::standard().stringValue(MessageSelection::lastSelectedFolderPathKey()); });
        state.setSelectedFolderPath(QStringLiteral("Drafts"));
        QCOMPARE(seen, std::optional<QString>("Drafts"));
    }

    void singleSelectedMessage_data()
    {
        QTest::addColumn<QStringList>("selected");
        QTest::addColumn<QString>("expectedID");
        QTest::addColumn<bool>("multiple");

        // An empty expected id stands for no single message. That is the answer both for an empty
        // selection and for two or more, and the last column tells those two cases apart.
        QTest::newRow("none") << QStringList() << QString() << false;
        QTest::newRow("one") << QStringList({"m1"}) << "m1" << false;
        QTest::newRow("two") << QStringList({"m1", "m2"}) << QString() << true;
        QTest::newRow("three") << QStringList({"m1", "m2", "m3"}) << QString() << true;
    }

    void singleSelectedMessage()
    {
        QFETCH(QStringList, selected);
        QFETCH(QString, expectedID);
        QFETCH(bool, multiple);
        AppState state{test::desktopAccountManager(), test::processStore()};
        // The selection is a set, so the list from the table is converted; the ids within a row
        // are distinct, and none are lost on the way.
        state.setSelectedMessageIDs(QSet<QString>(selected.cbegin(), selected.cend()));
        QCOMPARE(state.selectedMessageID(),
                 expectedID.isEmpty() ? std::nullopt : std::optional<QString>(expectedID));
        QCOMPARE(state.hasMultipleSelection(), multiple);
    }

private:
    std::unique_ptr<test::TestEnvironment> m_env;
};

ORVANE_TEST_CLASS(AppStateSelectionTests)
#include "SelectionTests.moc"
