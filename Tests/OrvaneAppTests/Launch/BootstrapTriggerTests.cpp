/*
 * Runs the start-up of AppState for real and pulls its triggers singly and together: a window
 * appearing, the application becoming active, and a two-second timer for the case without a
 * window. The manual clock decides when the timer fires, while log lines, captured standard output
 * and the recorded export calls show which trigger won. The line "guard passed" counts the
 * start-ups that really ran. Tests of the timer wait until it sleeps before they advance the
 * clock, and cleanup() lets a running start-up finish before the fixture is torn down.
 */
#include "AwaitTask.h"
#include "LaunchFakes.h"
#include "LogRecorder.h"
#include "PrivateSessionBus.h"
#include "StdoutCapture.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"

#include "Orvane/AppDelegate.h"
#include "OrvaneCore/Async/Async.h"
#include "OrvaneCore/Foundation/NotificationCenter.h"
#include "OrvaneCore/Notifications/NotificationNames.h"
#include "OrvaneCore/Security/KeychainManager.h"
#include "OrvaneCore/Settings/UserDefaults.h"
#include "OrvaneData/Store/DatabaseManager.h"
#include "OrvaneDomain/Accounts/AccountManager.h"
#include "OrvaneDomain/App/AppState.h"
#include "OrvaneDomain/Outbox/OutboxManager.h"
#include "PlatformDesktop/StatusItem/LauncherEntryBadge.h"

#include <QDBusConnection>
#include <QTest>

#include <memory>

using namespace orvane;
using namespace orvane::test;
using namespace std::chrono_literals;

namespace {

// Keeps whole lines in the order of logging, so a test can check both their exact wording and
// their sequence.
QStringList traceLines(const LogRecorder &log)
{
    QStringList lines;
    for (const LogRecorder::Entry &entry : log.entries()) {
        if (entry.message.startsWith(QLatin1String("BOOTSTRAP-TRACE: ")))
            lines.append(entry.message);
    }
    return lines;
}

} // namespace

// The three ways the state object's start-up begins, over a real encrypted
// database: which one wins, what each wires and logs, and that the start-up
// runs once.
class BootstrapTriggerTests : public QObject {
    Q_OBJECT

    LaunchFixture m_fixture;
    std::shared_ptr<LaunchRecord> m_record;
    // Stands still until a test advances it, so the timer cannot fire by accident in a slow run.
    std::shared_ptr<net::ManualContinuousClock> m_clock;

    AppDelegate &launched() { return m_fixture.launched(); }
    // Usable only after a launch, since it goes through the fixture's delegate.
    AppState &state() { return m_fixture.delegate->appState(); }
    // The timer task is waiting once both launch tasks on the clock are.
    void waitForTheTimer() { QTRY_COMPARE(m_clock->sleeperCount(), 2); }

private Q_SLOTS:
    void init()
    {
        m_fixture.setUp();
        m_record = m_fixture.record;
        m_clock = m_fixture.clock;
    }

    void cleanup()
    {
        // A test that skips before launching leaves no delegate, and state() would then have
        // nothing to go through.
        if (m_fixture.delegate) {
            // The start-up has to end before the accounts are shut down, and both must be done
            // before tearDown().
            QTRY_VERIFY(!state().isBootstrapping());
            ORV_AWAIT(state().accountManager().shutdown());
        }
        QVERIFY(m_fixture.tearDown());
    }

    void withoutAWindowTheTimerStartsAfterTwoSeconds()
    {
        LogRecorder log;
        launched();
        waitForTheTimer();
        m_clock->advance(1900ms);
        // Lets tasks woken by the clock run. At 1900 ms none may start anything; the 100 ms below
        // make up the full 2 s.
        QTest::qWait(0);
        QVERIFY(!state().isBootstrapping() && !state().isBootstrapComplete());

        StdoutCapture output;
        m_clock->advance(100ms);
        QTRY_VERIFY(log.contains(QStringLiteral("BOOTSTRAP-TRACE: appState.bootstrap() returned (headless path)")));
        // The flags are looked for in standard output, because the logged form of this line,
        // compared in full below, does not have them.
        const QString printed = output.text();
        QVERIFY2(printed.contains(QStringLiteral("BOOTSTRAP-TRACE: headless 2s timer fired (isBootstrapComplete=false "
                                                 "isBootstrapping=false)\n")),
                 qPrintable(printed));
        QCOMPARE(log.count(QStringLiteral("No window appeared — running headless bootstrap for background sync"),
                           QtInfoMsg),
                 1);
        const QStringList traces = traceLines(log);
        const QStringList expected{"BOOTSTRAP-TRACE: headless 2s timer fired",
                                   "BOOTSTRAP-TRACE: about to call appState.bootstrap() (headless path)",
                                   "BOOTSTRAP-TRACE: IntegrationBootstrap.startServers ENTER",
                                   "BOOTSTRAP-TRACE: startServers EXIT",
                                   "BOOTSTRAP-TRACE: appState.bootstrap() returned (headless path)"};
        qsizetype at = -1;
        for (const QString &line : expected) {
            // Searches behind the previous hit, so the lines must come in this order while other
            // trace lines may lie between. A missing line gives -1 and fails.
            const qsizetype next = traces.indexOf(line, at + 1);
            QVERIFY2(next > at, qPrintable(line + QStringLiteral("\n") + traces.join(QLatin1Char('\n'))));
            at = next;
        }
        QVERIFY(state().isBootstrapComplete());
        QVERIFY(!state().bootstrapError());
        // The export check once, after the start-up; it was due.
        QTRY_COMPARE(m_record->calls.filter(QStringLiteral("export:")), (QStringList{"export:check", "export:run"}));
        // The shell's hooks are the ones the state calls.
        QVERIFY(state().postBootstrapHandler() && state().spotlightIndexHandler() && state().newSendersHandler());
        // The answer of the recorded export comes back unchanged, which shows that the state's
        // handler leads to the service given at launch.
        const BigQueryExportResult result = ORV_AWAIT(state().bigQueryExportHandler()());
        QCOMPARE(result, (BigQueryExportResult{true, 3, std::nullopt}));
    }

