#include "AwaitTask.h"
#include "IntegrationFakes.h"
#include "KeyringSession.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"

#include "LogRecorder.h"
#include "ProcessIntegrationServices.h"
#include "Orvane/IntegrationBootstrap.h"
#include "OrvaneCore/Security/KeychainManager.h"
#include "OrvaneCore/Settings/UserDefaults.h"
#include "OrvaneIntegration/Servers/REST/LocalRESTServer.h"
#include "Platform/Secrets/SecretServiceStore.h"

#include <QEventLoop>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

#include <memory>

using namespace orvane;

namespace {

const QStringList tokenItem{QStringLiteral("service"), QStringLiteral("com.orvane.keychain"),
                            QStringLiteral("account"),
                            QStringLiteral("com.orvane.keychain.integration.api_bearer_token")};

// The status of GET `path` with `token` as the bearer token.
int statusOf(quint16 port, const QByteArray &path, const QByteArray &token)
{
    QTcpSocket socket;
    QByteArray received;
    QEventLoop loop;
    QObject::connect(&socket, &QTcpSocket::connected, &loop, [&] {
        socket.write("GET " + path + " HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + token +
                     "\r\nConnection: close\r\n\r\n");
    });
    QObject::connect(&socket, &QTcpSocket::readyRead, &loop, [&] { received += socket.readAll(); });
    QObject::connect(&socket, &QTcpSocket::disconnected, &loop, &QEventLoop::quit);
    QTimer::singleShot(30000, &loop, &QEventLoop::quit);
    socket.connectToHost(QStringLiteral("127.0.0.1"), port);
    loop.exec();
    return received.mid(9, 3).toInt();
}

// A REST server on a free port with one protected route.
std::unique_ptr<LocalRESTServer> protectedServer()
{
    auto server = std::make_unique<LocalRESTServer>(test::processRESTServices(), 0);
    server->setExtraRoutesForTesting([](RESTRouteTable &table, LocalRESTServer &) {
        table.add("GET", QStringLiteral("/api/test/secret"), RESTRouteTable::Access::token,
                  RESTRouteTable::Body::none, [](HTTPRequest) -> orvane::Task<HTTPResponse> {
                      co_return LocalRESTServer::jsonBytesReply(200, "{}");
                  });
    });
    return server;
}

} // namespace

// The local servers' bearer token in a real Secret Service (gnome-keyring on a
// private session bus).
class ServerTokenKeyringTests : public QObject {
    Q_OBJECT

    std::unique_ptr<test::PrivateSessionBus> m_bus;
    // Points the process at the private bus, and back when the suite ends.
    std::unique_ptr<test::TestEnvironment> m_busEnvironment;
    std::unique_ptr<test::TestEnvironment> m_env;
    std::unique_ptr<test::KeyringDaemon> m_keyring;
    std::shared_ptr<SecretStore> m_previousStore;

private Q_SLOTS:
    void initTestCase()
    {
        m_bus = std::make_unique<test::PrivateSessionBus>();
        QVERIFY2(m_bus->ok(), qPrintable(m_bus->error()));
        m_busEnvironment = std::make_unique<test::TestEnvironment>();
        m_busEnvironment->setEnv("DBUS_SESSION_BUS_ADDRESS", m_bus->address().toUtf8());
    }

    // Each test: a fresh keyring, the real store path, the Secret Service.
    void init()
    {
        m_env = std::make_unique<test::TestEnvironment>();
        m_env->setEnv("ORVANE_TESTING", "0");
        // The WebSocket server, whose token these cases read, runs only when switched on.
        UserDefaults::standard().set(QStringLiteral("webSocketEnabled"), true);
        m_keyring = std::make_unique<test::KeyringDaemon>(m_bus->address());
        QVERIFY2(m_keyring->ok(), qPrintable(m_keyring->error()));
        m_previousStore = KeychainManager::installedSecretStore();
        KeychainManager::installSecretStore(std::make_shared<platform::SecretServiceStore>());
    }

    void cleanup()
    {
        KeychainManager::installSecretStore(m_previousStore);
        m_keyring.reset();
        m_env.reset();
    }

    void cleanupTestCase()
    {
        m_busEnvironment.reset();
        m_bus.reset();
    }

