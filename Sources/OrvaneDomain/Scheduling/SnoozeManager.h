#pragma once

#include "OrvaneCore/Async/Task.h"
#include "OrvaneCore/Foundation/DateProvider.h"
#include "OrvaneDomain/Repository/SnoozeRows.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <memory>

namespace orvane {

class DatabasePool;
class MessageChanges;

// Snoozes single messages in the local database, brings back those whose
// moment has passed, toggles pins, and arranges the "reappeared" notification
// for the moment a snooze ends. All its state is in the messages table,
// reached through the writer the caller passes (DatabaseManager::writer()).
// Database errors reach the caller unchanged; an id that matches no message
// is not an error. Every row it changes is told on `changes`, the feed of the
// repository over the same store.
//
// Main thread only.
class SnoozeManager final {
public:
    explicit SnoozeManager(MessageChanges &changes, const DateProvider &clock = SystemDateProvider::shared());

    orvane::Task<> snoozeMessage(QString messageID, QDateTime until, std::shared_ptr<DatabasePool> database);
    orvane::Task<> unsnoozeMessage(QString messageID, std::shared_ptr<DatabasePool> database);
    // The wake pass: the number of messages brought back.
    orvane::Task<qint64> processSnoozedMessages(std::shared_ptr<DatabasePool> database);
    // The same, answering the rows brought back unread (mail the user
    // trashed, archived or marked done meanwhile only ends its snooze).
    orvane::Task<QStringList> wakeDue(std::shared_ptr<DatabasePool> database);
    // The new pinned state; false for an id that matches no message.
    orvane::Task<bool> togglePin(QString messageID, std::shared_ptr<DatabasePool> database);

    static QString notificationIdentifier(const QString &messageID);

private:
    orvane::Task<SnoozeRows::Woken> wake(std::shared_ptr<DatabasePool> database);
    void scheduleUnsnoozeNotification(const QString &messageID, const QDateTime &at);

    MessageChanges &m_changes;
    const DateProvider &m_clock;
};

} // namespace orvane
