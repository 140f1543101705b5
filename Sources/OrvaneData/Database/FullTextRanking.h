#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <optional>
#include <utility>
#include <vector>

struct sqlite3;

namespace orvane {

class DatabaseConnection;

struct RankedMatch {
    qint64 rowid;
    double rank; // smaller is better, as FTS5's rank
};

// Every row of the FTS5 table `table` that matches `query`, in rowid order,
// each with exactly the value FTS5's bm25(<table>) gives it with the default
// column weights (the table's default "rank"): the same statistics, the same
// formula, the same operations in the same order, so equal to the last bit.
// `query` is an FTS5 query whose phrases are all required (the repository's
// prefix patterns); `table` is a plain identifier of our own schema.
//
// Why not simply "SELECT rowid, rank": bm25() reads each match's length in
// tokens with a statement of its own (bind, seek from the root, reset), and
// counts the rows of every phrase in a second pass over the index. For a
// common word that is most of the cost of a search. Here one pass collects
// each match's phrase frequencies (through an auxiliary function added to the
// connection on its first search); a single-phrase query counts its rows as
// it goes and, once past its first few hundred, gathers all of them by
// walking the phrase inside FTS5 rather than through the statement row by
// row. The lengths come from one ordered walk over the table's row sizes, or
// from a copy of all of them the connection keeps: current while the file is
// unchanged (checked by SQLite's data version and the connection's own
// change count before each use), and after a commit brought up to date from
// the rows it changed (see noteFullTextSizeChanges()), which a single new
// message otherwise costs a walk over every row's size, from pages SQLite
// has dropped from the cache. The last answer is kept while the file is
// unchanged: the same query on an unchanged file is answered from that copy.
// After a commit, a kept answer of words and word beginnings is brought up to
// date from the rows the commit changed (their text split again as the index
// splits it, and the rows each phrase is in counted from the kept ones)
// instead of being asked of FTS5 again; when the notes cannot vouch for the
// change (see the lengths above), FTS5 is asked.
//
// The answer is the connection's own buffer, reused by the next call on the
// same connection: read (or reorder) it inside the same read or write block,
// which also keeps the matches and their lengths in one snapshot.
//
// Throws SQLiteError.
std::vector<RankedMatch> &rankFullTextMatches(DatabaseConnection &db, const QString &table, const QString &query);

// Whether the full-text table `table` holds a word that begins with `word`
// and goes on, as its fts5vocab table `vocabulary` lists its words. Looking
// that up reads, in every part of the index, each page of the longest word
// before it, which for a rare word is most of the cost of a search after a
// commit (the cache of pages goes with every commit of another connection).
// The answers are kept, with the lengths rankFullTextMatches() keeps, and
// brought up to date with them after a commit from the words of the rows it
// changed, split as the index splits them. Throws SQLiteError.
bool fullTextHasLongerWord(DatabaseConnection &db, const QString &table, const QString &vocabulary,
                           const QString &word);

// Prepares on `db` what a first look-up of a word in the full-text table
// `table` uses here (the statements of fullTextHasLongerWord()) and reads
// the list of its index's parts: on a connection just opened, a rare word's
// first search otherwise prepared them inside its answer. Throws SQLiteError.
void prepareFullTextLookups(DatabaseConnection &db, const QString &table);

// Notes, for every connection of the process to the same file, each row
// whose sizes a full-text table's writes change on `db`: a connection's copy
// of the lengths is then brought up to date from them after a commit instead
// of being read again in full. Takes the connection's update, commit and
// rollback hooks; a commit or rollback hook set over it later only makes the
// copies read a few rows more. Every connection that may write a full-text
// table needs it. Throws SQLiteError.
void noteFullTextSizeChanges(sqlite3 *db);

// The copy of every row length of a full-text table that the table
// "<table>_lengths" keeps between connections, with the state of the index
// it is the lengths of (its structure and averages records, which every
// write of the index changes): a connection's first search of a common word
// then reads it, a seventh of the pages of the sizes and no statement step
// per row, instead of every row's sizes.
struct FullTextLengthCopy {
    QByteArray state;
    std::vector<std::pair<qint64, QByteArray>> chunks;
};

// After a search that read every length of `table` from its sizes (the copy
// was missing or no longer of the index's state), the copy to keep, once per
// reading; else none. Throws SQLiteError.
std::optional<FullTextLengthCopy> fullTextLengthCopyToKeep(DatabaseConnection &db, const QString &table);

// Replaces the copy of `table` by `copy` when the index is still in the state
// it was made at; for a write block. Throws SQLiteError.
void keepFullTextLengthCopy(DatabaseConnection &db, const QString &table, const FullTextLengthCopy &copy);

// Makes every connection's next ranking start as a newly opened connection's
// would: without the lengths and the answer it keeps, with its buffers and
// its page cache given back. The program never needs this (what is kept is
// checked against the file before each use); it lets a measurement time a
// search asked for the first time.
void forgetFullTextRankings();

} // namespace orvane
