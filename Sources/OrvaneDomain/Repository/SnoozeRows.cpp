#include "OrvaneDomain/Repository/SnoozeRows.h"

#include "OrvaneData/Database/DatabaseConnection.h"
#include "OrvaneData/Records/Message.h"
#include "OrvaneData/Records/RecordStore.h"
#include "OrvaneDomain/Repository/ViewMembership.h"

namespace orvane::SnoozeRows {

using namespace Qt::StringLiterals;

namespace {

// Reads the message and writes it back whole with `change` applied and
// updatedAt `now`, noting where the row went.
template<typename Change>
std::optional<MessageChange> rewrite(DatabaseConnection &db, const QString &id, const QDateTime &now,
                                     QStringList columns, Change change)
{
    std::optional<Message> message = records::fetchOne<Message>(db, id);
    if (!message)
        return std::nullopt;
    const QHash<QString, ViewMembership::Place> before = ViewMembership::read(db, {id});
    change(*message);
    message->updatedAt = now;
    records::update(db, *message);
    columns.append(u"updatedAt"_s);
    return MessageChange{{id}, std::move(columns), ViewMembership::movesBetween(before, ViewMembership::read(db, {id}))};
}

} // namespace

std::optional<MessageChange> snooze(DatabaseConnection &db, const QString &id, const QDateTime &until,
                                    const QDateTime &now)
{
    return rewrite(db, id, now, {u"snoozedUntil"_s, u"isRead"_s}, [&](Message &message) {
        message.snoozedUntil = until;
        message.isRead = true;
    });
}

std::optional<MessageChange> unsnooze(DatabaseConnection &db, const QString &id, const QDateTime &now)
{
    return rewrite(db, id, now, {u"snoozedUntil"_s, u"isRead"_s}, [](Message &message) {
        message.snoozedUntil.reset();
        message.isRead = false;
    });
}

std::optional<MessageChange> togglePin(DatabaseConnection &db, const QString &id, const QDateTime &now, bool &pinned)
{
    return rewrite(db, id, now, {u"isPinned"_s}, [&](Message &message) {
        message.isPinned = !message.isPinned;
        pinned = message.isPinned;
    });
}

Woken wakeDue(DatabaseConnection &db, const QDateTime &now)
{
    const std::vector<Message> due = records::fetchAll<Message>(
        db, {u"\"snoozedUntil\" IS NOT NULL AND \"snoozedUntil\" <= ?"_s, {DatabaseValue(now)}, {}, {}});
    QStringList ids;
    for (const Message &message : due)
        ids.append(message.id);
    const QHash<QString, ViewMembership::Place> before = ViewMembership::read(db, ids);
    QStringList unread;
    for (Message message : due) {
        message.snoozedUntil.reset();
        // Mail the user has done with stays as they left it: waking it as
        // new would undo their handling here and on the server.
        if (!message.isTrashed && !message.isArchived && !message.isDone) {
            message.isRead = false;
            unread.append(message.id);
        }
        message.updatedAt = now;
        records::update(db, message);
    }
    return {MessageChange{ids, {u"snoozedUntil"_s, u"isRead"_s, u"updatedAt"_s},
                          ViewMembership::movesBetween(before, ViewMembership::read(db, ids))},
            unread};
}

} // namespace orvane::SnoozeRows
