#include "RecordingNotificationServer.h"

#include <QDBusVariant>

namespace orvane::test {

namespace {
int g_servers = 0;

// a{sv} arrives with plain values or with QDBusVariant ones.
QVariantMap plainHints(const QVariantMap &hints)
{
    QVariantMap plain;
    for (auto it = hints.cbegin(); it != hints.cend(); ++it)
        plain.insert(it.key(), it.value().canConvert<QDBusVariant>() ? it.value().value<QDBusVariant>().variant()
                                                                     : it.value());
    return plain;
}
} // namespace

RecordingNotificationServer::RecordingNotificationServer(const QString &busAddress, bool bodyMarkup)
    : m_connectionName(QStringLiteral("recording-notification-server-%1").arg(++g_servers))
    , m_bus(QDBusConnection::connectToBus(busAddress, m_connectionName))
    , m_bodyMarkup(bodyMarkup)
{
    m_ok = m_bus.isConnected()
        && m_bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), this,
                                QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals)
        && m_bus.registerService(QStringLiteral("org.freedesktop.Notifications"));
}

RecordingNotificationServer::~RecordingNotificationServer()
{
    m_bus.unregisterService(QStringLiteral("org.freedesktop.Notifications"));
    m_bus.unregisterObject(QStringLiteral("/org/freedesktop/Notifications"));
    QDBusConnection::disconnectFromBus(m_connectionName);
}

QStringList RecordingNotificationServer::GetCapabilities()
{
    QStringList capabilities{QStringLiteral("actions"), QStringLiteral("body"), QStringLiteral("sound")};
    if (m_bodyMarkup)
        capabilities.append(QStringLiteral("body-markup"));
    return capabilities;
}

uint RecordingNotificationServer::Notify(const QString &appName, uint replacesId, const QString &appIcon,
                                         const QString &summary, const QString &body, const QStringList &actions,
                                         const QVariantMap &hints, int)
{
    const quint32 id = replacesId != 0 ? replacesId : m_nextId++;
    m_calls.append({appName, replacesId, appIcon, summary, body, actions, plainHints(hints), id});
    return id;
}

void RecordingNotificationServer::CloseNotification(uint id)
{
    Q_EMIT NotificationClosed(id, 3);
}

void RecordingNotificationServer::click(quint32 id, const QString &activationToken)
{
    if (!activationToken.isEmpty())
        Q_EMIT ActivationToken(id, activationToken);
    Q_EMIT ActionInvoked(id, QStringLiteral("default"));
    Q_EMIT NotificationClosed(id, 2);
}

} // namespace orvane::test
