#include "AgentMailbox.h"
#include "AgentProcess.h"
#include "AwaitTask.h"
#include "KeyringSession.h"
#include "SmallFilesystem.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"
#include "TestServers.h"

#include "OrvaneCore/App/AppConstants.h"
#include "OrvaneCore/Lifecycle/AppLifecycle.h"
#include "OrvaneCore/Security/KeychainManager.h"
#include "OrvaneCore/Mail/SyncToken.h"
#include "OrvaneData/Store/DatabaseManager.h"
#include "OrvaneDomain/Accounts/AccountManager.h"
#include "OrvaneDomain/Repository/BackfillPositions.h"
#include "OrvaneNetwork/IMAP/IMAPSyncToken.h"
#include "Platform/Secrets/PlatformSecretStore.h"
#include "Platform/Secrets/SecretServiceStore.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QTest>
#include <QThread>

#include <atomic>
#include <memory>

#include <csignal>
#include <cstdio>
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
    for (int i = from; i <= to; ++i) {
        const QString path = newDir + QStringLiteral("/%1.M%2P1.orvane-test").arg(1700000000 + i).arg(i);
        if (!writeOwnedLike(path, AgentMailbox::message(i)))
            return false;
    }
    return true;
}

// What the agent has said so far, read up to now.
const QByteArray &outputOf(AgentProcess &agent)
{
    agent.waitFor(QByteArrayLiteral("\x01"), std::chrono::milliseconds(0));
    return agent.output();
}

// Prints the agent's output when the test fails before this goes.
auto reportOnFailure(AgentProcess &agent)
{
    return qScopeGuard([&agent] {
        if (QTest::currentTestFailed())
            std::fprintf(stderr, "The agent said:\n%s\n", outputOf(agent).right(20000).constData());
    });
}

