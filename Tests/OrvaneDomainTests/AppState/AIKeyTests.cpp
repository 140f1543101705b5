/*
 * Checks that AppState::hasAnyAIKey() follows the secrets held in the keychain. The state finds
 * the answer in the background and signals changes, so the tests poll with the QTRY macros instead
 * of expecting it right after construction. The keychain storage is shared by the process, so it
 * is reset around every test.
 */
#include "AppStateEngines.h"
#include "AwaitTask.h"
#include "HeldSecretStore.h"
#include "StoredSecrets.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"

#include "OrvaneCore/Security/KeychainManager.h"
#include "OrvaneDomain/App/AppState.h"

#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace orvane;

using KeyMap = QMap<QString, QString>;

class AppStateAIKeyTests : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init()
    {
        // Qt Test runs init() and cleanup() around each test function and each data row, so no key
        // carries over from one row to the next.
        m_env = std::make_unique<test::TestEnvironment>();
        KeychainManager::resetFallbackStorageForTesting();
    }
    void cleanup()
    {
        KeychainManager::resetFallbackStorageForTesting();
        m_env.reset();
    }

    void aiKeyPresence_data()
    {
        QTest::addColumn<KeyMap>("stored");
        QTest::addColumn<bool>("expected");

        QTest::newRow("no items") << KeyMap() << false;
        QTest::newRow("only empty items")
            << KeyMap({{"ai.claude.api_key", ""}, {"ai.openai.api_key", ""}, {"ai.gemini.api_key", ""}}) << false;
        QTest::newRow("only the third service") << KeyMap({{"ai.gemini.api_key", "g-key"}}) << true;
        QTest::newRow("the first service") << KeyMap({{"ai.claude.api_key", "c-key"}}) << true;
        // The name has the same form as the others, yet does not count: the service has to be one
        // the state knows.
        QTest::newRow("an unrelated item") << KeyMap({{"ai.mistral.api_key", "m-key"}}) << false;
    }

    void aiKeyPresence()
    {
        QFETCH(KeyMap, stored);
        QFETCH(bool, expected);
        // The secrets go in before the state exists, so its first read has to find them, not a
        // later change notice.
        for (auto it = stored.cbegin(); it != stored.cend(); ++it)
            test::storeSecret(it.key(), it.value());
        AppState state{test::desktopAccountManager(), test::processStore()};
        QTRY_COMPARE(state.hasAnyAIKey(), expected);
    }

    // The answer is kept, and a key written or deleted afterwards, through
    // either kind of call, changes it and says so.
    void aKeyChangeUpdatesThePresence()
    {
        AppState state{test::desktopAccountManager(), test::processStore()};
        // The spy is attached before any key is stored, so it counts every change of the answer
        // from here on.
        QSignalSpy changed(&state, &AppState::hasAnyAIKeyChanged);
        QVERIFY(!state.hasAnyAIKey());
        test::storeSecret("ai.openai.api_key", "o-key");
        QTRY_VERIFY(state.hasAnyAIKey());
        QCOMPARE(changed.count(), 1);
        // Another item leaves it as it is.
        KeychainManager &keychain = KeychainManager::shared();
        test::awaitTask(keychain.save(QStringLiteral("ai.mistral.api_key"), QStringLiteral("m-key")));
        test::awaitTask(keychain.deleteItem(QStringLiteral("ai.openai.api_key")));
        QTRY_VERIFY(!state.hasAnyAIKey());
        // One signal for the key appearing and one for it going; a signal for the unrelated save
        // would have made it three.
        QCOMPARE(changed.count(), 2);
    }

    // The views ask on every frame: the answer comes from memory while the
    // secret store holds its callers, and the read behind it is made off the
    // GUI thread.
    void aHeldSecretStoreDoesNotHoldTheAnswer()
    {
        test::HeldSecretStore held(QStringLiteral(".api_key"));
        held.store->add({KeychainManager::shared().serviceName(), QStringLiteral("ai.gemini.api_key"), std::nullopt},
                        "g-key");
        // Taken after the seeding, so that main-thread calls made up to here are not blamed on the
        // state.
        const int seeding = held.callsOnMainThread();
        AppState state{test::desktopAccountManager(), test::processStore()};
        // Once a call is waiting in the store, the next line shows that the question returns false
        // without joining it; if it blocked, release() would never be reached.
        QTRY_COMPARE(held.waiting(), 1);
        QVERIFY(!state.hasAnyAIKey());
        held.release();
        QTRY_VERIFY(state.hasAnyAIKey());
        // An unchanged count means the state's read reached the store from another thread.
        QCOMPARE(held.callsOnMainThread(), seeding);
    }

private:
    std::unique_ptr<test::TestEnvironment> m_env;
};

ORVANE_TEST_CLASS(AppStateAIKeyTests)
#include "AIKeyTests.moc"
