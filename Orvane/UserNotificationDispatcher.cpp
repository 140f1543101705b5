#include "Orvane/UserNotificationDispatcher.h"

#include "OrvaneCore/Async/Async.h"
#include "OrvaneCore/Logging/Log.h"
#include "Platform/Notifications/FreedesktopNotifications.h"

#include <QDBusConnection>
#include <QScopeGuard>

#include <optional>

namespace orvane {

ORVANE_LOG_CATEGORY(lcUserNotifications, "UserNotificationDispatcher")

namespace {
PresentedNotification presented(const PendingNotification &notification)
{
    return {notification.identifier, notification.categoryIdentifier.value_or(QString()), notification.userInfo};
}
} // namespace

UserNotificationDispatcher::UserNotificationDispatcher(Dependencies dependencies)
    : m_dependencies(std::move(dependencies))
{
    if (!m_dependencies.server)
        m_dependencies.server = std::make_shared<platform::FreedesktopNotifications>(QDBusConnection(QString()));
    if (!m_dependencies.clock)
        m_dependencies.clock = &SystemDateProvider::shared();
}

std::shared_ptr<UserNotificationDispatcher> UserNotificationDispatcher::create(Dependencies dependencies)
{
    std::shared_ptr<UserNotificationDispatcher> dispatcher(new UserNotificationDispatcher(std::move(dependencies)));
    dispatcher->wire();
    return dispatcher;
}

void UserNotificationDispatcher::wire()
{
    // The scheduler's hand-over starts a presentation that may outlive this
    // object's owner; it holds the dispatcher weakly.
    std::weak_ptr<UserNotificationDispatcher> weak = weak_from_this();
    m_scheduler = std::make_unique<NotificationScheduler>(
        *m_dependencies.clock, m_dependencies.store, [weak](PendingNotification notification) {
            if (const std::shared_ptr<UserNotificationDispatcher> self = weak.lock())
                orvane::detach(self->present(std::move(notification)), QStringLiteral("showing a notification"));
        });
    connect(m_dependencies.server.get(), &platform::FreedesktopNotifications::actionInvoked, this,
            &UserNotificationDispatcher::onActionInvoked);
    connect(m_dependencies.server.get(), &platform::FreedesktopNotifications::notificationClosed, this,
            [this](quint32 serverId, quint32) { onNotificationClosed(serverId); });
    // Requests kept from the last run come back as soon as the store is ready.
    m_scheduler->recheck();
}

std::shared_ptr<UserNotificationDispatcher>
UserNotificationDispatcher::installIfSessionBus(OrvaneNotificationCenterDelegate *delegate, DatabaseManager &database)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        qCInfo(lcUserNotifications, "No session bus: desktop notifications are not shown");
        return nullptr;
    }
    std::shared_ptr<UserNotificationDispatcher> dispatcher =
        create({std::make_shared<platform::FreedesktopNotifications>(bus), nullptr,
                std::make_shared<DatabasePendingNotificationStore>(database), delegate});
    NotificationDispatchRegistry::set(dispatcher);
    return dispatcher;
}

orvane::Task<> UserNotificationDispatcher::deliver(NotificationEnvelope envelope)
{
    if (envelope.isDelayed()) {
        m_scheduler->schedule(envelope);
        co_return;
    }
    // At once: a pending request of the same identifier gives way to it.
    m_scheduler->withdraw({envelope.identifier});
    co_await present(PendingNotification::from(envelope, m_dependencies.clock->now()));
}

orvane::Task<> UserNotificationDispatcher::removePending(QStringList identifiers)
{
    m_scheduler->withdraw(identifiers);
    co_return;
}

orvane::Task<> UserNotificationDispatcher::requestAuthorizationIfNeeded()
{
    // The desktop's notification server asks nobody.
    co_return;
}

orvane::Task<> UserNotificationDispatcher::present(PendingNotification notification)
{
    const std::shared_ptr<UserNotificationDispatcher> self = shared_from_this();
    const PresentedNotification shown = presented(notification);
    using Option = OrvaneNotificationCenterDelegate::PresentationOption;
    OrvaneNotificationCenterDelegate::PresentationOptions options = Option::banner | Option::sound;
    if (m_dependencies.delegate)
        options = m_dependencies.delegate->willPresentNotification(shown);
    if (!options.testFlag(Option::banner))
        co_return;

    // Two requests of one identifier in flight would both replace nothing
    // and leave two notifications on screen: each waits for the one before.
    const QString identifier = notification.identifier;
    const std::optional<Presenting> previous = m_presenting.contains(identifier)
        ? std::optional<Presenting>(m_presenting.value(identifier))
        : std::nullopt;
    const Presenting mine{++m_nextTicket, {}};
    m_presenting.insert(identifier, mine);
    const auto finished = qScopeGuard([this, identifier, mine] {
        if (m_presenting.value(identifier).ticket == mine.ticket)
            m_presenting.remove(identifier);
        mine.done.setValue();
    });
    if (previous)
        co_await previous->done;

    const quint32 replaces = m_shown.value(notification.identifier).serverId;
    const std::optional<quint32> serverId = co_await m_dependencies.server->notify(
        {notification.title, notification.body, notification.withSound && options.testFlag(Option::sound), replaces});
    if (!serverId)
        co_return;
    if (replaces != 0 && replaces != *serverId)
        m_identifierByServerId.remove(replaces);
    m_shown.insert(notification.identifier, {*serverId, shown});
    m_identifierByServerId.insert(*serverId, notification.identifier);
}

void UserNotificationDispatcher::onActionInvoked(quint32 serverId, const QString &actionKey,
                                                 const QString &activationToken)
{
    const auto identifier = m_identifierByServerId.constFind(serverId);
    if (identifier == m_identifierByServerId.cend() || actionKey != QLatin1String("default"))
        return;
    if (m_dependencies.delegate)
        m_dependencies.delegate->didReceiveNotificationResponse(m_shown.value(*identifier).notification,
                                                                activationToken);
}

void UserNotificationDispatcher::onNotificationClosed(quint32 serverId)
{
    const QString identifier = m_identifierByServerId.take(serverId);
    if (!identifier.isEmpty() && m_shown.value(identifier).serverId == serverId)
        m_shown.remove(identifier);
}

} // namespace orvane
