#include "AIClientFixture.h"
#include "AwaitTask.h"
#include "KeyringSession.h"
#include "SecretServiceScope.h"
#include "TestRegistry.h"

#include "OrvaneCore/Security/KeychainManager.h"
#include "OrvaneDomain/AI/AIServiceClient.h"

#include <QJsonObject>
#include <QScopeGuard>
#include <QTest>

using namespace orvane;
using namespace orvane::test;
using namespace Qt::StringLiterals;

// A key put into gnome-keyring by another tool, under the program's service,
// is the one the request carries; a locked keyring counts as no key.
class AIKeyringTests : public QObject {
    Q_OBJECT

    AIClientFixture m_fixture;
    std::optional<QByteArray> m_savedAddress;

private Q_SLOTS:
    void initTestCase()
    {
        if (qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS"))
            m_savedAddress = qgetenv("DBUS_SESSION_BUS_ADDRESS");
        QString error;
        QVERIFY2(m_fixture.start(&error), qPrintable(error));
    }
    void cleanupTestCase()
    {
        if (m_savedAddress)
            qputenv("DBUS_SESSION_BUS_ADDRESS", *m_savedAddress);
        else
            qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    }

    void aKeyStoredWithSecretTool()
    {
        PrivateSessionBus bus;
        QVERIFY2(bus.ok(), qPrintable(bus.error()));
        qputenv("DBUS_SESSION_BUS_ADDRESS", bus.address().toUtf8());
        m_fixture.beginTest();
        const auto end = qScopeGuard([this] { m_fixture.endTest(); });
        KeyringDaemon keyring(bus.address());
        QVERIFY2(keyring.ok(), qPrintable(keyring.error()));
        m_fixture.environment().setEnv("ORVANE_TESTING", "0");
        SecretServiceScope secretService;

        QCOMPARE(keyring.secretTool({u"store"_s, u"--label=Gemini key"_s, u"service"_s,
                                     KeychainManager::shared().serviceName(), u"account"_s,
                                     ai::keychainKey(AIService::gemini)},
                                    canaryKey(AIService::gemini).toUtf8()),
                 0);
        QCOMPARE(ORV_AWAIT(m_fixture.client()->complete(u"hi"_s, AIService::gemini)), u"Hello from the stub."_s);
        const QList<QJsonObject> requests = m_fixture.stub(AIService::gemini).requests();
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests.first().value(u"headers"_s).toObject().value(u"x-goog-api-key"_s).toString(),
                 canaryKey(AIService::gemini));
        QVERIFY(ORV_AWAIT(m_fixture.client()->availableServices()) == QList<AIService>{AIService::gemini});

        QVERIFY(keyring.lockCollection());
        QVERIFY(ORV_AWAIT(m_fixture.client()->availableServices()).isEmpty());
        QCOMPARE(awaitFailure(m_fixture.client()->complete(u"hi"_s, AIService::gemini)),
                 u"No API key configured for Gemini. Add your key in Settings \u2192 AI."_s);
        QCOMPARE(m_fixture.stub(AIService::gemini).requests().size(), 1);
    }
};

ORVANE_TEST_CLASS(AIKeyringTests)

#include "AIKeyringTests.moc"
