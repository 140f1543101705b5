#pragma once

#include "OrvaneCore/Async/Task.h"
#include "OrvaneDomain/Repository/ServerLocation.h"

#include <QHash>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>

namespace orvane {

class DatabaseConnection;
class DatabaseManager;
class MessageChanges;

// The true-or-false columns of the messages table that a toggle may invert.
// Each maps to fixed statement text, so no caller's text reaches the SQL.
enum class ToggleColumn { read, starred, pinned };

// The message actions' writes over a set of message ids, each a named verb
// with its own fixed statement: the ids are always bound, never written into
// the text, and no caller's text reaches the SQL. A call cuts the ids into
// batches of at most `updateBatchSize` (or `pairedBatchSize` where a read of
// the same ids comes first) and runs every batch of the call in ONE write
// transaction: a failure anywhere leaves every row as it was, so an action
// either happens to all of its messages or to none. After the commit the
// rows are told on the feed the batches are made with, with the views each
// row left and entered. An id without a stored row is left out of every
// answer. The window's actions, the rules and the local servers' clients
// write exactly these (MessageActions), so a message changed by any of them
// looks the same in every list.
class MessageBatches {
public:
    static constexpr qsizetype updateBatchSize = 900;
    static constexpr qsizetype pairedBatchSize = 450;

    struct Placeholders {
        QString placeholders;
        QStringList args;
    };

    // Where each message was on its server before the statement changed its
    // row, and the previous folder of each (spam: "INBOX" for none).
    struct Snapshot {
        QHash<QString, ServerLocation> locations;
        QHash<QString, QString> previousFolders;
    };

    // The placeholder list and the ids in the same order, unbatched.
    static Placeholders sqlIn(const QSet<QString> &ids);
    // "?, ?, ?" for three.
    static QString placeholderList(qsizetype count);
    // The ids cut into consecutive batches of at most `size`.
    static QList<QStringList> batches(const QSet<QString> &ids, qsizetype size);

    // `changes`: the feed of the repository over `database`, which the writes
    // tell their rows on.
    MessageBatches(DatabaseManager &database, MessageChanges &changes) : m_database(database), m_changes(changes) {}

    // Run in a moving write's own transaction after its statements, with
    // where each stored row was on its server before: what must be durable
    // with the write (the server changes it asks for) is written there.
    using AlsoWrite = std::function<void(DatabaseConnection &db, const QHash<QString, ServerLocation> &before)>;
    // Where each stored row of `ids` is on its server, read in `db`: a writer
    // of its own reads it in its transaction before its statement, for the
    // AlsoWrite it runs after it.
    static QHash<QString, ServerLocation> serverLocations(DatabaseConnection &db, const QSet<QString> &ids);

    // Each answers where each stored row of `ids` was on its server before.
    // Archived or trashed, out of the inbox.
    orvane::Task<QHash<QString, ServerLocation>> archive(QSet<QString> ids, AlsoWrite also = {});
    orvane::Task<QHash<QString, ServerLocation>> trash(QSet<QString> ids, AlsoWrite also = {});
    // Out of the archive or the trash into the inbox again (their undo).
    orvane::Task<QHash<QString, ServerLocation>> unarchive(QSet<QString> ids, AlsoWrite also = {});
    orvane::Task<QHash<QString, ServerLocation>> untrash(QSet<QString> ids, AlsoWrite also = {});
    // Out of the archive, the trash and spam into the INBOX folder; the inbox
    // label is appended unless a label "INBOX" in any letter case is there.
    orvane::Task<QHash<QString, ServerLocation>> moveToInbox(QSet<QString> ids, AlsoWrite also = {});
    orvane::Task<QHash<QString, ServerLocation>> setRead(QSet<QString> ids, bool read);
    orvane::Task<QHash<QString, ServerLocation>> setStarred(QSet<QString> ids, bool starred);
    // Into "SPAM" (the inbox label becomes "SPAM"), recording each row's
    // folder before (null: "INBOX") for the undo.
    orvane::Task<Snapshot> markSpam(QSet<QString> ids, AlsoWrite also = {});
    // Inverts the column of each row on its own.
    struct Toggled {
        // The rows that held 1 before.
        QSet<QString> wasSet;
        // Every stored row of the ids.
        QSet<QString> found;
    };
    orvane::Task<Toggled> toggle(QSet<QString> ids, ToggleColumn column);
    // Moves each row into one of its account's own folders (the server path),
    // stamped now, all or none; answers where each was on its server before.
    orvane::Task<QHash<QString, ServerLocation>> moveToFolder(QSet<QString> ids, QString folder, AlsoWrite also = {});
    // Puts each row back into the folder it is mapped to, all or none; from
    // a spam mark the "SPAM" label is rewritten to that folder too, from a
    // move the row is stamped now. Answers where each was on its server
    // before.
    orvane::Task<QHash<QString, ServerLocation>> restoreFolders(QMap<QString, QString> previousFolders, bool fromSpam,
                                                                AlsoWrite also = {});

    // Tests only: told of every statement these helpers run over ids, with
    // the number of ids bound, on the database's writer thread.
    using StatementObserver = std::function<void(const QString &sql, qsizetype boundIDs)>;
    static void setStatementObserverForTesting(StatementObserver observer);

private:
    // One fixed statement over the ids, with the rows' server places read
    // first (and, when it can move rows, the views before and after).
    orvane::Task<QHash<QString, ServerLocation>> updateCapturing(QSet<QString> ids, QString sqlTemplate,
                                                                 AlsoWrite also = {});
    orvane::Task<Snapshot> folderSnapshot(QSet<QString> ids, QString newFolderSQL, AlsoWrite also = {});

    DatabaseManager &m_database;
    // Each write takes it before its first wait: an area made for one call
    // may be gone by the time the write commits.
    MessageChanges &m_changes;
};

} // namespace orvane
