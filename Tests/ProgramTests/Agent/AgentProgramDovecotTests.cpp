#include "AgentMailbox.h"
#include "AgentProcess.h"
#include "AwaitTask.h"
#include "KeyringSession.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"
#include "TestServers.h"

#include "OrvaneCore/Lifecycle/AppLifecycle.h"
#include "OrvaneCore/Security/KeychainManager.h"
#include "OrvaneData/Store/DatabaseManager.h"
#include "Platform/Secrets/PlatformSecretStore.h"
#include "Platform/Secrets/SecretServiceStore.h"

#include <QElapsedTimer>
#include <QTest>

#include <csignal>
#include <cstdio>
#include <optional>

using namespace orvane;
using namespace orvane::test;
using namespace std::chrono_literals;


// The agent program itself, with its key and the accounts' passwords in
// gnome-keyring on a private session bus: it opens the encrypted database
// the desktop program left, keeps the Dovecot mailboxes in step, takes new
// mail through IDLE within seconds and stops cleanly on SIGTERM.
//
// Both accounts log in over TLS as a user's would: alice on the STARTTLS
// port, bob by implicit TLS, which an account chooses by port 993 (so the
// server also listens on port 993 of a loopback address of its own; that
// needs root, and bob is left out where it cannot be had). The program
// trusts the server's authority only through the test run's switch
// (ORVANE_TEST_CA_FILE); without it, it refuses the server.
class AgentProgramDovecotTests : public QObject {
    Q_OBJECT

    DovecotServer m_server;
    std::unique_ptr<ProcessSessionBus> m_session;

    static QProcessEnvironment agentEnvironment(const QString &caFile)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(QStringLiteral("ORVANE_IMAP_ALLOW_PLAINTEXT"));
        environment.remove(QStringLiteral("ORVANE_TEST_CA_FILE"));
        if (!caFile.isEmpty())
            environment.insert(QStringLiteral("ORVANE_TEST_CA_FILE"), caFile);
        return environment;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QString error;
        QVERIFY2(m_server.start(&error, {QStringLiteral("--port-993")}), qPrintable(error));
        // GLib keeps the first session connection it makes: this bus, for the
        // whole test process.
        m_session = std::make_unique<ProcessSessionBus>();
        QVERIFY2(m_session->bus().ok(), qPrintable(m_session->bus().error()));
    }

    void cleanupTestCase()
    {
        KeychainManager::installSecretStore(nullptr);
        m_session.reset();
        m_server.stop();
    }

    void theAgentProgramKeepsMailboxesInStepOverTLS()
    {
        TestEnvironment env;
        env.setEnv("ORVANE_TESTING", "0"); // the real key path and database place, in both processes
        env.setEnv("ORVANE_SECRET_STORE", "secret-service");
        KeyringDaemon keyring(m_session->bus().address());
        QVERIFY2(keyring.ok(), qPrintable(keyring.error()));
        platform::installPlatformSecretStore();
        DatabaseManager::resetSharedForTesting();
        AppLifecycle::shared().resetForTesting();

        const bool implicitTls = !m_server.port993Host().isEmpty();
        constexpr int initial = 25;
        QVERIFY(AgentMailbox::deliverMessages(m_server, initial));
        if (implicitTls)
            QVERIFY(AgentMailbox::deliverMessages(m_server, initial, QStringLiteral("bob")));

        // What the desktop program leaves: an encrypted database with the
        // accounts, its key and the accounts' passwords in the keyring.
        ORV_AWAIT(DatabaseManager::shared().initialize());
        QVERIFY(ORV_AWAIT(DatabaseManager::shared().isDatabaseEncrypted()));
        QStringList accountIDs{ORV_AWAIT(AgentMailbox::storeAccount(m_server, QStringLiteral("alice")))};
        if (implicitTls) {
            accountIDs.append(ORV_AWAIT(
                AgentMailbox::storeAccount(m_server, QStringLiteral("bob"), true, m_server.port993Host(), 993)));
        }
        const QByteArray loaded = "Loaded " + QByteArray::number(accountIDs.size()) + " enabled account(s)";

        // Without the switch the server's certificate is not trusted: the
        // connect fails and nothing is stored.
        {
            AgentProcess agent(agentEnvironment(QString()));
            QVERIFY(agent.start());
            QVERIFY2(agent.waitFor("OrvaneAgent running", 60s), agent.output().constData());
            QVERIFY2(agent.waitFor("(attempt 1/3): MailProviderError.connectionFailed", 60s), agent.output().constData());
            QVERIFY(!agent.output().contains("extra certificate authority"));
            agent.signal(SIGTERM);
            QCOMPARE(agent.waitForExit(30s), 0);
            for (const QString &accountID : accountIDs)
                QCOMPARE(ORV_AWAIT(AgentMailbox::storedMessages(accountID)), qint64(0));
        }

        AgentProcess agent(agentEnvironment(m_server.info().value(QStringLiteral("caCert")).toString()));
        QVERIFY(agent.start());
        QVERIFY2(agent.waitFor("OrvaneAgent running", 60s), agent.output().constData());
        QVERIFY(agent.output().contains("Test run: trusting 1 extra certificate authority certificate(s)"));
        QVERIFY(agent.output().contains(loaded));

        for (const QString &accountID : accountIDs) {
            QTRY_COMPARE_WITH_TIMEOUT(ORV_AWAIT(AgentMailbox::storedMessages(accountID)), qint64(initial), 60000);
            QTRY_COMPARE_WITH_TIMEOUT(ORV_AWAIT(AgentMailbox::storedBodies(accountID)), qint64(initial), 60000);
        }
        QVERIFY2(!agent.output().contains("CONNECT FAILED"), agent.output().constData());

        QElapsedTimer sinceDelivery;
        QVERIFY(m_server.deliver(QStringLiteral("alice"), QStringLiteral("INBOX"), AgentMailbox::message(initial + 1)));
        sinceDelivery.start();
        QTRY_COMPARE(ORV_AWAIT(AgentMailbox::storedWithSubject(accountIDs.first(), AgentMailbox::subject(initial + 1))),
                                  qint64(1));
        std::fprintf(stderr, "The agent program stored new mail %lld ms after its delivery\n",
                     qint64(sinceDelivery.elapsed()));

        agent.signal(SIGTERM);
        QCOMPARE(agent.waitForExit(30s), 0);
        QVERIFY(agent.output().contains("AgentBootstrap.shutdown() complete"));
        QVERIFY(agent.output().contains("OrvaneAgent exited cleanly"));
        DatabaseManager::resetSharedForTesting();
        KeychainManager::installSecretStore(nullptr);
        if (!implicitTls)
            QSKIP("Port 993 could not be bound here: implicit TLS was not tried, STARTTLS was");
    }
};

ORVANE_TEST_CLASS(AgentProgramDovecotTests)
#include "AgentProgramDovecotTests.moc"
