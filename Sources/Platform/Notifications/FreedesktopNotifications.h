#pragma once

#include "OrvaneCore/Async/Task.h"

#include <QDBusConnection>
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>

namespace orvane::platform {

// One notification as the desktop's notification server shows it.
struct DesktopNotification {
    QString summary;
    // Plain text: escaped here when the server reads body markup.
    QString body;
    bool withSound = true;
    // A notification of ours still on screen that this one takes the place of;
    // 0 for a new one.
    quint32 replacesId = 0;
};

// The desktop's notification server (org.freedesktop.Notifications on the
// session bus). It shows a notification at once and cannot schedule one, so
// whoever delays a request holds it until it is due.
//
// Every notification carries the program's name, icon and desktop entry and a
// "default" action, which servers run when the notification is clicked; the
// click comes back as actionInvoked(id, "default", token), with the
// activation token the server sent just before it (empty when it sent none):
// on Wayland only a window activated with it may come forward. Without a bus
// or a server notify() answers nothing and nothing fails.
//
// Lives on the thread that made it.
class FreedesktopNotifications : public QObject {
    Q_OBJECT
public:
    static QString serviceName() { return QStringLiteral("org.freedesktop.Notifications"); }
    static QString objectPath() { return QStringLiteral("/org/freedesktop/Notifications"); }
    static QString applicationName() { return QStringLiteral("Orvane"); }
    // The icon and the desktop entry share the application id.
    static QString applicationId() { return QStringLiteral("com.orvane.app"); }
    static QString newMailSound() { return QStringLiteral("message-new-email"); }

    explicit FreedesktopNotifications(QDBusConnection bus = QDBusConnection::sessionBus(), QObject *parent = nullptr);

    bool hasBus() const { return m_bus.isConnected(); }

    // The server's id of the shown notification, or nothing when no server
    // took it (no bus, no server, an error); the failure is logged.
    orvane::Task<std::optional<quint32>> notify(DesktopNotification notification);
    // Takes a notification of ours off the screen; errors are dropped.
    void close(quint32 id);

    // `<`, `>` and `&` as entities, so a server that reads body markup shows
    // outside text as it is.
    static QString escapeBodyMarkup(const QString &text);

Q_SIGNALS:
    void actionInvoked(quint32 id, const QString &actionKey, const QString &activationToken);
    void notificationClosed(quint32 id, quint32 reason);

private Q_SLOTS:
    void onActivationToken(quint32 id, const QString &activationToken);
    void onActionInvoked(quint32 id, const QString &actionKey);
    void onNotificationClosed(quint32 id, quint32 reason);

private:
    // Asked once: whether the server reads markup in bodies. Unknown counts
    // as yes, so outside text is never read as markup.
    orvane::Task<bool> serverReadsBodyMarkup();

    QDBusConnection m_bus;
    std::optional<bool> m_bodyMarkup;
    // By notification id, until its action or its close.
    QHash<quint32, QString> m_activationTokens;
};

} // namespace orvane::platform
