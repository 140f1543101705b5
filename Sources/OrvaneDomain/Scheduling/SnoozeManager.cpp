/*
 * Changes snooze and pin state through writes on the caller's database, then publishes the
 * resulting change. Each operation reads the clock before its write and passes that value into the
 * write block, so the block works with one fixed moment. Notifications follow the write: snoozing
 * arranges one for the end of the snooze, and ending it by hand withdraws that same notification
 * through an identifier derived from the message id.
 */
#include "OrvaneDomain/Scheduling/SnoozeManager.h"

#include "OrvaneCore/App/AppConstants.h"
#include "OrvaneCore/Async/Async.h"
#include "OrvaneCore/Logging/Log.h"
#include "OrvaneCore/Notifications/NotificationDispatching.h"
#include "OrvaneData/Database/DatabasePool.h"
#include "OrvaneDomain/Repository/MessageChanges.h"
#include "OrvaneDomain/Repository/SnoozeRows.h"

namespace orvane {

using namespace Qt::StringLiterals;

namespace {

ORVANE_LOG_CATEGORY(lcSnooze, "Snooze")

} // namespace

SnoozeManager::SnoozeManager(MessageChanges &changes, const DateProvider &clock)
    : m_changes(changes), m_clock(clock)
{
}

// Scheduling and removal must both use this function: unsnoozeMessage can only withdraw a notice
// whose identifier matches the one it was delivered under.
QString SnoozeManager::notificationIdentifier(const QString &messageID)
{
    return u"snooze-"_s + messageID;
}

orvane::Task<> SnoozeManager::snoozeMessage(QString messageID, QDateTime until, std::shared_ptr<DatabasePool> database)
{
    const QDateTime now = m_clock.now();
    MessageChanges &changes = m_changes;
    std::optional<MessageChange> changed = co_await database->write(
        [messageID, until, now](DatabaseConnection &db) { return SnoozeRows::snooze(db, messageID, until, now); });
    qCInfo(lcSnooze).noquote() << u"Snoozed message %1 until %2"_s.arg(messageID, until.toString(Qt::ISODate));
    // A notification for a message that is not there would announce nothing.
    if (changed) {
        changes.publish(std::move(*changed));
        scheduleUnsnoozeNotification(messageID, until);
    }
}

// After the write resumes, only locals, parameters and the static identifier function are used,
// not the manager's own members. The removal runs even if no row changed, so a leftover notice for
// that id is withdrawn too.
orvane::Task<> SnoozeManager::unsnoozeMessage(QString messageID, std::shared_ptr<DatabasePool> database)
{
    const QDateTime now = m_clock.now();
    MessageChanges &changes = m_changes;
    std::optional<MessageChange> changed = co_await database->write(
        [messageID, now](DatabaseConnection &db) { return SnoozeRows::unsnooze(db, messageID, now); });
    if (changed)
        changes.publish(std::move(*changed));
    qCInfo(lcSnooze).noquote() << u"Unsnoozed message %1"_s.arg(messageID);
    // The message is back already: its pending "reappeared" notice would
    // otherwise still turn up at the old moment.
    orvane::detach(NotificationDispatchRegistry::current()->removePending({notificationIdentifier(messageID)}),
                   u"snooze notification removal"_s);
}

orvane::Task<qint64> SnoozeManager::processSnoozedMessages(std::shared_ptr<DatabasePool> database)
{
    // Counts every row whose snooze ended, while wakeDue below returns only the unread ones; both
    // run the same pass, so calling one after the other does not report the same rows twice.
    co_return (co_await wake(std::move(database))).change.ids.size();
}

orvane::Task<QStringList> SnoozeManager::wakeDue(std::shared_ptr<DatabasePool> database)
{
    co_return (co_await wake(std::move(database))).unread;
}

// Shared by both wake entry points. The result is published by copy because the caller still needs
// its ids and unread list; a pass that woke nothing publishes and logs nothing.
orvane::Task<SnoozeRows::Woken> SnoozeManager::wake(std::shared_ptr<DatabasePool> database)
{
    const QDateTime now = m_clock.now();
    // The waker that holds this manager may be destroyed while the write is
    // under way (it checks for that afterwards).
    MessageChanges &changes = m_changes;
    SnoozeRows::Woken woken =
        co_await database->write([now](DatabaseConnection &db) { return SnoozeRows::wakeDue(db, now); });
    if (!woken.change.ids.isEmpty()) {
        qCInfo(lcSnooze).noquote() << u"Unsnoozed %1 messages"_s.arg(woken.change.ids.size());
        // A row that woke stands in the inbox already by its moment, so its
        // move may name no view: the lists place it again all the same.
        changes.publish(woken.change);
    }
    co_return woken;
}

orvane::Task<bool> SnoozeManager::togglePin(QString messageID, std::shared_ptr<DatabasePool> database)
{
    const QDateTime now = m_clock.now();
    MessageChanges &changes = m_changes;
    // The row function reports the new state through its last argument and the change through its
    // return value; the pair carries both out of the write. `result` starts as false, which is the
    // answer when no row matches.
    const auto [pinned, changed] =
        co_await database->write([messageID, now](DatabaseConnection &db) -> std::pair<bool, std::optional<MessageChange>> {
            bool result = false;
            std::optional<MessageChange> change = SnoozeRows::togglePin(db, messageID, now, result);
            return {result, std::move(change)};
        });
    if (changed)
        changes.publish(*changed);
    qCInfo(lcSnooze).noquote() << u"%1 message %2"_s.arg(pinned ? u"Pinned"_s : u"Unpinned"_s, messageID);
    co_return pinned;
}

// Takes the moment the snooze ends and turns it into a delay from now, as the envelope holds
// seconds rather than a date.
void SnoozeManager::scheduleUnsnoozeNotification(const QString &messageID, const QDateTime &at)
{
    // Dividing as a double keeps the fraction: 1500 ms become 1.5 seconds. A moment that is now or
    // already past gives no notice at all.
    const double delay = double(m_clock.now().msecsTo(at)) / 1000.0;
    if (delay <= 0)
        return;
    NotificationEnvelope envelope(notificationIdentifier(messageID), AppConstants::appShortName(),
                                  u"A snoozed email has reappeared in your inbox."_s, std::nullopt,
                                  {{u"messageID"_s, messageID}}, delay, true);
    // Detached, so snoozeMessage completes without waiting for the notification to be handed over.
    orvane::detach(NotificationDispatchRegistry::current()->deliver(std::move(envelope)),
                   u"snooze notification"_s);
}

} // namespace orvane
