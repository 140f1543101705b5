#include "OrvaneDomain/Repository/MessagePlaces.h"

#include "OrvaneData/Database/DatabaseConnection.h"
#include "OrvaneData/Records/RecordSupport.h"
#include "OrvaneData/Store/DatabaseManager.h"
#include "OrvaneDomain/Repository/MessageChanges.h"
#include "OrvaneDomain/Repository/RepositorySql.h"
#include "OrvaneDomain/Repository/ViewMembership.h"

namespace orvane::MessagePlaces {

using namespace Qt::StringLiterals;

namespace {

// Runs one statement on the row in one transaction and tells the row, with
// where it went, once it has committed.
orvane::Task<> writePlace(DatabaseManager &database, MessageChanges &changes, QString id, QString sql,
                          StatementArguments arguments)
{
    const std::optional<QList<MessageMove>> moves =
        co_await database.write([id, sql, arguments](DatabaseConnection &db) -> std::optional<QList<MessageMove>> {
            const QHash<QString, ViewMembership::Place> before = ViewMembership::read(db, {id});
            db.execute(sql, arguments);
            if (db.changes() == 0)
                return std::nullopt;
            return ViewMembership::movesBetween(before, ViewMembership::read(db, {id}));
        });
    if (moves)
        changes.publish(MessageChange{{id}, MessageChanges::columnsSetBy(sql), *moves});
}

} // namespace

orvane::Task<> recordServerMove(DatabaseManager &database, MessageChanges &changes, QString id, QString accountID,
                                QString destination, std::optional<QString> movedUID, QString asked, QString source)
{
    co_await writePlace(database, changes, id,
                        u"UPDATE messages SET folderPath = ?, providerUID = ?, isInbox = ?, updatedAt = ? "
                        u"WHERE id = ? AND accountID = ? AND (folderPath IS NULL OR folderPath IN (?, ?, ?))"_s,
                        {destination, DatabaseValue(movedUID), RepositorySql::isInboxName(destination),
                         RecordClock::now(), id, accountID, asked, source, destination});
}

orvane::Task<> putBack(DatabaseManager &database, MessageChanges &changes, QString id, QString accountID,
                       ServerLocation kept, QString asked, QString destination)
{
    const QString folder = kept.folderPath.value_or(u"INBOX"_s);
    const bool inbox = RepositorySql::isInboxName(folder);
    // A spam mark rewrote the inbox label; it comes back with the inbox.
    co_await writePlace(database, changes, id,
                        u"UPDATE messages SET folderPath = ?, providerUID = ?, isInbox = ?, "
                        u"isArchived = CASE WHEN ? = 'Archive' THEN 0 ELSE isArchived END, "
                        u"isTrashed = CASE WHEN ? = 'TRASH' THEN 0 ELSE isTrashed END, "
                        u"labels = CASE WHEN ? THEN REPLACE(labels, '\"SPAM\"', '\"INBOX\"') ELSE labels END, "
                        u"updatedAt = ? "
                        u"WHERE id = ? AND accountID = ? AND (folderPath IS NULL OR folderPath IN (?, ?, ?))"_s,
                        {folder, DatabaseValue(kept.providerUID), inbox, asked, asked, inbox && asked == u"SPAM"_s,
                         RecordClock::now(), id, accountID, asked, folder, destination});
}

} // namespace orvane::MessagePlaces