    void theWindowWinsAndTheTimerThenOnlyReports()
    {
        LogRecorder log;
        AppDelegate &delegate = launched();
        // The timer must already be asleep when the window appears; otherwise this would not show
        // what it does after losing.
        waitForTheTimer();
        delegate.mainWindowContentAppeared();
        // Checked without running the event loop: the window trigger marks the start-up as running
        // before it returns.
        QVERIFY(state().isBootstrapping());
        QTRY_VERIFY(state().isBootstrapComplete());
        QTRY_COMPARE(m_record->calls.filter(QStringLiteral("export:")), (QStringList{"export:check", "export:run"}));
        // The window trigger writes no trace lines of its own.
        QVERIFY(!log.contains(QStringLiteral("(headless path)")));

        StdoutCapture output;
        // The timer still fires and reports, but it finds isBootstrapComplete=true and leaves it
        // at that.
        m_clock->advance(2s);
        QTRY_VERIFY(log.contains(QStringLiteral("BOOTSTRAP-TRACE: headless 2s timer fired")));
        QVERIFY(output.text().contains(
            QStringLiteral("headless 2s timer fired (isBootstrapComplete=true isBootstrapping=false)")));
        QVERIFY(!log.contains(QStringLiteral("No window appeared")));
        // Still one check, the one that followed the window's start-up.
        QCOMPARE(m_record->count(QStringLiteral("export:check")), 1);
        QCOMPARE(log.count(QStringLiteral("BOOTSTRAP-TRACE: guard passed")), 1);
    }

    void activationStartsItWithoutTheExportAndLaterOnlyReports()
    {
        LogRecorder log;
        AppDelegate &delegate = launched();
        delegate.applicationDidBecomeActive();
        QCOMPARE(log.count(QStringLiteral("Priming bootstrap via detached thread (Tahoe ad-hoc fallback)"), QtInfoMsg), 1);
        QTRY_VERIFY(log.contains(QStringLiteral("BOOTSTRAP-TRACE: appState.bootstrap() returned (detached-thread path)")));
        QVERIFY(state().isBootstrapComplete());
        // A window showing later starts nothing.
        delegate.mainWindowContentAppeared();
        QTest::qWait(0);
        QCOMPARE(log.count(QStringLiteral("BOOTSTRAP-TRACE: guard passed")), 1);
        // The activation path does not bring the export with it, and the window appearing
        // afterwards does not make up for that.
        QCOMPARE(m_record->calls.filter(QStringLiteral("export:")), QStringList());

        // Activating again: two trace lines, the two announcements, no more.
        log.clear();
        QList<Notification> posted;
        const auto connection = QObject::connect(&NotificationCenter::defaultCenter(), &NotificationCenter::posted,
                                                 [&posted](const Notification &n) { posted.append(n); });
        StdoutCapture output;
        delegate.applicationDidBecomeActive();
        // The lambda writes to a local list and has no receiver object to end the connection, so
        // it is cut by hand.
        QObject::disconnect(connection);
        const QString printed = output.text();
        // Compares the whole output, so any further printed line would fail.
        QCOMPARE(printed, QStringLiteral("BOOTSTRAP-TRACE: runBootstrapIfNeeded ENTER (isBootstrapComplete=true "
                                         "isBootstrapping=false)\n"));
        QCOMPARE(traceLines(log), QStringList{"BOOTSTRAP-TRACE: runBootstrapIfNeeded ENTER"});
        QCOMPARE(posted.size(), 2);
        QCOMPARE(posted[0].name, QString(orvAppDidBecomeActive));
        QCOMPARE(posted[1].name, QString(orvAppActivityChanged));
        QCOMPARE(posted[1].userInfo, (QVariantMap{{"isActive", true}}));
    }

