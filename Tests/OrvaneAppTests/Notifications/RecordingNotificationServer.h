#pragma once

#include <QDBusConnection>
#include <QList>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

namespace orvane::test {

// A notification server on a bus that records every Notify and can click a
// notification (ActionInvoked, after ActivationToken when it gives one) the
// way a desktop's server does.
class RecordingNotificationServer : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    struct Call {
        QString appName;
        quint32 replacesId;
        QString appIcon;
        QString summary;
        QString body;
        QStringList actions;
        QVariantMap hints;
        quint32 id;
    };

    // Registers the server's name and object on its own connection to
    // `busAddress`. `bodyMarkup`: whether it says it reads body markup.
    RecordingNotificationServer(const QString &busAddress, bool bodyMarkup = true);
    ~RecordingNotificationServer() override;

    bool ok() const { return m_ok; }
    QList<Call> calls() const { return m_calls; }
    void click(quint32 id, const QString &activationToken = {});

public Q_SLOTS:
    QStringList GetCapabilities();
    uint Notify(const QString &appName, uint replacesId, const QString &appIcon, const QString &summary,
                const QString &body, const QStringList &actions, const QVariantMap &hints, int expireTimeout);
    void CloseNotification(uint id);

Q_SIGNALS:
    void ActivationToken(uint id, const QString &activationToken);
    void ActionInvoked(uint id, const QString &actionKey);
    void NotificationClosed(uint id, uint reason);

private:
    QString m_connectionName;
    QDBusConnection m_bus;
    bool m_bodyMarkup;
    bool m_ok = false;
    QList<Call> m_calls;
    quint32 m_nextId = 1;
};

} // namespace orvane::test
