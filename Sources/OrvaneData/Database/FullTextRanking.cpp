#include "OrvaneData/Database/FullTextRanking.h"

#include "OrvaneData/Database/DatabaseConnection.h"
#include "OrvaneData/Database/SQLiteError.h"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

namespace orvane {
namespace {

const char *const kCollectorType = "orvane_match_collector";
const char *const kWorkspaceKey = "orvane.fullTextRanking";

// Beyond this many rows ahead, seeking to the next match is cheaper than
// stepping to it.
constexpr sqlite3_int64 kLongestStep = 16;

// A query of one phrase whose statement has given this many rows is
// gathered from then on by walking the phrase inside FTS5.
constexpr size_t kRowsBeforeWalk = 256;

// An instance of the tokenizer a full-text table splits its text with.
struct TableTokenizer {
    fts5_tokenizer_v2 *type = nullptr;
    Fts5Tokenizer *instance = nullptr;
    ~TableTokenizer()
    {
        if (instance != nullptr)
            type->xDelete(instance);
    }
};

// What the last answer was made from, so that after a commit it can be
// brought up to date from the rows the commit changed instead of asking FTS5
// again: a search asked again once new mail arrives otherwise reads every
// match and every row count of its phrases afresh, from pages SQLite has
// dropped from its cache. Only for queries whose phrases are each one token
// (a word, or a word's beginning) of a table whose every column is split by
// the tokenizer found here, so that the changed rows' text, split again,
// gives FTS5's own instances.
struct KeptAnswer {
    bool refreshable = false;
    quint64 noted = 0; // the position in the size notes from which it may miss a change
    int lengthsEpoch = 0; // the copy of the lengths it was made with
    int columns = 0;
    int phrases = 0;
    // The query, split into its tokens only when the answer is first brought
    // up to date: finding the table's tokenizer reads the schema, which a
    // query asked once would pay for nothing.
    QString query;
    bool split = false;
    std::vector<std::string> tokens; // one per phrase, once split
    std::vector<char> prefix; // whether the phrase's token may go on
    std::vector<sqlite3_int64> rowids; // the matches, rising
    std::vector<double> frequencies; // one per phrase per match
    // With several phrases, the rows holding each one, rising, as far as
    // they were counted: all of them when `phraseComplete`, else those up to
    // the last one listed, past half the table.
    std::vector<std::vector<sqlite3_int64>> phraseRowids;
    std::vector<char> phraseComplete;
    std::vector<sqlite3_int64> phraseLast; // the last row counted of each phrase counted in part
};

// What a connection keeps for the ranking between searches. The buffers are
// only reused, never shared: a common word matches most of the table, and
// allocating them afresh for every search costs more than filling them (the
// pages come back from the system zeroed, one fault at a time).
struct Workspace {
    // forgetFullTextRankings()'s count when this workspace was last used.
    int forgotten = 0;

    // The table's row lengths, as of the file's data version and the
    // connection's change count they were read or brought up to date at;
    // `lengthsNoted` (when known) is the position in the file's size notes
    // from which they may miss a change.
    std::string table;
    sqlite3_int64 dataVersion = -1;
    sqlite3_int64 changes = -1;
    std::vector<sqlite3_int64> lengthRowids;
    std::vector<int> lengths;
    sqlite3_int64 lengthsTotal = 0;
    // Counts every reading of all the lengths: a copy only ever brought up
    // to date from the size notes since an answer was made keeps its count.
    int lengthsEpoch = 0;
    std::optional<quint64> lengthsNoted;

    // The size notes' frontier as seen at the data version `seenVersion`,
    // and as seen at an earlier one, which every later snapshot holds.
    sqlite3_int64 seenVersion = -1;
    quint64 seenFrontier = 0;
    std::optional<quint64> heldFrontier;

    // The last search's answer, in rowid order, valid while the file's data
    // version and the connection's change count are those it was made at: a
    // search asked again (the next page, the same words from another client)
    // is answered from it without reading the index.
    std::string answerTable;
    QString answerQuery;
    sqlite3_int64 answerDataVersion = -1;
    sqlite3_int64 answerChanges = -1;
    std::vector<RankedMatch> answer;
    KeptAnswer kept;

    // Whether longer words of the table begin with each word asked about
    // (see fullTextHasLongerWord()), as of the file's data version and the
    // connection's change count in `wordsDataVersion` and `wordsChanges`.
    // Brought up to date after a commit together with the lengths, from the
    // same rows: only while both are as of the same state.
    std::string wordsTable;
    sqlite3_int64 wordsDataVersion = -1;
    sqlite3_int64 wordsChanges = -1;
    std::unordered_map<std::string, bool> longerWords;

    // The connection's FTS5, and the tokenizer of the table's words when it
    // is the one its index was made with (see tokenizerFor()).
    fts5_api *api = nullptr;
    std::string tokenizerTable;
    std::unique_ptr<TableTokenizer> tokenizer;
    bool tokenizerSplitsEveryColumn = false; // no unindexed columns, full detail, sizes kept

    // Filled afresh by each search.
    std::vector<sqlite3_int64> rowids;
    std::vector<double> frequencies; // one per phrase per row
    std::vector<std::vector<sqlite3_int64>> phraseRowids;
    std::vector<char> phraseComplete;
    std::vector<int> matchLengths;
    std::vector<RankedMatch> matches;

    // Whether the table `chunksTable` has a table for a copy of its row
    // lengths, and the copy made from the sizes last read in full, until
    // offered to be kept (see fullTextLengthCopyToKeep()).
    std::string chunksTable;
    bool keepsChunks = false;
    std::string copyTable;
    std::optional<FullTextLengthCopy> copyToKeep;
};

const char *const kSizeNotesKey = "orvane.fullTextSizeNotes";

// At most this many answers about longer words are kept per connection:
// past it they are asked again.
constexpr size_t kMostKeptWords = 4096;

// At most this many noted rows are kept per database file; a connection whose
// copy of the lengths is older than the oldest of them reads them all again.
constexpr size_t kMostNotedRows = size_t(1) << 16;

// The rows whose sizes in a full-text table changed, as every connection of
// the process to one database file writes them, in the order written. A
// reader brings its copy of a table's lengths up to date from them instead of
// reading every length again after each commit. A position counts every row
// ever noted for the file.
//
// Which notes a reader's snapshot already holds: SQLite lets one write
// transaction run at a time, so once a transaction notes its first row every
// earlier one has committed, or rolled back, in full. Everything before the
// start of the latest writing transaction (the frontier) is therefore in any
// snapshot begun after the frontier was read. A reader keeps the frontier it
// saw in an earlier snapshot (a different data version) and, at its next
// update, reads again every row noted from there on: a few rows more than
// changed, never one fewer. Rows noted by a transaction that then rolled back
// are read again for nothing.
struct SizeNotes {
    std::mutex mutex;
    std::vector<std::string> tables;
    // Noted rows from position `first` on: the table's index in `tables`,
    // and the row.
    std::vector<std::pair<int, sqlite3_int64>> rows;
    quint64 first = 0;
    quint64 frontier = 0;
    const void *writer = nullptr; // the connection whose transaction is noting rows, if any

    quint64 end() const { return first + rows.size(); }
};

// What a connection's hooks note into, and the frontier when it was opened:
// held by each of its snapshots.
struct ConnectionSizeNotes {
    std::shared_ptr<SizeNotes> notes;
    quint64 openedFrontier = 0;
};

// One SizeNotes per database file among the connections open to it.
std::shared_ptr<SizeNotes> sizeNotesFor(const std::string &file)
{
    static std::mutex mutex;
    static std::unordered_map<std::string, std::weak_ptr<SizeNotes>> files;
    if (file.empty()) // a private database: only its own connection writes it
        return std::make_shared<SizeNotes>();
    const std::lock_guard lock(mutex);
    for (auto it = files.begin(); it != files.end();) {
        if (it->second.expired())
            it = files.erase(it);
        else
            ++it;
    }
    std::weak_ptr<SizeNotes> &slot = files[file];
    std::shared_ptr<SizeNotes> notes = slot.lock();
    if (!notes) {
        notes = std::make_shared<SizeNotes>();
        slot = notes;
    }
    return notes;
}

// FTS5 keeps each row's sizes in the table "<name>_docsize", written through
// ordinary statements, which the update hook sees.
void noteSizeChange(void *data, int, const char *database, const char *table, sqlite3_int64 rowid)
{
    static constexpr char kSuffix[] = "_docsize";
    constexpr size_t suffixLength = sizeof(kSuffix) - 1;
    const size_t length = std::strlen(table);
    if (length <= suffixLength || std::memcmp(table + length - suffixLength, kSuffix, suffixLength) != 0
        || std::strcmp(database, "main") != 0)
        return;
    auto *connection = static_cast<ConnectionSizeNotes *>(data);
    SizeNotes &notes = *connection->notes;
    const std::string name(table, length - suffixLength);
    const std::lock_guard lock(notes.mutex);
    if (notes.writer != connection) {
        notes.writer = connection;
        notes.frontier = notes.end();
    }
    int index = 0;
    while (index < int(notes.tables.size()) && notes.tables[size_t(index)] != name)
        ++index;
    if (index == int(notes.tables.size()))
        notes.tables.push_back(name);
    if (notes.rows.size() >= kMostNotedRows) {
        const size_t dropped = notes.rows.size() / 2;
        notes.rows.erase(notes.rows.begin(), notes.rows.begin() + qsizetype(dropped));
        notes.first += dropped;
    }
    notes.rows.emplace_back(index, rowid);
}

// The end of a connection's transaction. Only a later transaction's first
// note moves the frontier: until then this one may not be visible yet.
void endNotingTransaction(void *data)
{
    auto *connection = static_cast<ConnectionSizeNotes *>(data);
    const std::lock_guard lock(connection->notes->mutex);
    if (connection->notes->writer == connection)
        connection->notes->writer = nullptr;
}

int noteCommit(void *data)
{
    endNotingTransaction(data);
    return 0;
}

void deleteConnectionSizeNotes(void *data)
{
    delete static_cast<ConnectionSizeNotes *>(data);
}

ConnectionSizeNotes *connectionSizeNotes(sqlite3 *db)
{
    return static_cast<ConnectionSizeNotes *>(sqlite3_get_clientdata(db, kSizeNotesKey));
}

std::atomic<int> forgetRankingsCount{0};

// Drops what `workspace` keeps, as if the connection had just been opened.
void startAfresh(sqlite3 *db, Workspace &workspace)
{
    // What the workspace saw of the size notes is no copy of the data: a
    // newly opened connection would know as much from its opening.
    Workspace fresh;
    fresh.seenVersion = workspace.seenVersion;
    fresh.seenFrontier = workspace.seenFrontier;
    fresh.heldFrontier = workspace.heldFrontier;
    fresh.api = workspace.api;
    workspace = std::move(fresh);
    sqlite3_db_release_memory(db);
}

void deleteWorkspace(void *workspace)
{
    delete static_cast<Workspace *>(workspace);
}

// What the auxiliary function gathers over one run of the query.
struct MatchCollector {
    explicit MatchCollector(Workspace &workspace)
        : rowids(workspace.rowids), frequencies(workspace.frequencies), phraseRowids(workspace.phraseRowids),
          phraseComplete(workspace.phraseComplete)
    {
        rowids.clear();
        frequencies.clear();
        for (std::vector<sqlite3_int64> &phrase : phraseRowids)
            phrase.clear();
        phraseComplete.clear();
    }

