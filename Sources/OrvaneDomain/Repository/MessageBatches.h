#pragma once

#include "OrvaneCore/Async/Task.h"
#include "OrvaneDomain/Propagation/PendingServerChange.h"

#include <QHash>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>

namespace orvane {

class DatabaseManager;
class MessageChanges;

// The true-or-false columns of the messages table that a toggle may invert.
// Each maps to fixed statement text, so no caller's text reaches the SQL.
enum class ToggleColumn { read, starred, pinned };

// Statements over a set of message ids. A statement template holds "$PH"
// where the placeholder list goes ("?, ?, ?"); the ids are always bound,
// never written into the text. A call cuts the ids into batches of at most
// `updateBatchSize` (or `pairedBatchSize` where a read of the same ids comes
// first) and runs every batch of the call in ONE write transaction: a
// failure anywhere leaves every row as it was, so an action either happens
// to all of its messages or to none. Templates come from our own constants
// only (AppStateActions.cpp).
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

    // Runs the template over the ids.
    orvane::Task<> update(QSet<QString> ids, QString sqlTemplate);
    // The same, answering the server location each row held before.
    orvane::Task<QHash<QString, ServerLocation>> updateCapturing(QSet<QString> ids, QString sqlTemplate);
    // Inverts the column of each row on its own; answers the ids that held 1
    // before. Ids without a row are in neither group.
    orvane::Task<QSet<QString>> toggle(QSet<QString> ids, ToggleColumn column);
    // Records each row's folder (null: "INBOX") and server location, then
    // runs the moving template.
    orvane::Task<Snapshot> folderSnapshot(QSet<QString> ids, QString newFolderSQL);
    // Moves each row into one of its account's own folders (the server path),
    // stamped now, all or none; answers where each was on its server before.
    orvane::Task<QHash<QString, ServerLocation>> moveToFolder(QSet<QString> ids, QString folder);
    // Puts each row back into the folder it is mapped to, all or none; from
    // a spam mark the "SPAM" label is rewritten to that folder too, from a
    // move the row is stamped now. Answers where each was on its server
    // before.
    orvane::Task<QHash<QString, ServerLocation>> restoreFolders(QMap<QString, QString> previousFolders, bool fromSpam);

    // Tests only: told of every statement these helpers run over ids, with
    // the number of ids bound, on the database's writer thread.
    using StatementObserver = std::function<void(const QString &sql, qsizetype boundIDs)>;
    static void setStatementObserverForTesting(StatementObserver observer);

private:
    DatabaseManager &m_database;
    // Each write takes it before its first wait: an area made for one call
    // may be gone by the time the write commits.
    MessageChanges &m_changes;
};

} // namespace orvane
