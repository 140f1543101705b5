/*
 * Runs a dbus-daemon as a child process and opens named connections to it. The constructor ends
 * with either an address or a failure text, and the address alone decides whether the bus counts
 * as running. Names given to connect() are remembered so the destructor can close those
 * connections before it stops the daemon.
 */
#include "PrivateSessionBus.h"
#include "TestWaits.h"

#include <QDBusMessage>
#include <QStandardPaths>

namespace orvane::test {

PrivateSessionBus::PrivateSessionBus()
{
    const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
    if (daemon.isEmpty()) {
        m_failure = QStringLiteral("dbus-daemon is not installed, so there is no session bus to test against");
        return;
    }
    // Staying in the foreground keeps the daemon this QProcess's own child, so the destructor can
    // stop it; the address goes to standard output.
    m_daemon.start(daemon, {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--nopidfile"),
                            QStringLiteral("--print-address=1")});
    if (!m_daemon.waitForStarted(test::kWaitMs)) {
        m_failure = QStringLiteral("dbus-daemon did not start: ") + m_daemon.errorString();
        return;
    }
    // Output may arrive in pieces, so only a complete line is taken. A timeout or an early exit
    // leaves the address empty.
    while (m_address.isEmpty() && m_daemon.waitForReadyRead(test::kWaitMs)) {
        if (m_daemon.canReadLine())
            m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
    }
    if (m_address.isEmpty())
        m_failure = QStringLiteral("dbus-daemon printed no address");
}

PrivateSessionBus::~PrivateSessionBus()
{
    for (const QString &name : m_names)
        QDBusConnection::disconnectFromBus(name);
    if (m_daemon.state() != QProcess::NotRunning) {
        m_daemon.terminate();
        if (!m_daemon.waitForFinished(3000)) {
            m_daemon.kill();
            m_daemon.waitForFinished(3000);
        }
    }
}

bool PrivateSessionBus::roundTrip(const QDBusConnection &connection)
{
    const QDBusMessage call =
        QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                                       QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetId"));
    return connection.call(call, QDBus::Block, 10000).type() == QDBusMessage::ReplyMessage;
}

QDBusConnection PrivateSessionBus::connect(const QString &name) const
{
    m_names << name;
    return QDBusConnection::connectToBus(m_address, name);
}

} // namespace orvane::test
