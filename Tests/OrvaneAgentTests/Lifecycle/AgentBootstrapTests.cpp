/*
 * Drives the agent's bootstrap through start, suspend, resume and shutdown, and checks its state,
 * its log lines, the calls on a scripted tool server and the two discovery files on disk. init()
 * gives each test a fresh environment, a clock that is advanced by hand and a new script;
 * makeBootstrap() passes them on as dependencies, so a test steers the agent by changing the
 * script, the running flag or the time. The presence watch runs on the event loop, so an advance
 * of the clock is followed by a wait before its effect is compared. The store and the lifecycle
 * object are shared by the whole process, which is why they are reset on both sides of a test. A
 * test ends its bootstrap with shutdown() or abandonStart(), or cleanup() would wait in vain for
 * the watch to end.
 */
#include "AwaitTask.h"
#include "LogRecorder.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"

#include "OrvaneAgent/AgentBootstrap.h"
#include "OrvaneCore/App/AppConstants.h"
#include "OrvaneCore/Lifecycle/AppLifecycle.h"
#include "OrvaneCore/Settings/UserDefaults.h"
#include "OrvaneDomain/Actions/MessageActions.h"
#include "OrvaneData/Store/DatabaseManager.h"
#include "OrvaneData/Records/Account.h"
#include "OrvaneDomain/AccountSetup/AccountRegistry.h"
#include "OrvaneDomain/Accounts/AccountManager.h"
#include "OrvaneNetwork/Timing/ManualContinuousClock.h"

#include <QFile>
#include <QSignalSpy>
#include <QTest>

using namespace orvane;
using namespace std::chrono_literals;

namespace {

// The bootstrap copies this description into its log lines, so the tests for a taken port and for
// a server that cannot listen search for exactly this text.
class SocketInUse : public OrvaneError {
public:
    QString description() const override { return QStringLiteral("Address already in use"); }
};

// A tool server that binds (or fails to) as told and records its calls.
struct FakeToolServerScript {
    // The asked port is taken; with everyFails, so is every free one.
    bool bindFails = false;
    // Wins over bindFails: with it set, a start on 0 throws as well.
    bool everyFails = false;
    // The port a start on 0 takes.
    quint16 freePort = 40123;
    // An empty optional plays a server that has bound but has no token to give.
    std::optional<QString> token = QStringLiteral("TOKEN-A-TOKEN-B");
    // Holds the port asked for, not the one taken, and a start that fails is listed too, so a
    // fallback shows as two entries.
    QStringList calls;
};

// Shares the script with the test instead of owning a copy, so the test can still read the calls
// after the bootstrap has let go of the server.
class FakeToolServer final : public AgentToolServer {
public:
    explicit FakeToolServer(std::shared_ptr<FakeToolServerScript> script) : m_script(std::move(script)) {}
    // The call is noted before the failure check, so failed attempts are seen. With bindFails, a
    // start on 7892 throws and leaves the port as it was, while a start on 0 passes the check and
    // takes 40123.
    orvane::Task<> startSocket(quint16 port) override
    {
        m_script->calls << QStringLiteral("startSocket %1").arg(port);
        if (m_script->everyFails || (m_script->bindFails && port != 0))
            throw SocketInUse();
        // Port 0 asks for whichever port is free, as with a real socket, so the number has to come
        // from the script and port() must report it rather than 0.
        m_port = port == 0 ? m_script->freePort : port;
        co_return;
    }
    quint16 port() const override { return m_port; }
    orvane::Task<std::optional<QString>> socketBearerToken() override { co_return m_script->token; }
    orvane::Task<> stop() override
    {
        m_script->calls << QStringLiteral("stop");
        co_return;
    }

private:
    std::shared_ptr<FakeToolServerScript> m_script;
    // Stays 0 until a start succeeds; stop() does not set it back.
    quint16 m_port = 0;
};

// A missing path and a file that cannot be opened both give the marker, since a QFile with an
// empty name does not open. An existing empty file gives an empty array instead, so the two cases
// stay apart in a comparison.
QByteArray contents(const std::optional<QString> &path)
{
    QFile file(path.value_or(QString()));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

} // namespace

class AgentBootstrapTests : public QObject {
    Q_OBJECT

