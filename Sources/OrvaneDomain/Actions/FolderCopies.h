#pragma once

#include "OrvaneCore/Async/Task.h"
#include "OrvaneDomain/Propagation/PendingServerChange.h"

#include <QHash>
#include <QSet>
#include <QString>

#include <optional>

namespace orvane {

class DatabaseManager;
class ViewSelection;

// A message the server holds in several folders is one row that shows in
// each of them. An archive or a delete made in the list of one of those
// folders is meant for the copy there: the message stays in its other
// folders, here and on the server.
namespace FolderCopies {

// The server folder whose copies an action in `view` acts on: the inbox for
// All Inboxes and an account's INBOX, the folder (or label) itself for an
// account's server folder; none for the other views, whose actions act on
// the whole message.
std::optional<QString> actedFolder(const ViewSelection &view);

// Takes the copy in `folder` of each message of `ids` that has a copy there
// and at least one elsewhere, in one transaction: the copy is forgotten, the
// row gives up the labels only it had (and the inbox, for the INBOX copy)
// and keeps everything else. Answers where each taken copy lies on the
// server, for the move there; the messages not answered are for a whole
// message action.
orvane::Task<QHash<QString, ServerLocation>> take(DatabaseManager &database, QSet<QString> ids, QString folder);

} // namespace FolderCopies

} // namespace orvane
