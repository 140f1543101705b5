#include "Platform/Reachability/NetworkMonitor.h"

#include "OrvaneCore/Logging/Log.h"

#include <QCoreApplication>
#include <QThread>

namespace orvane {

ORVANE_LOG_CATEGORY(lcNetworkMonitor, "NetworkMonitor")

NetworkMonitor::NetworkMonitor() = default;

QString NetworkMonitor::reachabilityBackendName()
{
    return QStringLiteral("networkmanager");
}

NetworkMonitor &NetworkMonitor::shared()
{
    // Kept until exit and never destroyed: views may read it during shutdown.
    static NetworkMonitor *instance = [] {
        auto *monitor = new NetworkMonitor;
        if (QCoreApplication *app = QCoreApplication::instance())
            monitor->moveToThread(app->thread());
        return monitor;
    }();
    return *instance;
}

void NetworkMonitor::start()
{
    if (m_isStarted)
        return;
    m_isStarted = true;

    // NetworkManager is the one source that knows whether the network is up.
    // Without it Qt falls back on GLib's monitor, which reads only the
    // kernel's routes: on a machine whose network NetworkManager does not
    // run it says "no network" while the mail servers answer, and the bar
    // would show for good. There the network counts as up and each
    // connection reports its own failures.
    QNetworkInformation *information = QNetworkInformation::instance();
    if (!information && QNetworkInformation::loadBackendByName(reachabilityBackendName()))
        information = QNetworkInformation::instance();
    if (!information) {
        qCInfo(lcNetworkMonitor) << "NetworkManager does not answer; treating the network as online";
        return;
    }
    // Queued: updates reach the state as a later step of the main loop, and
    // none arrives once this object is gone.
    m_connection = connect(information, &QNetworkInformation::reachabilityChanged, this,
                           &NetworkMonitor::handlePathUpdate, Qt::QueuedConnection);
    const QNetworkInformation::Reachability current = information->reachability();
    QMetaObject::invokeMethod(this, [this, current] { handlePathUpdate(current); }, Qt::QueuedConnection);
}

void NetworkMonitor::stop()
{
    if (!m_isStarted)
        return;
    disconnect(m_connection);
    m_isStarted = false;
}

void NetworkMonitor::handlePathUpdate(QNetworkInformation::Reachability reachability)
{
    switch (reachability) {
    case QNetworkInformation::Reachability::Unknown:
        // The backend does not know: keep what we have.
        break;
    case QNetworkInformation::Reachability::Online:
        setOnline(true);
        break;
    case QNetworkInformation::Reachability::Disconnected:
    case QNetworkInformation::Reachability::Local:
    case QNetworkInformation::Reachability::Site:
        setOnline(false);
        break;
    }
    setStatusDescription(m_isOnline ? QStringLiteral("Online") : QStringLiteral("Offline"));
    qCInfo(lcNetworkMonitor).noquote()
        << QStringLiteral("Network status changed: %1").arg(privateValue(m_currentStatusDescription));
}

void NetworkMonitor::setOnline(bool online)
{
    if (m_isOnline == online)
        return;
    m_isOnline = online;
    Q_EMIT isOnlineChanged(online);
}

void NetworkMonitor::setStatusDescription(const QString &description)
{
    if (m_currentStatusDescription == description)
        return;
    m_currentStatusDescription = description;
    Q_EMIT currentStatusDescriptionChanged(description);
}

} // namespace orvane