    void aFirstStartStoresA36CharacterTokenThatTheNextStartUses()
    {
        auto record = std::make_shared<test::IntegrationRecord>();
        IntegrationBootstrap integrations(test::recordingServices(record));

        ORV_AWAIT(integrations.startServers());
        QByteArray stored;
        QCOMPARE(m_keyring->secretTool({QStringLiteral("lookup"), QStringLiteral("service"),
                                     QStringLiteral("com.orvane.keychain"), QStringLiteral("account"),
                                     QStringLiteral("com.orvane.keychain.integration.api_bearer_token")},
                                    {}, &stored),
                 0);
        QCOMPARE(stored.size(), 36);
        QCOMPARE(record->webSocketTokens, QStringList{QString::fromUtf8(stored)});

        // The next start: a new process's servers read the stored token.
        auto next = std::make_shared<test::IntegrationRecord>();
        IntegrationBootstrap later(test::recordingServices(next));
        ORV_AWAIT(later.startServers());
        QCOMPARE(next->webSocketTokens, QStringList{QString::fromUtf8(stored)});

    }

    void theRESTServerMakesA73CharacterTokenOnceAndKeepsAStoredOne()
    {

        std::unique_ptr<LocalRESTServer> first = protectedServer();
        ORV_AWAIT(first->start());
        QByteArray made;
        QCOMPARE(m_keyring->secretTool(QStringList{QStringLiteral("lookup")} + tokenItem, {}, &made), 0);
        static const QRegularExpression twoUUIDs(
            QStringLiteral("^([0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12})-(?1)$"));
        QVERIFY2(twoUUIDs.match(QString::fromUtf8(made)).hasMatch(), made.constData());
        QCOMPARE(statusOf(first->port(), "/api/test/secret", made), 200);
        ORV_AWAIT(first->stop());

        std::unique_ptr<LocalRESTServer> next = protectedServer();
        ORV_AWAIT(next->start());
        QCOMPARE(statusOf(next->port(), "/api/test/secret", made), 200);
        ORV_AWAIT(next->stop());

        const QByteArray single = "0F0E0D0C-0B0A-4908-8706-050403020100";
        QCOMPARE(m_keyring->secretTool(QStringList{QStringLiteral("store"), QStringLiteral("--label=token")} + tokenItem,
                                    single),
                 0);
        std::unique_ptr<LocalRESTServer> third = protectedServer();
        ORV_AWAIT(third->start());
        QCOMPARE(statusOf(third->port(), "/api/test/secret", single), 200);
        QCOMPARE(statusOf(third->port(), "/api/test/secret", made), 403);
        QByteArray kept;
        QCOMPARE(m_keyring->secretTool(QStringList{QStringLiteral("lookup")} + tokenItem, {}, &kept), 0);
        QCOMPARE(kept, single);

    }

    // A locked store is not an absent item: neither the REST server nor the
    // shell replaces what it cannot read.
    void aLockedCollectionKeepsTheStoredToken()
    {
        const QByteArray stored = "0F0E0D0C-0B0A-4908-8706-050403020100";
        QCOMPARE(m_keyring->secretTool(QStringList{QStringLiteral("store"), QStringLiteral("--label=token")} + tokenItem,
                                    stored),
                 0);
        QVERIFY(m_keyring->lockCollection());

        test::LogRecorder log;
        std::unique_ptr<LocalRESTServer> server = protectedServer();
        ORV_AWAIT(server->start());
        QCOMPARE(statusOf(server->port(), "/api/test/secret", stored), 403);
        ORV_AWAIT(server->stop());
        auto record = std::make_shared<test::IntegrationRecord>();
        IntegrationBootstrap integrations(test::recordingServices(record));
        ORV_AWAIT(integrations.startServers());
        QCOMPARE(record->webSocketTokens.size(), 1);
        QVERIFY(record->webSocketTokens.first().toUtf8() != stored);

        QCOMPARE(log.count(QStringLiteral("Generated new API bearer token")), 0);
        QCOMPARE(log.count(QStringLiteral("Cannot read the secret-store item "
                                          "com.orvane.keychain.integration.api_bearer_token")),
                 2);
        for (const QString &message : log.matching(QStringLiteral("secret-store item")))
            QVERIFY(!message.contains(record->webSocketTokens.first()));

    }
};

ORVANE_TEST_CLASS(ServerTokenKeyringTests)
#include "ServerTokenKeyringTests.moc"