    int phrases = -1; // -1 until the first row
    int columns = 0;
    sqlite3_int64 tableRows = 0;
    sqlite3_int64 tableTokens = 0;
    // Rows holding each phrase, only with several phrases; a common one's
    // only as far as its weight depends on it (see PhraseCount).
    std::vector<sqlite3_int64> phraseRows;
    std::vector<sqlite3_int64> &rowids;
    std::vector<double> &frequencies; // `phrases` per row
    // With several phrases, the rows counted of each, and whether all were.
    std::vector<std::vector<sqlite3_int64>> &phraseRowids;
    std::vector<char> &phraseComplete;
    bool complete = false; // every match gathered: the statement need not go on
    // The query is words alone, each required: its matches are the rows
    // every phrase's own walk finds (see intersectPhraseWalks()).
    bool fromPhraseWalks = false;
};

// The instances of phrase `phrase` in the current row: the entries of its
// position list, which is what xInst() lists of that phrase too. Walking the
// list alone costs a fraction of xInstCount(), which first merges the lists
// of every phrase into one array sorted by position.
//
// After the first entry the rest are counted from the list's bytes, which
// the iterator spans, rather than through xPhraseNext() once each: every
// entry is one varint (its distance from the last plus two), preceded at a change of
// column by the byte 1 and the column's number, as xPhraseNext() reads
// them. For a word in every row those calls were some 3 % of a search.
int countPhraseInstances(const Fts5ExtensionApi *api, Fts5Context *fts, int phrase, int &instances)
{
    instances = 0;
    Fts5PhraseIter iterator;
    int column = 0;
    int offset = 0;
    const int rc = api->xPhraseFirst(fts, phrase, &iterator, &column, &offset);
    if (rc != SQLITE_OK || column < 0)
        return rc;
    int counted = 1;
    const unsigned char *at = iterator.a;
    const unsigned char *const end = iterator.b;
    const auto skipVarint = [&] {
        while (at < end && (*at++ & 0x80) != 0) {
        }
    };
    while (at != nullptr && at < end) {
        if (*at == 0x01) {
            ++at;
            skipVarint(); // the column's number
        }
        skipVarint(); // the position
        ++counted;
    }
    instances = counted;
    return SQLITE_OK;
}

// The rows of one phrase as counted so far, and the count past which
// bm25() weighs the phrase the same: from half the table's rows on, its idf
// is log() of a ratio of at most one, which bm25() replaces by a constant.
struct PhraseCount {
    sqlite3_int64 rows = 0;
    sqlite3_int64 tableRows = 0;
    std::vector<sqlite3_int64> *rowids = nullptr; // the rows counted
    bool stopped = false; // at half the table, not at the phrase's last row
};

int countRow(const Fts5ExtensionApi *api, Fts5Context *fts, void *data)
{
    auto *count = static_cast<PhraseCount *>(data);
    ++count->rows;
    count->rowids->push_back(api->xRowid(fts));
    // A little past half: a kept answer brought up to date after rows that
    // held the phrase changed still knows it is in half the table.
    count->stopped = 2 * count->rows >= count->tableRows + count->tableRows / 16 + 16;
    // SQLITE_DONE ends the walk without an error.
    return count->stopped ? SQLITE_DONE : SQLITE_OK;
}

// One phrase's walk in intersectPhraseWalks(): its rows counted as
// countRow() counts them, and its instances in each match so far.
struct PhraseWalk {
    PhraseCount count;
    MatchCollector *collector;
    int phrase;
    size_t next = 0; // the first match not yet passed
    std::vector<char> *holds; // per match so far: whether the phrase is in it
};

int walkFirstPhrase(const Fts5ExtensionApi *api, Fts5Context *fts, void *data)
{
    auto *walk = static_cast<PhraseWalk *>(data);
    MatchCollector &collector = *walk->collector;
    int instances = 0;
    const int rc = countPhraseInstances(api, fts, 0, instances);
    if (rc != SQLITE_OK)
        return rc;
    const sqlite3_int64 rowid = api->xRowid(fts);
    ++walk->count.rows;
    walk->count.rowids->push_back(rowid);
    collector.rowids.push_back(rowid);
    collector.frequencies.push_back(double(instances));
    collector.frequencies.insert(collector.frequencies.end(), size_t(collector.phrases - 1), 0.0);
    return SQLITE_OK;
}

int walkLaterPhrase(const Fts5ExtensionApi *api, Fts5Context *fts, void *data)
{
    auto *walk = static_cast<PhraseWalk *>(data);
    MatchCollector &collector = *walk->collector;
    const sqlite3_int64 rowid = api->xRowid(fts);
    const std::vector<sqlite3_int64> &matches = collector.rowids;
    while (walk->next < matches.size() && matches[walk->next] < rowid)
        ++walk->next;
    if (walk->next < matches.size() && matches[walk->next] == rowid) {
        int instances = 0;
        // The walk's own query is the phrase alone: its phrase 0.
        const int rc = countPhraseInstances(api, fts, 0, instances);
        if (rc != SQLITE_OK)
            return rc;
        collector.frequencies[walk->next * size_t(collector.phrases) + size_t(walk->phrase)] = double(instances);
        (*walk->holds)[walk->next] = 1;
        ++walk->next;
    }
    // Counted as countRow() counts, but only stopped once no match is left
    // ahead.
    PhraseCount &count = walk->count;
    ++count.rows;
    count.rowids->push_back(rowid);
    const bool pastHalf = 2 * count.rows >= count.tableRows + count.tableRows / 16 + 16;
    count.stopped = pastHalf && walk->next == matches.size();
    return count.stopped ? SQLITE_DONE : SQLITE_OK;
}

// Gathers every match of a query of required phrases from the walks that
// count each phrase's rows, which bm25() needs anyway: the rows of the first
// phrase, then those of them each later phrase's walk passes too, with the
// instances of each phrase. Stepping the query itself as well would walk
// each phrase's rows a second time, and for every match call the collector
// once more. A common phrase is still walked only past half the table,
// unless a match may lie further on.
int intersectPhraseWalks(const Fts5ExtensionApi *api, Fts5Context *fts, MatchCollector &collector)
{
    collector.rowids.clear();
    collector.frequencies.clear();
    std::vector<char> holds;
    for (int i = 0; i < collector.phrases; ++i) {
        PhraseWalk walk{{0, collector.tableRows, &collector.phraseRowids[size_t(i)]}, &collector, i, 0, &holds};
        if (i > 0)
            holds.assign(collector.rowids.size(), 0);
        const int rc = api->xQueryPhrase(fts, i, &walk, i == 0 ? walkFirstPhrase : walkLaterPhrase);
        if (rc != SQLITE_OK)
            return rc;
        collector.phraseRows[size_t(i)] = walk.count.rows;
        collector.phraseComplete.push_back(walk.count.stopped ? 0 : 1);
        if (i == 0)
            continue;
        // Only the matches this phrase is in too stay.
        const size_t phrases = size_t(collector.phrases);
        size_t kept = 0;
        for (size_t m = 0; m < collector.rowids.size(); ++m) {
            if (!holds[m])
                continue;
            if (kept != m) {
                collector.rowids[kept] = collector.rowids[m];
                std::copy_n(collector.frequencies.begin() + qsizetype(m * phrases), phrases,
                            collector.frequencies.begin() + qsizetype(kept * phrases));
            }
            ++kept;
        }
        collector.rowids.resize(kept);
        collector.frequencies.resize(kept * phrases);
    }
    collector.complete = true;
    return SQLITE_OK;
}

int collectStatistics(const Fts5ExtensionApi *api, Fts5Context *fts, MatchCollector &collector)
{
    int rc = api->xRowCount(fts, &collector.tableRows);
    if (rc == SQLITE_OK)
        rc = api->xColumnTotalSize(fts, -1, &collector.tableTokens);
    if (rc != SQLITE_OK)
        return rc;
    collector.columns = api->xColumnCount(fts);
    const int phrases = api->xPhraseCount(fts);
    // With one phrase its rows are the query's own rows, counted as they
    // come; bm25() counts them in a pass of their own.
    if (phrases > 1) {
        collector.phraseRows.assign(size_t(phrases), 0);
        if (collector.phraseRowids.size() < size_t(phrases))
            collector.phraseRowids.resize(size_t(phrases));
        collector.phrases = phrases;
        if (collector.fromPhraseWalks)
            return intersectPhraseWalks(api, fts, collector);
        for (int i = 0; i < phrases; ++i) {
            PhraseCount count{0, collector.tableRows, &collector.phraseRowids[size_t(i)]};
            rc = api->xQueryPhrase(fts, i, &count, countRow);
            if (rc != SQLITE_OK)
                return rc;
            collector.phraseRows[size_t(i)] = count.rows;
            collector.phraseComplete.push_back(count.stopped ? 0 : 1);
        }
    }
    collector.phrases = phrases;
    return SQLITE_OK;
}

int collectPhraseRow(const Fts5ExtensionApi *api, Fts5Context *fts, void *data)
{
    auto *collector = static_cast<MatchCollector *>(data);
    int instances = 0;
    const int rc = countPhraseInstances(api, fts, 0, instances);
    if (rc == SQLITE_OK) {
        collector->rowids.push_back(api->xRowid(fts));
        collector->frequencies.push_back(double(instances));
    }
    return rc;
}

// Gathers every row of a one-phrase query afresh by walking the phrase's
// own query inside FTS5: for a common word that costs a fraction of
// stepping the statement once per row and calling the auxiliary function on
// each. A rare word's rows have all come before the walk would start, which
// would look the word up in the index once more.
int walkSinglePhrase(const Fts5ExtensionApi *api, Fts5Context *fts, MatchCollector &collector)
{
    collector.rowids.clear();
    collector.frequencies.clear();
    const int rc = api->xQueryPhrase(fts, 0, &collector, collectPhraseRow);
    collector.complete = rc == SQLITE_OK;
    return rc;
}

// orvane_collect_match(<table>, <collector pointer>): appends the row's id
// and the frequency of each phrase in it (its instances, as bm25() weighs
// them with the default weights) to the collector, or, for a one-phrase
// query past its first rows, every row at once. Answers NULL.
void collectMatch(const Fts5ExtensionApi *api, Fts5Context *fts, sqlite3_context *context, int argumentCount,
                  sqlite3_value **arguments)
{
    auto *collector = argumentCount == 1
        ? static_cast<MatchCollector *>(sqlite3_value_pointer(arguments[0], kCollectorType))
        : nullptr;
    if (collector == nullptr) {
        sqlite3_result_error(context, "orvane_collect_match is for the full-text ranking only", -1);
        return;
    }
    if (collector->complete) {
        sqlite3_result_null(context);
        return;
    }
    int rc = collector->phrases < 0 ? collectStatistics(api, fts, *collector) : SQLITE_OK;
    if (rc == SQLITE_OK && collector->complete) {
        sqlite3_result_null(context);
        return;
    }
    if (rc == SQLITE_OK && collector->phrases == 1 && collector->rowids.size() == kRowsBeforeWalk) {
        rc = walkSinglePhrase(api, fts, *collector);
        if (rc != SQLITE_OK)
            sqlite3_result_error_code(context, rc);
        else
            sqlite3_result_null(context);
        return;
    }
    for (int i = 0; rc == SQLITE_OK && i < collector->phrases; ++i) {
        int instances = 0;
        rc = countPhraseInstances(api, fts, i, instances);
        collector->frequencies.push_back(double(instances));
    }
    if (rc != SQLITE_OK) {
        sqlite3_result_error_code(context, rc);
        return;
    }
    collector->rowids.push_back(api->xRowid(fts));
    sqlite3_result_null(context);
}

// Adds orvane_collect_match() to the connection; answers its FTS5.
fts5_api *registerCollector(sqlite3 *db)
{
    fts5_api *api = nullptr;
    sqlite3_stmt *statement = nullptr;
    int rc = sqlite3_prepare_v2(db, "SELECT fts5(?1)", -1, &statement, nullptr);
    if (rc == SQLITE_OK) {
        sqlite3_bind_pointer(statement, 1, static_cast<void *>(&api), "fts5_api_ptr", nullptr);
        sqlite3_step(statement);
        rc = sqlite3_finalize(statement);
    }
    if (rc != SQLITE_OK)
        throw SQLiteError::fromConnection(db, rc);
    if (api == nullptr)
        throw SQLiteError(SQLITE_ERROR, QStringLiteral("FTS5 is not available"));
    rc = api->xCreateFunction(api, "orvane_collect_match", nullptr, collectMatch, nullptr);
    if (rc != SQLITE_OK)
        throw SQLiteError(rc, QStringLiteral("cannot add the full-text ranking function"));
    return api;
}

void keepLength(sqlite3_context *context, int, sqlite3_value **arguments);

// The connection's workspace; made, with the functions that fill it, on the
// connection's first search.
Workspace &workspaceOf(sqlite3 *db)
{
    if (auto *kept = static_cast<Workspace *>(sqlite3_get_clientdata(db, kWorkspaceKey)))
        return *kept;
    fts5_api *api = registerCollector(db);
    auto *fresh = new Workspace;
    fresh->api = api;
    // On failure SQLite has already deleted it.
    if (sqlite3_set_clientdata(db, kWorkspaceKey, fresh, deleteWorkspace) != SQLITE_OK)
        throw SQLiteError(SQLITE_NOMEM, QStringLiteral("cannot keep the full-text ranking's buffers"));
    const int rc = sqlite3_create_function_v2(db, "orvane_keep_length", 3, SQLITE_UTF8 | SQLITE_DIRECTONLY, fresh,
                                              keepLength, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK)
        throw SQLiteError::fromConnection(db, rc);
    return *fresh;
}

// A row's length in tokens: the sum of the column sizes FTS5 stores for it,
// one SQLite varint per column. False when the sizes are malformed.
bool decodeLength(const unsigned char *bytes, int size, int columns, int *length)
{
    int total = 0;
    int at = 0;
    for (int column = 0; column < columns; ++column) {
        sqlite3_uint64 value = 0;
        for (int used = 0;; ++used) {
            // A column size never takes more than five varint bytes.
            if (at >= size || used == 5)
                return false;
            const unsigned char byte = bytes[at++];
            value = (value << 7) | (byte & 0x7F);
            if ((byte & 0x80) == 0)
                break;
        }
        total += int(value);
    }
    *length = total;
    return true;
}

// orvane_keep_length(<columns>, <id>, <sz>): appends a row of the table's
// sizes, its id and its length, to the connection's copy of every length.
// Answers 0, so that a statement that tests it over every row returns no
// row: the walk stays inside one step, which costs a fraction of stepping
// out for each row and reading its columns.
void keepLength(sqlite3_context *context, int, sqlite3_value **arguments)
{
    auto *workspace = static_cast<Workspace *>(sqlite3_user_data(context));
    int length = 0;
    if (!decodeLength(static_cast<const unsigned char *>(sqlite3_value_blob(arguments[2])),
                      sqlite3_value_bytes(arguments[2]), sqlite3_value_int(arguments[0]), &length)) {
        sqlite3_result_error(context, "malformed row sizes in the full-text index", -1);
        sqlite3_result_error_code(context, SQLITE_CORRUPT_VTAB);
        return;
    }
    workspace->lengthRowids.push_back(sqlite3_value_int64(arguments[1]));
    workspace->lengths.push_back(length);
    sqlite3_result_int(context, 0);
}

// Reads every row's length of `table` into the workspace's copy, in rowid
// order.
void readAllLengths(sqlite3 *db, Workspace &workspace, const std::string &table, int columns)
{
    workspace.lengthRowids.clear();
    workspace.lengths.clear();
    const std::string sql =
        "SELECT count(*) FROM \"" + table + "_docsize\" WHERE orvane_keep_length(?1, \"id\", \"sz\")";
    sqlite3_stmt *statement = nullptr;
    int rc = sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr);
    if (rc == SQLITE_OK) {
        sqlite3_bind_int(statement, 1, columns);
        rc = sqlite3_step(statement);
        rc = rc == SQLITE_ROW ? SQLITE_OK : rc;
        const int finalized = sqlite3_finalize(statement);
        rc = rc == SQLITE_OK ? finalized : rc;
    }
    if (rc != SQLITE_OK)
        throw SQLiteError::fromConnection(db, rc, QString::fromStdString(sql));
    ++workspace.lengthsEpoch;
    workspace.lengthsTotal = 0;
    for (const int length : workspace.lengths)
        workspace.lengthsTotal += length;
}

// An ordered cursor over the table's row sizes. Its statement is the
// connection's kept one: every search that ranks a few matches seeks their
// sizes, and preparing it afresh each time cost as much as a few of those
// seeks.
QString rowSizesSql(const QString &table)
{
    return QStringLiteral("SELECT \"id\", \"sz\" FROM \"%1_docsize\" WHERE \"id\" >= ?1 ORDER BY \"id\"").arg(table);
}

class RowSizes {
public:
    RowSizes(DatabaseConnection &db, const std::string &table, int columns)
        : m_db(db.handle()), m_columns(columns),
          m_kept(db.cachedStatement(rowSizesSql(QString::fromStdString(table)))),
          m_statement(m_kept.handle())
    {
    }
    RowSizes(const RowSizes &) = delete;
    RowSizes &operator=(const RowSizes &) = delete;

