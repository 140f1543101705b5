/*
 * Tests the manager's periodic sync loop on two clocks that the test moves by hand. The loop
 * sleeps on a manual continuous clock but works out what is due from separate movable dates, so a
 * test that lets time pass normally moves both, dates first. The fixture wires these, a scripted
 * provider factory and a pass that records account ids into one manager. Tests then read the
 * requested sleeps to see how long the loop chose to wait, and the recorded runs to see what it
 * synced. The loop resumes through the event loop, hence the many polling comparisons.
 */
#include "ProcessStores.h"
#include "AccountTestSupport.h"
#include "AwaitTask.h"
#include "LogRecorder.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"

#include "OrvaneData/Store/DatabaseManager.h"
#include "OrvaneDomain/Accounts/AccountManager.h"
#include "OrvaneDomain/Sync/SyncEngines.h"
#include "OrvaneDomain/Repository/MessageRepository.h"

#include "OrvaneCore/Logging/Log.h"
#include "OrvaneCore/Security/KeychainManager.h"
#include "OrvaneCore/Settings/UserDefaults.h"
#include "OrvaneNetwork/Timing/ManualContinuousClock.h"

#include <QTest>

using namespace orvane;
using namespace orvane::test;
using namespace std::chrono_literals;

// Needed for the data columns that hold a flag which may be unset.
Q_DECLARE_METATYPE(std::optional<bool>)

namespace {

using Duration = net::ContinuousClock::Duration;

// Members are destroyed in reverse order, so the manager, declared last, goes before the settings
// it holds by address and before the clock, dates and script. Moving it further up would leave it
// with dangling references during its own destruction.
struct PeriodicFixture {
    TestEnvironment environment;
    std::shared_ptr<net::ManualContinuousClock> clock = std::make_shared<net::ManualContinuousClock>();
    std::shared_ptr<MovableDates> dates = std::make_shared<MovableDates>();
    UserDefaults settings{QStringLiteral("accounts-periodic-test")};
    ProviderScript script;
    std::shared_ptr<RecordingPass::Shared> passes = std::make_shared<RecordingPass::Shared>();
    std::unique_ptr<AccountManager> manager;

    PeriodicFixture()
    {
        // Done before the manager exists, so it cannot pick up secrets left by an earlier test.
        KeychainManager::resetFallbackStorageForTesting();
        AccountManager::Services services;
        services.clock = clock;
        services.dates = dates;
        // Passed as a plain pointer: the fixture keeps ownership, and tests change the settings
        // while the loop is running.
        services.settings = &settings;
        // The factory looks at the script when it is called, not now: a test may set the script's
        // answers after the fixture is built, and the script counts the builds.
        services.createProvider = script.factory();
        manager = std::make_unique<AccountManager>(DatabaseManager::shared(), test::processRepository().changes(),
                                                   nullptr, std::move(services));
        installSyncEngines(*manager);
        // Set after the engines are installed, so the recording pass is the one that stays in
        // place and no real sync is run.
        manager->setSyncPass(std::make_unique<RecordingPass>(passes));
    }
    // Also runs after a test has called stop itself, so stop must bear being called twice.
    ~PeriodicFixture() { stop(); }

    // Shuts down and lets the cancelled loop reach its end, so nothing is
    // left suspended on the hand-moved clock.
    void stop()
    {
        // The handle is copied before shutdown, because the wait below needs it even if the
        // manager lets go of its own. With no loop started there is nothing to wait for.
        const std::optional<AccountTaskHandle> loop = manager->periodicSyncTask();
        awaitTask(manager->shutdown());
        if (loop)
            awaitTask(loop->finished());
    }

    // Accounts already connected, as after start-up.
    void connected(const QStringList &ids)
    {
        QList<Account> list;
        for (const QString &id : ids) {
            // The size is read before the append, so the first account gets position 0 and the
            // next 1.
            list.append(testAccount(id, list.size()));
            auto provider = std::make_shared<FakeProvider>(id);
            provider->connected = true;
            manager->adoptProvider(id, provider);
        }
        // The accounts come in after their providers, so no account is listed here without a
        // connected provider.
        manager->replaceAccounts(list);
    }

    // Lists the length of each sleep ever asked for, ended ones included, with the newest last.
    // The clock's sleeperCount instead tells how many are waiting now, so the two numbers can
    // differ.
    QList<Duration> sleeps() const { return clock->requestedSleeps(); }
};

} // namespace

