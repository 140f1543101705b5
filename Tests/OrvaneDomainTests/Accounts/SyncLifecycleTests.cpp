#include "TestRegistry.h"

#include "OrvaneDomain/Accounts/SyncLifecycle.h"

#include <QTest>

#include <limits>

using namespace orvane;

Q_DECLARE_METATYPE(orvane::SyncLifecycleMode)

class SyncLifecycleTests : public QObject {
    Q_OBJECT

    static SyncCoordinator inMode(SyncLifecycleMode mode)
    {
        SyncCoordinator coordinator;
        coordinator.setWindowVisible(mode == SyncLifecycleMode::windowOpen);
        coordinator.setAppActive(mode != SyncLifecycleMode::menuBarOnly);
        return coordinator;
    }

private Q_SLOTS:
    void modeFollowsTheLastReportedFlags()
    {
        SyncCoordinator coordinator;
        QVERIFY(coordinator == (SyncCoordinator{SyncLifecycleMode::windowOpen, true, true}));
        coordinator.setAppActive(false);
        QVERIFY(coordinator.mode == SyncLifecycleMode::windowOpen);
        coordinator.setAppActive(true);
        coordinator.setWindowVisible(false);
        QVERIFY(coordinator.mode == SyncLifecycleMode::windowClosed);
        coordinator.setAppActive(false);
        QVERIFY(coordinator.mode == SyncLifecycleMode::menuBarOnly);
        coordinator.setWindowVisible(true);
        QVERIFY(coordinator.mode == SyncLifecycleMode::windowOpen);

        // Built with flags that disagree, the stored mode holds until a setter runs.
        SyncCoordinator stale{SyncLifecycleMode::menuBarOnly, true, true};
        QVERIFY(stale.executionPlan(5).mode == SyncLifecycleMode::menuBarOnly);
        stale.setAppActive(true);
        QVERIFY(stale.mode == SyncLifecycleMode::windowOpen);
    }

    void planForModeAndFrequency_data()
    {
        QTest::addColumn<SyncLifecycleMode>("mode");
        QTest::addColumn<qint64>("minutes");
        QTest::addColumn<double>("interval");
        QTest::addColumn<bool>("recentFolders");
        const qint64 huge = std::numeric_limits<qint64>::max();
        const double clamped = double((std::numeric_limits<qint64>::max() / 60) * 60);

        QTest::newRow("open 5") << SyncLifecycleMode::windowOpen << qint64(5) << 300.0 << false;
        QTest::newRow("open 0 counts as 1") << SyncLifecycleMode::windowOpen << qint64(0) << 60.0 << false;
        QTest::newRow("open -3 counts as 1") << SyncLifecycleMode::windowOpen << qint64(-3) << 60.0 << false;
        QTest::newRow("open 30") << SyncLifecycleMode::windowOpen << qint64(30) << 1800.0 << false;
        QTest::newRow("closed 0") << SyncLifecycleMode::windowClosed << qint64(0) << 600.0 << true;
        QTest::newRow("closed 10") << SyncLifecycleMode::windowClosed << qint64(10) << 600.0 << true;
        QTest::newRow("closed 11") << SyncLifecycleMode::windowClosed << qint64(11) << 660.0 << true;
        QTest::newRow("closed 30") << SyncLifecycleMode::windowClosed << qint64(30) << 1800.0 << true;
        QTest::newRow("menu bar 5") << SyncLifecycleMode::menuBarOnly << qint64(5) << 900.0 << true;
        QTest::newRow("menu bar 30") << SyncLifecycleMode::menuBarOnly << qint64(30) << 900.0 << true;
        QTest::newRow("menu bar -3") << SyncLifecycleMode::menuBarOnly << qint64(-3) << 900.0 << true;
        QTest::newRow("open, product past 64 bits, clamped") << SyncLifecycleMode::windowOpen << huge << clamped << false;
        QTest::newRow("closed, product past 64 bits, clamped") << SyncLifecycleMode::windowClosed << huge << clamped << true;
    }
    void planForModeAndFrequency()
    {
        QFETCH(SyncLifecycleMode, mode);
        QFETCH(qint64, minutes);
        QFETCH(double, interval);
        QFETCH(bool, recentFolders);
        const SyncExecutionPlan plan = inMode(mode).executionPlan(minutes);
        QVERIFY(plan.mode == mode);
        QCOMPARE(plan.intervalSeconds, interval);
        QVERIFY(plan.scope == (recentFolders ? SyncScope::recentFolders(24) : SyncScope::fullAccounts()));
        QVERIFY(plan.shouldReconnectDisconnectedAccounts);
    }

    void valuesCompareByContent()
    {
        QVERIFY(SyncScope::recentFolders(24) == SyncScope::recentFolders(24));
        QVERIFY(!(SyncScope::recentFolders(24) == SyncScope::recentFolders(12)));
        QVERIFY(!(SyncScope::recentFolders(24) == SyncScope::fullAccounts()));
        const SyncExecutionPlan plan{SyncLifecycleMode::windowOpen, 300, SyncScope::fullAccounts(), true};
        SyncExecutionPlan other = plan;
        other.shouldReconnectDisconnectedAccounts = false;
        QVERIFY(!(plan == other));

        QVERIFY(syncLifecycleModeFromRawValue(QStringLiteral("menuBarOnly")) == SyncLifecycleMode::menuBarOnly);
        QVERIFY(!syncLifecycleModeFromRawValue(QStringLiteral("WindowOpen")));
        QVERIFY(!syncLifecycleModeFromRawValue(QString()));
        QCOMPARE(rawValue(SyncLifecycleMode::windowClosed), QStringLiteral("windowClosed"));
    }
};

ORVANE_TEST_CLASS(SyncLifecycleTests)
#include "SyncLifecycleTests.moc"