    // The length of row `rowid`; false when the table has no sizes for it.
    // Cheapest when asked in rising rowid order.
    bool length(sqlite3_int64 rowid, int *length)
    {
        if (!(m_onRow && m_rowid <= rowid && rowid - m_rowid <= kLongestStep))
            seek(rowid);
        while (m_onRow && m_rowid < rowid)
            step();
        return m_onRow && m_rowid == rowid && current(length);
    }

private:
    void seek(sqlite3_int64 rowid)
    {
        sqlite3_reset(m_statement);
        sqlite3_bind_int64(m_statement, 1, rowid);
        step();
    }

    void step()
    {
        const int rc = sqlite3_step(m_statement);
        m_onRow = rc == SQLITE_ROW;
        if (m_onRow)
            m_rowid = sqlite3_column_int64(m_statement, 0);
        else if (rc != SQLITE_DONE)
            throw SQLiteError::fromConnection(m_db, rc);
    }

    bool current(int *length) const
    {
        return decodeLength(static_cast<const unsigned char *>(sqlite3_column_blob(m_statement, 1)),
                            sqlite3_column_bytes(m_statement, 1), m_columns, length);
    }

    sqlite3 *m_db;
    int m_columns;
    Statement m_kept;
    sqlite3_stmt *m_statement;
    bool m_onRow = false;
    sqlite3_int64 m_rowid = 0;
};

// The rows of `table` noted from position `from` of the file's size notes
// on, rising, each once, into `changed`; false when the notes no longer
// reach back that far or the connection keeps none.
bool rowsNotedSince(sqlite3 *db, const std::string &table, quint64 from, std::vector<sqlite3_int64> &changed)
{
    changed.clear();
    ConnectionSizeNotes *connection = connectionSizeNotes(db);
    if (connection == nullptr)
        return false;
    {
        SizeNotes &notes = *connection->notes;
        const std::lock_guard lock(notes.mutex);
        if (from < notes.first)
            return false;
        const auto index = std::find(notes.tables.begin(), notes.tables.end(), table) - notes.tables.begin();
        for (size_t at = size_t(from - notes.first); at < notes.rows.size(); ++at) {
            if (notes.rows[at].first == index)
                changed.push_back(notes.rows[at].second);
        }
    }
    std::sort(changed.begin(), changed.end());
    changed.erase(std::unique(changed.begin(), changed.end()), changed.end());
    return true;
}

// Brings the connection's copy of the lengths of `table` up to date from the
// rows noted since it was last made current, reading only their sizes. False,
// with the copy left unusable, when the notes do not reach back that far, or
// name so many rows that reading them all costs less, or the copy does not
// then agree with FTS5's own count of rows and tokens (a writer outside this
// process, or one that cleared the sizes without a row at a time).
// `changed` is left with the rows read.
bool updateLengths(sqlite3 *db, Workspace &workspace, const std::string &table, RowSizes &sizes,
                   sqlite3_int64 tableRows, sqlite3_int64 tableTokens, std::vector<sqlite3_int64> &changed)
{
    changed.clear();
    if (workspace.table != table || !workspace.lengthsNoted
        || !rowsNotedSince(db, table, *workspace.lengthsNoted, changed))
        return false;
    if (sqlite3_int64(changed.size()) * 8 >= tableRows)
        return false;

    std::vector<sqlite3_int64> &ids = workspace.lengthRowids;
    std::vector<int> &lengths = workspace.lengths;
    // Rows already in the copy are changed in place and rows past its end
    // appended; anything else (a row gone, or new among the others) is
    // merged in one pass.
    std::vector<std::pair<sqlite3_int64, int>> merged; // -1: the row is gone
    for (const sqlite3_int64 rowid : changed) {
        int length = -1;
        if (!sizes.length(rowid, &length))
            length = -1;
        const auto at = std::lower_bound(ids.begin(), ids.end(), rowid);
        if (at != ids.end() && *at == rowid && length >= 0) {
            int &kept = lengths[size_t(at - ids.begin())];
            workspace.lengthsTotal += length - kept;
            kept = length;
        } else if (at == ids.end() && merged.empty() && length >= 0) {
            ids.push_back(rowid);
            lengths.push_back(length);
            workspace.lengthsTotal += length;
        } else if (at != ids.end() || length >= 0) {
            merged.emplace_back(rowid, length);
        }
    }
    if (!merged.empty()) {
        std::vector<sqlite3_int64> mergedIds;
        std::vector<int> mergedLengths;
        mergedIds.reserve(ids.size() + merged.size());
        mergedLengths.reserve(ids.size() + merged.size());
        size_t at = 0;
        for (const auto &[rowid, length] : merged) {
            for (; at < ids.size() && ids[at] < rowid; ++at) {
                mergedIds.push_back(ids[at]);
                mergedLengths.push_back(lengths[at]);
            }
            if (at < ids.size() && ids[at] == rowid) {
                workspace.lengthsTotal -= lengths[at];
                ++at;
            }
            if (length >= 0) {
                mergedIds.push_back(rowid);
                mergedLengths.push_back(length);
                workspace.lengthsTotal += length;
            }
        }
        mergedIds.insert(mergedIds.end(), ids.begin() + qsizetype(at), ids.end());
        mergedLengths.insert(mergedLengths.end(), lengths.begin() + qsizetype(at), lengths.end());
        ids = std::move(mergedIds);
        lengths = std::move(mergedLengths);
    }
    return sqlite3_int64(ids.size()) == tableRows && workspace.lengthsTotal == tableTokens;
}

// The length of each row of `rowids` (rising), into `lengths`. From the
// connection's copy of all lengths when it is current or can be brought up
// to date from the rows noted since; a query that matches an eighth of the
// table or more renews that copy first (one walk over the sizes costs about
// what seeking an eighth of them does); otherwise from the sizes themselves.
// `dataVersion` and `changes` are the file's state the search read its
// matches at.
// Whether the connection's copy of the lengths of `table` is that of the
// file's state `dataVersion` and `changes`, as it was or brought up to date
// from the rows noted since; never read in full here.
bool keptLengthsCurrent(sqlite3 *db, Workspace &workspace, const std::string &table, RowSizes &sizes,
                        sqlite3_int64 tableRows, sqlite3_int64 tableTokens, sqlite3_int64 dataVersion,
                        sqlite3_int64 changes)
{
    if (workspace.table != table || workspace.changes < 0)
        return false;
    if (workspace.dataVersion == dataVersion && workspace.changes == changes)
        return true;
    workspace.changes = -1; // not valid until brought up to date
    std::vector<sqlite3_int64> changed;
    if (!updateLengths(db, workspace, table, sizes, tableRows, tableTokens, changed))
        return false;
    workspace.dataVersion = dataVersion;
    workspace.changes = changes;
    workspace.lengthsNoted = workspace.heldFrontier;
    return true;
}


// The copy of every row length "<table>_lengths" keeps (see
// FullTextLengthCopy): the row with chunk -1 holds the index's state it is
// of; each other row a run of kLengthsPerChunk row ids, kLengthBytes per row
// id, big-endian: 0 for no row, the length plus one, or kLengthElsewhere for
// a length too large, read from the sizes themselves.
constexpr sqlite3_int64 kLengthsPerChunk = 256;
constexpr int kLengthBytes = 3;
constexpr int kChunkBytes = int(kLengthsPerChunk) * kLengthBytes;
constexpr sqlite3_uint64 kLengthElsewhere = 0xFFFFFF;

void putChunkLength(unsigned char *chunk, sqlite3_int64 rowid, sqlite3_uint64 value)
{
    unsigned char *slot = chunk + (rowid & (kLengthsPerChunk - 1)) * kLengthBytes;
    slot[0] = (unsigned char)(value >> 16);
    slot[1] = (unsigned char)(value >> 8);
    slot[2] = (unsigned char)value;
}

// The index's state as its structure and averages records give it: every
// write of a row's words changes the first (a new segment), and of its row
// count or token count the second.
std::string indexState(DatabaseConnection &connection, const std::string &table)
{
    std::string state;
    const QString sql = QStringLiteral("SELECT \"id\", \"block\" FROM \"%1_data\" WHERE \"id\" IN (1, 10) ORDER BY \"id\"")
                            .arg(QString::fromStdString(table));
    Statement kept = connection.cachedStatement(sql);
    sqlite3_stmt *statement = kept.handle();
    int rc = SQLITE_OK;
    while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
        const auto *bytes = static_cast<const char *>(sqlite3_column_blob(statement, 1));
        const int size = sqlite3_column_bytes(statement, 1);
        state += std::to_string(sqlite3_column_int64(statement, 0)) + ':' + std::to_string(size) + ':';
        state.append(bytes ? bytes : "", size_t(size));
    }
    if (rc != SQLITE_DONE)
        throw SQLiteError::fromConnection(connection.handle(), rc, sql);
    return state;
}

