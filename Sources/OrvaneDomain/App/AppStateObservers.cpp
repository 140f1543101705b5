#include "OrvaneDomain/App/AppState.h"

#include "OrvaneCore/Foundation/NotificationCenter.h"
#include "OrvaneCore/Logging/Log.h"
#include "OrvaneCore/Mail/EnumText.h"
#include "OrvaneCore/Mail/MessageFlag.h"
#include "OrvaneCore/Notifications/NotificationNames.h"
#include "OrvaneDomain/Repository/MessageRepository.h"

#include <QUrl>

namespace orvane {

ORVANE_LOG_CATEGORY(lcAppStateObservers, "AppState")

namespace {

// The user-info kinds are checked exactly: the text "true" is no Boolean,
// and a number is no text.
bool isKind(const QVariant &value, QMetaType::Type type)
{
    return value.isValid() && value.typeId() == type;
}

bool boolOrFalse(const QVariantMap &userInfo, const QString &key)
{
    const QVariant value = userInfo.value(key);
    return isKind(value, QMetaType::Bool) && value.toBool();
}

// The message an open request names: the row with that server id, else the
// newest with that subject and sender, else the newest with that subject.
// The texts come from any program through the orvane:// link, so every
// lookup binds them.
orvane::Task<std::optional<QString>> findRequestedMessage(MessageStore &repository, QString providerUID,
                                                          QString subject, QString sender)
{
    if (!providerUID.isEmpty()) {
        if (auto message = co_await repository.fetchOpenRequestMessage(providerUID, QString(), QString()))
            co_return message->id;
    }
    if (subject.isEmpty())
        co_return std::nullopt;
    if (auto message = co_await repository.fetchOpenRequestMessage(QString(), subject, sender))
        co_return message->id;
    if (sender.isEmpty())
        co_return std::nullopt;
    if (auto message = co_await repository.fetchOpenRequestMessage(QString(), subject, QString()))
        co_return message->id;
    co_return std::nullopt;
}

} // namespace

void AppState::observeNotifications()
{
    // Each observer has this object as its context: it runs on the main
    // loop (queued when the post came from another thread) and goes away
    // with this object. It reads the user info there and hands the action
    // to a task of its own, which does nothing once this object is gone.
    if (!m_notificationsObserved)
        return;
    NotificationCenter &center = NotificationCenter::defaultCenter();
    QPointer<AppState> self(this);

    center.addObserver(orvComposeRequested, this, [this, self](const Notification &notification) {
        const QVariant link = notification.userInfo.value(QStringLiteral("mailto"));
        std::optional<QUrl> mailto;
        if (isKind(link, QMetaType::QUrl))
            mailto = link.toUrl();
        m_backgroundWork->launch(
            [self, mailto]() -> orvane::Task<> {
                if (!self)
                    co_return;
                ComposeContext context;
                context.mailto = mailto;
                self->openComposeWindow(std::move(context));
            },
            QStringLiteral("AppState compose request"));
    });

    center.addObserver(orvOpenMessageRequested, this, [this, self](const Notification &notification) {
        const QVariantMap &userInfo = notification.userInfo;
        if (userInfo.isEmpty())
            return;
        for (const QVariant &value : userInfo) {
            if (!isKind(value, QMetaType::QString))
                return;
        }
        const QString messageID = userInfo.value(QStringLiteral("messageId")).toString();
        const QString subject = userInfo.value(QStringLiteral("subject")).toString();
        const QString sender = userInfo.value(QStringLiteral("sender")).toString();
        m_backgroundWork->launch(
            [self, messageID, subject, sender]() -> orvane::Task<> {
                if (!self)
                    co_return;
                std::optional<QString> found;
                try {
                    found = co_await findRequestedMessage(self->m_repository.messages(), messageID, subject, sender);
                } catch (...) {
                    co_return; // a failed lookup leaves the selection as it was
                }
                if (found && self)
                    self->setSelectedMessageIDs({*found});
            },
            QStringLiteral("AppState open-message request"));
    });

    // A result opened from the desktop search names the message by its id.
    center.addObserver(orvSpotlightMessageSelected, this, [this](const Notification &notification) {
        const QVariant value = notification.userInfo.value(QStringLiteral("messageID"));
        if (!isKind(value, QMetaType::QString) || value.toString().isEmpty())
            return;
        qCInfo(lcAppStateObservers, "Desktop search result selected: %s", qUtf8Printable(privateValue(value.toString())));
        setSelectedMessageIDs({value.toString()});
    });

    center.addObserver(orvSyncAllRequested, this, [this, self](const Notification &) {
        m_backgroundWork->launch(
            [self]() -> orvane::Task<> {
                if (self)
                    co_await self->syncAllAccounts();
            },
            QStringLiteral("AppState sync-all request"));
    });

    center.addObserver(orvMainWindowVisibilityChanged, this, [this, self](const Notification &notification) {
        const bool visible = boolOrFalse(notification.userInfo, QStringLiteral("isVisible"));
        m_backgroundWork->launch(
            [self, visible]() -> orvane::Task<> {
                if (self)
                    self->accountManager().setSyncLifecycle(visible, std::nullopt);
                co_return;
            },
            QStringLiteral("AppState window visibility"));
    });

    center.addObserver(orvAppActivityChanged, this, [this, self](const Notification &notification) {
        const bool active = boolOrFalse(notification.userInfo, QStringLiteral("isActive"));
        m_backgroundWork->launch(
            [self, active]() -> orvane::Task<> {
                if (self)
                    self->accountManager().setSyncLifecycle(std::nullopt, active);
                co_return;
            },
            QStringLiteral("AppState application activity"));
    });

    center.addObserver(orvBreachDetected, this, [this, self](const Notification &) {
        m_backgroundWork->launch(
            [self]() -> orvane::Task<> {
                if (self)
                    co_await self->refreshBreachAlertCount();
            },
            QStringLiteral("AppState breach alert count"));
    });

    if (const std::function<void()> observed = *std::exchange(m_notificationsObserved, std::nullopt))
        observed();
}

} // namespace orvane