    std::unique_ptr<test::TestEnvironment> m_env;
    // Shared with the bootstrap. Its sleeper count shows where the presence watch stands: 1 while
    // it waits for its next look or its grace, 0 once it has ended.
    std::shared_ptr<net::ManualContinuousClock> m_clock;
    std::shared_ptr<FakeToolServerScript> m_server;
    // Read anew whenever the bootstrap or its detector asks, so a change takes effect without a
    // new bootstrap.
    bool m_desktopRunning = false;

    // Needs init() to have run, because it hands out the current clock and script. The running
    // check captures this test object, so the bootstrap must not outlive it. Without a tool server
    // the script is not connected at all and its call list stays empty.
    std::shared_ptr<AgentBootstrap> makeBootstrap(bool withToolServer)
    {
        AgentBootstrap::Dependencies dependencies;
        if (withToolServer)
            dependencies.makeToolServer = [script = m_server]() { return std::make_unique<FakeToolServer>(script); };
        else
            dependencies.makeToolServer = []() { return std::make_unique<UnavailableToolServer>(); };
        dependencies.isMainAppRunning = [this]() { return m_desktopRunning; };
        dependencies.clock = m_clock;
        return AgentBootstrap::create(std::move(dependencies));
    }

    // False in two different cases: there is no account manager, as after an abandoned start, or
    // there is one whose periodic task has been cancelled, as after a suspend.
    static bool periodicSyncRuns(const AgentBootstrap &bootstrap)
    {
        return bootstrap.accountManager() && bootstrap.accountManager()->periodicSyncTask().has_value();
    }

    // The presence detector's next look.
    void nextLook()
    {
        // The advance wakes the watch, but its look and the callback run on the event loop. Once
        // one sleeper is back, that look is finished and its outcome can be compared.
        m_clock->advance(AppPresenceDetector::pollInterval);
        QTRY_COMPARE(m_clock->sleeperCount(), 1);
    }

private Q_SLOTS:
    void init()
    {
        // The environment is in place before the shared objects are reset, and cleanup() removes
        // it after them, so neither reset happens outside it.
        m_env = std::make_unique<test::TestEnvironment>();
        DatabaseManager::resetSharedForTesting();
        AppLifecycle::shared().resetForTesting();
        m_clock = std::make_shared<net::ManualContinuousClock>();
        m_server = std::make_shared<FakeToolServerScript>();
        m_desktopRunning = false;
    }

    void cleanup()
    {
        // The presence watch ends on the event loop once it is cancelled.
        QTRY_COMPARE(m_clock->sleeperCount(), 0);
        // The store is reset while the folder of its environment still exists.
        DatabaseManager::resetSharedForTesting();
        AppLifecycle::shared().resetForTesting();
        m_env.reset();
    }

