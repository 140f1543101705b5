#include "AgentMailbox.h"
#include "AgentProcess.h"
#include "AwaitTask.h"
#include "KeyringSession.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"
#include "TestServers.h"

#include "OrvaneCore/App/AppLifecycle.h"
#include "OrvaneCore/Security/KeychainManager.h"
#include "OrvaneData/Database/DatabaseManager.h"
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


// The agent program itself, with its key and the account's password in
// gnome-keyring on a private session bus: it opens the encrypted database
// the desktop program left, keeps the Dovecot mailbox in step, takes new mail
// through IDLE within seconds and stops cleanly on SIGTERM.
//
// A child cannot be told to trust the test server's authority, so this one
// server accepts LOGIN before STARTTLS and the agent is allowed to use it;
// the TLS road itself is covered by the in-process test beside this one.
class AgentProgramDovecotTests : public QObject {
    Q_OBJECT

    DovecotServer m_server;
    std::unique_ptr<ProcessSessionBus> m_session;
    QString m_accountID;

private Q_SLOTS:
    void initTestCase()
    {
        QString error;
        QVERIFY2(m_server.start(&error, {QStringLiteral("--allow-plaintext-login")}), qPrintable(error));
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

    void theAgentProgramKeepsAMailboxInStep()
    {
        TestEnvironment env;
        env.setEnv("ORVANE_TESTING", "0"); // the real key path and database place, in both processes
        env.setEnv("ORVANE_SECRET_STORE", "secret-service");
        KeyringDaemon keyring(m_session->bus().address());
        QVERIFY2(keyring.ok(), qPrintable(keyring.error()));
        platform::installPlatformSecretStore();
        DatabaseManager::resetSharedForTesting();
        AppLifecycle::shared().resetForTesting();

        constexpr int initial = 25;
        QVERIFY(AgentMailbox::deliverMessages(m_server, initial));

        // What the desktop program leaves: an encrypted database with the
        // account, its key and the account's password in the keyring.
        ORV_AWAIT(DatabaseManager::shared().initialize());
        QVERIFY(ORV_AWAIT(DatabaseManager::shared().isDatabaseEncrypted()));
        m_accountID = ORV_AWAIT(AgentMailbox::storeAccount(m_server, QStringLiteral("alice")));

        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("ORVANE_IMAP_ALLOW_PLAINTEXT"), QStringLiteral("1"));
        AgentProcess agent(environment);
        QVERIFY(agent.start());
        QVERIFY2(agent.waitFor("OrvaneAgent running", 60s), agent.output().constData());
        QVERIFY(agent.output().contains("Loaded 1 enabled account(s)"));

        QTRY_COMPARE_WITH_TIMEOUT(ORV_AWAIT(AgentMailbox::storedMessages(m_accountID)), qint64(initial), 60000);
        QTRY_COMPARE_WITH_TIMEOUT(ORV_AWAIT(AgentMailbox::storedBodies(m_accountID)), qint64(initial), 60000);

        QElapsedTimer sinceDelivery;
        QVERIFY(m_server.deliver(QStringLiteral("alice"), QStringLiteral("INBOX"), AgentMailbox::message(initial + 1)));
        sinceDelivery.start();
        QTRY_COMPARE_WITH_TIMEOUT(ORV_AWAIT(AgentMailbox::storedWithSubject(m_accountID, AgentMailbox::subject(initial + 1))),
                                  qint64(1), 20000);
        std::fprintf(stderr, "The agent program stored new mail %lld ms after its delivery\n",
                     qint64(sinceDelivery.elapsed()));

        agent.signal(SIGTERM);
        QCOMPARE(agent.waitForExit(30s), 0);
        QVERIFY(agent.output().contains("AgentBootstrap.shutdown() complete"));
        QVERIFY(agent.output().contains("OrvaneAgent exited cleanly"));
        DatabaseManager::resetSharedForTesting();
        KeychainManager::installSecretStore(nullptr);
    }
};

ORVANE_TEST_CLASS(AgentProgramDovecotTests)
#include "AgentProgramDovecotTests.moc"
