#pragma once

#include "OrvaneCore/Async/Task.h"
#include "OrvaneCore/Mail/MessageEnvelope.h"
#include "OrvaneCore/Mail/SyncDelta.h"
#include "OrvaneDomain/Repository/BackfillPositions.h"
#include "OrvaneDomain/Repository/MessageChanges.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

namespace orvane {

class DatabaseConnection;
class DatabaseManager;

// What a sync pass writes: the pages and final results of a delta, the
// removal of rows the server no longer holds, the day's received count and
// the account's last-synced time.
//
// After each delta or removal commits, its rows are told through
// MessageChanges (fromServer set): the rows that entered, left or moved
// between views, with where each went, and apart from them the rows whose
// read and star marks the server changed.
//
// Every statement that names rows by ids from a server also matches the
// account, so a server can never reach another account's rows; id lists are
// bound 900 at a time inside one transaction.
class SyncStore {
public:
    // `changes`: the feed of the repository over `database`, which the writes
    // tell their rows on.
    SyncStore(DatabaseManager &database, MessageChanges &changes) : m_database(database), m_changes(changes) {}

    // What a delta's write answers: the conversation id of each new envelope
    // by envelope id, and the row of each new envelope that found its
    // message stored under another id (a row stored before the envelope's
    // id took in the UIDVALIDITY, or one that moved to this copy).
    // `arrived` names the envelopes whose message the account held in no
    // row before the write (not at their place, nor by Message-ID and copy
    // key in any folder): the only ones that are news. A copy of a stored
    // message (moved, copied or trashed, by the user or on the server) is
    // not among them, whether or not that message was ever announced.
    struct Written {
        QHash<QString, QString> threads;
        QHash<QString, QString> rowIDs;
        QSet<QString> arrived;
    };

    // Writes one delta of the account in one transaction: folder renames,
    // the stored UIDs of the folders read afresh under a new UIDVALIDITY
    // let go (and their waiting server changes dropped), new and older
    // envelopes, changed envelopes, the flag snapshots and deletions.
    // A message is found by its place first (folder and UID, under the
    // envelope's UIDVALIDITY): seen again, its row is only repaired. Then by
    // its Message-ID and copy key: a message already stored for the account
    // only repairs the stored rows, unless it is a further copy in a folder
    // that shows the message already, which gets a row of its own; two
    // messages that share a Message-ID but not their key get a row each.
    // Every envelope with a Message-ID also records where its copy lies
    // (message_locations). New envelopes without a conversation id get
    // their conversation's (ConversationThreading). An empty delta touches
    // nothing. Throws the database's error, having written nothing.
    // A backfill batch passes the position it reached, recorded in the same
    // transaction (BackfillPositions::record), even when it stored nothing.
    orvane::Task<Written> persist(SyncDelta delta, QString accountID,
                                  std::optional<BackfillPosition> position = std::nullopt);

    // The stored rows of `accountID` whose UID the server no longer holds in
    // a folder it listed in `serverUIDs`, and those that let go of their UID
    // in a folder of `serverUIDs` or `readAfresh` (renumbered) and found no
    // copy in the new numbering. Other folders, and rows that never had a
    // UID, are never stale.
    //
    // `readFrom`: when the pass began reading the server. A row placed
    // since (stored, or moved by a server move that landed meanwhile, by
    // this program or the other) may lie where the UIDs read before say
    // nothing of it: it is not stale now, and the next pass judges it.
    orvane::Task<QStringList> staleMessageIDs(QString accountID, QMap<QString, QSet<QString>> serverUIDs,
                                              QStringList readAfresh = {},
                                              std::optional<QDateTime> readFrom = std::nullopt);

    struct ExpungeResult {
        qsizetype removed = 0;
        qsizetype repointed = 0;
    };
    // Brings the account's rows in line with what the server holds, in one
    // transaction. First the copies the server no longer holds in a folder
    // of `serverUIDs` are forgotten. Then each stale row of `ids` moves to a
    // copy of its Message-ID that the server still holds and no row points
    // at (its folder, UID and folder labels; it keeps its body, attachments
    // and the user's markers), first to a further copy in the same folder,
    // whose own row then goes; a stale row with no copy left, or one that
    // stood for a further copy in one folder, is deleted.
    //
    // With `readFrom`, a row placed since then (see staleMessageIDs), even
    // one named in `ids`, is left as it is, and so is the copy at its place.
    orvane::Task<ExpungeResult> expunge(QString accountID, QStringList ids, QMap<QString, QSet<QString>> serverUIDs,
                                        std::optional<QDateTime> readFrom = std::nullopt);

    // The copies the server still holds in a folder of `serverUIDs` whose
    // message the account has no row for (a row lost while the server kept
    // the message, say one put back by an undo while its move was under
    // way): their UIDs per folder, for the pass to read in again. A copy the
    // account never recorded (older mail not yet paged in) is not among them.
    orvane::Task<QMap<QString, QStringList>> copiesWithoutRow(QString accountID,
                                                             QMap<QString, QSet<QString>> serverUIDs);

    // The number of stored messages of the account.
    orvane::Task<qint64> messageCount(QString accountID);

    // Adds `count` received messages to the account's row of the UTC day
    // `dateKey` ("yyyy-MM-dd") in email_analytics.
    orvane::Task<> addReceived(QString dateKey, QString accountID, qint64 count);

    orvane::Task<> setLastSyncedAt(QString accountID, QDateTime at);

    // Deletes, on an open transaction, the rows no server message can be
    // matched to again (no usable UID and no Message-ID; never mail read in
    // from a file) of each account of `resetAccountIDs` and, when
    // `listedIDs` is given, of every account it does not list. Answers the
    // notice to publish once the transaction has committed.
    static MessageChange deleteUnmatchableRows(DatabaseConnection &db, const QStringList &resetAccountIDs,
                                      const std::optional<QStringList> &listedIDs);

    // The delta's writes on an open transaction (exposed for the batch
    // writers that already hold one); answers what persist() answers.
    // `markedIDs` gains the rows whose read and star marks it wrote.
    // A folder renamed on the server, with the folders under it (their
    // paths begin with its path and `delimiter`): in the caller's
    // transaction the rows, copies and waiting changes follow it.
    static void renameFolderTree(DatabaseConnection &db, const QString &accountID, const QString &from,
                                 const QString &to, const QString &delimiter);
    static Written write(DatabaseConnection &db, const SyncDelta &delta, const QString &accountID,
                         QStringList *markedIDs = nullptr);

private:
    DatabaseManager &m_database;
    // Each write takes it before its first wait: an area made for one call
    // may be gone by the time the write commits.
    MessageChanges &m_changes;
};

} // namespace orvane