    void aStartWithoutAccountsRunsAndAShutdownUndoesIt()
    {
        // The whole cycle in one test, because the later steps check that the earlier ones are
        // undone: files removed, store closed, watch ended.
        auto bootstrap = makeBootstrap(true);
        // Set up before the start, since the messages of the start itself are compared.
        test::LogRecorder log;
        QCOMPARE(toString(bootstrap->state()), QStringLiteral("suspended"));
        ORV_AWAIT(bootstrap->start());
        QCOMPARE(toString(bootstrap->state()), QStringLiteral("running"));
        QVERIFY(log.contains(QStringLiteral("Loaded 0 enabled account(s)")));
        QCOMPARE(log.count(QStringLiteral("AgentBootstrap.start() complete \u2014 agent is running"), QtInfoMsg), 1);
        QVERIFY(DatabaseManager::shared().isOpen());
        QCOMPARE(m_server->calls, QStringList{"startSocket 7892"});
        // The file holds the port as decimal digits and one line feed, so a client can read it as
        // a line.
        QCOMPARE(contents(AgentBootstrap::defaultMCPPortFilePath()), QByteArray("7892\n"));
        QCOMPARE(contents(AgentBootstrap::defaultMCPTokenFilePath()), QByteArray("TOKEN-A-TOKEN-B\n"));
        QVERIFY(bootstrap->hasPresenceDetector());
        // The agent's sync interval, in the agent's own settings only.
        UserDefaults agentSettings(AgentBootstrap::agentSettingsDomain());
        // The fallback of -1 turns a value that was not stored into a failed comparison.
        QCOMPARE(agentSettings.integerValue(AccountManager::checkFrequencyKey()).value_or(-1), qint64(2));
        QCOMPARE(bootstrap->accountManager()->checkFrequencyMinutes(), qint64(2));
        // The desktop program reads the standard settings, so a value stored here would change its
        // own sync interval as well.
        QVERIFY(!UserDefaults::standard().hasStoredValue(AccountManager::checkFrequencyKey()));

        // A second start must not bind again; the call list compared after the shutdown still
        // holds a single startSocket.
        ORV_AWAIT(bootstrap->start());
        QCOMPARE(log.count(QStringLiteral("AgentBootstrap.start() ignored \u2014 already running"), QtInfoMsg), 1);

        // Drops the lines of the two starts, so that what is gathered below comes from the
        // shutdown.
        log.clear();
        ORV_AWAIT(bootstrap->shutdown());
        // The state keeps this name after the shutdown has completed, and the late calls at the
        // end of the test must not move it.
        QCOMPARE(toString(bootstrap->state()), QStringLiteral("shuttingDown"));
        QCOMPARE(m_server->calls, (QStringList{"startSocket 7892", "stop"}));
        QVERIFY(AppLifecycle::shared().isTerminating());
        QVERIFY(!DatabaseManager::shared().isOpen());
        QVERIFY(!bootstrap->hasPresenceDetector());
        QTRY_COMPARE(m_clock->sleeperCount(), 0); // the presence watch ended
        QCOMPARE(contents(AgentBootstrap::defaultMCPPortFilePath()), QByteArray("<missing>"));
        QCOMPARE(contents(AgentBootstrap::defaultMCPTokenFilePath()), QByteArray("<missing>"));
        QStringList lines;
        // Other parts may log while they are taken down, so only the bootstrap's own category is
        // compared, and in order.
        for (const auto &entry : log.entries()) {
            if (entry.category == QLatin1String("com.orvane.app.AgentBootstrap"))
                lines << entry.message;
        }
        QCOMPARE(lines, (QStringList{"AgentBootstrap.shutdown() begin", "AgentBootstrap.shutdown() complete"}));

        // A presence call that comes late changes nothing.
        ORV_AWAIT(bootstrap->suspend());
        ORV_AWAIT(bootstrap->resume());
        QCOMPARE(toString(bootstrap->state()), QStringLiteral("shuttingDown"));
        QCOMPARE(lines.size(), 2);
    }

    void withoutAToolServerTheAgentStillRunsAndPublishesNothing()
    {
        // Left by an earlier run, and naming a port anyone may hold now.
        AgentBootstrap::writeMCPPortFile(7892);
        AgentBootstrap::writeMCPTokenFile(QStringLiteral("stale"));
        auto bootstrap = makeBootstrap(false);
        test::LogRecorder log;
        ORV_AWAIT(bootstrap->start());
        QCOMPARE(toString(bootstrap->state()), QStringLiteral("running"));
        QVERIFY(!bootstrap->hasToolServer());
        QVERIFY(log.contains(QStringLiteral("The agent tool server is not available in this build")));
        // The old files must go although no server was ever started: a client that found them
        // would send the old token to whatever program listens on that port.
        QCOMPARE(contents(AgentBootstrap::defaultMCPTokenFilePath()), QByteArray("<missing>"));
        QCOMPARE(contents(AgentBootstrap::defaultMCPPortFilePath()), QByteArray("<missing>"));
        ORV_AWAIT(bootstrap->shutdown());
    }

    // "Enable MCP Server" off in the desktop program's settings: the agent
    // syncs and serves nothing, and the files an earlier run left go; on
    // (or never stored), it serves.
    void theSwitchDecidesAtTheStartWhetherTheToolServerRuns_data()
    {
        // A QVariant rather than a bool, because an invalid one can stand for a key that was never
        // stored.
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<bool>("serves");
        QTest::newRow("off") << QVariant(false) << false;
        QTest::newRow("on") << QVariant(true) << true;
        QTest::newRow("never stored") << QVariant() << true;
    }