// The periodic loop: how long it waits for each setting and mode, what wakes
// it, and what one cycle reconnects and syncs.
class AccountPeriodicSyncTests : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init() { logging::setDebugLoggingEnabled(true); }
    void cleanup() { logging::setDebugLoggingEnabled(false); }

    // With the window open the wait is the setting in minutes, or 60 s when it is 0. With the
    // window closed it is at least 600 s: 3 minutes gives 180 s and is raised to 600, while 20
    // minutes gives 1200 and stays. In the menu bar both 0 and 20 give 900 s. The unset flags
    // leave the manager's starting mode as it is.
    void waitForSettingAndMode_data()
    {
        QTest::addColumn<QVariant>("frequency");
        QTest::addColumn<std::optional<bool>>("windowVisible");
        QTest::addColumn<std::optional<bool>>("appActive");
        QTest::addColumn<int>("seconds");
        const std::optional<bool> unset;
        QTest::newRow("default, window open") << QVariant() << unset << unset << 300;
        QTest::newRow("agent's 2 minutes") << QVariant(2) << unset << unset << 120;
        // A stored value that is no number falls back to the default of 5 minutes, 300 s, and not
        // to 0, which would turn scheduled checking off.
        QTest::newRow("text counts as 5") << QVariant(QStringLiteral("often")) << unset << unset << 300;
        QTest::newRow("0, window open: re-check") << QVariant(0) << unset << unset << 60;
        QTest::newRow("0, window closed") << QVariant(0) << std::optional<bool>(false) << std::optional<bool>(true) << 600;
        QTest::newRow("0, menu bar") << QVariant(0) << std::optional<bool>(false) << std::optional<bool>(false) << 900;
        QTest::newRow("3, window closed") << QVariant(3) << std::optional<bool>(false) << std::optional<bool>(true) << 600;
        QTest::newRow("20, window closed") << QVariant(20) << std::optional<bool>(false) << std::optional<bool>(true) << 1200;
        QTest::newRow("20, menu bar") << QVariant(20) << std::optional<bool>(false) << std::optional<bool>(false) << 900;
        // Turning this many minutes into seconds by plain multiplication would overflow. The -1 is
        // only a marker for the test, which then asks for a wait longer than a year instead of an
        // exact length.
        QTest::newRow("huge value keeps the loop going")
            << QVariant(std::numeric_limits<qint64>::max()) << unset << unset << int(-1);
    }
    void waitForSettingAndMode()
    {
        QFETCH(QVariant, frequency);
        QFETCH(std::optional<bool>, windowVisible);
        QFETCH(std::optional<bool>, appActive);
        QFETCH(int, seconds);
        PeriodicFixture f;
        // An invalid variant stands for a setting that was never stored, so nothing is written and
        // the default applies.
        if (frequency.isValid())
            f.settings.set(AccountManager::checkFrequencyKey(), frequency);
        // The mode is set before the start, so the very first sleep is already the one under test
        // and no wake-up adds a second.
        f.manager->setSyncLifecycle(windowVisible, appActive);
        f.manager->startPeriodicSync();
        QTRY_COMPARE(f.sleeps().size(), 1);
        if (seconds > 0)
            QCOMPARE(f.sleeps().first(), Duration(std::chrono::seconds(seconds)));
        else
            QVERIFY(f.sleeps().first() > Duration(std::chrono::hours(24 * 365)));
    }

    void cyclesRunOneIntervalApartAndSyncTheAccounts()
    {
        PeriodicFixture f;
        f.connected({QStringLiteral("a1"), QStringLiteral("a2")});
        f.manager->startPeriodicSync();
        // A second start while the loop is running must not create another one; the single sleeper
        // on the next line shows it.
        f.manager->startPeriodicSync();
        QTRY_COMPARE(f.clock->sleeperCount(), 1);
        QVERIFY(f.passes->runs.isEmpty());
        // The date moves before the clock, so that a loop woken by the advance already sees 300 s
        // gone. In the other order it could find the cycle not yet due and go back to sleep.
        f.dates->current = f.dates->current.addSecs(300);
        f.clock->advance(300s);
        QTRY_COMPARE(f.passes->runs, (QStringList{QStringLiteral("a1"), QStringLiteral("a2")}));
        QTRY_COMPARE(f.sleeps().size(), 2);
        // The cycle is stamped with the wall date at which it ran, and the next wait is counted
        // from there: nothing has passed since, so the full 300 s follows.
        QCOMPARE(f.manager->lastPeriodicSyncAt(), f.dates->current);
        QCOMPARE(f.sleeps().last(), Duration(300s));
        QCOMPARE(f.clock->sleeperCount(), 1);

        // Cancelled while waiting: no further cycle.
        f.manager->cancelPeriodicSync();
        QVERIFY(!f.manager->hasSyncWakeup());
        f.clock->advance(3600s);
        // Gives the event loop one turn, so that a cycle wrongly left over from the cancelled loop
        // would show up in the count below.
        QTest::qWait(0);
        QCOMPARE(f.passes->runs.size(), 2);
        // A wake-up with the loop stopped goes nowhere.
        f.manager->sendSyncWakeup();
    }

    void wakeUpsRecomputeTheRemainingWait()
    {
        PeriodicFixture f;
        f.connected({QStringLiteral("a1")});
        f.manager->startPeriodicSync();
        QTRY_COMPARE(f.sleeps().size(), 1);
        // Before any cycle the wait counts from the loop's start, so a wake-up
        // does not push the first cycle back.
        f.dates->current = f.dates->current.addSecs(100);
        f.manager->sendSyncWakeup();
        QTRY_COMPARE(f.sleeps().size(), 2);
        // The loop began 100 s ago and the interval is 300 s, so 200 s remain.
        QCOMPARE(f.sleeps().last(), Duration(200s));
        // The ended wait leaves the clock through the event loop, which may
        // come after the new wait has begun.
        QTRY_COMPARE(f.clock->sleeperCount(), 1);

        f.dates->current = f.dates->current.addSecs(200);
        f.clock->advance(200s);
        QTRY_COMPARE(f.sleeps().size(), 3);
        QCOMPARE(f.passes->runs.size(), 1);

        // Three wake-ups end the next three waits at once (the first the one
        // sleeping now); only the fourth sleeps, its computed length.
        f.manager->cancelPeriodicSync();
        f.manager->startPeriodicSync();
        QTRY_COMPARE(f.clock->sleeperCount(), 1);
        // Taken once the restarted loop is asleep, so its own sleep is already counted and the
        // growth below comes from the wake-ups alone.
        const qsizetype before = f.sleeps().size();
        for (int i = 0; i < 3; ++i)
            f.manager->sendSyncWakeup();
        QTRY_COMPARE(f.manager->pendingSyncWakeups(), 0);
        // The two wake-ups still queued are used up without asking the clock for a sleep, so three
        // wake-ups add one entry and not three.
        QTRY_COMPARE(f.sleeps().size(), before + 1);
        // As above: the waits the wake-ups ended leave through the event loop.
        QTRY_COMPARE(f.clock->sleeperCount(), 1);
        QCOMPARE(f.sleeps().last(), Duration(300s));
        // Waking the loop only makes it work out the wait again; with no cycle due, nothing is
        // synced.
        QCOMPARE(f.passes->runs.size(), 1);

        // The wall clock set back an hour: the wait stays within the interval.
        f.dates->current = f.dates->current.addSecs(-3600);
        // The last cycle now lies 3600 s in the future, and a plain subtraction would give 300 +
        // 3600 = 3900 s. The result is capped at the interval.
        f.manager->sendSyncWakeup();
        QTRY_COMPARE(f.sleeps().last(), Duration(300s));
        // A restart long after the last cycle waits the minimum 5 s.
        f.manager->cancelPeriodicSync();
        // The 3600 s undo the step back and the 1000 s put the date past the last cycle. The
        // remainder, 300 - 1000, is negative and is raised to the 5 s minimum, so a restart does
        // not sync in the same instant.
        f.dates->current = f.dates->current.addSecs(3600 + 1000);
        f.manager->startPeriodicSync();
        QTRY_COMPARE(f.sleeps().last(), Duration(5s));
    }

    void manualCheckingRereadsTheSetting()
    {
        PeriodicFixture f;
        // With 0 nothing is scheduled, but the loop still wakes every 60 s to read the setting
        // again.
        f.settings.set(AccountManager::checkFrequencyKey(), 0);
        f.manager->startPeriodicSync();
        QTRY_COMPARE(f.sleeps().size(), 1);
        QCOMPARE(f.sleeps().first(), Duration(60s));
        f.settings.set(AccountManager::checkFrequencyKey(), 5);
        f.dates->current = f.dates->current.addSecs(60);
        f.clock->advance(60s);
        QTRY_COMPARE(f.sleeps().size(), 2);
        // The new setting was noticed only when the 60 s sleep ended. Time already waited counts,
        // so 300 - 60 = 240 s remain, and no account is synced before then.
        QCOMPARE(f.sleeps().last(), Duration(240s));
        QVERIFY(f.passes->runs.isEmpty());
    }

    void cycleReconnectsAndSyncsEnabledAccounts()
    {
        PeriodicFixture f;
        f.connected({QStringLiteral("a1")});
        QList<Account> list = f.manager->accounts();
        // The third argument marks this account as disabled; it must be neither reconnected nor
        // synced.
        list.append(testAccount(QStringLiteral("off"), 1, false));
        list.append(testAccount(QStringLiteral("lost"), 2));
        list.append(testAccount(QStringLiteral("broken"), 3));
        f.manager->replaceAccounts(list);
        // This provider exists but was never set to connected, whereas "lost" has no provider at
        // all. The cycle has to reconnect in both cases.
        f.manager->adoptProvider(QStringLiteral("broken"), std::make_shared<FakeProvider>(QStringLiteral("broken")));
        f.manager->updateSyncStatus(QStringLiteral("broken"), SyncState::error, std::nullopt, QStringLiteral("x"));
        // Push entry without a running IDLE loop behind it: synced all the same.
        f.manager->holdPushTask(QStringLiteral("a1"), AccountTaskHandle());

        LogRecorder log;
        SyncCoordinator hidden;
        hidden.setWindowVisible(false);
        // The cycle is awaited directly with a plan for the closed window, so neither the loop nor
        // the clock takes part.
        awaitTask(f.manager->runPeriodicSyncCycle(hidden.executionPlan(5)));
        // The total of 2 together with one line for each of the two names rules out an attempt for
        // a1, which is already connected.
        QCOMPARE(log.count(QStringLiteral("Periodic reconnect attempt for")), 2);
        QCOMPARE(log.count(QStringLiteral("Periodic reconnect attempt for lost@example.org")), 1);
        QCOMPARE(log.count(QStringLiteral("Periodic reconnect attempt for broken@example.org")), 1);
        QVERIFY(!log.contains(QStringLiteral("off@example.org")));
        QCOMPARE(log.count(QStringLiteral("Background sync mode windowClosed is active — scheduled sync remains "
                                          "account-wide while recent-folder provider scoping is pending")),
                 1);
        // Each reconnect ran its first pass; then the cycle synced every enabled account once more.
        QCOMPARE(f.passes->runs, (QStringList{QStringLiteral("lost"), QStringLiteral("broken"), QStringLiteral("a1"),
                                              QStringLiteral("lost"), QStringLiteral("broken")}));
        QVERIFY(f.manager->lastPeriodicSyncAt().has_value());
    }

    // A kind of service this build cannot reach (OAuth, Graph) or a record
    // that names no usable port: retrying cannot mend it, so it is reported
    // once per configuration and left alone by later cycles until the
    // account's settings change.
    void aConfigurationThatCannotConnectIsReportedOncePerChange_data()
    {
        QTest::addColumn<QString>("code");
        QTest::newRow("OAuth") << QStringLiteral("oauth_unavailable");
        QTest::newRow("Graph") << QStringLiteral("graph_unavailable");
        QTest::newRow("port") << QStringLiteral("invalid_port");
        QTest::newRow("no OAuth client") << QStringLiteral("client_not_configured");
    }
    void aConfigurationThatCannotConnectIsReportedOncePerChange()
    {
        QFETCH(QString, code);
        PeriodicFixture f;
        // Building a provider for this account fails with the row's code, and the script counts
        // how often it was tried.
        f.script.fallback = {{}, errorOf(MailProviderError::providerSpecific(QStringLiteral("AccountManager"), code,
                                                                             QStringLiteral("Not in this build.")))};
        Account account = testAccount(QStringLiteral("g"), 0, true, EmailProvider::gmail);
        f.manager->replaceAccounts(QList<Account>{account});
        SyncCoordinator hidden;
        hidden.setWindowVisible(false);
        LogRecorder log;
        const auto cycle = [&] { awaitTask(f.manager->runPeriodicSyncCycle(hidden.executionPlan(5))); };

        cycle();
        const QString reported = QStringLiteral("Cannot connect g@example.org as configured; not retried until its "
                                                "settings change: MailProviderError.providerSpecific(");
        // One critical line takes the place of the usual failure line, which is checked to be
        // absent next.
        QCOMPARE(log.count(reported, QtCriticalMsg), 1);
        QCOMPARE(log.count(QStringLiteral("CONNECT FAILED")), 0);
        // No sleep was asked for, so the failure was not followed by a delayed retry within the
        // cycle.
        QVERIFY(f.clock->requestedSleeps().isEmpty());
        QVERIFY(f.manager->syncStatuses().value(account.id).state() == SyncState::error);
        // Counts all lines that mention the account, so the comparison after two more cycles
        // catches any new message and not just a repeated report.
        const int linesOfFirstCycle = log.count(QStringLiteral("g@example.org"));
        cycle();
        cycle();
        QCOMPARE(log.count(QStringLiteral("g@example.org")), linesOfFirstCycle);
        // Still one build after three cycles: the account is skipped before a provider is made,
        // not merely kept quiet in the log.
        QCOMPARE(f.script.buildCalls, 1);
        QVERIFY(f.passes->runs.isEmpty());

        // Changed settings are tried again, and reported again once.
        account.imapHost = QStringLiteral("imap2.example.org");
        // The account keeps its id but has another IMAP host, which makes it a new configuration.
        // The first of the next two cycles tries and reports it, the second skips it, so both
        // counts end at 2.
        f.manager->replaceAccounts(QList<Account>{account});
        cycle();
        cycle();
        QCOMPARE(f.script.buildCalls, 2);
        QCOMPARE(log.count(reported, QtCriticalMsg), 2);
        QCOMPARE(log.count(QStringLiteral("CONNECT FAILED")), 0);
    }

    void lifecycleChangesWakeTheLoopAndOpeningSyncsAtOnce()
    {
        PeriodicFixture f;
        f.connected({QStringLiteral("a1")});
        f.manager->startPeriodicSync();
        QTRY_COMPARE(f.sleeps().size(), 1);
        LogRecorder log;
        f.manager->setSyncLifecycle(false, true);
        QCOMPARE(log.count(QStringLiteral("Sync lifecycle mode updated: windowClosed")), 1);
        QTRY_COMPARE(f.sleeps().size(), 2);
        QCOMPARE(f.sleeps().last(), Duration(600s));
        // An empty flag leaves that half as it was: the window stays closed, the program is now
        // inactive as well, and the wait grows from 600 to 900 s.
        f.manager->setSyncLifecycle(std::nullopt, false);
        QTRY_COMPARE(f.sleeps().last(), Duration(900s));
        QVERIFY(f.passes->runs.isEmpty());

        f.manager->setSyncLifecycle(true, std::nullopt);
        // Neither clock has moved, so this run comes from opening the window and not from an
        // interval that ended.
        QTRY_COMPARE(f.passes->runs.size(), 1);
        f.manager->setSyncLifecycle(true, std::nullopt);
        f.manager->setSyncLifecycle(std::nullopt, std::nullopt);
        // Each call logs the mode, even when nothing changed: one opening and two repeats make 3.
        // Only the real opening syncs, as the single run below confirms.
        QCOMPARE(log.count(QStringLiteral("Sync lifecycle mode updated: windowOpen")), 3);
        QTRY_COMPARE(f.manager->pendingSyncWakeups(), 0);
        QTRY_COMPARE(f.clock->sleeperCount(), 1);
        QCOMPARE(f.sleeps().last(), Duration(300s));
        QCOMPARE(f.passes->runs.size(), 1);

        // Stopped: the flags still change and are logged, nothing is sent.
        f.stop();
        f.manager->setSyncLifecycle(false, false);
        // The mode follows from both flags: no window and an inactive program give the menu bar
        // mode, even with the loop stopped.
        QVERIFY(f.manager->syncCoordinator().mode == SyncLifecycleMode::menuBarOnly);
    }
};

ORVANE_TEST_CLASS(AccountPeriodicSyncTests)
#include "AccountPeriodicSyncTests.moc"
