#pragma once

#include "Orvane/NotificationScheduler.h"
#include "Orvane/OrvaneNotificationCenterDelegate.h"

#include "OrvaneCore/Async/AsyncResult.h"
#include "OrvaneCore/Foundation/DateProvider.h"
#include "OrvaneCore/Notifications/NotificationDispatching.h"

#include <QHash>
#include <QObject>
#include <QPointer>

#include <memory>

namespace orvane {

class DatabaseManager;

namespace platform {
class FreedesktopNotifications;
}

// The desktop program's road for user notifications: each envelope becomes a
// notification on the desktop's notification server, at once or, when it
// asks for a delay, through our own scheduler, which holds it until it is
// due. The envelope's title is the summary and its body the body (escaped
// where the server reads markup); the sound follows withSound; category and
// user info stay here beside the server's id, for the delegate.
//
// A request that reuses an identifier replaces the pending one, or the
// notification still on screen (through the server's replaces_id).
// removePending withdraws only requests the scheduler still holds. Nothing
// asks for permission: the desktop has none to give. No failure reaches the
// caller.
//
// Main thread: the engines that post notifications live there.
class UserNotificationDispatcher final : public QObject,
                                         public NotificationDispatching,
                                         public std::enable_shared_from_this<UserNotificationDispatcher> {
    Q_OBJECT
public:
    struct Dependencies {
        std::shared_ptr<platform::FreedesktopNotifications> server;
        // Without one, the system clock. Must outlive the dispatcher.
        const DateProvider *clock = nullptr;
        // Without one, delayed requests end with the program.
        std::shared_ptr<PendingNotificationStore> store;
        // Without one, every request is shown with its sound.
        QPointer<OrvaneNotificationCenterDelegate> delegate;
    };

    static std::shared_ptr<UserNotificationDispatcher> create(Dependencies dependencies);

    // Installs a dispatcher over the session bus, with the store in
    // `database` and `delegate`, into NotificationDispatchRegistry and
    // answers it; without a session bus the registry keeps its no-op
    // dispatcher and this answers nothing.
    static std::shared_ptr<UserNotificationDispatcher> installIfSessionBus(OrvaneNotificationCenterDelegate *delegate,
                                                                           DatabaseManager &database);

    orvane::Task<> deliver(NotificationEnvelope envelope) override;
    orvane::Task<> removePending(QStringList identifiers) override;
    orvane::Task<> requestAuthorizationIfNeeded() override;

    NotificationScheduler &scheduler() { return *m_scheduler; }

private:
    struct Shown {
        quint32 serverId = 0;
        PresentedNotification notification;
    };

    explicit UserNotificationDispatcher(Dependencies dependencies);
    void wire();
    orvane::Task<> present(PendingNotification notification);
    void onActionInvoked(quint32 serverId, const QString &actionKey, const QString &activationToken);
    void onNotificationClosed(quint32 serverId);

    Dependencies m_dependencies;
    std::unique_ptr<NotificationScheduler> m_scheduler;
    // By request identifier, and the identifier by server id.
    QHash<QString, Shown> m_shown;
    QHash<quint32, QString> m_identifierByServerId;
    // The last request of each identifier still on its way to the server:
    // the next one waits for it, so it learns the server id it replaces.
    struct Presenting {
        quint64 ticket = 0;
        AsyncResult<void> done;
    };
    QHash<QString, Presenting> m_presenting;
    quint64 m_nextTicket = 0;
};

} // namespace orvane