// Whether the table has a table for a copy of its row lengths: whether a
// statement on it prepares, which asks the schema SQLite holds in memory
// rather than reading (and decrypting) every page of sqlite_schema.
bool keepsLengthChunks(sqlite3 *db, Workspace &workspace, const std::string &table)
{
    if (workspace.chunksTable != table) {
        workspace.chunksTable = table;
        sqlite3_stmt *statement = nullptr;
        const std::string sql = "SELECT 1 FROM \"main\".\"" + table + "_lengths\" LIMIT 0";
        workspace.keepsChunks = sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK;
        sqlite3_finalize(statement);
    }
    return workspace.keepsChunks;
}

// The state the table's copy of its row lengths is of, or none.
std::optional<std::string> copyState(DatabaseConnection &connection, const std::string &table)
{
    std::optional<std::string> state;
    Statement kept = connection.cachedStatement(
        QStringLiteral("SELECT \"lengths\" FROM \"%1_lengths\" WHERE \"chunk\" = -1").arg(QString::fromStdString(table)));
    sqlite3_stmt *statement = kept.handle();
    if (sqlite3_step(statement) == SQLITE_ROW) {
        const auto *bytes = static_cast<const char *>(sqlite3_column_blob(statement, 0));
        state.emplace(bytes ? bytes : "", size_t(sqlite3_column_bytes(statement, 0)));
    }
    return state;
}

// Reads every row's length of `table` into the workspace's copy from the
// table's kept copy; false (the workspace's copy then unusable) when it does
// not agree with FTS5's count of rows and tokens.
bool readLengthChunks(DatabaseConnection &connection, Workspace &workspace, const std::string &table, int columns,
                      sqlite3_int64 tableRows, sqlite3_int64 tableTokens)
{
    workspace.lengthRowids.clear();
    workspace.lengths.clear();
    // Filled to the table's row count, which a copy that agrees with FTS5's
    // counts holds exactly.
    workspace.lengthRowids.reserve(size_t(tableRows));
    workspace.lengths.reserve(size_t(tableRows));
    Statement kept = connection.cachedStatement(
        QStringLiteral("SELECT \"chunk\", \"lengths\" FROM \"%1_lengths\" WHERE \"chunk\" >= 0 ORDER BY \"chunk\"")
            .arg(QString::fromStdString(table)));
    sqlite3_stmt *statement = kept.handle();
    std::optional<RowSizes> sizes;
    sqlite3_int64 total = 0;
    int rc = SQLITE_OK;
    bool wellFormed = true;
    while (wellFormed && (rc = sqlite3_step(statement)) == SQLITE_ROW) {
        const sqlite3_int64 first = sqlite3_column_int64(statement, 0) * kLengthsPerChunk;
        const auto *bytes = static_cast<const unsigned char *>(sqlite3_column_blob(statement, 1));
        wellFormed = bytes != nullptr && sqlite3_column_bytes(statement, 1) == kChunkBytes;
        for (sqlite3_int64 slot = 0; wellFormed && slot < kLengthsPerChunk; ++slot, bytes += kLengthBytes) {
            const sqlite3_uint64 value = (sqlite3_uint64(bytes[0]) << 16) | (sqlite3_uint64(bytes[1]) << 8) | bytes[2];
            if (value == 0)
                continue;
            int length = int(value - 1);
            if (value == kLengthElsewhere) {
                if (!sizes)
                    sizes.emplace(connection, table, columns);
                wellFormed = sizes->length(first + slot, &length);
            }
            workspace.lengthRowids.push_back(first + slot);
            workspace.lengths.push_back(length);
            total += length;
        }
    }
    ++workspace.lengthsEpoch;
    workspace.lengthsTotal = total;
    return wellFormed && rc == SQLITE_DONE && sqlite3_int64(workspace.lengths.size()) == tableRows
        && total == tableTokens;
}

// The copy to keep of the lengths just read in full, of the index's state
// `state`.
FullTextLengthCopy makeLengthCopy(const Workspace &workspace, std::string state)
{
    FullTextLengthCopy copy;
    copy.state = QByteArray(state.data(), qsizetype(state.size()));
    QByteArray chunk;
    sqlite3_int64 current = -1;
    for (size_t i = 0; i < workspace.lengthRowids.size(); ++i) {
        const sqlite3_int64 rowid = workspace.lengthRowids[i];
        if (rowid < 0)
            continue;
        if (rowid / kLengthsPerChunk != current) {
            if (current >= 0)
                copy.chunks.emplace_back(current, chunk);
            current = rowid / kLengthsPerChunk;
            chunk = QByteArray(kChunkBytes, '\0');
        }
        const sqlite3_uint64 length = sqlite3_uint64(workspace.lengths[i]);
        putChunkLength(reinterpret_cast<unsigned char *>(chunk.data()), rowid,
                       length + 1 >= kLengthElsewhere ? kLengthElsewhere : length + 1);
    }
    if (current >= 0)
        copy.chunks.emplace_back(current, chunk);
    return copy;
}