    void triggersTogetherStartOneBootstrap()
    {
        LogRecorder log;
        AppDelegate &delegate = launched();
        waitForTheTimer();
        // All three at once: the first starts it, the others find it running
        // (or done) and start nothing more.
        delegate.runBootstrapIfNeeded();
        delegate.mainWindowContentAppeared();
        // Only makes the timer due. Its task runs once the event loop does, and by then the
        // start-up has begun.
        m_clock->advance(2s);
        delegate.applicationDidBecomeActive();
        QTRY_VERIFY(state().isBootstrapComplete());
        // The timer has to have had its turn before the counts below, or a second start-up could
        // still come after them.
        QTRY_VERIFY(log.contains(QStringLiteral("BOOTSTRAP-TRACE: headless 2s timer fired")));
        QCOMPARE(log.count(QStringLiteral("BOOTSTRAP-TRACE: guard passed")), 1);
        QCOMPARE(log.count(QStringLiteral("BOOTSTRAP-TRACE: IntegrationBootstrap.startServers ENTER")), 1);
        // Two calls could have logged this, runBootstrapIfNeeded() and the activation; the second
        // finds the start-up already begun.
        QCOMPARE(log.count(QStringLiteral("Priming bootstrap via detached thread")), 1);
        QVERIFY(!log.contains(QStringLiteral("No window appeared")));
    }

    void theBadgeHookSignalsTheLauncherCount()
    {
        // A bus of its own keeps the signals away from the user's desktop and other programs'
        // signals out of the list.
        PrivateSessionBus bus;
        if (!bus.isRunning())
            QSKIP(qPrintable(bus.failure()));
        QDBusConnection listener = bus.connect(QStringLiteral("listener"));
        QDBusConnection sender = bus.connect(QStringLiteral("sender"));
        // Empty service and path accept the signal from whichever sender and object emit it.
        QVERIFY(listener.connect(QString(), QString(), QStringLiteral("com.canonical.Unity.LauncherEntry"),
                                 QStringLiteral("Update"), this, SLOT(onUpdate(QString, QVariantMap))));
        // The answer to a round trip shows that the bus has dealt with the subscription sent
        // before it, so no later signal is missed.
        QVERIFY(PrivateSessionBus::roundTrip(listener));

        LaunchServices services = recordingLaunchServices(m_record, m_clock);
        auto badge = std::make_shared<LauncherEntryBadge>(sender);
        // The lambda holds a share of the badge, which keeps it alive for as long as the service
        // can be called.
        services.dockBadge = [badge](qint64 count) { badge->setCount(count); };
        LogRecorder log;
        m_fixture.launched(std::move(services)).runBootstrapIfNeeded();
        QTRY_VERIFY(state().isBootstrapComplete());
        const AppState::DockBadgeUpdateHandler hook = state().dockBadgeUpdateHandler();
        QVERIFY(hook);
        // The start-up's own count read sets the badge before the first
        // sync says it is done; its signal may still be on its way to the
        // listener, but it went out before the ones below.
        QTRY_VERIFY(log.contains(QStringLiteral("Full sync completed")));

        for (qint64 count : {0, 1, 150})
            hook(count);
        // Three signals alone could include ones from the start-up, so the last must also be the
        // 150 sent at the end.
        QTRY_VERIFY(m_updates.size() >= 3
                    && m_updates.constLast().value(QStringLiteral("count")).toLongLong() == 150);
        // Skips whatever the start-up sent earlier. Of the last three, 0 must hide the count,
        // while 1 and 150 show it, and 150 arrives uncapped.
        const QList<QVariantMap> last = m_updates.mid(m_updates.size() - 3);
        const QList<QPair<qint64, bool>> expected{{0, false}, {1, true}, {150, true}};
        for (qsizetype i = 0; i < expected.size(); ++i) {
            QCOMPARE(last[i].value(QStringLiteral("count")).toLongLong(), expected[i].first);
            QCOMPARE(last[i].value(QStringLiteral("count-visible")).toBool(), expected[i].second);
        }
    }

public Q_SLOTS:
    // A public slot because Qt Test runs private slots as tests. Its signature must match the
    // string given to connect() above, as that is looked up by name at run time.
    void onUpdate(const QString &, const QVariantMap &properties) { m_updates.append(properties); }

private:
    // Filled in order of arrival and only while the event loop runs, so it has to be read after a
    // wait.
    QList<QVariantMap> m_updates;
};

ORVANE_TEST_CLASS(BootstrapTriggerTests)
#include "BootstrapTriggerTests.moc"
