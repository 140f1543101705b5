#include "Platform/Notifications/FreedesktopNotifications.h"

#include "OrvaneCore/Logging/Log.h"

#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QPointer>
#include <QVariantMap>

#include <qcoro/qcorodbuspendingcall.h>

namespace orvane::platform {

ORVANE_LOG_CATEGORY(lcDesktopNotifications, "FreedesktopNotifications")

namespace {
QString interfaceName()
{
    return FreedesktopNotifications::serviceName();
}

QDBusMessage call(const QString &method)
{
    return QDBusMessage::createMethodCall(FreedesktopNotifications::serviceName(),
                                          FreedesktopNotifications::objectPath(), interfaceName(), method);
}
} // namespace

FreedesktopNotifications::FreedesktopNotifications(QDBusConnection bus, QObject *parent)
    : QObject(parent), m_bus(std::move(bus))
{
    if (!m_bus.isConnected())
        return;
    // Signals of any sender on the path: a server that restarts keeps its
    // well-known name but not its unique one.
    m_bus.connect(QString(), objectPath(), interfaceName(), QStringLiteral("ActivationToken"), this,
                  SLOT(onActivationToken(quint32, QString)));
    m_bus.connect(QString(), objectPath(), interfaceName(), QStringLiteral("ActionInvoked"), this,
                  SLOT(onActionInvoked(quint32, QString)));
    m_bus.connect(QString(), objectPath(), interfaceName(), QStringLiteral("NotificationClosed"), this,
                  SLOT(onNotificationClosed(quint32, quint32)));
}

QString FreedesktopNotifications::escapeBodyMarkup(const QString &text)
{
    QString escaped;
    escaped.reserve(text.size());
    for (const QChar c : text) {
        if (c == QLatin1Char('&'))
            escaped += QLatin1String("&amp;");
        else if (c == QLatin1Char('<'))
            escaped += QLatin1String("&lt;");
        else if (c == QLatin1Char('>'))
            escaped += QLatin1String("&gt;");
        else
            escaped += c;
    }
    return escaped;
}

orvane::Task<bool> FreedesktopNotifications::serverReadsBodyMarkup()
{
    if (m_bodyMarkup)
        co_return *m_bodyMarkup;
    QPointer<FreedesktopNotifications> self(this);
    const QDBusMessage reply = co_await m_bus.asyncCall(call(QStringLiteral("GetCapabilities")));
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        co_return true;
    const bool markup = reply.arguments().constFirst().toStringList().contains(QStringLiteral("body-markup"));
    if (self)
        self->m_bodyMarkup = markup;
    co_return markup;
}

orvane::Task<std::optional<quint32>> FreedesktopNotifications::notify(DesktopNotification notification)
{
    if (!m_bus.isConnected()) {
        qCDebug(lcDesktopNotifications, "No session bus: notification not shown");
        co_return std::nullopt;
    }
    QPointer<FreedesktopNotifications> self(this);
    // Copied: the object may go while the calls are under way.
    QDBusConnection bus = m_bus;
    const bool markup = co_await serverReadsBodyMarkup();
    if (!self)
        co_return std::nullopt;

    QVariantMap hints;
    hints.insert(QStringLiteral("desktop-entry"), applicationId());
    if (notification.withSound)
        hints.insert(QStringLiteral("sound-name"), newMailSound());
    else
        hints.insert(QStringLiteral("suppress-sound"), true);

    QDBusMessage message = call(QStringLiteral("Notify"));
    message << applicationName() << notification.replacesId << applicationId() << notification.summary
            << (markup ? escapeBodyMarkup(notification.body) : notification.body)
            << QStringList{QStringLiteral("default"), QStringLiteral("Open")} << hints << qint32(-1);
    const QDBusMessage reply = co_await bus.asyncCall(message);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        qCWarning(lcDesktopNotifications, "The notification server did not take a notification: %s",
                  qUtf8Printable(reply.errorMessage()));
        co_return std::nullopt;
    }
    co_return reply.arguments().constFirst().toUInt();
}

void FreedesktopNotifications::close(quint32 id)
{
    if (!m_bus.isConnected() || id == 0)
        return;
    QDBusMessage message = call(QStringLiteral("CloseNotification"));
    message << id;
    m_bus.send(message);
}

void FreedesktopNotifications::onActivationToken(quint32 id, const QString &activationToken)
{
    m_activationTokens.insert(id, activationToken);
}

void FreedesktopNotifications::onActionInvoked(quint32 id, const QString &actionKey)
{
    Q_EMIT actionInvoked(id, actionKey, m_activationTokens.take(id));
}

void FreedesktopNotifications::onNotificationClosed(quint32 id, quint32 reason)
{
    m_activationTokens.remove(id);
    Q_EMIT notificationClosed(id, reason);
}

} // namespace orvane::platform
