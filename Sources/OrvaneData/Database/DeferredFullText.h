#pragma once

struct sqlite3;

namespace orvane {

class DatabaseConnection;

namespace detail {
struct DeferredFullTextState;
}

// The full-text index of messages brought up to date once per transaction
// instead of once per row.
//
// FTS5 writes the entries it has gathered into a new index segment at every
// statement savepoint, and every statement that writes messages inside a
// transaction opens one (its triggers could abort it halfway). Written row by
// row, a sync page of a few hundred envelopes made a few hundred segments,
// which the index then merged again: together with the savepoint copies of
// the pages they touched, most of the writer's time in a first sync.
//
// Inside a deferral, the insert and update triggers of messages only note the
// row in messages_fts_pending (an updated row with the entries the index holds
// for it, the first time it changes in the transaction), and complete() takes
// every noted row's old entries out and puts its current ones in with one
// statement, in rowid order: one segment per transaction. Deletions still take
// a row's entries out at once, from the note when the row has one (a single
// statement deletes many rows, so they make one segment per statement, as
// before).
//
// The triggers ask messages_fts_deferred(), an SQL function every connection
// has (DatabaseConnection::open adds it), which is true only inside a deferral
// on that connection. Everywhere else (statements in autocommit mode,
// migrations, the writer's transaction-less blocks) the triggers keep the
// index up to date by themselves. complete() runs inside the transaction,
// just before its commit, so the pending table is empty whenever no
// transaction is open: a reader never sees a committed row missing from the
// index, and a rollback (or a process killed before its commit) takes the
// notes away with the rows they describe.
//
// Inside a deferral, a full-text search on the same connection does not yet
// find what the transaction wrote; searches run in read blocks.
class DeferredFullText {
public:
    // Defers the connection's full-text upkeep until complete(). A deferral
    // opened while another is open on the same connection leaves the work to
    // the outer one.
    explicit DeferredFullText(DatabaseConnection &connection);
    // Ends the deferral without writing anything: for a transaction that is
    // being rolled back.
    ~DeferredFullText();
    DeferredFullText(const DeferredFullText &) = delete;
    DeferredFullText &operator=(const DeferredFullText &) = delete;

    // Writes the noted rows' entries and ends the deferral. Throws
    // SQLiteError; the transaction must then be rolled back.
    void complete();

    // Adds messages_fts_deferred() and its state to a newly opened handle;
    // both go away with it. Throws SQLiteError.
    static void install(sqlite3 *db);

private:
    DatabaseConnection &m_connection;
    detail::DeferredFullTextState *m_state = nullptr; // none when an outer deferral owns the work
};

} // namespace orvane