    void theSwitchDecidesAtTheStartWhetherTheToolServerRuns()
    {
        QFETCH(QVariant, stored);
        QFETCH(bool, serves);
        // Stored before the bootstrap starts, as the switch is read during the start. The row
        // without a value writes nothing, so the default is what gets tested.
        if (stored.isValid())
            UserDefaults::standard().set(QStringLiteral("mcpServerEnabled"), stored.toBool());
        AgentBootstrap::writeMCPPortFile(7892);
        AgentBootstrap::writeMCPTokenFile(QStringLiteral("stale"));
        auto bootstrap = makeBootstrap(true);
        test::LogRecorder log;
        ORV_AWAIT(bootstrap->start());
        QCOMPARE(toString(bootstrap->state()), QStringLiteral("running"));
        // Holds in all three rows: the switch concerns the tool server and leaves the syncing
        // alone.
        QVERIFY(periodicSyncRuns(*bootstrap));
        QCOMPARE(bootstrap->hasToolServer(), serves);
        // Switched off means that the server is not even asked to bind, not that it is started and
        // stopped again.
        QCOMPARE(m_server->calls, serves ? QStringList{"startSocket 7892"} : QStringList());
        QCOMPARE(contents(AgentBootstrap::defaultMCPPortFilePath()), serves ? QByteArray("7892\n") : "<missing>");
        QCOMPARE(contents(AgentBootstrap::defaultMCPTokenFilePath()),
                 serves ? QByteArray("TOKEN-A-TOKEN-B\n") : "<missing>");
        // The message is expected in the "off" row alone, hence the negated flag.
        QCOMPARE(log.contains(QStringLiteral("The tool server is switched off in Settings; no tool server, no "
                                             "discovery files")),
                 !serves);
        ORV_AWAIT(bootstrap->shutdown());
    }

    // Another program on the tool server's port does not stop the agent:
    // its server takes a free port, and clients learn it from the port
    // file.
    void aTakenPortGivesWayToAFreeOne()
    {
        AgentBootstrap::writeMCPTokenFile(QStringLiteral("stale"));
        // Only the fixed port is taken: the start on 7892 throws, and the one on 0 succeeds.
        m_server->bindFails = true;
        auto bootstrap = makeBootstrap(true);
        test::LogRecorder log;
        ORV_AWAIT(bootstrap->start());
        QCOMPARE(toString(bootstrap->state()), QStringLiteral("running"));
        QCOMPARE(m_server->calls, (QStringList{"startSocket 7892", "startSocket 0"}));
        QVERIFY(bootstrap->hasToolServer());
        // The number comes from port() after the bind. The port asked for was 0, which would be of
        // no use to a client.
        QCOMPARE(contents(AgentBootstrap::defaultMCPPortFilePath()), QByteArray("40123\n"));
        // The stale token written above has been replaced, so port and token belong to the same
        // server.
        QCOMPARE(contents(AgentBootstrap::defaultMCPTokenFilePath()), QByteArray("TOKEN-A-TOKEN-B\n"));
        QVERIFY(log.contains(QStringLiteral("Address already in use; the tool server takes a free port instead")));
        QVERIFY(periodicSyncRuns(*bootstrap));
        ORV_AWAIT(bootstrap->shutdown());
    }

    // A tool server that cannot listen at all leaves the agent syncing,
    // says so, and leaves no file that names a port.
    void aServerThatCannotListenLeavesTheAgentSyncing()
    {
        AgentBootstrap::writeMCPPortFile(7892);
        AgentBootstrap::writeMCPTokenFile(QStringLiteral("stale"));
        // Both the fixed port and the free one now fail, which leaves the bootstrap nothing to
        // fall back on.
        m_server->everyFails = true;
        auto bootstrap = makeBootstrap(true);
        test::LogRecorder log;
        ORV_AWAIT(bootstrap->start());
        QCOMPARE(toString(bootstrap->state()), QStringLiteral("running"));
        // The server object is dropped after the failure, while the watch and the periodic sync go
        // on as in a normal start.
        QVERIFY(!bootstrap->hasToolServer());
        QVERIFY(bootstrap->hasPresenceDetector());
        QVERIFY(periodicSyncRuns(*bootstrap));
        QVERIFY(log.contains(QStringLiteral("The tool server is unavailable: Address already in use")));
        QCOMPARE(contents(AgentBootstrap::defaultMCPTokenFilePath()), QByteArray("<missing>"));
        QCOMPARE(contents(AgentBootstrap::defaultMCPPortFilePath()), QByteArray("<missing>"));
        ORV_AWAIT(bootstrap->shutdown());
    }

