#pragma once

#include "OrvaneCore/Async/Task.h"
#include <QMap>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace orvane {

// One request to show a user notification. Fields are fixed at construction.
struct NotificationEnvelope {
    NotificationEnvelope(QString identifier, QString title, QString body,
                         std::optional<QString> categoryIdentifier = std::nullopt,
                         QMap<QString, QString> userInfo = {},
                         std::optional<double> deliverAfterSeconds = std::nullopt, bool withSound = true)
        : identifier(std::move(identifier))
        , title(std::move(title))
        , body(std::move(body))
        , categoryIdentifier(std::move(categoryIdentifier))
        , userInfo(std::move(userInfo))
        , deliverAfterSeconds(deliverAfterSeconds)
        , withSound(withSound)
    {
    }

    // Shown on the request; removePending withdraws pending requests by it.
    const QString identifier;
    const QString title;
    const QString body;
    // Attached only when present.
    const std::optional<QString> categoryIdentifier;
    // Attached only when not empty.
    const QMap<QString, QString> userInfo;
    // Shown once after this delay when present and > 0; at once otherwise.
    const std::optional<double> deliverAfterSeconds;
    const bool withSound;

    // True when the request must wait before it is shown.
    bool isDelayed() const { return deliverAfterSeconds && *deliverAfterSeconds > 0; }
};

// The one road for user notifications. None of the operations reports a
// failure: a platform error is dropped, and so is a refused permission.
class NotificationDispatching {
public:
    virtual ~NotificationDispatching() = default;
    virtual orvane::Task<> deliver(NotificationEnvelope envelope) = 0;
    // Withdraws requests that are scheduled but not shown yet.
    virtual orvane::Task<> removePending(QStringList identifiers) = 0;
    // Asks only while the user has not decided yet.
    virtual orvane::Task<> requestAuthorizationIfNeeded() = 0;
};

// Shows nothing: the background agent keeps it, so its notifications go
// nowhere.
class NoOpNotificationDispatcher final : public NotificationDispatching {
public:
    orvane::Task<> deliver(NotificationEnvelope envelope) override;
    orvane::Task<> removePending(QStringList identifiers) override;
    orvane::Task<> requestAuthorizationIfNeeded() override;
};

// The process's installed dispatcher, a no-op one until set() is called.
// Engines read current() for every delivery and keep nothing between them; a
// dispatcher already obtained stays valid after a later set(). Both
// operations may be called from any thread.
namespace NotificationDispatchRegistry {
std::shared_ptr<NotificationDispatching> current();
// A null dispatcher installs a no-op one.
void set(std::shared_ptr<NotificationDispatching> dispatcher);
} // namespace NotificationDispatchRegistry

} // namespace orvane
