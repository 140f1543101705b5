#pragma once

#include <QtGlobal>

#include <atomic>
#include <memory>

struct sqlite3;

namespace orvane {

class DatabaseConnection;

namespace detail {
struct DeferredFullTextState;
}

// The full-text index of messages brought up to date once per transaction
// instead of once per row, and the mark that tells the triggers of messages
// whose transaction is open.
//
// FTS5 writes the entries it has gathered into a new index segment at every
// statement savepoint, and every statement that writes messages inside a
// transaction opens one (its triggers could abort it halfway). Written row by
// row, a sync page of a few hundred envelopes made a few hundred segments,
// which the index then merged again: together with the savepoint copies of
// the pages they touched, most of the writer's time in a first sync.
//
// A deferral writes one row into current_writer, the writer's origin, as the
// transaction's first write, and takes it out again in complete(), just
// before the commit: other connections never see it, and a rollback (or a
// process killed before its commit) takes it away with the rest. While it is
// there the insert and update triggers of messages only note the row in
// messages_fts_pending (an updated row with the entries the index holds for
// it, the first time it changes in the transaction), and complete() takes
// every noted row's old entries out and puts its current ones in with one
// statement, in rowid order: one segment per transaction. Deletions still
// take a row's entries out at once, from the note when the row has one (a
// single statement deletes many rows, so they make one segment per
// statement, as before). The change log of messages stores the same origin
// with each row it logs, so a reader can tell this writer's changes from
// those of other processes.
//
// The triggers test the table in plain SQL: any SQLite client, an older
// build of either program or the shipped sqlcipher tool among them, writes
// messages without anything of ours installed, and its rows are indexed at
// once. Statements in autocommit mode, migrations and the writer's
// transaction-less blocks index their rows the same way.
//
// Inside a deferral, a full-text search on the same connection does not yet
// find what the transaction wrote; searches run in read blocks.
class DeferredFullText {
public:
    // Defers the connection's full-text upkeep until complete(), when the
    // file has current_writer (a file not yet migrated, or no messages
    // schema at all, is written as it is). A deferral opened while another
    // is open on the same connection leaves the work to the outer one.
    // Throws SQLiteError.
    explicit DeferredFullText(DatabaseConnection &connection);
    // Ends the deferral without writing anything: for a transaction that is
    // being rolled back, which takes the mark away.
    ~DeferredFullText();
    DeferredFullText(const DeferredFullText &) = delete;
    DeferredFullText &operator=(const DeferredFullText &) = delete;

    // Writes the noted rows' entries, takes the mark out and ends the
    // deferral. Throws SQLiteError; the transaction must then be rolled back.
    void complete();

    // Adds the deferral's state to a newly opened handle, with
    // messages_fts_deferred(), which the triggers of files older than the
    // plain ones ask (it answers false: they index at once); both go away
    // with the handle. Throws SQLiteError.
    static void install(sqlite3 *db);
    // What this connection's deferrals write into current_writer: the
    // origin, a positive number, random for each handle unless set here (a
    // pool gives its writer its own), and whether the change log logs the
    // transaction's rows (`logged` true or none: it does).
    static void configure(DatabaseConnection &connection, qint64 origin,
                          std::shared_ptr<const std::atomic<bool>> logged);
    // A random positive number that no other writer, in this process or
    // another, is likely to have.
    static qint64 newOrigin();

private:
    DatabaseConnection &m_connection;
    detail::DeferredFullTextState *m_state = nullptr; // none when an outer deferral owns the work
};

} // namespace orvane
