#pragma once

#include <QDBusConnection>
#include <QProcess>
#include <QString>

namespace orvane::test {

// A private D-Bus session bus (dbus-daemon) for one test, so D-Bus code is
// exercised without touching the user's bus. isRunning() is false when no
// dbus-daemon is installed; the test then skips with a message.
class PrivateSessionBus {
public:
    PrivateSessionBus();
    ~PrivateSessionBus();
    PrivateSessionBus(const PrivateSessionBus &) = delete;
    PrivateSessionBus &operator=(const PrivateSessionBus &) = delete;

    bool isRunning() const { return !m_address.isEmpty(); }
    QString address() const { return m_address; }
    QString failure() const { return m_failure; }
    // A new connection to the bus under `name`.
    QDBusConnection connect(const QString &name) const;
    // A call to the bus itself, answered after everything `connection` sent
    // before it. QDBusConnection::connect() sends its match rule without
    // waiting, so a listener calls this before anything is sent to it; on a
    // loaded machine the rule may otherwise reach the bus after the signals.
    static bool roundTrip(const QDBusConnection &connection);

private:
    QProcess m_daemon;
    QString m_address;
    QString m_failure;
    mutable QStringList m_names;
};

} // namespace orvane::test