void rowLengths(DatabaseConnection &connection, Workspace &workspace, const std::string &table, int columns,
                const std::vector<sqlite3_int64> &rowids, sqlite3_int64 tableRows, sqlite3_int64 tableTokens,
                sqlite3_int64 dataVersion, sqlite3_int64 changes, std::vector<int> &lengths)
{
    sqlite3 *db = connection.handle();
    RowSizes sizes(connection, table, columns);
    bool useKept = keptLengthsCurrent(db, workspace, table, sizes, tableRows, tableTokens, dataVersion, changes);
    // From the table's copy of every length, when it is of the index's
    // state, reading all of them costs about what seeking a thirty-second
    // of them does; from the sizes, an eighth.
    std::optional<std::string> state;
    bool copyCurrent = false;
    if (!useKept && sqlite3_int64(rowids.size()) * 32 >= tableRows && keepsLengthChunks(db, workspace, table)) {
        state = indexState(connection, table);
        copyCurrent = copyState(connection, table) == state;
    }
    if (!useKept && sqlite3_int64(rowids.size()) * (copyCurrent ? 32 : 8) >= tableRows) {
        workspace.changes = -1; // not valid until read in full
        if (!copyCurrent || !readLengthChunks(connection, workspace, table, columns, tableRows, tableTokens)) {
            readAllLengths(db, workspace, table, columns);
            workspace.copyToKeep.reset();
            // Only inside a transaction are the state and the lengths of
            // one snapshot.
            if (state && sqlite3_get_autocommit(db) == 0) {
                workspace.copyTable = table;
                workspace.copyToKeep = makeLengthCopy(workspace, std::move(*state));
            }
        }
        workspace.table = table;
        workspace.dataVersion = dataVersion;
        workspace.changes = changes;
        workspace.lengthsNoted = workspace.heldFrontier;
        useKept = true;
    }

    const std::vector<sqlite3_int64> &ids = workspace.lengthRowids;
    lengths.resize(rowids.size());
    size_t at = 0;
    for (size_t i = 0; i < rowids.size(); ++i) {
        const sqlite3_int64 rowid = rowids[i];
        if (useKept) {
            if (at < ids.size() && ids[at] <= rowid) {
                // The copy's ids rise by at least one a row, so the row is no
                // further on than its distance in ids: where no row is
                // missing, exactly there, and the common case costs one read.
                const size_t limit = std::min(ids.size(), at + size_t(rowid - ids[at]) + 1);
                if (ids[limit - 1] == rowid)
                    at = limit - 1;
                else
                    at = size_t(std::lower_bound(ids.begin() + qsizetype(at), ids.begin() + qsizetype(limit), rowid)
                                - ids.begin());
            } else {
                at = size_t(std::lower_bound(ids.begin(), ids.end(), rowid) - ids.begin());
            }
            if (at < ids.size() && ids[at] == rowid) {
                lengths[i] = workspace.lengths[at];
                continue;
            }
        }
        if (!sizes.length(rowid, &lengths[i]))
            throw SQLiteError(SQLITE_CORRUPT_VTAB, QStringLiteral("the full-text index has no size for a matching row"));
    }
}

bool isPlainIdentifier(const QString &text)
{
    if (text.isEmpty())
        return false;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (!((u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') || u == u'_'))
            return false;
    }
    return true;
}


// The connection's workspace, started afresh when forgetFullTextRankings()
// was called since its last use.
Workspace &currentWorkspace(sqlite3 *db)
{
    Workspace &workspace = workspaceOf(db);
    if (const int forgotten = forgetRankingsCount.load(); workspace.forgotten != forgotten) {
        startAfresh(db, workspace);
        workspace.forgotten = forgotten;
    }
    return workspace;
}

// The file's data version and the connection's change count as the current
// snapshot has them, noting the size notes' frontier when the version is new.
std::pair<sqlite3_int64, sqlite3_int64> observeSnapshot(DatabaseConnection &db, Workspace &workspace)
{
    // PRAGMA data_version reads under the statement's own lock, so it is
    // current even where no read of this snapshot has been made yet; it
    // changes with every commit of another connection, the change count with
    // every row this one writes.
    Statement version = db.cachedStatement(QStringLiteral("PRAGMA data_version"));
    version.reset();
    if (!version.step())
        throw SQLiteError(SQLITE_ERROR, QStringLiteral("no data version"));
    const sqlite3_int64 dataVersion = sqlite3_column_int64(version.handle(), 0);
    version.reset();
    const sqlite3_int64 changes = sqlite3_total_changes64(db.handle());
    if (workspace.seenVersion != dataVersion) {
        if (ConnectionSizeNotes *connection = connectionSizeNotes(db.handle())) {
            workspace.heldFrontier = workspace.seenVersion >= 0 ? workspace.seenFrontier : connection->openedFrontier;
            const std::lock_guard lock(connection->notes->mutex);
            workspace.seenFrontier = connection->notes->frontier;
            workspace.seenVersion = dataVersion;
        }
    }
    return {dataVersion, changes};
}

// One SQLite varint from `bytes` at `at`, moving `at` past it; false at the
// end of the bytes.
bool readVarint(const unsigned char *bytes, int size, int &at, sqlite3_uint64 &value)
{
    value = 0;
    for (int used = 0; used < 9; ++used) {
        if (at >= size)
            return false;
        const unsigned char byte = bytes[at++];
        if (used == 8) {
            value = (value << 8) | byte;
            return true;
        }
        value = (value << 7) | (byte & 0x7F);
        if ((byte & 0x80) == 0)
            return true;
    }
    return true;
}

// The table's count of rows and of tokens in all of them, as FTS5 keeps them
// (what xRowCount() and xColumnTotalSize() answer): its record of averages,
// the number of rows then each column's tokens.
void readTotals(DatabaseConnection &connection, const std::string &table, sqlite3_int64 &rows, sqlite3_int64 &tokens)
{
    rows = 0;
    tokens = 0;
    const QString sql = QStringLiteral("SELECT \"block\" FROM \"%1_data\" WHERE \"id\" = 1").arg(QString::fromStdString(table));
    Statement kept = connection.cachedStatement(sql);
    sqlite3_stmt *statement = kept.handle();
    int rc = SQLITE_OK;
    {
        rc = sqlite3_step(statement);
        if (rc == SQLITE_ROW) {
            const auto *bytes = static_cast<const unsigned char *>(sqlite3_column_blob(statement, 0));
            const int size = sqlite3_column_bytes(statement, 0);
            int at = 0;
            sqlite3_uint64 value = 0;
            if (readVarint(bytes, size, at, value))
                rows = sqlite3_int64(value);
            while (readVarint(bytes, size, at, value))
                tokens += sqlite3_int64(value);
            rc = SQLITE_OK;
        } else if (rc == SQLITE_DONE) {
            rc = SQLITE_OK;
        }
    }
    if (rc != SQLITE_OK)
        throw SQLiteError::fromConnection(connection.handle(), rc, sql);
}

// The tokenizer the table's index splits text with, or none when it is not
// the one made here (FTS5's default, unicode61 without options) or the table
// keeps no text.
TableTokenizer *tokenizerFor(sqlite3 *db, Workspace &workspace, const std::string &table)
{
    if (workspace.tokenizerTable == table)
        return workspace.tokenizer.get();
    workspace.tokenizerTable = table;
    workspace.tokenizer.reset();
    workspace.tokenizerSplitsEveryColumn = false;
    std::string definition;
    sqlite3_stmt *statement = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT \"sql\" FROM \"main\".\"sqlite_schema\" WHERE \"name\" = ?1", -1, &statement,
                           nullptr)
        == SQLITE_OK) {
        sqlite3_bind_text(statement, 1, table.c_str(), int(table.size()), SQLITE_TRANSIENT);
        if (sqlite3_step(statement) == SQLITE_ROW && sqlite3_column_text(statement, 0) != nullptr)
            definition = reinterpret_cast<const char *>(sqlite3_column_text(statement, 0));
    }
    sqlite3_finalize(statement);
    std::string lowered = definition;
    std::transform(lowered.begin(), lowered.end(), lowered.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    // A contentless table has no text to split: its changed rows tell nothing.
    const bool contentless = lowered.find("content=''") != std::string::npos
        || lowered.find("content=\"\"") != std::string::npos;
    const bool plain = !lowered.empty() && !contentless
        && (lowered.find("tokenize") == std::string::npos || lowered.find("tokenize='unicode61')") != std::string::npos
            || lowered.find("tokenize='unicode61',") != std::string::npos);
    if (!plain || workspace.api == nullptr || workspace.api->iVersion < 3)
        return nullptr;
    // Every column's text is in the index, with each token's position.
    workspace.tokenizerSplitsEveryColumn = lowered.find("unindexed") == std::string::npos
        && lowered.find("detail") == std::string::npos && lowered.find("columnsize") == std::string::npos;
    auto tokenizer = std::make_unique<TableTokenizer>();
    void *context = nullptr;
    if (workspace.api->xFindTokenizer_v2(workspace.api, "unicode61", &context, &tokenizer->type) != SQLITE_OK
        || tokenizer->type->xCreate(context, nullptr, 0, &tokenizer->instance) != SQLITE_OK) {
        tokenizer->instance = nullptr;
        return nullptr;
    }
    workspace.tokenizer = std::move(tokenizer);
    return workspace.tokenizer.get();
}

int keepToken(void *words, int, const char *token, int size, int, int)
{
    static_cast<std::vector<std::string> *>(words)->emplace_back(token, size_t(size));
    return SQLITE_OK;
}

// The words of rows of a full-text table, split as its index splits them.
class RowWords {
public:
    RowWords(DatabaseConnection &db, TableTokenizer &tokenizer, const std::string &table) : m_tokenizer(tokenizer)
    {
        // External content included: the row's text as its index entries
        // were made from it.
        try {
            m_kept.emplace(db.cachedStatement(
                QStringLiteral("SELECT * FROM \"%1\" WHERE \"rowid\" = ?1").arg(QString::fromStdString(table))));
            m_statement = m_kept->handle();
        } catch (const SQLiteError &) {
            m_rc = SQLITE_ERROR;
        }
    }
    RowWords(const RowWords &) = delete;
    RowWords &operator=(const RowWords &) = delete;

    // False once a row could not be read.
    bool ok() const { return m_rc == SQLITE_OK; }

    // Appends the words of row `rowid` to `words`; false when there is no
    // such row (or it could not be read).
    bool append(sqlite3_int64 rowid, std::vector<std::string> &words)
    {
        if (!ok())
            return false;
        sqlite3_reset(m_statement);
        sqlite3_bind_int64(m_statement, 1, rowid);
        const int rc = sqlite3_step(m_statement);
        if (rc != SQLITE_ROW) {
            m_rc = rc == SQLITE_DONE ? SQLITE_OK : rc;
            return false;
        }
        for (int column = 0; ok() && column < sqlite3_column_count(m_statement); ++column) {
            const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(m_statement, column));
            if (text != nullptr)
                m_rc = m_tokenizer.type->xTokenize(m_tokenizer.instance, &words, FTS5_TOKENIZE_DOCUMENT, text,
                                                   sqlite3_column_bytes(m_statement, column), nullptr, 0, keepToken);
        }
        return ok();
    }

private:
    TableTokenizer &m_tokenizer;
    std::optional<Statement> m_kept;
    sqlite3_stmt *m_statement = nullptr;
    int m_rc = SQLITE_OK;
};

