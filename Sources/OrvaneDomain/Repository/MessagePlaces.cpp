#include "OrvaneDomain/Repository/MessagePlaces.h"

#include "OrvaneData/Database/DatabaseConnection.h"
#include "OrvaneData/Records/RecordSupport.h"
#include "OrvaneDomain/Repository/RepositorySql.h"

namespace orvane::MessagePlaces {

using namespace Qt::StringLiterals;

void recordServerMove(DatabaseConnection &db, const QString &id, const QString &accountID,
                      const QString &destination, const std::optional<QString> &movedUID, const QString &asked,
                      const QString &source)
{
    db.execute(u"UPDATE messages SET folderPath = ?, providerUID = ?, isInbox = ?, updatedAt = ? "
               u"WHERE id = ? AND accountID = ? AND (folderPath IS NULL OR folderPath IN (?, ?, ?))"_s,
               {destination, DatabaseValue(movedUID), RepositorySql::isInboxName(destination), RecordClock::now(), id,
                accountID, asked, source, destination});
}

} // namespace orvane::MessagePlaces
