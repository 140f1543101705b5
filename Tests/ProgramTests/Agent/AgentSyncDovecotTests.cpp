#include "AgentMailbox.h"
#include "AwaitTask.h"
#include "LogRecorder.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"
#include "TestServers.h"

#include "OrvaneAgent/AgentBootstrap.h"
#include "OrvaneCore/Lifecycle/AppLifecycle.h"
#include "OrvaneCore/Security/KeychainManager.h"
#include "OrvaneData/Store/DatabaseManager.h"
#include "OrvaneDomain/Accounts/AccountManager.h"

#include <QElapsedTimer>
#include <QSslConfiguration>
#include <QTest>

#include <cstdio>

using namespace orvane;
using namespace orvane::test;
using namespace std::chrono_literals;


// The agent as a whole against a real Dovecot: a password account in the
// secret store (the in-memory store of the test switch) is synchronised into
// the encrypted database, bodies included, and new mail arrives through IDLE
// within seconds, long before the agent's 2-minute periodic sync.
class AgentSyncDovecotTests : public QObject {
    Q_OBJECT

    std::unique_ptr<TestEnvironment> m_env;
    DovecotServer m_server;
    QSslConfiguration m_savedTls;
    QString m_accountID;
    std::shared_ptr<AgentBootstrap> m_bootstrap;

private Q_SLOTS:
    void initTestCase()
    {
        QString error;
        QVERIFY2(m_server.start(&error), qPrintable(error));
        // The agent's connections trust the test server's authority, and only
        // in this process.
        m_savedTls = QSslConfiguration::defaultConfiguration();
        QSslConfiguration tls = m_savedTls;
        tls.addCaCertificates(m_server.caCertificates());
        QSslConfiguration::setDefaultConfiguration(tls);
    }

    void cleanupTestCase()
    {
        QSslConfiguration::setDefaultConfiguration(m_savedTls);
        m_server.stop();
    }

    void init()
    {
        m_env = std::make_unique<TestEnvironment>();
        DatabaseManager::resetSharedForTesting();
        AppLifecycle::shared().resetForTesting();
        KeychainManager::resetFallbackStorageForTesting();
    }

    void cleanup()
    {
        // Also after a failed check: nothing of the agent outlives the test.
        if (m_bootstrap && m_bootstrap->state() != AgentState::shuttingDown)
            ORV_AWAIT(m_bootstrap->shutdown());
        m_bootstrap.reset();
        DatabaseManager::resetSharedForTesting();
        AppLifecycle::shared().resetForTesting();
        m_env.reset();
    }

    void theAgentKeepsAMailboxInStep()
    {
        constexpr int initial = 40;
        QVERIFY(AgentMailbox::deliverMessages(m_server, initial));

        // What the desktop program leaves behind: accounts in the database
        // (one switched off) and their passwords in the secret store.
        ORV_AWAIT(DatabaseManager::shared().initialize());
        QVERIFY(ORV_AWAIT(DatabaseManager::shared().isDatabaseEncrypted()));
        m_accountID = ORV_AWAIT(AgentMailbox::storeAccount(m_server, QStringLiteral("alice")));
        ORV_AWAIT(AgentMailbox::storeAccount(m_server, QStringLiteral("bob"), false));

        LogRecorder log;
        m_bootstrap = AgentBootstrap::create();
        AgentBootstrap *bootstrap = m_bootstrap.get();
        ORV_AWAIT(bootstrap->start());
        QVERIFY(log.contains(QStringLiteral("Loaded 1 enabled account(s)")));
        QCOMPARE(bootstrap->accountManager()->accounts().size(), 1);

        // Every message, then every body in the background.
        QTRY_COMPARE_WITH_TIMEOUT(ORV_AWAIT(AgentMailbox::storedMessages(m_accountID)), qint64(initial), 60000);
        QTRY_COMPARE_WITH_TIMEOUT(ORV_AWAIT(AgentMailbox::storedBodies(m_accountID)), qint64(initial), 60000);

        // New mail reaches the database through IDLE, within seconds.
        QTRY_VERIFY_WITH_TIMEOUT(bootstrap->accountManager()->idleTasks().contains(m_accountID), 30000);
        QElapsedTimer sinceDelivery;
        QVERIFY(m_server.deliver(QStringLiteral("alice"), QStringLiteral("INBOX"), AgentMailbox::message(initial + 1)));
        sinceDelivery.start();
        QTRY_COMPARE(ORV_AWAIT(AgentMailbox::storedWithSubject(m_accountID, AgentMailbox::subject(initial + 1))),
                                  qint64(1));
        QVERIFY2(sinceDelivery.elapsed() < 20000, qPrintable(QString::number(sinceDelivery.elapsed())));
        std::fprintf(stderr, "New mail stored %lld ms after its delivery\n", qint64(sinceDelivery.elapsed()));

        ORV_AWAIT(bootstrap->shutdown());
        QVERIFY(!DatabaseManager::shared().isOpen());
        QVERIFY(log.contains(QStringLiteral("AgentBootstrap.shutdown() complete")));
    }
};

ORVANE_TEST_CLASS(AgentSyncDovecotTests)
#include "AgentSyncDovecotTests.moc"
