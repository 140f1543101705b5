#include "OrvaneNetwork/HTTP/ConnectivityWait.h"

#include "OrvaneCore/Async/AsyncResult.h"

#include <QCoreApplication>
#include <QTimer>

namespace orvane::net {

ConnectivityWait::ConnectivityWait()
{
    // NetworkManager's backend or none, as the window's offline bar has it:
    // GLib's fallback reads only the kernel's routes, and would hold every
    // request back on a machine whose network NetworkManager does not run.
    m_information = QNetworkInformation::instance();
    if (!m_information && QNetworkInformation::loadBackendByName(QStringLiteral("networkmanager")))
        m_information = QNetworkInformation::instance();
    if (m_information)
        connect(m_information, &QNetworkInformation::reachabilityChanged, this,
                &ConnectivityWait::reachabilityChanged);
}

ConnectivityWait &ConnectivityWait::shared()
{
    // Never destroyed: a request may still be waiting while the program ends.
    static ConnectivityWait *instance = [] {
        auto *wait = new ConnectivityWait;
        if (QCoreApplication *app = QCoreApplication::instance())
            wait->moveToThread(app->thread());
        return wait;
    }();
    return *instance;
}

QNetworkInformation::Reachability ConnectivityWait::reachability() const
{
    if (m_simulated)
        return *m_simulated;
    return m_information ? m_information->reachability() : QNetworkInformation::Reachability::Unknown;
}

bool ConnectivityWait::isOffline() const
{
    // Only "no network at all" holds a request back: a local or site-only
    // network may still reach the server (a proxy, an intranet), and the
    // request then fails or succeeds on its own.
    return reachability() == QNetworkInformation::Reachability::Disconnected;
}

orvane::Task<bool> ConnectivityWait::untilOnline(std::chrono::milliseconds limit)
{
    if (!isOffline())
        co_return true;
    AsyncResult<bool> outcome;
    QObject context;
    connect(this, &ConnectivityWait::reachabilityChanged, &context, [this, outcome] {
        if (!isOffline())
            outcome.setValue(true);
    });
    QTimer::singleShot(limit, &context, [outcome] { outcome.setValue(false); });
    co_return co_await outcome;
}

void ConnectivityWait::simulate(std::optional<QNetworkInformation::Reachability> reachability)
{
    m_simulated = reachability;
    Q_EMIT reachabilityChanged();
}

} // namespace orvane::net
