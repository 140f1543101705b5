#include "AgentMailbox.h"
#include "AgentProcess.h"
#include "AwaitTask.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"
#include "TestServers.h"

#include "OrvaneCore/App/AppLifecycle.h"
#include "OrvaneCore/Security/KeychainManager.h"
#include "OrvaneData/Database/DatabaseManager.h"
#include "Platform/Secrets/PlatformSecretStore.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTest>
#include <QThread>

#include <atomic>
#include <memory>

#include <csignal>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

using namespace orvane;
using namespace orvane::test;
using namespace std::chrono_literals;

namespace {
const QByteArray running("OrvaneAgent running");

int environmentCount(const char *name, int fallback)
{
    bool ok = false;
    const int value = qEnvironmentVariableIntValue(name, &ok);
    return ok && value > 0 ? value : fallback;
}

// Writes messages `from`..`to` straight into alice's maildir, owned like the
// folder Dovecot made for the first delivery: thousands of doveadm runs would
// take minutes.
bool writeIntoMaildir(const DovecotServer &server, int from, int to)
{
    const QString newDir = server.workdir() + QStringLiteral("/mail/alice/Maildir/new");
    struct stat owner {};
    if (::stat(QFile::encodeName(newDir).constData(), &owner) != 0)
        return false;
    for (int i = from; i <= to; ++i) {
        const QString path = newDir + QStringLiteral("/%1.M%2P1.orvane-test").arg(1700000000 + i).arg(i);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(AgentMailbox::message(i)) < 0)
            return false;
        file.close();
        if (::chown(QFile::encodeName(path).constData(), owner.st_uid, owner.st_gid) != 0)
            return false;
    }
    return true;
}

orvane::Task<QString> firstText(QString sql)
{
    co_return co_await DatabaseManager::shared().read([sql](DatabaseConnection &db) {
        const auto value = db.fetchValue(sql);
        return value && value->text() ? *value->text() : QStringLiteral("<no text>");
    });
}
orvane::Task<qint64> distinctSubjects(QString accountID)
{
    co_return co_await DatabaseManager::shared().read([accountID](DatabaseConnection &db) {
        return db.fetchInteger(QStringLiteral("SELECT COUNT(DISTINCT subject) FROM messages WHERE accountID = ?"),
                               {accountID})
            .value_or(-1);
    });
}
} // namespace

// The agent program against Dovecot, its key and the account's password in
// the file secret store of a private data home, so the test reads the same
// encrypted database the agent wrote.
class AgentFaultTests : public QObject {
    Q_OBJECT

    DovecotServer m_server;
    int m_bobMessages = 0; // delivered into bob's INBOX so far

    QProcessEnvironment agentEnvironment() const
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("ORVANE_IMAP_ALLOW_PLAINTEXT"), QStringLiteral("1"));
        return environment;
    }

    static void useFileSecrets(TestEnvironment &env)
    {
        env.setEnv("ORVANE_TESTING", "0"); // the real key path and database place, in both processes
        env.setEnv("ORVANE_SECRET_STORE", "file");
        platform::installPlatformSecretStore();
        DatabaseManager::resetSharedForTesting();
        AppLifecycle::shared().resetForTesting();
    }