    // A store that cannot be opened fails the start, and what the start set
    // going is taken down; the files an earlier run left are gone.
    void aStartWithoutItsStoreFailsAndIsAbandoned()
    {
        AgentBootstrap::writeMCPPortFile(7892);
        AgentBootstrap::writeMCPTokenFile(QStringLiteral("stale"));
        // A plain file stands where the store's folder would have to be. A path below a file can
        // be neither created nor opened, whatever rights the user running the tests has.
        const QString blocker = m_env->root() + QStringLiteral("/not-a-folder");
        QFile file(blocker);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        // Comes before the start, because the start opens this shared store.
        DatabaseManager::shared().configureForTesting(blocker + QStringLiteral("/orvane.sqlite"), QByteArray(32, 'k'));
        auto bootstrap = makeBootstrap(true);
        bool failed = false;
        // The await rethrows what start() threw, so the caller learns of the failure from the
        // exception and not from the state alone.
        try {
            ORV_AWAIT(bootstrap->start());
        } catch (const std::exception &) {
            failed = true;
        }
        QVERIFY(failed);
        QCOMPARE(toString(bootstrap->state()), QStringLiteral("suspended"));
        QVERIFY(!bootstrap->hasPresenceDetector());
        // The failure stops the start before the tool server is asked for anything, so no socket
        // has to be closed.
        QVERIFY(m_server->calls.isEmpty());

        // Takes the place of shutdown() after a failed start. It leaves no account manager, marks
        // the process as terminating and leaves the store closed.
        ORV_AWAIT(bootstrap->abandonStart());
        QVERIFY(!bootstrap->accountManager());
        QVERIFY(AppLifecycle::shared().isTerminating());
        QVERIFY(!DatabaseManager::shared().isOpen());
        QCOMPARE(contents(AgentBootstrap::defaultMCPPortFilePath()), QByteArray("<missing>"));
        QCOMPARE(contents(AgentBootstrap::defaultMCPTokenFilePath()), QByteArray("<missing>"));
    }

    void aServerWithoutATokenIsLoggedAndWritesNoTokenFile()
    {
        // The server binds on 7892 as usual but answers the question for its token with nothing.
        m_server->token.reset();
        auto bootstrap = makeBootstrap(true);
        test::LogRecorder log;
        ORV_AWAIT(bootstrap->start());
        QCOMPARE(log.count(QStringLiteral("MCP server bound but bearer token not yet set; token file not written"),
                           QtCriticalMsg),
                 1);
        // The bind itself worked, so the port is still published; only the token file is left out,
        // and the agent keeps running.
        QCOMPARE(contents(AgentBootstrap::defaultMCPPortFilePath()), QByteArray("7892\n"));
        QCOMPARE(contents(AgentBootstrap::defaultMCPTokenFilePath()), QByteArray("<missing>"));
        QCOMPARE(toString(bootstrap->state()), QStringLiteral("running"));
        ORV_AWAIT(bootstrap->shutdown());
    }

    // The desktop program rebuilds every account its registry names but the
    // store lacks: an account removed here must leave the registry too, or
    // the next start of the desktop program brings it back.
    void aRemovedAccountLeavesTheRegistry()
    {
        auto bootstrap = makeBootstrap(false);
        ORV_AWAIT(bootstrap->start());
        // The account is disabled and its hosts are the local machine, so the test names no
        // outside mail server.
        const Account account{.id = QStringLiteral("gone"), .email = QStringLiteral("gone@example.org"),
                              .displayName = QStringLiteral("Gone"), .provider = EmailProvider::imap,
                              .imapHost = QStringLiteral("127.0.0.1"), .imapPort = 993,
                              .smtpHost = QStringLiteral("127.0.0.1"), .smtpPort = 465, .isEnabled = false};
        // The registry entry is written by the test itself. The count of 1 checked before the
        // removal proves that it was there, as an empty registry afterwards would otherwise show
        // nothing.
        AccountRegistry::backupAccount(account);
        ORV_AWAIT(bootstrap->accountManager()->addAccount(account));
        QCOMPARE(AccountRegistry::recoverableAccounts().size(), 1);

        ORV_AWAIT(bootstrap->accountManager()->removeAccount(account.id));
        QCOMPARE(AccountRegistry::recoverableAccounts(), QList<RecoverableAccount>{});
        QCOMPARE(AccountRegistry::missingAccounts({}), QStringList{});
        ORV_AWAIT(bootstrap->shutdown());
    }