// Marks every word kept as without longer words that one of the words of
// rows `changed` now begins; false when they cannot be read.
bool noteLongerWords(DatabaseConnection &db, Workspace &workspace, const std::string &table,
                     const std::vector<sqlite3_int64> &changed)
{
    if (changed.empty())
        return true;
    TableTokenizer *tokenizer = tokenizerFor(db.handle(), workspace, table);
    if (tokenizer == nullptr)
        return false;
    std::vector<std::string> words;
    RowWords rowWords(db, *tokenizer, table);
    for (size_t i = 0; rowWords.ok() && i < changed.size(); ++i) {
        // A row that is gone: a word it held may stay marked as having
        // longer ones.
        rowWords.append(changed[i], words);
    }
    if (!rowWords.ok())
        return false;
    for (auto &[word, longer] : workspace.longerWords) {
        for (const std::string &found : words) {
            if (longer)
                break;
            longer = found.size() > word.size() && found.compare(0, word.size(), word) == 0;
        }
    }
    return true;
}

// The number of columns of the table.
int columnCount(DatabaseConnection &db, const std::string &table)
{
    const Statement statement =
        db.cachedStatement(QStringLiteral("SELECT * FROM \"%1\" LIMIT 0").arg(QString::fromStdString(table)));
    return sqlite3_column_count(statement.handle());
}

// Makes the workspace's answers about longer words of `table` those of the
// current snapshot: as they are, brought up to date with the lengths from
// the rows changed since, or none.
void bringWordsUpToDate(DatabaseConnection &db, Workspace &workspace, const std::string &table,
                        sqlite3_int64 dataVersion, sqlite3_int64 changes)
{
    if (workspace.wordsTable == table && workspace.wordsDataVersion == dataVersion && workspace.wordsChanges == changes)
        return;
    const bool withLengths = workspace.wordsTable == table && workspace.table == table && workspace.changes >= 0
        && workspace.wordsDataVersion == workspace.dataVersion && workspace.wordsChanges == workspace.changes;
    bool current = false;
    if (withLengths && !workspace.longerWords.empty()) {
        // The lengths' check against FTS5's counts tells whether the notes
        // named every changed row.
        sqlite3_int64 rows = 0;
        sqlite3_int64 tokens = 0;
        readTotals(db, table, rows, tokens);
        workspace.changes = -1; // not valid until brought up to date
        std::vector<sqlite3_int64> changed;
        RowSizes sizes(db, table, columnCount(db, table));
        if (updateLengths(db.handle(), workspace, table, sizes, rows, tokens, changed)) {
            workspace.dataVersion = dataVersion;
            workspace.changes = changes;
            workspace.lengthsNoted = workspace.heldFrontier;
            current = noteLongerWords(db, workspace, table, changed);
        }
    }
    if (!current)
        workspace.longerWords.clear();
    workspace.wordsTable = table;
    workspace.wordsDataVersion = dataVersion;
    workspace.wordsChanges = changes;
}