private Q_SLOTS:
    void initTestCase()
    {
        QString error;
        QVERIFY2(m_server.start(&error, {QStringLiteral("--allow-plaintext-login")}), qPrintable(error));
    }

    void cleanupTestCase()
    {
        KeychainManager::installSecretStore(nullptr);
        DatabaseManager::resetSharedForTesting();
        m_server.stop();
    }

    // Killed at random moments of an initial sync, the agent leaves a
    // database that passes both integrity checks; after a clean run every
    // server message is stored exactly once, with its body.
    void aKilledAgentLosesAndDuplicatesNothing()
    {
        const int messages = environmentCount("ORVANE_FAULT_MESSAGES", 1000);
        const int kills = environmentCount("ORVANE_FAULT_KILLS", 20);
        TestEnvironment env;
        useFileSecrets(env);
        QVERIFY(m_server.deliver(QStringLiteral("alice"), QStringLiteral("INBOX"), AgentMailbox::message(1)));
        QVERIFY(writeIntoMaildir(m_server, 2, messages));

        ORV_AWAIT(DatabaseManager::shared().initialize());
        QVERIFY(ORV_AWAIT(DatabaseManager::shared().isDatabaseEncrypted()));
        const QString accountID = ORV_AWAIT(AgentMailbox::storeAccount(m_server, QStringLiteral("alice")));
        DatabaseManager::shared().close();

        QRandomGenerator random(quint32(QRandomGenerator::global()->generate()));
        int killedWhileSyncing = 0;
        for (int round = 0; round < kills; ++round) {
            AgentProcess agent(agentEnvironment());
            QVERIFY(agent.start());
            QVERIFY2(agent.waitFor(running, 180s), agent.output().constData());
            // Somewhere in the first seconds of the sync: the header pages,
            // then the bodies.
            QTest::qWait(int(random.bounded(50, 1500)));
            agent.signal(SIGKILL);
            QCOMPARE(agent.waitForExit(30s), -1);

            ORV_AWAIT(DatabaseManager::shared().initialize());
            QCOMPARE(ORV_AWAIT(firstText(QStringLiteral("PRAGMA integrity_check"))), QStringLiteral("ok"));
            ORV_AWAIT(DatabaseManager::shared().write([](DatabaseConnection &db) {
                // Throws when the full-text index and its table disagree.
                db.execute(QStringLiteral("INSERT INTO messages_fts(messages_fts, rank) VALUES('integrity-check', 1)"));
            }));
            const qint64 stored = ORV_AWAIT(AgentMailbox::storedMessages(accountID));
            const qint64 bodies = ORV_AWAIT(AgentMailbox::storedBodies(accountID));
            if (stored < messages || bodies < messages)
                ++killedWhileSyncing;
            DatabaseManager::shared().close();
        }
        std::fprintf(stderr, "Killed the agent %d times, %d of them before the sync was complete\n", kills,
                     killedWhileSyncing);

        AgentProcess agent(agentEnvironment());
        QVERIFY(agent.start());
        QVERIFY2(agent.waitFor(running, 180s), agent.output().constData());
        ORV_AWAIT(DatabaseManager::shared().initialize());
        QTRY_COMPARE_WITH_TIMEOUT(ORV_AWAIT(AgentMailbox::storedBodies(accountID)), qint64(messages), 300000);
        agent.signal(SIGTERM);
        const int status = agent.waitForExit(120s);
        QVERIFY2(status == 0, agent.output().right(6000).constData());

        QCOMPARE(ORV_AWAIT(AgentMailbox::storedMessages(accountID)), qint64(messages));
        QCOMPARE(ORV_AWAIT(distinctSubjects(accountID)), qint64(messages));
        QCOMPARE(ORV_AWAIT(firstText(QStringLiteral("PRAGMA integrity_check"))), QStringLiteral("ok"));
        DatabaseManager::shared().close();
    }

    // The connection cut at bad moments: the pass fails, a later one (at
    // the latest the periodic pass, 2 minutes on) recovers, and no row is
    // lost or stored twice. Each row syncs bob's whole mailbox, 20 messages
    // more than the last, into a fresh database. CI runs the first two;
    // ORVANE_FAULT_ALL_CUTS=1 runs them all.
    void aCutConnectionLosesAndDuplicatesNothing_data()
    {
        QTest::addColumn<QString>("text");    // what the agent sends before the cut
        QTest::addColumn<int>("answerBytes"); // of the server's answer that still get through
        QTest::addColumn<bool>("always");
        QTest::newRow("during a SEARCH") << QStringLiteral("UID SEARCH") << 0 << true;
        QTest::newRow("in a header page's literal") << QStringLiteral("BODY.PEEK[TEXT]<0.512>") << 1500 << true;
        QTest::newRow("in a body's literal") << QStringLiteral("(UID BODY.PEEK[])") << 300 << false;
        QTest::newRow("during IDLE") << QStringLiteral("IDLE\r\n") << 0 << false;
    }

    void aCutConnectionLosesAndDuplicatesNothing()
    {
        QFETCH(QString, text);
        QFETCH(int, answerBytes);
        QFETCH(bool, always);
        if (!always && environmentCount("ORVANE_FAULT_ALL_CUTS", 0) == 0)
            QSKIP("a local run sets ORVANE_FAULT_ALL_CUTS=1");
        QElapsedTimer clock;
        clock.start();
        TestEnvironment env;
        useFileSecrets(env);
        for (int i = 0; i < 20; ++i) {
            QVERIFY(m_server.deliver(QStringLiteral("bob"), QStringLiteral("INBOX"), AgentMailbox::message(++m_bobMessages)));
        }
        ThrottlingProxy proxy;
        QString error;
        QVERIFY2(proxy.start(m_server.imapPort(),
                             {QStringLiteral("--cut-on"), text, QStringLiteral("--cut-down-after"), QString::number(answerBytes)},
                             &error),
                 qPrintable(error));
        ORV_AWAIT(DatabaseManager::shared().initialize());
        const QString accountID = ORV_AWAIT(AgentMailbox::storeAccount(m_server, QStringLiteral("bob")));
        const quint16 port = proxy.port();
        ORV_AWAIT(DatabaseManager::shared().write([port, accountID](DatabaseConnection &db) {
            db.execute(QStringLiteral("UPDATE accounts SET imapPort = ? WHERE id = ?"), {qint64(port), accountID});
        }));

        AgentProcess agent(agentEnvironment());
        QVERIFY(agent.start());
        QVERIFY2(agent.waitFor(running, 180s), agent.output().constData());
        if (text.startsWith(QLatin1String("IDLE"))) {
            QTRY_COMPARE_WITH_TIMEOUT(ORV_AWAIT(AgentMailbox::storedBodies(accountID)), qint64(m_bobMessages), 120000);
            QVERIFY(m_server.deliver(QStringLiteral("bob"), QStringLiteral("INBOX"), AgentMailbox::message(++m_bobMessages)));
        }
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(proxy.workdir() + QStringLiteral("/cuts")), 120000);
        QTRY_COMPARE_WITH_TIMEOUT(ORV_AWAIT(AgentMailbox::storedBodies(accountID)), qint64(m_bobMessages), 180000);
        agent.signal(SIGTERM);
        QCOMPARE(agent.waitForExit(60s), 0);
        QCOMPARE(ORV_AWAIT(AgentMailbox::storedMessages(accountID)), qint64(m_bobMessages));
        QCOMPARE(ORV_AWAIT(distinctSubjects(accountID)), qint64(m_bobMessages));
        DatabaseManager::shared().close();
        std::fprintf(stderr, "Cut %s: recovered in %lld s, %d messages stored once each\n", QTest::currentDataTag(),
                     qint64(clock.elapsed() / 1000), m_bobMessages);
    }

    // This process holds a write for seconds while the agent must store new
    // mail: the agent waits for the lock and stores it, and says nothing of
    // a locked database.
    void aHeldWriteMakesTheAgentWaitNotFail()
    {
        QVERIFY(m_bobMessages > 0); // after the cuts
        TestEnvironment env;
        useFileSecrets(env);
        ORV_AWAIT(DatabaseManager::shared().initialize());
        const QString accountID = ORV_AWAIT(AgentMailbox::storeAccount(m_server, QStringLiteral("bob")));
        AgentProcess agent(agentEnvironment());
        QVERIFY(agent.start());
        QVERIFY2(agent.waitFor(running, 180s), agent.output().constData());
        QTRY_COMPARE_WITH_TIMEOUT(ORV_AWAIT(AgentMailbox::storedBodies(accountID)), qint64(m_bobMessages), 120000);

        auto holding = std::make_shared<std::atomic<bool>>(false);
        orvane::Task<> held = DatabaseManager::shared().write([holding](DatabaseConnection &db) {
            db.execute(QStringLiteral("UPDATE accounts SET displayName = displayName"));
            holding->store(true);
            QThread::sleep(6);
        });
        QTRY_VERIFY(holding->load());
        QVERIFY(m_server.deliver(QStringLiteral("bob"), QStringLiteral("INBOX"), AgentMailbox::message(++m_bobMessages)));
        ORV_AWAIT(std::move(held));
        // Through IDLE, or the periodic pass (every 2 minutes) at the latest.
        QTRY_COMPARE_WITH_TIMEOUT(ORV_AWAIT(AgentMailbox::storedBodies(accountID)), qint64(m_bobMessages), 180000);
        agent.signal(SIGTERM);
        QCOMPARE(agent.waitForExit(60s), 0);
        for (const QByteArray &text : {QByteArray("database is locked"), QByteArray("SQLITE_BUSY")})
            QVERIFY2(!agent.output().contains(text), agent.output().constData());
        DatabaseManager::shared().close();
    }

    // A second agent refuses to run beside the first and says why; the
    // first goes on and stops cleanly.
    void aSecondAgentRefusesToRun()
    {
        TestEnvironment env;
        useFileSecrets(env);
        AgentProcess first(agentEnvironment());
        QVERIFY(first.start());
        QVERIFY2(first.waitFor(running, 60s), first.output().constData());

        AgentProcess second(agentEnvironment());
        QVERIFY(second.start());
        QCOMPARE(second.waitForExit(60s), 1);
        const QStringList lines = second.lines(QStringLiteral("com.orvane.app.AgentMain"));
        QCOMPARE(lines, (QStringList{"OrvaneAgent starting",
                                     "OrvaneAgent failed to start: another OrvaneAgent is already running"}));
        QVERIFY(!second.output().contains("AgentBootstrap"));

        first.signal(SIGTERM);
        QCOMPARE(first.waitForExit(30s), 0);
        QVERIFY(first.output().contains("OrvaneAgent exited cleanly"));

        // Once the first is gone, an agent starts again.
        AgentProcess third(agentEnvironment());
        QVERIFY(third.start());
        QVERIFY2(third.waitFor(running, 60s), third.output().constData());
        third.signal(SIGTERM);
        QCOMPARE(third.waitForExit(30s), 0);
    }
};

ORVANE_TEST_CLASS(AgentFaultTests)
#include "AgentFaultTests.moc"
