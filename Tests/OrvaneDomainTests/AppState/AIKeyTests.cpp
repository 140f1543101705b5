#include "TestEnvironment.h"
#include "TestRegistry.h"

#include "OrvaneCore/Security/KeychainManager.h"
#include "OrvaneDomain/App/AppState.h"

#include <QTest>

#include <memory>

using namespace orvane;

using KeyMap = QMap<QString, QString>;

class AppStateAIKeyTests : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init()
    {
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
        QTest::newRow("an unrelated item") << KeyMap({{"ai.mistral.api_key", "m-key"}}) << false;
    }

    void aiKeyPresence()
    {
        QFETCH(KeyMap, stored);
        QFETCH(bool, expected);
        for (auto it = stored.cbegin(); it != stored.cend(); ++it)
            KeychainManager::shared().saveStringSync(it.key(), it.value());
        AppState state;
        QCOMPARE(state.hasAnyAIKey(), expected);
    }

    // Read anew every time: a key stored after a first answer is seen.
    void aiKeyPresenceIsNotCached()
    {
        AppState state;
        QVERIFY(!state.hasAnyAIKey());
        KeychainManager::shared().saveStringSync("ai.openai.api_key", "o-key");
        QVERIFY(state.hasAnyAIKey());
        KeychainManager::shared().deleteSync("ai.openai.api_key");
        QVERIFY(!state.hasAnyAIKey());
    }

private:
    std::unique_ptr<test::TestEnvironment> m_env;
};

ORVANE_TEST_CLASS(AppStateAIKeyTests)
#include "AIKeyTests.moc"
