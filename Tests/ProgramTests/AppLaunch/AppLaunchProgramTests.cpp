#include "AgentMailbox.h"
#include "AgentProcess.h"
#include "AwaitTask.h"
#include "KeyringSession.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"
#include "TestServers.h"
#include "WSClients.h"

#include "OrvaneCore/App/AppConstants.h"
#include "OrvaneCore/Lifecycle/AppLifecycle.h"
#include "OrvaneCore/Foundation/AppPaths.h"
#include "OrvaneCore/Security/KeychainManager.h"
#include "OrvaneCore/Security/SecurityAuditLog.h"
#include "OrvaneCore/Settings/UserDefaults.h"
#include "OrvaneData/Store/DatabaseManager.h"
#include "Platform/Secrets/PlatformSecretStore.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTest>

#include <csignal>
#include <memory>

using namespace orvane;
using namespace orvane::test;
using namespace std::chrono_literals;

namespace {

QString autostartFile()
{
    return AppPaths::configDirectory() + QStringLiteral("/autostart/com.orvane.app.desktop");
}

// The start-up trace lines of one run, in order, without their time stamps.
QStringList traces(const QByteArray &output)
{
    QStringList lines;
    for (const QByteArray &line : output.split('\n')) {
        const qsizetype at = line.indexOf("BOOTSTRAP-TRACE: ");
        if (at >= 0)
            lines.append(QString::fromUtf8(line.mid(at)));
    }
    return lines;
}

// The listening sockets on `port` in a /proc/net table, as "address:port"
// in its hexadecimal form.
QStringList listeners(const QString &table, quint16 port)
{
    QFile file(table);
    QStringList found;
    if (!file.open(QIODevice::ReadOnly))
        return found;
    const QByteArray suffix = ':' + QByteArray::number(port, 16).toUpper().rightJustified(4, '0');
    for (const QByteArray &line : file.readAll().split('\n')) {
        const QList<QByteArray> columns = line.simplified().split(' ');
        if (columns.size() > 3 && columns.at(1).endsWith(suffix) && columns.at(3) == "0A")
            found.append(QString::fromLatin1(columns.at(1)));
    }
    return found;
}

// The port a local server's discovery file names; 0 without one.
quint16 discoveredPort(const QString &name)
{
    QFile file(AppPaths::applicationSupportDirectory().value_or(QString()) + QStringLiteral("/Orvane/") + name);
    return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed().toUShort() : 0;
}

QByteArray curlHealth(quint16 port)
{
    QProcess curl;
    curl.start(QStringLiteral("curl"), {QStringLiteral("-s"), QStringLiteral("-i"), QStringLiteral("--max-time"),
                                        QStringLiteral("30"),
                                        QStringLiteral("http://127.0.0.1:%1/api/health").arg(port)});
    curl.waitForFinished(60000);
    return curl.readAllStandardOutput();
}

} // namespace

// The desktop program launched as a user launches it, on its own X server
// with a private session bus, its key and the account's password in
// gnome-keyring, and alice's mailbox on Dovecot: the launch order, one
// start-up of the state whichever way it begins, the account synchronised,
// the login item and an audit log that cannot be opened.
//
// As in the agent's program suite, the one server accepts LOGIN before
// STARTTLS and the program is allowed to use it.
class AppLaunchProgramTests : public QObject {
    Q_OBJECT

    DovecotServer m_server;
    std::unique_ptr<ProcessSessionBus> m_session;
    std::unique_ptr<TestEnvironment> m_env;
    std::unique_ptr<KeyringDaemon> m_keyring;

    std::unique_ptr<AgentProcess> startApp()
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("ORVANE_IMAP_ALLOW_PLAINTEXT"), QStringLiteral("1"));
        environment.insert(QStringLiteral("ORVANE_DEBUG_LOGGING"), QStringLiteral("1"));
        auto app = std::make_unique<AgentProcess>(QStringLiteral(ORVANE_APP_PATH), environment);
        if (!app->start())
            return nullptr;
        return app;
    }

    // The local servers' token as secret-tool finds it in the keyring.
    QString storedAPIToken()
    {
        QByteArray stored;
        if (m_keyring->secretTool({QStringLiteral("lookup"), QStringLiteral("service"),
                                   QStringLiteral("com.orvane.keychain"), QStringLiteral("account"),
                                   QStringLiteral("com.orvane.keychain.integration.api_bearer_token")},
                                  {}, &stored)
            != 0)
            return {};
        return QString::fromUtf8(stored).trimmed();
    }

