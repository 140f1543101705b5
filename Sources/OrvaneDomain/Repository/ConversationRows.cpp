#include "OrvaneDomain/Repository/ConversationRows.h"

#include "OrvaneData/Database/DatabaseConnection.h"

namespace orvane::ConversationRows {

using namespace Qt::StringLiterals;

void rekey(DatabaseConnection &db, const QString &accountID, const QString &from, const QString &into)
{
    db.execute(u"UPDATE messages SET threadID = ? WHERE accountID = ? AND threadID = ?"_s, {into, accountID, from});
    db.execute(u"INSERT OR IGNORE INTO muted_threads (threadID, mutedAt) "
               u"SELECT ?, mutedAt FROM muted_threads WHERE threadID = ?"_s,
               {into, from});
    db.execute(u"DELETE FROM muted_threads WHERE threadID = ?"_s, {from});
    db.execute(u"UPDATE messages SET isMuted = 1 WHERE accountID = ? AND threadID = ? AND isMuted = 0 "
               u"AND EXISTS (SELECT 1 FROM muted_threads WHERE threadID = ?)"_s,
               {accountID, into, into});
    db.execute(u"UPDATE thread_comments SET threadID = ? WHERE threadID = ?"_s, {into, from});
    db.execute(u"UPDATE watch_for_reply SET threadID = ? WHERE accountID = ? AND threadID = ?"_s,
               {into, accountID, from});
}

void fileUnthreaded(DatabaseConnection &db, const QString &accountID, const QString &messageID,
                    const QString &threadID)
{
    db.execute(u"UPDATE messages SET threadID = ? WHERE accountID = ? AND messageIDRfc5322 = ? AND threadID IS NULL"_s,
               {threadID, accountID, messageID});
}

} // namespace orvane::ConversationRows
