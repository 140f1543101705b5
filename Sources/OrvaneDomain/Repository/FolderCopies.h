#pragma once

#include "OrvaneCore/Async/Task.h"
#include "OrvaneCore/Mail/UndoableAction.h"
#include "OrvaneDomain/Repository/MessageBatches.h"
#include "OrvaneDomain/Repository/ServerLocation.h"

#include <QHash>
#include <QSet>
#include <QString>

#include <memory>
#include <optional>

namespace orvane {

class DatabaseConnection;
class DatabaseManager;
class MailProvider;
class MessageChanges;
class ViewSelection;

// A message the server holds in several folders is one row that shows in
// each of them. An archive or a delete made in the list of one of those
// folders is meant for the copy there: the message stays in its other
// folders, here and on the server.
namespace FolderCopies {

using TakenCopy = UndoableAction::TakenCopy;

// The server folder whose copies an action in `view` acts on: the inbox for
// All Inboxes and an account's INBOX, the folder (or label) itself for an
// account's server folder; none for the other views, whose actions act on
// the whole message.
std::optional<QString> actedFolder(const ViewSelection &view);

// Takes the copy in `folder` of each message of `ids` that has a copy there
// and at least one elsewhere, in one transaction: the copy is forgotten, the
// row gives up the labels only it had (and the inbox, for the INBOX copy)
// and keeps everything else. Answers each taken copy: where it lay on the
// server, for the move there, and what the row gave up, for an undo; the
// messages not answered are for a whole message action. `also` runs in the
// same transaction when a copy was taken, with where each taken copy lay.
orvane::Task<QHash<QString, TakenCopy>> take(DatabaseManager &database, MessageChanges &changes, QSet<QString> ids,
                                             QString folder, MessageBatches::AlsoWrite also = {});

// take() in the caller's transaction, without telling of the change.
QHash<QString, TakenCopy> takeIn(DatabaseConnection &db, const QSet<QString> &ids, const QString &folder);

// Puts taken copies back, in one transaction: each is on record again where
// it lay, and its row regains the labels (and the inbox) it gave up with it.
// Answers where each copy is to come back from on the server; a row that is
// gone meanwhile is left out.
orvane::Task<QHash<QString, ServerLocation>> restore(DatabaseManager &database, MessageChanges &changes,
                                                     QHash<QString, TakenCopy> copies);

// Where each taken copy lay on the server.
QHash<QString, ServerLocation> placesOf(const QHash<QString, TakenCopy> &copies);

// On an IMAP account a folder serves as a label: the message stays where it
// is and gets a copy in `folder`, made by the server first and then put on
// record here (the row carries the folder's name as a label, so it shows in
// that folder too). Answers the copy made, for an undo. Fails, changing
// nothing here, without the message's place on the server or when the
// server refuses.
orvane::Task<TakenCopy> copyInto(DatabaseManager &database, MessageChanges &changes,
                                 std::shared_ptr<MailProvider> provider, QString id, QString folder);

// Forgets copies made by copyInto: each row gives up the label it gained.
orvane::Task<> forgetMade(DatabaseManager &database, MessageChanges &changes, QHash<QString, TakenCopy> copies);

// Removes a copy made by copyInto from its server folder (found by its
// Message-ID when the server did not name its UID).
orvane::Task<> removeMade(std::shared_ptr<MailProvider> provider, TakenCopy copy);

} // namespace FolderCopies

} // namespace orvane
