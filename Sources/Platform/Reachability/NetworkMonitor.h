#pragma once

#include <QMetaObject>
#include <QNetworkInformation>
#include <QObject>
#include <QString>

namespace orvane {

// Whether the machine has a usable network path, for the interface (the
// message list's offline bar). Fed by QNetworkInformation; lives on the main
// thread. It starts optimistic (online) and stays online where no
// reachability backend loads (only NetworkManager's counts); an unknown
// reachability changes nothing.
class NetworkMonitor : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isOnline READ isOnline NOTIFY isOnlineChanged)
    Q_PROPERTY(QString currentStatusDescription READ currentStatusDescription NOTIFY currentStatusDescriptionChanged)

public:
    static NetworkMonitor &shared();
    // The QNetworkInformation backend the monitor loads, and only it.
    static QString reachabilityBackendName();

    bool isOnline() const { return m_isOnline; }
    // "Online" or "Offline".
    QString currentStatusDescription() const { return m_currentStatusDescription; }
    bool isStarted() const { return m_isStarted; }

    // Idempotent. Loads the platform's reachability backend on first use.
    void start();
    void stop();

    // One path update (the backend's handler; tests feed it directly). Every
    // update is logged, changed or not; observers hear only of changes.
    void handlePathUpdate(QNetworkInformation::Reachability reachability);

Q_SIGNALS:
    void isOnlineChanged(bool isOnline);
    void currentStatusDescriptionChanged(const QString &description);

private:
    NetworkMonitor();
    void setOnline(bool online);
    void setStatusDescription(const QString &description);

    bool m_isOnline = true;
    QString m_currentStatusDescription = QStringLiteral("Online");
    bool m_isStarted = false;
    QMetaObject::Connection m_connection;
};

} // namespace orvane