    void theDesktopProgramSuspendsAndResumesThePeriodicSync()
    {
        auto bootstrap = makeBootstrap(false);
        // The desktop program is not running at this point, so its later appearance counts as a
        // change and leads to a suspend.
        ORV_AWAIT(bootstrap->start());
        QVERIFY(periodicSyncRuns(*bootstrap));
        test::LogRecorder log;
        m_desktopRunning = true;
        // One look is enough to suspend; a grace applies only to the way back.
        nextLook();
        QCOMPARE(toString(bootstrap->state()), QStringLiteral("suspended"));
        QVERIFY(!periodicSyncRuns(*bootstrap));
        QCOMPARE(log.count(QStringLiteral("AgentBootstrap.suspend() \u2014 periodic sync cancelled"), QtInfoMsg), 1);

        m_desktopRunning = false;
        nextLook(); // sees the quit; the grace begins
        // Seeing the quit must not restart the sync by itself, since the grace still has to pass.
        QCOMPARE(log.count(QStringLiteral("AgentBootstrap.resume()")), 0);
        m_clock->advance(AppPresenceDetector::disappearanceGrace);
        // The advance only ends the grace; the resume then runs on the event loop and has to be
        // waited for.
        QTRY_COMPARE(log.count(QStringLiteral("AgentBootstrap.resume() \u2014 periodic sync restarted"), QtInfoMsg), 1);
        QCOMPARE(toString(bootstrap->state()), QStringLiteral("running"));
        QVERIFY(periodicSyncRuns(*bootstrap));
        ORV_AWAIT(bootstrap->shutdown());
    }

    // The stored changes the desktop program has under way are its own to
    // send, also when it ran already as the agent started (which leaves the
    // agent running): sent by both, the second copy of a move was refused
    // and its row put back where the server no longer kept the message.
    // Without the desktop program an account's pass sends them.
    void aPassLeavesTheStoredChangesToARunningDesktopProgram()
    {
        m_desktopRunning = true;
        auto bootstrap = makeBootstrap(false);
        ORV_AWAIT(bootstrap->start());
        QCOMPARE(toString(bootstrap->state()), QStringLiteral("running"));
        // The signal serves as the sign that the stored changes were taken up for sending.
        QSignalSpy replays(bootstrap->actions(), &MessageActions::serverTasksChanged);
        // Emitted by hand in place of a real pass, so no mail server is needed. The clock does not
        // move between this and the second emit, so the different result shows that the bootstrap
        // asks whether the desktop program runs at that very moment.
        Q_EMIT bootstrap->accountManager()->syncPassSucceeded(QStringLiteral("acct"));
        QCOMPARE(replays.count(), 0);

        m_desktopRunning = false;
        Q_EMIT bootstrap->accountManager()->syncPassSucceeded(QStringLiteral("acct"));
        QCOMPARE(replays.count(), 1);
        ORV_AWAIT(bootstrap->shutdown());
    }

    void aDesktopProgramRunningAtTheStartIsLeftAloneUntilItRestarts()
    {
        m_desktopRunning = true;
        auto bootstrap = makeBootstrap(false);
        ORV_AWAIT(bootstrap->start());
        test::LogRecorder log;
        // Two looks, so that a suspend that came one look late would show too.
        nextLook();
        nextLook();
        QCOMPARE(toString(bootstrap->state()), QStringLiteral("running"));
        QVERIFY(periodicSyncRuns(*bootstrap)); // still syncing periodically
        QCOMPARE(log.count(QStringLiteral("AgentBootstrap.suspend()")), 0);

        m_desktopRunning = false;
        nextLook();
        m_clock->advance(AppPresenceDetector::disappearanceGrace);
        // The agent was not suspended, so the end of the grace leads to start(), which finds it
        // running and does nothing, and not to a resume.
        QTRY_COMPARE(log.count(QStringLiteral("AgentBootstrap.start() ignored \u2014 already running"), QtInfoMsg), 1);
        QCOMPARE(log.count(QStringLiteral("AgentBootstrap.resume()")), 0);

        m_desktopRunning = true;
        // The watch must be asleep again after its callback before the clock moves, or the next
        // advance would find no one to wake.
        QTRY_COMPARE(m_clock->sleeperCount(), 1);
        nextLook();
        // The absence has been seen in the meantime, so this appearance is a change and suspends
        // the agent, unlike the one at the start.
        QCOMPARE(toString(bootstrap->state()), QStringLiteral("suspended"));
        ORV_AWAIT(bootstrap->shutdown());
    }
};

// The class is declared in a source file, so the generated meta-object code has to be included
// below it for the slots to be found.
ORVANE_TEST_CLASS(AgentBootstrapTests)
#include "AgentBootstrapTests.moc"