orvane::Task<QString> firstText(QString sql)
{
    co_return co_await DatabaseManager::shared().read([sql](DatabaseConnection &db) {
        const auto value = db.fetchValue(sql);
        return value && value->text() ? *value->text() : QStringLiteral("<no text>");
    });
}
orvane::Task<qint64> storedIn(QString accountID, QString folder)
{
    co_return co_await DatabaseManager::shared().read([accountID, folder](DatabaseConnection &db) {
        return db.fetchInteger(QStringLiteral("SELECT COUNT(*) FROM messages WHERE accountID = ? AND folderPath = ?"),
                               {accountID, folder})
            .value_or(-1);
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
orvane::Task<QSet<QString>> storedWithBodies(QString accountID)
{
    co_return co_await DatabaseManager::shared().read([accountID](DatabaseConnection &db) {
        QSet<QString> ids;
        db.forEachRow(QStringLiteral("SELECT id FROM messages WHERE accountID = ? AND bodyText LIKE 'Text of mail %'"),
                      {accountID}, [&](const Row &row) { ids.insert(row.text(QStringLiteral("id"))); });
        return ids;
    });
}

// The account's INBOX paging position in the database, if any.
orvane::Task<std::optional<BackfillPosition>> inboxPosition(QString accountID)
{
    co_return co_await DatabaseManager::shared().read([accountID](DatabaseConnection &db) {
        for (const BackfillPosition &position : BackfillPositions::read(db, accountID)) {
            if (position.folderPath == QStringLiteral("INBOX"))
                return std::optional(position);
        }
        return std::optional<BackfillPosition>();
    });
}
// The INBOX rows whose UID is `low` or above.
orvane::Task<qint64> storedFrom(QString accountID, qint64 low)
{
    co_return co_await DatabaseManager::shared().read([accountID, low](DatabaseConnection &db) {
        return db.fetchInteger(QStringLiteral("SELECT COUNT(*) FROM messages WHERE accountID = ? AND folderPath = 'INBOX' "
                                              "AND CAST(providerUID AS INTEGER) >= ?"),
                               {accountID, low})
            .value_or(-1);
    });
}
// The paging state of INBOX in the token the secret store holds.
orvane::Task<std::optional<imap::BackfillState>> storedTokenInbox(QString accountID)
{
    try {
        const SyncToken token =
            co_await KeychainManager::shared().loadObject<SyncToken>(AccountManager::syncTokenKey(accountID));
        const imap::DecodedSyncToken decoded = imap::synctoken::decode(token.value);
        if (decoded.backfill && decoded.backfill->contains(QStringLiteral("INBOX")))
            co_return decoded.backfill->value(QStringLiteral("INBOX"));
    } catch (...) {
    }
    co_return std::nullopt;
}

// Both checks throw when the database is damaged: SQLite's own, and the
// full-text index against its table.
orvane::Task<QString> integrityOf()
{
    co_return co_await DatabaseManager::shared().write([](DatabaseConnection &db) {
        db.execute(QStringLiteral("INSERT INTO messages_fts(messages_fts, rank) VALUES('integrity-check', 1)"));
        const auto value = db.fetchValue(QStringLiteral("PRAGMA integrity_check"));
        return value && value->text() ? *value->text() : QStringLiteral("<no text>");
    });
}

} // namespace

// The agent program against Dovecot, its key and the account's password in
// the file secret store of a private data home, so the test reads the same
// encrypted database the agent wrote.
class AgentFaultTests : public QObject {
    Q_OBJECT

    DovecotServer m_server;
    int m_bobMessages = 0;    // delivered into bob's INBOX so far
    int m_folderMessages = 0; // into bob's Ledger and Notes

    int m_aliceMessages = 0;  // in alice's INBOX

    // Every message of bob's mailbox.
    qint64 bobTotal() const { return m_bobMessages + m_folderMessages; }

    // One private bus for the whole process, started by the first test
    // that needs a Secret Service (GLib keeps its first session connection).
    std::unique_ptr<PrivateSessionBus> m_bus;

    bool ensureBus()
    {
        if (!m_bus)
            m_bus = std::make_unique<PrivateSessionBus>();
        return m_bus->ok();
    }

    // This process and the agent keep their secrets in the keyring on the
    // private bus.
    void useSecretService(TestEnvironment &env)
    {
        env.setEnv("ORVANE_TESTING", "0");
        env.setEnv("ORVANE_SECRET_STORE", "secret-service");
        env.setEnv("DBUS_SESSION_BUS_ADDRESS", m_bus->address().toUtf8());
        KeychainManager::installSecretStore(std::make_shared<platform::SecretServiceStore>());
        DatabaseManager::resetSharedForTesting();
        AppLifecycle::shared().resetForTesting();
    }

    // Alice's INBOX holds at least `count` messages.
    bool aliceHolds(int count)
    {
        if (m_aliceMessages == 0) {
            if (!m_server.deliver(QStringLiteral("alice"), QStringLiteral("INBOX"), AgentMailbox::message(1)))
                return false;
            m_aliceMessages = 1;
        }
        if (count > m_aliceMessages && !writeIntoMaildir(m_server, m_aliceMessages + 1, count))
            return false;
        m_aliceMessages = std::max(m_aliceMessages, count);
        return true;
    }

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
        QVERIFY2(m_server.start(&error, {QStringLiteral("--allow-plaintext-login"), QStringLiteral("--acl")}),
                 qPrintable(error));
    }

    void cleanupTestCase()
    {
        KeychainManager::installSecretStore(nullptr);
        DatabaseManager::resetSharedForTesting();
        m_server.stop();
        m_bus.reset();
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
        QVERIFY(aliceHolds(messages));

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
            // Rows waiting for the full-text index never outlive their
            // transaction: the index holds every stored message.
            QCOMPARE(ORV_AWAIT(firstText(QStringLiteral("SELECT CAST(COUNT(*) AS TEXT) FROM messages_fts_pending"))),
                     QStringLiteral("0"));
            QCOMPARE(ORV_AWAIT(firstText(QStringLiteral("SELECT CAST((SELECT COUNT(*) FROM messages_fts_docsize) = "
                                                        "(SELECT COUNT(*) FROM messages) AS TEXT)"))),
                     QStringLiteral("1"));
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
    // lost or stored twice. Each row delivers 20 more messages and syncs
    // bob's whole mailbox into a fresh database (each row is a test of its
    // own, so a row alone syncs just its 20). The body literal's cut
    // waits for the periodic pass, so it runs only with
    // ORVANE_FAULT_ALL_CUTS=1. The IDLE cut comes right after the first
    // bodies, so the mail delivered then lands while the IDLE connection
    // waits to come back: only a catch-up after the reconnect finds it.
    void aCutConnectionLosesAndDuplicatesNothing_data()
    {
        QTest::addColumn<QString>("text");    // what the agent sends before the cut
        QTest::addColumn<int>("answerBytes"); // of the server's answer that still get through
        QTest::addColumn<bool>("always");
        QTest::newRow("during a SEARCH") << QStringLiteral("UID SEARCH") << 0 << true;
        QTest::newRow("in a header page's literal") << QStringLiteral("BODY.PEEK[TEXT]<0.512>") << 1500 << true;
        QTest::newRow("in a body's literal") << QStringLiteral("(UID BODY.PEEK[])") << 300 << false;
        QTest::newRow("during IDLE") << QStringLiteral("IDLE\r\n") << 0 << true;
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
            QTRY_COMPARE_WITH_TIMEOUT(ORV_AWAIT(AgentMailbox::storedBodies(accountID)), bobTotal(), 120000);
            QVERIFY(m_server.deliver(QStringLiteral("bob"), QStringLiteral("INBOX"), AgentMailbox::message(++m_bobMessages)));
        }
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(proxy.workdir() + QStringLiteral("/cuts")), 120000);
        QTRY_COMPARE_WITH_TIMEOUT(ORV_AWAIT(AgentMailbox::storedBodies(accountID)), bobTotal(), 180000);
        agent.signal(SIGTERM);
        QVERIFY2(agent.waitForExit(120s) == 0, agent.output().right(6000).constData());
        QCOMPARE(ORV_AWAIT(AgentMailbox::storedMessages(accountID)), bobTotal());
        QCOMPARE(ORV_AWAIT(distinctSubjects(accountID)), bobTotal());
        DatabaseManager::shared().close();
        std::fprintf(stderr, "Cut %s: recovered in %lld s, %lld messages stored once each\n", QTest::currentDataTag(),
                     qint64(clock.elapsed() / 1000), bobTotal());
    }

    // A server that refuses one folder: no right to select it (Dovecot's
    // ACL), or a NO to the search or the fetch in it (the proxy answers for
    // the server). The other folders sync; the refused one is logged, keeps
    // its rows and its cursor, and catches up once the server lets it.
    void aRefusedFolderKeepsItsRowsAndCatchesUpLater_data()
    {
        QTest::addColumn<QString>("command");
        QTest::newRow("SELECT without the read right") << QStringLiteral("SELECT");
        QTest::newRow("UID SEARCH") << QStringLiteral("UID SEARCH");
        QTest::newRow("UID FETCH") << QStringLiteral("UID FETCH");
    }

    void aRefusedFolderKeepsItsRowsAndCatchesUpLater()
    {
        QFETCH(QString, command);
        QElapsedTimer clock;
        clock.start();
        TestEnvironment env;
        useFileSecrets(env);
        QStringList folders{QStringLiteral("Ledger"), QStringLiteral("Notes")};
        if (m_folderMessages == 0)
            QCOMPARE(m_server.doveadm({QStringLiteral("mailbox"), QStringLiteral("create"), QStringLiteral("-u"),
                                       QStringLiteral("bob"), folders[0], folders[1]}),
                     0);
        // The refused folder is the one the server lists first: a refusal
        // that ended the pass would leave the other one behind too.
        QByteArray listed;
        QCOMPARE(m_server.doveadm({QStringLiteral("mailbox"), QStringLiteral("list"), QStringLiteral("-u"),
                                   QStringLiteral("bob")},
                                  {}, &listed),
                 0);
        const QList<QByteArray> order = listed.split('\n');
        if (order.indexOf("Notes") < order.indexOf("Ledger"))
            folders.swapItemsAt(0, 1);
        const QString refused = folders[0];
        const QString other = folders[1];
        const auto deliver = [&](const QString &folder) {
            return m_server.deliver(QStringLiteral("bob"), folder, AgentMailbox::message(10000 + ++m_folderMessages));
        };
        for (int i = 0; i < 3; ++i)
            QVERIFY(deliver(refused) && deliver(other));

        // SELECT is refused by the server itself; the others by a proxy in
        // front of it while the switch file exists.
        const bool viaProxy = command != QLatin1String("SELECT");
        const QString switchFile = env.root() + QStringLiteral("/refusing");
        const QString aclFile = m_server.workdir() + QStringLiteral("/mail/bob/Maildir/.%1/dovecot-acl").arg(refused);
        ThrottlingProxy proxy;
        if (viaProxy) {
            QString error;
            QVERIFY2(proxy.start(m_server.imapPort(),
                                 {QStringLiteral("--refuse"), command, QStringLiteral("--refuse-in"), refused,
                                  QStringLiteral("--refuse-while"), switchFile},
                                 &error),
                     qPrintable(error));
        }
        const auto refuse = [&](bool on) {
            if (viaProxy)
                return on ? QFile(switchFile).open(QIODevice::WriteOnly) : QFile::remove(switchFile);
            // The owner may still see the folder in the list and deliver
            // into it, but not open it.
            return on ? writeOwnedLike(aclFile, "owner li\n") : QFile::remove(aclFile);
        };
        const auto lift = qScopeGuard([&] { refuse(false); });

        ORV_AWAIT(DatabaseManager::shared().initialize());
        const QString accountID = ORV_AWAIT(AgentMailbox::storeAccount(m_server, QStringLiteral("bob")));
        if (viaProxy) {
            const quint16 port = proxy.port();
            ORV_AWAIT(DatabaseManager::shared().write([port, accountID](DatabaseConnection &db) {
                db.execute(QStringLiteral("UPDATE accounts SET imapPort = ? WHERE id = ?"), {qint64(port), accountID});
            }));
        }
        AgentProcess agent(agentEnvironment());
        const auto report = reportOnFailure(agent);
        QVERIFY(agent.start());
        QVERIFY2(agent.waitFor(running, 180s), agent.output().constData());
        // Rows, not bodies: the bodies of mail outside the INBOX may wait for
        // the periodic cycle.
        QTRY_COMPARE_WITH_TIMEOUT(ORV_AWAIT(AgentMailbox::storedMessages(accountID)), bobTotal(), 60000);
        const qint64 refusedRows = ORV_AWAIT(storedIn(accountID, refused));

        // Refused: new mail in all three folders, the INBOX's wakes the
        // agent through IDLE.
        QVERIFY(refuse(true));
        QVERIFY(deliver(refused));
        const QString refusedSubject = AgentMailbox::subject(10000 + m_folderMessages);
        QVERIFY(deliver(other));
        const QString otherSubject = AgentMailbox::subject(10000 + m_folderMessages);
        QVERIFY(m_server.deliver(QStringLiteral("bob"), QStringLiteral("INBOX"), AgentMailbox::message(++m_bobMessages)));
        QTRY_COMPARE_WITH_TIMEOUT(ORV_AWAIT(AgentMailbox::storedWithSubject(accountID, otherSubject)), qint64(1), 60000);
        QCOMPARE(ORV_AWAIT(AgentMailbox::storedMessages(accountID)), bobTotal() - 1);
        QCOMPARE(ORV_AWAIT(storedIn(accountID, refused)), refusedRows);
        QCOMPARE(ORV_AWAIT(AgentMailbox::storedWithSubject(accountID, refusedSubject)), qint64(0));
        QVERIFY(agent.waitFor((command + QStringLiteral(" refused in")).toUtf8(), 60s));

        // Allowed again: the next pass (woken by more INBOX mail) brings in
        // what the refused one left, each message once.
        QVERIFY(refuse(false));
        QElapsedTimer catchUp;
        catchUp.start();
        QVERIFY(m_server.deliver(QStringLiteral("bob"), QStringLiteral("INBOX"), AgentMailbox::message(++m_bobMessages)));
        QTRY_COMPARE_WITH_TIMEOUT(ORV_AWAIT(AgentMailbox::storedWithSubject(accountID, refusedSubject)), qint64(1), 60000);
        const qint64 caughtUpIn = catchUp.elapsed();
        agent.signal(SIGTERM);
        QVERIFY2(agent.waitForExit(120s) == 0, agent.output().right(6000).constData());
        QCOMPARE(ORV_AWAIT(storedIn(accountID, refused)), refusedRows + 1);
        QCOMPARE(ORV_AWAIT(AgentMailbox::storedMessages(accountID)), bobTotal());
        QCOMPARE(ORV_AWAIT(distinctSubjects(accountID)), bobTotal());
        DatabaseManager::shared().close();
        std::fprintf(stderr, "%s refused in one folder: the others synced, it caught up %lld ms after; row took %lld s\n",
                     QTest::currentDataTag(), caughtUpIn, qint64(clock.elapsed() / 1000));
    }

    // This process holds a write for seconds while the agent must store new
    // mail: the agent waits for the lock and stores it, and says nothing of
    // a locked database.
    void aHeldWriteMakesTheAgentWaitNotFail()
    {
        // bob's INBOX holds mail for the first pass: what the cuts left, or,
        // run alone, twenty of its own.
        while (m_bobMessages < 20)
            QVERIFY(m_server.deliver(QStringLiteral("bob"), QStringLiteral("INBOX"), AgentMailbox::message(++m_bobMessages)));
        TestEnvironment env;
        useFileSecrets(env);
        ORV_AWAIT(DatabaseManager::shared().initialize());
        const QString accountID = ORV_AWAIT(AgentMailbox::storeAccount(m_server, QStringLiteral("bob")));
        AgentProcess agent(agentEnvironment());
        QVERIFY(agent.start());
        QVERIFY2(agent.waitFor(running, 180s), agent.output().constData());
        QTRY_COMPARE_WITH_TIMEOUT(ORV_AWAIT(AgentMailbox::storedBodies(accountID)), bobTotal(), 120000);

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
        QTRY_COMPARE_WITH_TIMEOUT(ORV_AWAIT(AgentMailbox::storedBodies(accountID)), bobTotal(), 180000);
        agent.signal(SIGTERM);
        QVERIFY2(agent.waitForExit(120s) == 0, agent.output().right(6000).constData());
        for (const QByteArray &text : {QByteArray("database is locked"), QByteArray("SQLITE_BUSY")})
            QVERIFY2(!agent.output().contains(text), agent.output().constData());
        DatabaseManager::shared().close();
    }

    // The data folder on a small filesystem that fills up while new mail
    // is stored, the secrets in the Secret Service apart from it: the agent
    // says the disk is full, the database stays whole and keeps all it had,
    // and once there is room again a restart completes the sync, each
    // message once.
    void aFullDiskLosesNothingAndTheNextRunCompletes()
    {
        if (::geteuid() != 0)
            QSKIP("mounting a small tmpfs needs root");
        QVERIFY2(ensureBus(), qPrintable(m_bus->error()));
        TestEnvironment env;
        KeyringDaemon keyring(m_bus->address());
        QVERIFY2(keyring.ok(), qPrintable(keyring.error()));
        useSecretService(env);
        const QString folder = env.dataHome() + QLatin1Char('/') + AppConstants::appShortName();
        QVERIFY(QDir().mkpath(folder));
        SmallFilesystem disk(folder, QStringLiteral("32m"));
        if (!disk.mounted())
            QSKIP(qPrintable(QStringLiteral("cannot mount a small tmpfs here: ") + disk.error()));

        // What is stored before the disk fills.
        const int before = std::clamp(m_aliceMessages, 300, AppConstants::Limits::initialSyncMessageLimit);
        QVERIFY(aliceHolds(before));
        const int total = m_aliceMessages + 500;
        ORV_AWAIT(DatabaseManager::shared().initialize());
        const QString accountID = ORV_AWAIT(AgentMailbox::storeAccount(m_server, QStringLiteral("alice")));
        {
            AgentProcess agent(agentEnvironment());
            QVERIFY(agent.start());
            QVERIFY2(agent.waitFor(running, 180s), agent.output().constData());
            QTRY_COMPARE_WITH_TIMEOUT(ORV_AWAIT(AgentMailbox::storedBodies(accountID)), qint64(m_aliceMessages), 120000);
            agent.signal(SIGTERM);
            QVERIFY2(agent.waitForExit(120s) == 0, agent.output().right(6000).constData());
        }
        const QSet<QString> stored = ORV_AWAIT(storedWithBodies(accountID));
        DatabaseManager::shared().close();

        // The disk all but full, then more mail than fits.
        QVERIFY(fillUpTo(disk, folder + QStringLiteral("/.filler"), 256 * 1024) > 0);
        QVERIFY(aliceHolds(total));
        QElapsedTimer clock;
        {
            AgentProcess agent(agentEnvironment());
            const auto report = reportOnFailure(agent);
            QVERIFY(agent.start());
            clock.start();
            // The pass fails and says why, in words and not as a private
            // value; the agent goes on running until it is stopped.
            QVERIFY(agent.waitFor("Sync FAILED", 120s));
            const QStringList failures =
                agent.lines(QStringLiteral("com.orvane.app.AccountManager")).filter(QStringLiteral("Sync FAILED"));
            QVERIFY2(failures.first().endsWith(QStringLiteral(": SQLite error 13: database or disk is full - while "
                                                              "executing `COMMIT TRANSACTION`")),
                     qPrintable(failures.first()));
            std::fprintf(stderr, "Full disk: the agent said so %lld ms after its start\n", clock.elapsed());
            agent.signal(SIGTERM);
            QVERIFY(agent.waitForExit(60s) != -1);
        }
        ORV_AWAIT(DatabaseManager::shared().initialize());
        QCOMPARE(ORV_AWAIT(integrityOf()), QStringLiteral("ok"));
        const QSet<QString> kept = ORV_AWAIT(storedWithBodies(accountID));
        QVERIFY(kept.contains(stored));
        const qint64 storedWhileFull = ORV_AWAIT(AgentMailbox::storedMessages(accountID));
        DatabaseManager::shared().close();

        // Room again: a restart brings in the rest.
        QVERIFY(QFile::remove(folder + QStringLiteral("/.filler")));
        AgentProcess agent(agentEnvironment());
        QVERIFY(agent.start());
        clock.restart();
        QVERIFY2(agent.waitFor(running, 180s), agent.output().constData());
        ORV_AWAIT(DatabaseManager::shared().initialize());
        QTRY_COMPARE_WITH_TIMEOUT(ORV_AWAIT(AgentMailbox::storedBodies(accountID)), qint64(total), 180000);
        const qint64 completedIn = clock.elapsed();
        agent.signal(SIGTERM);
        QVERIFY2(agent.waitForExit(120s) == 0, agent.output().right(6000).constData());
        QCOMPARE(ORV_AWAIT(AgentMailbox::storedMessages(accountID)), qint64(total));
        QCOMPARE(ORV_AWAIT(distinctSubjects(accountID)), qint64(total));
        QCOMPARE(ORV_AWAIT(integrityOf()), QStringLiteral("ok"));
        DatabaseManager::shared().close();
        std::fprintf(stderr,
                     "Full disk: %lld of %d messages stored while full (%lld before), all %d once each %lld ms after "
                     "the restart\n",
                     storedWhileFull, total, qint64(stored.size()), total, completedIn);
    }

    // The Secret Service locked when the agent starts, its key in there but
    // out of reach: the agent says so in one line, exits non-zero, and makes
    // no database file.
    void aLockedSecretStoreStopsTheAgentBeforeTheDatabase()
    {
        QVERIFY2(ensureBus(), qPrintable(m_bus->error()));
        TestEnvironment env;
        KeyringDaemon keyring(m_bus->address());
        QVERIFY2(keyring.ok(), qPrintable(keyring.error()));
        useSecretService(env);
        QCOMPARE(ORV_AWAIT(KeychainManager::shared().getOrCreateDatabaseKey()).size(), 32);
        QVERIFY(keyring.lockCollection());

        AgentProcess agent(agentEnvironment());
        QVERIFY(agent.start());
        const int status = agent.waitForExit(60s);
        QVERIFY2(status > 0, agent.output().constData());
        const QStringList lines = agent.lines(QStringLiteral("com.orvane.app.AgentMain"));
        QCOMPARE(lines.size(), 2);
        QVERIFY2(lines.last().startsWith(QStringLiteral("OrvaneAgent failed to start: ")), qPrintable(lines.last()));
        QVERIFY2(lines.last().contains(QStringLiteral("locked")), qPrintable(lines.last()));
        std::fprintf(stderr, "Locked secret store: exit status %d after \"%s\"\n", status, qPrintable(lines.last()));
        QVERIFY(!QFile::exists(env.dataHome() + QLatin1Char('/') + AppConstants::appShortName() + QLatin1Char('/') +
                               AppConstants::databaseFileName()));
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

    // Killed while it pages older mail in, the agent leaves every message
    // from the newest down to the last stored batch, and that batch's
    // position, in the database; the token in the secret store still says
    // where the sync pass left off (it takes the paging's progress only when
    // the paging ends). The next run pages on and ends with every message
    // once. Last of all: the mailbox it needs is larger than the others'.
    void aKillWhilePagingOlderMailResumesWithoutAGap()
    {
        const int messages = std::max(m_aliceMessages, AppConstants::Limits::initialSyncMessageLimit + 3000);
        TestEnvironment env;
        useFileSecrets(env);
        QVERIFY(aliceHolds(messages));
        ORV_AWAIT(DatabaseManager::shared().initialize());
        const QString accountID = ORV_AWAIT(AgentMailbox::storeAccount(m_server, QStringLiteral("alice")));

        std::optional<BackfillPosition> position;
        {
            AgentProcess agent(agentEnvironment());
            const auto report = reportOnFailure(agent);
            QVERIFY(agent.start());
            QVERIFY2(agent.waitFor(running, 180s), agent.output().constData());
            // At the first stored batch of older mail.
            QTRY_VERIFY_WITH_TIMEOUT((position = ORV_AWAIT(inboxPosition(accountID))).has_value(), 180000);
            agent.signal(SIGKILL);
            QCOMPARE(agent.waitForExit(30s), -1);
        }
        QCOMPARE(ORV_AWAIT(integrityOf()), QStringLiteral("ok"));
        position = ORV_AWAIT(inboxPosition(accountID));
        QVERIFY(position && !position->done);
        QVERIFY(position->low > 1 && position->low <= messages - AppConstants::Limits::initialSyncMessageLimit);
        // Every message from the newest down to the position, none below it.
        QCOMPARE(ORV_AWAIT(storedFrom(accountID, position->low)), qint64(messages - position->low + 1));
        QCOMPARE(ORV_AWAIT(AgentMailbox::storedMessages(accountID)), qint64(messages - position->low + 1));
        const std::optional<imap::BackfillState> passLeft = ORV_AWAIT(storedTokenInbox(accountID));
        QVERIFY(passLeft && !passLeft->done);
        QVERIFY2(passLeft->low > position->low, qPrintable(QStringLiteral("token %1, database %2")
                                                                .arg(passLeft->low)
                                                                .arg(position->low)));
        DatabaseManager::shared().close();

        AgentProcess agent(agentEnvironment());
        const auto report = reportOnFailure(agent);
        QVERIFY(agent.start());
        QVERIFY2(agent.waitFor(running, 180s), agent.output().constData());
        ORV_AWAIT(DatabaseManager::shared().initialize());
        QTRY_COMPARE_WITH_TIMEOUT(ORV_AWAIT(AgentMailbox::storedBodies(accountID)), qint64(messages), 300000);
        QTRY_VERIFY_WITH_TIMEOUT(ORV_AWAIT(inboxPosition(accountID)).value_or(BackfillPosition{}).done, 60000);
        agent.signal(SIGTERM);
        QVERIFY2(agent.waitForExit(120s) == 0, agent.output().right(6000).constData());
        QCOMPARE(ORV_AWAIT(AgentMailbox::storedMessages(accountID)), qint64(messages));
        QCOMPARE(ORV_AWAIT(distinctSubjects(accountID)), qint64(messages));
        QCOMPARE(ORV_AWAIT(integrityOf()), QStringLiteral("ok"));
        // The paging ended: the token took its progress.
        const std::optional<imap::BackfillState> ended = ORV_AWAIT(storedTokenInbox(accountID));
        QVERIFY(ended && ended->done);
        DatabaseManager::shared().close();
        std::fprintf(stderr, "Killed while paging older mail at UID %lld (the token said %lld); all %d once each\n",
                     position->low, passLeft->low, messages);
    }
};

ORVANE_TEST_CLASS(AgentFaultTests)
#include "AgentFaultTests.moc"
