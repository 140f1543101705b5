#include "TestRegistry.h"

#include "Platform/Reachability/NetworkMonitor.h"

#include <QLoggingCategory>
#include <QSignalSpy>
#include <QTest>

using namespace orvane;

namespace {
// Counts the monitor's "Network status changed" lines.
QStringList g_statusLines;
QtMessageHandler g_previous = nullptr;

void collect(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (message.startsWith(QLatin1String("Network status changed: ")))
        g_statusLines << message;
    else if (g_previous)
        g_previous(type, context, message);
}
} // namespace

class NetworkMonitorTests : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        QLoggingCategory::setFilterRules(QStringLiteral("com.orvane.app.*=true"));
        g_previous = qInstallMessageHandler(&collect);
    }
    void cleanupTestCase() { qInstallMessageHandler(g_previous); }

    void startsOptimisticAndFollowsPathUpdates()
    {
        NetworkMonitor &monitor = NetworkMonitor::shared();
        // Before any path update, even on a machine without a network.
        QVERIFY(monitor.isOnline());
        QCOMPARE(monitor.currentStatusDescription(), QStringLiteral("Online"));
        monitor.stop(); // never started: nothing happens
        QVERIFY(!monitor.isStarted());

        QSignalSpy online(&monitor, &NetworkMonitor::isOnlineChanged);
        QSignalSpy description(&monitor, &NetworkMonitor::currentStatusDescriptionChanged);
        g_statusLines.clear();

        using R = QNetworkInformation::Reachability;
        monitor.handlePathUpdate(R::Disconnected);
        monitor.handlePathUpdate(R::Disconnected);
        QVERIFY(!monitor.isOnline());
        QCOMPARE(monitor.currentStatusDescription(), QStringLiteral("Offline"));
        QCOMPARE(online.size(), 1);
        QCOMPARE(description.size(), 1);
        QCOMPARE(g_statusLines.size(), 2); // logged every time

        // Unknown keeps the state; local-only or site-only paths are offline.
        monitor.handlePathUpdate(R::Unknown);
        QVERIFY(!monitor.isOnline());
        monitor.handlePathUpdate(R::Online);
        QVERIFY(monitor.isOnline());
        QCOMPARE(monitor.currentStatusDescription(), QStringLiteral("Online"));
        monitor.handlePathUpdate(R::Unknown);
        QVERIFY(monitor.isOnline());
        for (R limited : {R::Local, R::Site}) {
            monitor.handlePathUpdate(R::Online);
            monitor.handlePathUpdate(limited);
            QVERIFY(!monitor.isOnline());
        }
        monitor.handlePathUpdate(R::Online);
        QCOMPARE(online.size(), 6);
        // The value changes before its description.
        QCOMPARE(online.last().first().toBool(), true);
    }

    // Without NetworkManager the monitor loads no backend and the network
    // counts as up. The suite runs in a network namespace with only a
    // loopback, where a monitor of the kernel's routes would say "no
    // network" while servers on 127.0.0.1 answer; no system bus answers
    // either, so no NetworkManager can.
    void withoutNetworkManagerTheNetworkCountsAsUp()
    {
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/orvane-test-system-bus");
        NetworkMonitor &monitor = NetworkMonitor::shared();
        monitor.handlePathUpdate(QNetworkInformation::Reachability::Online);
        QSignalSpy online(&monitor, &NetworkMonitor::isOnlineChanged);
        monitor.start();
        monitor.start();
        QVERIFY(monitor.isStarted());
        QVERIFY(test::deliverPostedEvents());
        QVERIFY(!QNetworkInformation::instance());
        QVERIFY(monitor.isOnline());
        QCOMPARE(monitor.currentStatusDescription(), QStringLiteral("Online"));
        QCOMPARE(online.size(), 0);
        monitor.stop();
        QVERIFY(!monitor.isStarted());
    }
};

ORVANE_TEST_CLASS(NetworkMonitorTests)

#include "NetworkMonitorTests.moc"