private Q_SLOTS:
    void initTestCase()
    {
        QString error;
        QVERIFY2(m_server.start(&error, {QStringLiteral("--allow-plaintext-login")}), qPrintable(error));
        m_session = std::make_unique<ProcessSessionBus>();
        QVERIFY2(m_session->bus().ok(), qPrintable(m_session->bus().error()));
    }

    void cleanupTestCase()
    {
        KeychainManager::installSecretStore(nullptr);
        m_session.reset();
        m_server.stop();
    }

    void init()
    {
        m_env = std::make_unique<TestEnvironment>();
        m_env->setEnv("ORVANE_TESTING", "0"); // the real key path and database place, in both processes
        m_env->setEnv("ORVANE_SECRET_STORE", "secret-service");
        m_keyring = std::make_unique<KeyringDaemon>(m_session->bus().address());
        QVERIFY2(m_keyring->ok(), qPrintable(m_keyring->error()));
        platform::installPlatformSecretStore();
        DatabaseManager::resetSharedForTesting();
        AppLifecycle::shared().resetForTesting();
        UserDefaults::resetSharedForTesting();
    }

    void cleanup()
    {
        DatabaseManager::resetSharedForTesting();
        KeychainManager::installSecretStore(nullptr);
        m_keyring.reset();
        m_env.reset();
    }

    void aLaunchStartsTheStateOnceAndSyncsTheAccount()
    {
        constexpr int delivered = 5;
        QVERIFY(AgentMailbox::deliverMessages(m_server, delivered));
        ORV_AWAIT(DatabaseManager::shared().initialize());
        const QString accountID = ORV_AWAIT(AgentMailbox::storeAccount(m_server, QStringLiteral("alice")));

        const std::unique_ptr<AgentProcess> app = startApp();
        QVERIFY(app);
        QVERIFY2(app->waitFor("BOOTSTRAP-TRACE: postBootstrapHandler returned", 60s), app->output().constData());
        QTRY_COMPARE_WITH_TIMEOUT(ORV_AWAIT(AgentMailbox::storedMessages(accountID)), qint64(delivered), 60000);
        // The timer has had its turn by now, whoever came first.
        QVERIFY2(app->waitFor("BOOTSTRAP-TRACE: headless 2s timer fired", 30s), app->output().constData());

        const QByteArray output = app->output();
        const QStringList lines = traces(output);
        QVERIFY(!lines.isEmpty());
        QCOMPARE(lines.constFirst(), QStringLiteral("BOOTSTRAP-TRACE: applicationDidFinishLaunching ENTER"));
        QCOMPARE(lines.count(QStringLiteral("BOOTSTRAP-TRACE: guard passed")), 1);
        QCOMPARE(lines.count(QStringLiteral("BOOTSTRAP-TRACE: IntegrationBootstrap.startServers ENTER")), 2); // log and output
        QCOMPARE(app->lines(QStringLiteral("com.orvane.app.AppDelegate")).count(QStringLiteral("Orvane launched")), 1);
        QVERIFY(output.indexOf("Orvane launched") < output.indexOf("BOOTSTRAP-TRACE: guard passed"));
        // The start-up begins before the window has loaded (its "started"
        // line follows the load), so the store opens and the first sync
        // starts while the window is made.
        const QStringList started = app->lines(QStringLiteral("com.orvane.app.OrvaneApp")).filter(QStringLiteral(" started"));
        QCOMPARE(started.size(), 1);
        QVERIFY2(output.indexOf("BOOTSTRAP-TRACE: guard passed") < output.indexOf(started.constFirst().toUtf8()),
                 output.constData());
        // An unsigned build records no signature.
        QVERIFY(output.contains("Could not read signing identity from running binary; skipping continuity check"));
        QVERIFY(!UserDefaults(UserDefaults::standard().domain()).hasStoredValue(QStringLiteral("lastKnownSigningCDHash")));

        // First launch, nothing stored: the login item is in.
        QVERIFY(output.contains("Registered login item"));
        QVERIFY(QFileInfo::exists(autostartFile()));
        // It starts this very program by its path, wherever it lies.
        QFile entry(autostartFile());
        QVERIFY(entry.open(QIODevice::ReadOnly));
        const QByteArray entryText = entry.readAll();
        const QByteArray program = QFileInfo(QStringLiteral(ORVANE_APP_PATH)).canonicalFilePath().toUtf8();
        QVERIFY2(entryText.contains("\nExec=" + program + " %U\n"), entryText.constData());
        QVERIFY2(!entryText.contains("\nExec=Orvane"), entryText.constData());

        // Turned off while the program runs: the entry goes.
        UserDefaults::standard().set(QStringLiteral("general.launchAtLogin"), false);
        QTRY_VERIFY(!QFileInfo::exists(autostartFile()));

        app->signal(SIGTERM);
        QCOMPARE(app->waitForExit(30s), 0);
    }

    // Quit while the first sync runs: the pass still under way finds the
    // engines gone and asks to connect again, which the stopped account
    // manager refuses, so no connection or IDLE outlives the store and the
    // process ends with its window's shutdown, not seconds after it.
    void quitDuringTheFirstSyncEndsWithTheShutdown()
    {
        QVERIFY(AgentMailbox::deliverMessages(m_server, 300));
        ORV_AWAIT(DatabaseManager::shared().initialize());
        ORV_AWAIT(AgentMailbox::storeAccount(m_server, QStringLiteral("alice")));
        DatabaseManager::resetSharedForTesting();

        const std::unique_ptr<AgentProcess> app = startApp();
        QVERIFY(app);
        // As the start-up hands over to its background work: the first sync
        // of all accounts, already asked for, starts after the shutdown and
        // finds no engine.
        QVERIFY2(app->waitFor("BOOTSTRAP-TRACE: background work launched", 60s), app->output().right(3000).constData());
        app->signal(SIGTERM);
        QCOMPARE(app->waitForExit(30s), 0);

        const QByteArray output = app->output();
        const qsizetype stopped = output.indexOf("AccountManager shut down");
        QVERIFY2(stopped >= 0, output.right(3000).constData());
        const QByteArray after = output.mid(stopped);
        QVERIFY2(!after.contains("Connected account"), after.constData());
        QVERIFY2(!after.contains("IDLE push started"), after.constData());
        // Nothing was left for the exit to wait on.
        QVERIFY2(!output.contains("background task(s) still running at exit"), after.constData());
        QVERIFY(output.indexOf("Orvane terminating") < output.indexOf("Orvane terminated"));
    }

    // Its local servers are off until the user turns them on: the program
    // listens on no port of its own.
    void switchedOffTheProgramListensOnNoPort()
    {
        const std::unique_ptr<AgentProcess> app = startApp();
        QVERIFY(app);
        QVERIFY2(app->waitFor("BOOTSTRAP-TRACE: startServers EXIT", 60s), app->output().constData());
        for (const quint16 port : {AppConstants::defaultAPIPort, AppConstants::defaultWSPort}) {
            QCOMPARE(listeners(QStringLiteral("/proc/net/tcp"), port), QStringList());
            QCOMPARE(listeners(QStringLiteral("/proc/net/tcp6"), port), QStringList());
        }
        QCOMPARE(discoveredPort(QStringLiteral("api-port")), quint16(0));
        QCOMPARE(discoveredPort(QStringLiteral("websocket-port")), quint16(0));
        QVERIFY(!app->output().contains("REST server started"));

        // Turned on while the program runs, the API listens; off, it stops.
        UserDefaults::standard().set(QStringLiteral("restAPIEnabled"), true);
        QVERIFY2(app->waitFor("REST server started on port 7890", 60s), app->output().constData());
        QCOMPARE(discoveredPort(QStringLiteral("api-port")), AppConstants::defaultAPIPort);
        UserDefaults::standard().set(QStringLiteral("restAPIEnabled"), false);
        QVERIFY2(app->waitFor("REST server stopped", 60s), app->output().constData());
        QTRY_COMPARE(listeners(QStringLiteral("/proc/net/tcp"), AppConstants::defaultAPIPort), QStringList());
        QCOMPARE(discoveredPort(QStringLiteral("api-port")), quint16(0));

        app->signal(SIGTERM);
        QCOMPARE(app->waitForExit(30s), 0);
    }

    void theRunningProgramServesTheHealthRouteOnTheLoopbackPortOnly()
    {
        UserDefaults::standard().set(QStringLiteral("restAPIEnabled"), true);
        const std::unique_ptr<AgentProcess> app = startApp();
        QVERIFY(app);
        QVERIFY2(app->waitFor("REST server started on port 7890", 60s), app->output().constData());
        QCOMPARE(discoveredPort(QStringLiteral("api-port")), AppConstants::defaultAPIPort);

        const QByteArray reply = curlHealth(AppConstants::defaultAPIPort);
        QVERIFY2(reply.startsWith("HTTP/1.1 200 OK\r\n"), reply.constData());
        QVERIFY(reply.contains("Content-Type: application/json; charset=utf-8\r\n"));
        QVERIFY(reply.contains("\"status\":\"ok\",\"version\":\"0.1.0\",\"appName\":\"Orvane\""));

        // Listening sockets on port 7890: 127.0.0.1 alone, no IPv6.
        QCOMPARE(listeners(QStringLiteral("/proc/net/tcp"), AppConstants::defaultAPIPort),
                 QStringList{QStringLiteral("0100007F:1ED2")});
        QCOMPARE(listeners(QStringLiteral("/proc/net/tcp6"), AppConstants::defaultAPIPort), QStringList{});

        app->signal(SIGTERM);
        QCOMPARE(app->waitForExit(30s), 0);
        QCOMPARE(discoveredPort(QStringLiteral("api-port")), quint16(0));
    }

    // Another program on the API's port does not keep it off: it listens on
    // a free port, which the discovery file names; the holder of 7890 is
    // never asked.
    void aTakenPortGivesWayToTheOneTheFileNames()
    {
        QTcpServer holder;
        QVERIFY(holder.listen(QHostAddress::LocalHost, AppConstants::defaultAPIPort));
        UserDefaults::standard().set(QStringLiteral("restAPIEnabled"), true);
        const std::unique_ptr<AgentProcess> app = startApp();
        QVERIFY(app);
        QVERIFY2(app->waitFor("BOOTSTRAP-TRACE: rest.start() returned", 60s), app->output().constData());
        QTRY_VERIFY(discoveredPort(QStringLiteral("api-port")) != 0);
        const quint16 port = discoveredPort(QStringLiteral("api-port"));
        QVERIFY2(port != AppConstants::defaultAPIPort, app->output().constData());
        QVERIFY2(app->waitFor("REST server started on port " + QByteArray::number(port), 30s), app->output().constData());
        const QByteArray reply = curlHealth(port);
        QVERIFY2(reply.startsWith("HTTP/1.1 200 OK\r\n"), reply.constData());
        QCoreApplication::processEvents();
        QVERIFY(!holder.hasPendingConnections());

        app->signal(SIGTERM);
        QCOMPARE(app->waitForExit(30s), 0);
    }

    // One token guards both local servers: the one secret-tool finds under
    // the REST item lets a WebSocket client in, any other is closed with 1008.
    void theRunningProgramAdmitsAWebSocketClientWithTheRESTToken()
    {
        UserDefaults::standard().set(QStringLiteral("webSocketEnabled"), true);
        const std::unique_ptr<AgentProcess> app = startApp();
        QVERIFY(app);
        QVERIFY2(app->waitFor("WebSocket server started on port 7891", 60s), app->output().constData());
        QCOMPARE(discoveredPort(QStringLiteral("websocket-port")), AppConstants::defaultWSPort);
        const QString token = storedAPIToken();
        QVERIFY(!token.isEmpty());

        WSClients clients;
        QString error;
        QVERIFY2(clients.start(&error), qPrintable(error));
        const QString endpoint = QStringLiteral("ws://127.0.0.1:7891/ws");
        clients.connect(QStringLiteral("user"), endpoint, {{QStringLiteral("Authorization"), QStringLiteral("Bearer ") + token}});
        clients.connect(QStringLiteral("stranger"), endpoint,
                        {{QStringLiteral("Authorization"), QStringLiteral("Bearer ") + token + QStringLiteral("x")}});
        QTRY_COMPARE(clients.messages(QStringLiteral("user")).size(), 1);
        const QJsonObject greeting = QJsonDocument::fromJson(clients.messages(QStringLiteral("user")).constFirst().toUtf8()).object();
        QCOMPARE(greeting.value(u"event").toString(), QStringLiteral("connected"));
        QCOMPARE(greeting.value(u"data").toObject().value(u"server").toString(), QStringLiteral("Orv"));
        QTRY_COMPARE(clients.closeCode(QStringLiteral("stranger")), std::optional<int>(1008));
        QVERIFY(clients.messages(QStringLiteral("stranger")).isEmpty());
        QVERIFY(clients.isOpen(QStringLiteral("user")));

        app->signal(SIGTERM);
        QCOMPARE(app->waitForExit(30s), 0);
    }

    // Mail the agent stores while the window is open reaches the program's
    // change feed within a second of its commit, and from there the
    // window's WebSocket clients. The desktop program here cannot reach the
    // server (it trusts no test certificate and may not skip TLS), so only
    // the agent's sync stores the mail.
    void mailTheAgentStoresReachesTheOpenProgram()
    {
        constexpr int delivered = 2;
        QVERIFY(AgentMailbox::deliverMessages(m_server, delivered));
        ORV_AWAIT(DatabaseManager::shared().initialize());
        const QString accountID = ORV_AWAIT(AgentMailbox::storeAccount(m_server, QStringLiteral("alice")));
        UserDefaults::standard().set(QStringLiteral("webSocketEnabled"), true);

        QProcessEnvironment withoutServer = QProcessEnvironment::systemEnvironment();
        withoutServer.remove(QStringLiteral("ORVANE_IMAP_ALLOW_PLAINTEXT"));
        withoutServer.remove(QStringLiteral("ORVANE_TEST_CA_FILE"));
        AgentProcess app(QStringLiteral(ORVANE_APP_PATH), withoutServer);
        QVERIFY(app.start());
        QVERIFY2(app.waitFor("WebSocket server started on port", 60s), app.output().constData());
        WSClients clients;
        QString error;
        QVERIFY2(clients.start(&error), qPrintable(error));
        clients.connect(QStringLiteral("user"),
                        QStringLiteral("ws://127.0.0.1:%1/ws").arg(discoveredPort(QStringLiteral("websocket-port"))),
                        {{QStringLiteral("Authorization"), QStringLiteral("Bearer ") + storedAPIToken()}});
        QTRY_COMPARE(clients.messages(QStringLiteral("user")).size(), 1);

        QProcessEnvironment agentEnvironment = QProcessEnvironment::systemEnvironment();
        agentEnvironment.insert(QStringLiteral("ORVANE_IMAP_ALLOW_PLAINTEXT"), QStringLiteral("1"));
        AgentProcess agent(agentEnvironment);
        QVERIFY(agent.start());
        const auto received = [&clients] {
            QStringList subjects;
            for (const QString &text : clients.messages(QStringLiteral("user"))) {
                const QJsonObject event = QJsonDocument::fromJson(text.toUtf8()).object();
                if (event.value(u"event").toString() == QStringLiteral("message.received"))
                    subjects.append(event.value(u"data").toObject().value(u"subject").toString());
            }
            subjects.sort();
            return subjects;
        };
        // The mailbox holds what earlier tests delivered too: every message
        // the agent stores is told, each once.
        QTRY_VERIFY_WITH_TIMEOUT(received().contains(AgentMailbox::subject(delivered)), 90000);
        // The counts are compared once the agent's pass has stored the whole
        // mailbox: while it still stores, each row is counted before it is
        // told, so the two meet and part again with every message.
        QVERIFY2(agent.waitFor("Sync OK", 90s), agent.output().constData());
        QTRY_COMPARE(qint64(received().size()), ORV_AWAIT(AgentMailbox::storedMessages(accountID)));
        QVERIFY(received().contains(AgentMailbox::subject(1)));

        agent.signal(SIGTERM);
        QCOMPARE(agent.waitForExit(30s), 0);
        app.signal(SIGTERM);
        QCOMPARE(app.waitForExit(30s), 0);
    }

    void anAuditLogThatCannotOpenIsReportedAndTheLaunchGoesOn()
    {
        QVERIFY(QDir().mkpath(SecurityAuditLog::logFileURL()));
        const std::unique_ptr<AgentProcess> app = startApp();
        QVERIFY(app);
        QVERIFY2(app->waitFor("BOOTSTRAP-TRACE: postBootstrapHandler returned", 60s), app->output().constData());
        QVERIFY2(app->waitFor("SecurityAuditLog init failed", 30s), app->output().constData());
        const QStringList failures = app->lines(QStringLiteral("com.orvane.app.AppDelegate"))
                                         .filter(QStringLiteral("SecurityAuditLog init failed"));
        QCOMPARE(failures, QStringList{"SecurityAuditLog init failed: Could not open the security audit log: Is a directory"});
        // Quitting ends the alert's wait as well.
        app->signal(SIGTERM);
        QCOMPARE(app->waitForExit(30s), 0);
    }
};

ORVANE_TEST_CLASS(AppLaunchProgramTests)
#include "AppLaunchProgramTests.moc"
