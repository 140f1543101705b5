#pragma once

#include "OrvaneCore/Async/Task.h"
#include "OrvaneDomain/Repository/ServerLocation.h"

#include <QString>

#include <optional>

namespace orvane {

class DatabaseManager;
class MessageChanges;

// Where a stored message lies on its server, as the server mirror learns it.
// Each write is one transaction on `database` and tells its row on
// `changes`, the feed of the repository over it, with the views the row
// left and entered.
namespace MessagePlaces {

// The server moved the message from `source` to `destination` (with the UID
// it gave it there, or none for the sync pass to fill in): the row follows it
// unless a later local change already took it somewhere other than `asked`,
// `source` or `destination`.
orvane::Task<> recordServerMove(DatabaseManager &database, MessageChanges &changes, QString id, QString accountID,
                                QString destination, std::optional<QString> movedUID, QString asked, QString source);

// The server refused to move the message to `asked` (resolved to
// `destination`): the row goes back to where the server keeps it, out of the
// archive or the trash the move put it in, unless a later local change
// already took it somewhere else.
orvane::Task<> putBack(DatabaseManager &database, MessageChanges &changes, QString id, QString accountID,
                       ServerLocation kept, QString asked, QString destination);

} // namespace MessagePlaces

} // namespace orvane
