#include "OrvaneDomain/Scheduling/SnoozeManager.h"

#include "OrvaneCore/App/AppConstants.h"
#include "OrvaneCore/Async/Async.h"
#include "OrvaneCore/Logging/Log.h"
#include "OrvaneCore/Notifications/NotificationDispatching.h"
#include "OrvaneData/Database/DatabasePool.h"
#include "OrvaneData/Records/Message.h"
#include "OrvaneData/Records/RecordStore.h"
#include "OrvaneDomain/Repository/MessageChanges.h"
#include "OrvaneDomain/Repository/ViewMembership.h"

namespace orvane {

using namespace Qt::StringLiterals;

namespace {

ORVANE_LOG_CATEGORY(lcSnooze, "Snooze")

// Reads the message and writes it back whole with `change` applied and a
// fresh updatedAt; false when no row has the id.
template<typename Change>
bool rewriteMessage(DatabaseConnection &db, const QString &messageID, const QDateTime &now, Change change)
{
    std::optional<Message> message = records::fetchOne<Message>(db, messageID);
    if (!message)
        return false;
    change(*message);
    message->updatedAt = now;
    records::update(db, *message);
    return true;
}

} // namespace

SnoozeManager::SnoozeManager(MessageChanges &changes, const DateProvider &clock)
    : m_changes(changes), m_clock(clock)
{
}

QString SnoozeManager::notificationIdentifier(const QString &messageID)
{
    return u"snooze-"_s + messageID;
}

orvane::Task<> SnoozeManager::snoozeMessage(QString messageID, QDateTime until, std::shared_ptr<DatabasePool> database)
{
    const QDateTime now = m_clock.now();
    const bool changed = co_await database->write([messageID, until, now](DatabaseConnection &db) {
        return rewriteMessage(db, messageID, now, [&](Message &message) {
            message.snoozedUntil = until;
            message.isRead = true;
        });
    });
    qCInfo(lcSnooze).noquote() << u"Snoozed message %1 until %2"_s.arg(messageID, until.toString(Qt::ISODate));
    // A notification for a message that is not there would announce nothing.
    if (changed)
        scheduleUnsnoozeNotification(messageID, until);
}

orvane::Task<> SnoozeManager::unsnoozeMessage(QString messageID, std::shared_ptr<DatabasePool> database)
{
    const QDateTime now = m_clock.now();
    co_await database->write([messageID, now](DatabaseConnection &db) {
        return rewriteMessage(db, messageID, now, [](Message &message) {
            message.snoozedUntil.reset();
            message.isRead = false;
        });
    });
    qCInfo(lcSnooze).noquote() << u"Unsnoozed message %1"_s.arg(messageID);
    // The message is back already: its pending "reappeared" notice would
    // otherwise still turn up at the old moment.
    orvane::detach(NotificationDispatchRegistry::current()->removePending({notificationIdentifier(messageID)}),
                   u"snooze notification removal"_s);
}

orvane::Task<qint64> SnoozeManager::processSnoozedMessages(std::shared_ptr<DatabasePool> database)
{
    const QDateTime now = m_clock.now();
    const DateProvider &clock = m_clock;
    // The waker that holds this manager may be destroyed while the write is
    // under way (it checks for that afterwards).
    MessageChanges &changes = m_changes;
    MessageChange woken = co_await database->write([now, &clock](DatabaseConnection &db) {
        const std::vector<Message> due = records::fetchAll<Message>(
            db, {u"\"snoozedUntil\" IS NOT NULL AND \"snoozedUntil\" <= ?"_s, {DatabaseValue(now)}, {}, {}});
        QStringList ids;
        for (const Message &message : due)
            ids.append(message.id);
        const QHash<QString, ViewMembership::Place> before = ViewMembership::read(db, ids);
        for (Message message : due) {
            message.snoozedUntil.reset();
            message.isRead = false;
            message.updatedAt = clock.now();
            records::update(db, message);
        }
        return MessageChange{ids, {u"snoozedUntil"_s, u"isRead"_s, u"updatedAt"_s},
                             ViewMembership::movesBetween(before, ViewMembership::read(db, ids))};
    });
    const qint64 count = woken.ids.size();
    if (count > 0) {
        qCInfo(lcSnooze).noquote() << u"Unsnoozed %1 messages"_s.arg(count);
        // A row that woke stands in the inbox already by its moment, so its
        // move may name no view: the lists place it again all the same.
        changes.publish(std::move(woken));
    }
    co_return count;
}

orvane::Task<bool> SnoozeManager::togglePin(QString messageID, std::shared_ptr<DatabasePool> database)
{
    const QDateTime now = m_clock.now();
    const bool pinned = co_await database->write([messageID, now](DatabaseConnection &db) {
        bool result = false;
        rewriteMessage(db, messageID, now, [&](Message &message) {
            message.isPinned = !message.isPinned;
            result = message.isPinned;
        });
        return result;
    });
    qCInfo(lcSnooze).noquote() << u"%1 message %2"_s.arg(pinned ? u"Pinned"_s : u"Unpinned"_s, messageID);
    co_return pinned;
}

void SnoozeManager::scheduleUnsnoozeNotification(const QString &messageID, const QDateTime &at)
{
    const double delay = double(m_clock.now().msecsTo(at)) / 1000.0;
    if (delay <= 0)
        return;
    NotificationEnvelope envelope(notificationIdentifier(messageID), AppConstants::appShortName(),
                                  u"A snoozed email has reappeared in your inbox."_s, std::nullopt,
                                  {{u"messageID"_s, messageID}}, delay, true);
    orvane::detach(NotificationDispatchRegistry::current()->deliver(std::move(envelope)),
                   u"snooze notification"_s);
}

} // namespace orvane