// The token of each phrase of `query`, and whether it may go on, when every
// phrase is a single token as `tokenizer` splits a query and all of them are
// required: the query is its words, bare or quoted, each perhaps followed by
// '*'. False for anything else (operators, column filters, groups, phrases
// of several tokens), which FTS5 alone answers.
bool singleTokenPhrases(TableTokenizer &tokenizer, const QString &query, std::vector<std::string> &tokens,
                        std::vector<char> &prefix)
{
    tokens.clear();
    prefix.clear();
    const QStringList parts = query.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (parts.isEmpty())
        return false;
    std::vector<std::string> found;
    for (QString part : parts) {
        const bool goesOn = part.endsWith(QLatin1Char('*'));
        if (goesOn)
            part.chop(1);
        if (part.size() >= 2 && part.startsWith(QLatin1Char('"')) && part.endsWith(QLatin1Char('"'))) {
            part = part.mid(1, part.size() - 2);
            if (part.contains(QLatin1Char('"')))
                return false;
        } else {
            // A bare word is letters, digits, '_' and characters beyond
            // ASCII; these four in capitals are operators.
            for (const char *keyword : {"AND", "OR", "NOT", "NEAR"}) {
                if (part == QLatin1String(keyword))
                    return false;
            }
            for (const QChar c : part) {
                const char16_t u = c.unicode();
                if (u < 0x80 && !((u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9')
                                  || u == u'_'))
                    return false;
            }
        }
        const QByteArray text = part.toUtf8();
        found.clear();
        const int flags = FTS5_TOKENIZE_QUERY | (goesOn ? FTS5_TOKENIZE_PREFIX : 0);
        if (text.isEmpty()
            || tokenizer.type->xTokenize(tokenizer.instance, &found, flags, text.constData(), int(text.size()),
                                         nullptr, 0, keepToken)
                != SQLITE_OK
            || found.size() != 1)
            return false;
        tokens.push_back(found.front());
        prefix.push_back(goesOn ? 1 : 0);
    }
    return true;
}

// bm25() as FTS5 computes it, operation for operation: `hits` holds the rows
// of each phrase (or, for one in half the table or more, at least half).
void scoreMatches(sqlite3_int64 rows, sqlite3_int64 tokens, const std::vector<sqlite3_int64> &hits,
                  const std::vector<sqlite3_int64> &rowids, const std::vector<double> &frequencies,
                  const std::vector<int> &lengths, std::vector<RankedMatch> &matches)
{
    const double k1 = 1.2;
    const double b = 0.75;
    const double averageLength = double(tokens) / double(rows);
    std::vector<double> idf(hits.size());
    for (size_t i = 0; i < idf.size(); ++i) {
        double value = std::log((rows - hits[i] + 0.5) / (hits[i] + 0.5));
        if (value <= 0.0)
            value = 1e-6;
        idf[i] = value;
    }
    matches.resize(rowids.size());
    const size_t phrases = idf.size();
    for (size_t row = 0; row < matches.size(); ++row) {
        const double length = double(lengths[row]);
        const double *frequency = frequencies.data() + row * phrases;
        double score = 0.0;
        for (size_t i = 0; i < phrases; ++i)
            score += idf[i] * ((frequency[i] * (k1 + 1.0)) / (frequency[i] + k1 * (1 - b + b * length / averageLength)));
        matches[row] = {rowids[row], -1.0 * score};
    }
}

// Keeps what the answer just made from FTS5 was made from, when it can be
// brought up to date later (see KeptAnswer): the matches and the rows of
// each phrase move into the workspace's copy.
void keepForRefresh(Workspace &workspace, const std::string &table, const QString &query,
                    MatchCollector &collector, sqlite3_int64 dataVersion, sqlite3_int64 changes)
{
    KeptAnswer &kept = workspace.kept;
    kept.refreshable = false;
    if (collector.rowids.empty() || !workspace.heldFrontier || workspace.table != table
        || workspace.dataVersion != dataVersion || workspace.changes != changes)
        return;
    kept.query = query;
    kept.split = false;
    kept.phrases = collector.phrases;
    kept.noted = *workspace.heldFrontier;
    kept.lengthsEpoch = workspace.lengthsEpoch;
    kept.columns = collector.columns;
    std::swap(kept.rowids, collector.rowids);
    std::swap(kept.frequencies, collector.frequencies);
    if (collector.phrases > 1) {
        std::swap(kept.phraseRowids, collector.phraseRowids);
        std::swap(kept.phraseComplete, collector.phraseComplete);
        kept.phraseLast.clear();
        for (int i = 0; i < collector.phrases; ++i) {
            const std::vector<sqlite3_int64> &rowids = kept.phraseRowids[size_t(i)];
            kept.phraseLast.push_back(kept.phraseComplete[size_t(i)] != 0 || rowids.empty()
                                          ? std::numeric_limits<sqlite3_int64>::max()
                                          : rowids.back());
        }
    }
    kept.refreshable = true;
}

// The instances of each kept phrase in the rows `changed` as they are now,
// `phrases` per row, into `counts` (none for a row that is gone); false when
// a row cannot be read.
bool countKeptPhrases(DatabaseConnection &db, TableTokenizer &tokenizer, const std::string &table, const KeptAnswer &kept,
                      const std::vector<sqlite3_int64> &changed, std::vector<double> &counts)
{
    const size_t phrases = kept.tokens.size();
    counts.assign(changed.size() * phrases, 0.0);
    RowWords rowWords(db, tokenizer, table);
    std::vector<std::string> words;
    for (size_t row = 0; rowWords.ok() && row < changed.size(); ++row) {
        words.clear();
        if (!rowWords.append(changed[row], words))
            continue;
        double *count = counts.data() + row * phrases;
        for (const std::string &word : words) {
            for (size_t i = 0; i < phrases; ++i) {
                const std::string &token = kept.tokens[i];
                if (kept.prefix[i] != 0 ? word.compare(0, token.size(), token) == 0 && word.size() >= token.size()
                                        : word == token)
                    count[i] += 1.0;
            }
        }
    }
    return rowWords.ok();
}

// Brings the kept answer of `table` up to date with the file's state
// `dataVersion` and `changes` from the rows noted since it was made, into
// `matches`, reading only those rows and the table's counts. False, with the
// kept answer given up, when it cannot: none is kept, the notes do not reach
// back far enough or name many rows, the copy of the lengths was read again
// since (the notes may have missed a change) or cannot be brought up to
// date, or a phrase in half the table or more may now be in fewer rows.
bool refreshAnswer(DatabaseConnection &connection, Workspace &workspace, const std::string &table,
                   sqlite3_int64 dataVersion, sqlite3_int64 changes, std::vector<RankedMatch> &matches)
{
    sqlite3 *db = connection.handle();
    KeptAnswer &kept = workspace.kept;
    if (!kept.refreshable)
        return false;
    kept.refreshable = false; // until brought up to date in full
    TableTokenizer *tokenizer = tokenizerFor(db, workspace, table);
    if (tokenizer == nullptr || !workspace.tokenizerSplitsEveryColumn)
        return false;
    if (!kept.split) {
        if (!singleTokenPhrases(*tokenizer, kept.query, kept.tokens, kept.prefix)
            || kept.tokens.size() != size_t(kept.phrases))
            return false;
        kept.split = true;
    }
    std::vector<sqlite3_int64> changed;
    if (!workspace.heldFrontier || workspace.table != table || workspace.lengthsEpoch != kept.lengthsEpoch
        || !rowsNotedSince(db, table, kept.noted, changed))
        return false;
    sqlite3_int64 rows = 0;
    sqlite3_int64 tokens = 0;
    readTotals(connection, table, rows, tokens);
    if (rows <= 0 || sqlite3_int64(changed.size()) * 8 >= rows)
        return false;
    RowSizes sizes(connection, table, kept.columns);
    if (!keptLengthsCurrent(db, workspace, table, sizes, rows, tokens, dataVersion, changes)
        || workspace.lengthsEpoch != kept.lengthsEpoch)
        return false;
    std::vector<double> counts;
    if (!countKeptPhrases(connection, *tokenizer, table, kept, changed, counts))
        return false;

    // The matches: each changed row's old entry gives way to its new one,
    // if it still holds every phrase.
    const size_t phrases = kept.tokens.size();
    std::vector<sqlite3_int64> &rowids = workspace.rowids;
    std::vector<double> &frequencies = workspace.frequencies;
    rowids.clear();
    frequencies.clear();
    size_t at = 0;
    const auto copyUpTo = [&](sqlite3_int64 end) {
        const size_t from = at;
        while (at < kept.rowids.size() && kept.rowids[at] < end)
            ++at;
        rowids.insert(rowids.end(), kept.rowids.begin() + qsizetype(from), kept.rowids.begin() + qsizetype(at));
        frequencies.insert(frequencies.end(), kept.frequencies.begin() + qsizetype(from * phrases),
                           kept.frequencies.begin() + qsizetype(at * phrases));
    };
    for (size_t row = 0; row < changed.size(); ++row) {
        copyUpTo(changed[row]);
        if (at < kept.rowids.size() && kept.rowids[at] == changed[row])
            ++at;
        const double *count = counts.data() + row * phrases;
        if (std::all_of(count, count + phrases, [](double n) { return n > 0.0; })) {
            rowids.push_back(changed[row]);
            frequencies.insert(frequencies.end(), count, count + phrases);
        }
    }
    copyUpTo(std::numeric_limits<sqlite3_int64>::max());

    // The rows of each phrase, as far as they were counted.
    std::vector<sqlite3_int64> hits(phrases, sqlite3_int64(rowids.size()));
    if (phrases > 1) {
        for (size_t i = 0; i < phrases; ++i) {
            std::vector<sqlite3_int64> &holding = kept.phraseRowids[i];
            for (size_t row = 0; row < changed.size() && changed[row] <= kept.phraseLast[i]; ++row) {
                const auto found = std::lower_bound(holding.begin(), holding.end(), changed[row]);
                const bool held = found != holding.end() && *found == changed[row];
                const bool holds = counts[row * phrases + i] > 0.0;
                if (held && !holds)
                    holding.erase(found);
                else if (holds && !held)
                    holding.insert(found, changed[row]);
            }
            hits[i] = sqlite3_int64(holding.size());
            // Counted only in part: weighed the same only while at least
            // half the table still holds it.
            if (kept.phraseComplete[i] == 0 && 2 * hits[i] < rows)
                return false;
        }
    }

    rowLengths(connection, workspace, table, kept.columns, rowids, rows, tokens, dataVersion, changes,
               workspace.matchLengths);
    scoreMatches(rows, tokens, hits, rowids, frequencies, workspace.matchLengths, matches);
    std::swap(kept.rowids, rowids);
    std::swap(kept.frequencies, frequencies);
    kept.noted = *workspace.heldFrontier;
    kept.refreshable = true;
    return true;
}

// A segment of the index as its structure record lists it: its id and the
// range of its leaf pages (none when `first` is 0, a segment an ongoing
// merge has used up).
struct IndexSegment {
    sqlite3_int64 id = 0;
    sqlite3_int64 first = 0;
    sqlite3_int64 last = 0;
};

// The segments of the index's structure record ("<table>_data" row 10): a
// cookie, an optional four-byte mark of the second form, the number of
// levels and of segments and the write counter, then per level the number of
// segments being merged and of all segments, and per segment its id, first
// and last leaf page (and, in the second form, five more values). False when
// the record is not of that form.
bool readIndexSegments(DatabaseConnection &db, const std::string &table, std::vector<IndexSegment> &segments)
{
    segments.clear();
    Statement structure = db.cachedStatement(
        QStringLiteral("SELECT \"block\" FROM \"%1_data\" WHERE \"id\" = 10").arg(QString::fromStdString(table)));
    if (sqlite3_step(structure.handle()) != SQLITE_ROW)
        return false;
    const auto *bytes = static_cast<const unsigned char *>(sqlite3_column_blob(structure.handle(), 0));
    const int size = sqlite3_column_bytes(structure.handle(), 0);
    if (bytes == nullptr || size < 8)
        return false;
    static const unsigned char kSecondForm[4] = {0xFF, 0x00, 0x00, 0x01};
    const bool secondForm = std::memcmp(bytes + 4, kSecondForm, 4) == 0;
    int at = secondForm ? 8 : 4;
    sqlite3_uint64 levels = 0;
    sqlite3_uint64 total = 0;
    sqlite3_uint64 value = 0;
    if (!readVarint(bytes, size, at, levels) || !readVarint(bytes, size, at, total)
        || !readVarint(bytes, size, at, value) || levels > 2000 || total > 2000)
        return false;
    for (sqlite3_uint64 level = 0; level < levels; ++level) {
        sqlite3_uint64 merging = 0;
        sqlite3_uint64 count = 0;
        if (!readVarint(bytes, size, at, merging) || !readVarint(bytes, size, at, count) || count > total)
            return false;
        for (sqlite3_uint64 i = 0; i < count; ++i) {
            sqlite3_uint64 id = 0;
            sqlite3_uint64 first = 0;
            sqlite3_uint64 last = 0;
            if (!readVarint(bytes, size, at, id) || !readVarint(bytes, size, at, first)
                || !readVarint(bytes, size, at, last) || last < first)
                return false;
            for (int extra = 0; secondForm && extra < 5; ++extra) {
                if (!readVarint(bytes, size, at, value))
                    return false;
            }
            if (first > 0)
                segments.push_back({sqlite3_int64(id), sqlite3_int64(first), sqlite3_int64(last)});
        }
    }
    return true;
}

// The first of the terms on a leaf page of the index that is at least
// `bound`, into `found`: each page ends with a list of its terms' offsets
// (the first absolute, then each from the one before), starting at the
// offset its header gives; the first term is stored whole (its size, then
// its bytes), each later one as the bytes it shares with the one before, the
// number of new bytes, and those. Answers 1 when found, 0 when every term on
// the page is below `bound`, -1 when the page is not of that form.
int firstTermFrom(const unsigned char *page, int size, const std::string &bound, std::string &found)
{
    if (size < 4)
        return -1;
    const int footer = (page[2] << 8) | page[3];
    if (footer < 4 || footer > size)
        return -1;
    int index = footer;
    std::string term;
    sqlite3_uint64 offset = 0;
    bool firstTerm = true;
    while (index < size) {
        sqlite3_uint64 step = 0;
        if (!readVarint(page, size, index, step))
            return -1;
        offset += step;
        if (offset >= sqlite3_uint64(footer))
            return -1;
        int at = int(offset);
        sqlite3_uint64 kept = 0;
        sqlite3_uint64 added = 0;
        if (!firstTerm && !readVarint(page, footer, at, kept))
            return -1;
        if (!readVarint(page, footer, at, added) || kept > term.size() || added > sqlite3_uint64(footer - at))
            return -1;
        term.resize(size_t(kept));
        term.append(reinterpret_cast<const char *>(page + at), size_t(added));
        firstTerm = false;
        if (term.compare(bound) >= 0) {
            found = term;
            return 1;
        }
    }
    return 0;
}

// The statements of indexHasLongerWord(): the leaf page of a segment
// (bound) where a term (bound) would be, the next page that begins with a
// term and its key, and a page of the index.
QString landingPageSql(const QString &table)
{
    return QStringLiteral("SELECT \"pgno\" FROM \"%1_idx\" WHERE \"segid\" = ?1 AND \"term\" <= ?2 "
                          "ORDER BY \"term\" DESC LIMIT 1")
        .arg(table);
}

QString followingPageSql(const QString &table)
{
    return QStringLiteral("SELECT \"term\", \"pgno\" FROM \"%1_idx\" WHERE \"segid\" = ?1 AND \"term\" > ?2 "
                          "ORDER BY \"term\" LIMIT 1")
        .arg(table);
}

QString leafPageSql(const QString &table)
{
    return QStringLiteral("SELECT \"block\" FROM \"%1_data\" WHERE \"id\" = ?1").arg(table);
}

// Whether a term of the index of `table` begins with `word` and goes on,
// read from the index's own pages; none when they cannot tell (inside a
// write transaction, whose terms may not be on them yet, or pages not of the
// form expected), for FTS5 to answer.
//
// FTS5's own look-up of a word's successors seeks it in every segment and,
// where the word is not on the page it lands on, reads on through every page
// of the last word before it: for a rare word behind a common one, well over
// a hundred pages, each decrypted. Here each segment costs one look-up in
// "<table>_idx" (the first term of each leaf page holding one, cut short) and
// one leaf page, those the search of the word itself reads next anyway: the
// pages between that one and the next page with a term hold only the
// continuation of its last word, and the next page's key in "<table>_idx" is
// a beginning of its first term long enough to tell.
//
// A term counts here while any segment holds it, even one whose every row
// was deleted since (FTS5 drops it only at a merge): such a word is then
// searched as a prefix, which finds the same rows.
std::optional<bool> indexHasLongerWord(DatabaseConnection &db, const std::string &table, const std::string &word)
{
    if (sqlite3_txn_state(db.handle(), "main") == SQLITE_TXN_WRITE || word.empty())
        return std::nullopt;
    std::vector<IndexSegment> segments;
    if (!readIndexSegments(db, table, segments))
        return std::nullopt;
    // The terms of the main index begin with '0'.
    const std::string stem = '0' + word;
    const std::string bound = stem + '\x01';
    const auto goesOn = [&](const std::string &term) {
        return term.size() > stem.size() && term.compare(0, stem.size(), stem) == 0;
    };
    const QString name = QString::fromStdString(table);
    Statement landingStatement = db.cachedStatement(landingPageSql(name));
    Statement followingStatement = db.cachedStatement(followingPageSql(name));
    Statement leafStatement = db.cachedStatement(leafPageSql(name));
    // Stepped and read in place: a few rows each, for every segment.
    struct Raw {
        sqlite3_stmt *statement;
        sqlite3_stmt *get() const { return statement; }
    };
    const Raw landing{landingStatement.handle()};
    const Raw following{followingStatement.handle()};
    const Raw leaf{leafStatement.handle()};
    for (const IndexSegment &segment : segments) {
        sqlite3_bind_int64(landing.get(), 1, segment.id);
        sqlite3_bind_blob(landing.get(), 2, bound.data(), int(bound.size()), SQLITE_STATIC);
        sqlite3_int64 page = 1;
        int rc = sqlite3_step(landing.get());
        if (rc == SQLITE_ROW)
            page = sqlite3_column_int64(landing.get(), 0) >> 1;
        else if (rc != SQLITE_DONE)
            return std::nullopt;
        sqlite3_reset(landing.get());
        // Pages before the first were used up by a merge; their keys stay.
        page = std::max(page, segment.first);
        if (page > segment.last)
            continue;
        constexpr int kPageBits = 31 + 5 + 1; // page number, tree height, doclist-index flag
        sqlite3_bind_int64(leaf.get(), 1, (segment.id << kPageBits) + page);
        rc = sqlite3_step(leaf.get());
        if (rc != SQLITE_ROW) {
            sqlite3_reset(leaf.get());
            return std::nullopt;
        }
        std::string term;
        const int onPage = firstTermFrom(static_cast<const unsigned char *>(sqlite3_column_blob(leaf.get(), 0)),
                                         sqlite3_column_bytes(leaf.get(), 0), bound, term);
        sqlite3_reset(leaf.get());
        if (onPage < 0)
            return std::nullopt;
        if (onPage > 0) {
            if (goesOn(term))
                return true;
            continue;
        }
        sqlite3_bind_int64(following.get(), 1, segment.id);
        sqlite3_bind_blob(following.get(), 2, bound.data(), int(bound.size()), SQLITE_STATIC);
        rc = sqlite3_step(following.get());
        if (rc == SQLITE_ROW) {
            const auto *key = static_cast<const char *>(sqlite3_column_blob(following.get(), 0));
            const std::string next(key ? key : "", size_t(sqlite3_column_bytes(following.get(), 0)));
            const sqlite3_int64 nextPage = sqlite3_column_int64(following.get(), 1) >> 1;
            sqlite3_reset(following.get());
            if (nextPage > page && nextPage <= segment.last && goesOn(next))
                return true;
        } else {
            sqlite3_reset(following.get());
            if (rc != SQLITE_DONE)
                return std::nullopt;
        }
    }
    return false;
}
// The statement that hands every match of a query (bound first) to a
// MatchCollector (bound second).
QString collectMatchSql(const QString &table)
{
    const QString quoted = QLatin1Char('"') + table + QLatin1Char('"');
    return QStringLiteral("SELECT orvane_collect_match(%1, ?2) FROM %1 WHERE %1 MATCH ?1").arg(quoted);
}

// Whether `query` is only words of ASCII letters, digits and '_', each
// perhaps followed by '*': required phrases, nothing else (no operators,
// groups, column filters or quoted text), so that its matches are exactly
// the rows each of its phrases is in.
bool requiredWordsOnly(const QString &query)
{
    const QStringList parts = query.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (parts.isEmpty())
        return false;
    for (QStringView part : parts) {
        if (part.endsWith(QLatin1Char('*')))
            part.chop(1);
        for (const char *keyword : {"AND", "OR", "NOT", "NEAR"}) {
            if (part == QLatin1String(keyword))
                return false;
        }
        bool hasWord = false;
        for (const QChar c : part) {
            const char16_t u = c.unicode();
            const bool alphanumeric = (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9');
            if (!alphanumeric && u != u'_')
                return false;
            hasWord = hasWord || alphanumeric;
        }
        if (!hasWord)
            return false;
    }
    return true;
}

} // namespace

std::vector<RankedMatch> &rankFullTextMatches(DatabaseConnection &db, const QString &table, const QString &query)
{
    if (!isPlainIdentifier(table))
        throw SQLiteError(SQLITE_MISUSE, QStringLiteral("not a full-text table name"));
    Workspace &workspace = currentWorkspace(db.handle());
    std::vector<RankedMatch> &matches = workspace.matches;
    const auto snapshot = observeSnapshot(db, workspace);
    const sqlite3_int64 dataVersion = snapshot.first;
    const sqlite3_int64 changes = snapshot.second;
    const std::string tableName = table.toStdString();
    if (workspace.answerDataVersion == dataVersion && workspace.answerChanges == changes
        && workspace.answerTable == tableName && workspace.answerQuery == query) {
        matches = workspace.answer;
        return matches;
    }
    const bool asked = workspace.answerTable == tableName && workspace.answerQuery == query;
    workspace.answerChanges = -1; // not valid until made in full
    const auto keep = [&]() -> std::vector<RankedMatch> & {
        workspace.answer = matches;
        workspace.answerTable = tableName;
        workspace.answerQuery = query;
        workspace.answerDataVersion = dataVersion;
        workspace.answerChanges = changes;
        return matches;
    };
    if (asked && refreshAnswer(db, workspace, tableName, dataVersion, changes, matches))
        return keep();
    workspace.kept.refreshable = false;
    matches.clear();
    MatchCollector collector(workspace);
    collector.fromPhraseWalks = requiredWordsOnly(query);
    {
        Statement statement = db.cachedStatement(collectMatchSql(table));
        statement.reset();
        statement.bind(1, DatabaseValue(query));
        const int rc = sqlite3_bind_pointer(statement.handle(), 2, &collector, kCollectorType, nullptr);
        if (rc != SQLITE_OK)
            throw SQLiteError::fromConnection(db.handle(), rc);
        while (!collector.complete && statement.step()) {
        }
        statement.reset();
    }
    if (collector.rowids.empty())
        return keep();

    std::vector<int> &lengths = workspace.matchLengths;
    rowLengths(db, workspace, tableName, collector.columns, collector.rowids, collector.tableRows,
               collector.tableTokens, dataVersion, changes, lengths);

    const std::vector<sqlite3_int64> hits = collector.phrases > 1
        ? collector.phraseRows
        : std::vector<sqlite3_int64>(1, sqlite3_int64(collector.rowids.size()));
    scoreMatches(collector.tableRows, collector.tableTokens, hits, collector.rowids, collector.frequencies, lengths,
                 matches);
    keepForRefresh(workspace, tableName, query, collector, dataVersion, changes);
    return keep();
}

bool fullTextHasLongerWord(DatabaseConnection &db, const QString &table, const QString &vocabulary,
                           const QString &word)
{
    if (!isPlainIdentifier(table) || !isPlainIdentifier(vocabulary))
        throw SQLiteError(SQLITE_MISUSE, QStringLiteral("not a full-text table name"));
    if (word.isEmpty())
        return true;
    Workspace &workspace = currentWorkspace(db.handle());
    const auto [dataVersion, changes] = observeSnapshot(db, workspace);
    const std::string tableName = table.toStdString();
    bringWordsUpToDate(db, workspace, tableName, dataVersion, changes);
    const std::string key = word.toStdString();
    if (const auto kept = workspace.longerWords.find(key); kept != workspace.longerWords.end())
        return kept->second;
    if (workspace.longerWords.size() >= kMostKeptWords)
        workspace.longerWords.clear();
    if (const std::optional<bool> fromPages = indexHasLongerWord(db, tableName, key)) {
        workspace.longerWords.emplace(key, *fromPages);
        return *fromPages;
    }
    // Words that begin with the word and go on: at least the word and one
    // more character, and below the word with its last character raised by
    // one.
    QString above = word;
    above.back() = QChar(above.back().unicode() + 1);
    Statement longer = db.cachedStatement(
        QStringLiteral("SELECT 1 FROM \"%1\" WHERE \"term\" >= ? AND \"term\" < ? LIMIT 1").arg(vocabulary));
    longer.bind({word + QChar(1), above});
    const bool found = longer.step();
    longer.reset();
    workspace.longerWords.emplace(key, found);
    return found;
}

void prepareFullTextLookups(DatabaseConnection &db, const QString &table)
{
    if (!isPlainIdentifier(table))
        throw SQLiteError(SQLITE_MISUSE, QStringLiteral("not a full-text table name"));
    observeSnapshot(db, currentWorkspace(db.handle()));
    for (const QString &sql : {landingPageSql(table), followingPageSql(table), leafPageSql(table),
                               rowSizesSql(table), collectMatchSql(table)})
        db.cachedStatement(sql);
    std::vector<IndexSegment> segments;
    readIndexSegments(db, table.toStdString(), segments);
}

void noteFullTextSizeChanges(sqlite3 *db)
{
    const char *file = sqlite3_db_filename(db, "main");
    auto *connection = new ConnectionSizeNotes{sizeNotesFor(file ? file : "")};
    {
        const std::lock_guard lock(connection->notes->mutex);
        connection->openedFrontier = connection->notes->frontier;
    }
    // On failure SQLite has already deleted it.
    if (sqlite3_set_clientdata(db, kSizeNotesKey, connection, deleteConnectionSizeNotes) != SQLITE_OK)
        throw SQLiteError(SQLITE_NOMEM, QStringLiteral("cannot keep the full-text size notes"));
    sqlite3_update_hook(db, noteSizeChange, connection);
    sqlite3_commit_hook(db, noteCommit, connection);
    sqlite3_rollback_hook(db, endNotingTransaction, connection);
}

std::optional<FullTextLengthCopy> fullTextLengthCopyToKeep(DatabaseConnection &db, const QString &table)
{
    Workspace &workspace = currentWorkspace(db.handle());
    std::optional<FullTextLengthCopy> copy;
    if (workspace.copyToKeep && workspace.copyTable == table.toStdString())
        copy.swap(workspace.copyToKeep);
    workspace.copyToKeep.reset();
    return copy;
}

void keepFullTextLengthCopy(DatabaseConnection &db, const QString &table, const FullTextLengthCopy &copy)
{
    if (!isPlainIdentifier(table))
        throw SQLiteError(SQLITE_MISUSE, QStringLiteral("not a full-text table name"));
    const std::string state = indexState(db, table.toStdString());
    if (state.size() != size_t(copy.state.size()) || std::memcmp(state.data(), copy.state.constData(), state.size()) != 0)
        return;
    Transaction transaction(db);
    db.execute(QStringLiteral("DELETE FROM \"%1_lengths\"").arg(table));
    Statement insert =
        db.cachedStatement(QStringLiteral("INSERT INTO \"%1_lengths\" (\"chunk\", \"lengths\") VALUES (?, ?)").arg(table));
    insert.execute({qint64(-1), copy.state});
    for (const auto &[chunk, lengths] : copy.chunks)
        insert.execute({chunk, lengths});
    transaction.commit();
}

void forgetFullTextRankings()
{
    forgetRankingsCount.fetch_add(1);
}

} // namespace orvane
