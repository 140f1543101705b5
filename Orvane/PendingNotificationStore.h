#pragma once

#include "OrvaneCore/Async/Task.h"
#include "OrvaneCore/Notifications/NotificationDispatching.h"

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

namespace orvane {

class DatabaseManager;

// A delayed notification request, held until it is due.
struct PendingNotification {
    QString identifier;
    QString title;
    QString body;
    std::optional<QString> categoryIdentifier;
    QMap<QString, QString> userInfo;
    bool withSound = true;
    QDateTime dueAt;

    static PendingNotification from(const NotificationEnvelope &envelope, const QDateTime &dueAt);
    bool operator==(const PendingNotification &) const = default;
};

// Where delayed requests outlive the program. Operations throw the store's
// errors; the scheduler logs them.
class PendingNotificationStore {
public:
    virtual ~PendingNotificationStore() = default;
    // Whether the store can be read and written now.
    virtual bool isReady() const = 0;
    // Replaces a stored request of the same identifier.
    virtual orvane::Task<> save(PendingNotification notification) = 0;
    virtual orvane::Task<> remove(QStringList identifiers) = 0;
    virtual orvane::Task<QList<PendingNotification>> loadAll() = 0;
};

// The table "pending_notifications" of the encrypted database it is handed;
// ready while the database is open.
class DatabasePendingNotificationStore final : public PendingNotificationStore {
public:
    explicit DatabasePendingNotificationStore(DatabaseManager &database) : m_database(database) {}

    bool isReady() const override;
    orvane::Task<> save(PendingNotification notification) override;
    orvane::Task<> remove(QStringList identifiers) override;
    orvane::Task<QList<PendingNotification>> loadAll() override;

private:
    DatabaseManager &m_database;
};

} // namespace orvane
