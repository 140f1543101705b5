#include "AwaitTask.h"
#include "IntegrationFakes.h"
#include "KeyringSession.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"

#include "Orvane/IntegrationBootstrap.h"
#include "OrvaneCore/Security/KeychainManager.h"
#include "Platform/Secrets/SecretServiceStore.h"

#include <QTest>

#include <memory>

using namespace orvane;

// The local servers' bearer token in a real Secret Service (gnome-keyring on a
// private session bus).
class ServerTokenKeyringTests : public QObject {
    Q_OBJECT

    std::unique_ptr<test::PrivateSessionBus> m_bus;
    // Points the process at the private bus, and back when the suite ends.
    std::unique_ptr<test::TestEnvironment> m_busEnvironment;

private Q_SLOTS:
    void initTestCase()
    {
        m_bus = std::make_unique<test::PrivateSessionBus>();
        QVERIFY2(m_bus->ok(), qPrintable(m_bus->error()));
        m_busEnvironment = std::make_unique<test::TestEnvironment>();
        m_busEnvironment->setEnv("DBUS_SESSION_BUS_ADDRESS", m_bus->address().toUtf8());
    }

    void cleanupTestCase()
    {
        m_busEnvironment.reset();
        m_bus.reset();
    }

    void aFirstStartStoresA36CharacterTokenThatTheNextStartUses()
    {
        test::TestEnvironment env;
        test::KeyringDaemon keyring(m_bus->address());
        QVERIFY2(keyring.ok(), qPrintable(keyring.error()));
        env.setEnv("ORVANE_TESTING", "0");
        const std::shared_ptr<SecretStore> previous = KeychainManager::installedSecretStore();
        KeychainManager::installSecretStore(std::make_shared<platform::SecretServiceStore>());
        auto record = std::make_shared<test::IntegrationRecord>();
        IntegrationBootstrap::setServicesForTesting(test::recordingServices(record));

        ORV_AWAIT(IntegrationBootstrap::startServers());
        QByteArray stored;
        QCOMPARE(keyring.secretTool({QStringLiteral("lookup"), QStringLiteral("service"),
                                     QStringLiteral("com.orvane.keychain"), QStringLiteral("account"),
                                     QStringLiteral("com.orvane.keychain.integration.api_bearer_token")},
                                    {}, &stored),
                 0);
        QCOMPARE(stored.size(), 36);
        QCOMPARE(record->webSocketTokens, QStringList{QString::fromUtf8(stored)});

        ORV_AWAIT(IntegrationBootstrap::startServers());
        QCOMPARE(record->webSocketTokens, (QStringList{QString::fromUtf8(stored), QString::fromUtf8(stored)}));

        IntegrationBootstrap::setServicesForTesting(IntegrationBootstrap::defaultServices());
        KeychainManager::installSecretStore(previous);
    }
};

ORVANE_TEST_CLASS(ServerTokenKeyringTests)
#include "ServerTokenKeyringTests.moc"
