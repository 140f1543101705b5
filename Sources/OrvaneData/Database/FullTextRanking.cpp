#include "OrvaneData/Database/FullTextRanking.h"

#include "OrvaneData/Database/DatabaseConnection.h"
#include "OrvaneData/Database/SQLiteError.h"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <string>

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

// What a connection keeps for the ranking between searches. The buffers are
// only reused, never shared: a common word matches most of the table, and
// allocating them afresh for every search costs more than filling them (the
// pages come back from the system zeroed, one fault at a time).
struct Workspace {
    // forgetFullTextRankings()'s count when this workspace was last used.
    int forgotten = 0;

    // The table's row lengths, valid while the file's data version and the
    // connection's change count are those they were read at.
    std::string table;
    sqlite3_int64 dataVersion = -1;
    sqlite3_int64 changes = -1;
    std::vector<sqlite3_int64> lengthRowids;
    std::vector<int> lengths;

    // The last search's answer, in rowid order, valid while the file's data
    // version and the connection's change count are those it was made at: a
    // search asked again (the next page, the same words from another client)
    // is answered from it without reading the index.
    std::string answerTable;
    QString answerQuery;
    sqlite3_int64 answerDataVersion = -1;
    sqlite3_int64 answerChanges = -1;
    std::vector<RankedMatch> answer;

    // Filled afresh by each search.
    std::vector<sqlite3_int64> rowids;
    std::vector<double> frequencies; // one per phrase per row
    std::vector<int> matchLengths;
    std::vector<RankedMatch> matches;
};

std::atomic<int> forgetRankingsCount{0};

// Drops what `workspace` keeps, as if the connection had just been opened.
void startAfresh(sqlite3 *db, Workspace &workspace)
{
    workspace = Workspace();
    sqlite3_db_release_memory(db);
}

void deleteWorkspace(void *workspace)
{
    delete static_cast<Workspace *>(workspace);
}

// What the auxiliary function gathers over one run of the query.
struct MatchCollector {
    explicit MatchCollector(Workspace &workspace) : rowids(workspace.rowids), frequencies(workspace.frequencies)
    {
        rowids.clear();
        frequencies.clear();
    }

    int phrases = -1; // -1 until the first row
    int columns = 0;
    sqlite3_int64 tableRows = 0;
    sqlite3_int64 tableTokens = 0;
    std::vector<sqlite3_int64> phraseRows; // rows holding each phrase; only with several phrases
    std::vector<sqlite3_int64> &rowids;
    std::vector<double> &frequencies; // `phrases` per row
    bool complete = false; // every match gathered: the statement need not go on
};

int countRow(const Fts5ExtensionApi *, Fts5Context *, void *rows)
{
    ++*static_cast<sqlite3_int64 *>(rows);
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
        for (int i = 0; i < phrases; ++i) {
            rc = api->xQueryPhrase(fts, i, &collector.phraseRows[size_t(i)], countRow);
            if (rc != SQLITE_OK)
                return rc;
        }
    }
    collector.phrases = phrases;
    return SQLITE_OK;
}

int collectPhraseRow(const Fts5ExtensionApi *api, Fts5Context *fts, void *data)
{
    auto *collector = static_cast<MatchCollector *>(data);
    int instances = 0;
    const int rc = api->xInstCount(fts, &instances);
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
    if (rc == SQLITE_OK && collector->phrases == 1 && collector->rowids.size() == kRowsBeforeWalk) {
        rc = walkSinglePhrase(api, fts, *collector);
        if (rc != SQLITE_OK)
            sqlite3_result_error_code(context, rc);
        else
            sqlite3_result_null(context);
        return;
    }
    int instances = 0;
    if (rc == SQLITE_OK)
        rc = api->xInstCount(fts, &instances);
    const size_t base = collector->frequencies.size();
    for (int i = 0; i < collector->phrases; ++i)
        collector->frequencies.push_back(0.0);
    for (int i = 0; rc == SQLITE_OK && i < instances; ++i) {
        int phrase = 0;
        int column = 0;
        int offset = 0;
        rc = api->xInst(fts, i, &phrase, &column, &offset);
        if (rc == SQLITE_OK)
            collector->frequencies[base + size_t(phrase)] += 1.0;
    }
    if (rc != SQLITE_OK) {
        sqlite3_result_error_code(context, rc);
        return;
    }
    collector->rowids.push_back(api->xRowid(fts));
    sqlite3_result_null(context);
}

// Adds orvane_collect_match() to the connection.
void registerCollector(sqlite3 *db)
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
}

void keepLength(sqlite3_context *context, int, sqlite3_value **arguments);

// The connection's workspace; made, with the functions that fill it, on the
// connection's first search.
Workspace &workspaceOf(sqlite3 *db)
{
    if (auto *kept = static_cast<Workspace *>(sqlite3_get_clientdata(db, kWorkspaceKey)))
        return *kept;
    registerCollector(db);
    auto *fresh = new Workspace;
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
}

// An ordered cursor over the table's row sizes.
class RowSizes {
public:
    RowSizes(sqlite3 *db, const std::string &table, int columns) : m_db(db), m_columns(columns)
    {
        const std::string sql = "SELECT \"id\", \"sz\" FROM \"" + table + "_docsize\" WHERE \"id\" >= ?1 ORDER BY \"id\"";
        const int rc = sqlite3_prepare_v2(db, sql.c_str(), -1, &m_statement, nullptr);
        if (rc != SQLITE_OK)
            throw SQLiteError::fromConnection(db, rc, QString::fromStdString(sql));
    }
    ~RowSizes() { sqlite3_finalize(m_statement); }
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
    sqlite3_stmt *m_statement = nullptr;
    bool m_onRow = false;
    sqlite3_int64 m_rowid = 0;
};

// The length of each row of `rowids` (rising), into `lengths`. From the
// connection's copy of all lengths when it is current; a query that matches
// an eighth of the table or more renews that copy first (one walk over the
// sizes costs about what seeking an eighth of them does); otherwise from the
// sizes themselves. `dataVersion` and `changes` are the file's state the
// search read its matches at.
void rowLengths(sqlite3 *db, Workspace &workspace, const std::string &table, int columns,
                const std::vector<sqlite3_int64> &rowids, sqlite3_int64 tableRows, sqlite3_int64 dataVersion,
                sqlite3_int64 changes, std::vector<int> &lengths)
{
    bool useKept = workspace.table == table && workspace.dataVersion == dataVersion && workspace.changes == changes;
    RowSizes sizes(db, table, columns);
    if (!useKept && sqlite3_int64(rowids.size()) * 8 >= tableRows) {
        workspace.changes = -1; // not valid until read in full
        readAllLengths(db, workspace, table, columns);
        workspace.table = table;
        workspace.dataVersion = dataVersion;
        workspace.changes = changes;
        useKept = true;
    }

    const std::vector<sqlite3_int64> &ids = workspace.lengthRowids;
    lengths.resize(rowids.size());
    size_t at = 0;
    for (size_t i = 0; i < rowids.size(); ++i) {
        const sqlite3_int64 rowid = rowids[i];
        if (useKept) {
            if (at < ids.size() && ids[at] <= rowid && rowid - ids[at] <= kLongestStep) {
                while (at < ids.size() && ids[at] < rowid)
                    ++at;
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

} // namespace

std::vector<RankedMatch> &rankFullTextMatches(DatabaseConnection &db, const QString &table, const QString &query)
{
    if (!isPlainIdentifier(table))
        throw SQLiteError(SQLITE_MISUSE, QStringLiteral("not a full-text table name"));
    Workspace &workspace = workspaceOf(db.handle());
    if (const int forgotten = forgetRankingsCount.load(); workspace.forgotten != forgotten) {
        startAfresh(db.handle(), workspace);
        workspace.forgotten = forgotten;
    }
    std::vector<RankedMatch> &matches = workspace.matches;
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
    const std::string tableName = table.toStdString();
    if (workspace.answerDataVersion == dataVersion && workspace.answerChanges == changes
        && workspace.answerTable == tableName && workspace.answerQuery == query) {
        matches = workspace.answer;
        return matches;
    }
    workspace.answerChanges = -1; // not valid until made in full
    matches.clear();
    MatchCollector collector(workspace);
    {
        const QString quoted = QLatin1Char('"') + table + QLatin1Char('"');
        Statement statement = db.cachedStatement(
            QStringLiteral("SELECT orvane_collect_match(%1, ?2) FROM %1 WHERE %1 MATCH ?1").arg(quoted));
        statement.reset();
        statement.bind(1, DatabaseValue(query));
        const int rc = sqlite3_bind_pointer(statement.handle(), 2, &collector, kCollectorType, nullptr);
        if (rc != SQLITE_OK)
            throw SQLiteError::fromConnection(db.handle(), rc);
        while (!collector.complete && statement.step()) {
        }
        statement.reset();
    }
    const auto keep = [&]() -> std::vector<RankedMatch> & {
        workspace.answer = matches;
        workspace.answerTable = tableName;
        workspace.answerQuery = query;
        workspace.answerDataVersion = dataVersion;
        workspace.answerChanges = changes;
        return matches;
    };
    if (collector.rowids.empty())
        return keep();

    std::vector<int> &lengths = workspace.matchLengths;
    rowLengths(db.handle(), workspace, tableName, collector.columns, collector.rowids, collector.tableRows,
               dataVersion, changes, lengths);

    // bm25() as FTS5 computes it, operation for operation.
    const double k1 = 1.2;
    const double b = 0.75;
    const sqlite3_int64 rows = collector.tableRows;
    const double averageLength = double(collector.tableTokens) / double(rows);
    std::vector<double> idf(size_t(collector.phrases));
    for (size_t i = 0; i < idf.size(); ++i) {
        const sqlite3_int64 hits =
            collector.phrases > 1 ? collector.phraseRows[i] : sqlite3_int64(collector.rowids.size());
        double value = std::log((rows - hits + 0.5) / (hits + 0.5));
        if (value <= 0.0)
            value = 1e-6;
        idf[i] = value;
    }
    matches.resize(collector.rowids.size());
    const size_t phrases = idf.size();
    for (size_t row = 0; row < matches.size(); ++row) {
        const double length = double(lengths[row]);
        const double *frequency = collector.frequencies.data() + row * phrases;
        double score = 0.0;
        for (size_t i = 0; i < phrases; ++i)
            score += idf[i] * ((frequency[i] * (k1 + 1.0)) / (frequency[i] + k1 * (1 - b + b * length / averageLength)));
        matches[row] = {collector.rowids[row], -1.0 * score};
    }
    return keep();
}

void forgetFullTextRankings()
{
    forgetRankingsCount.fetch_add(1);
}

} // namespace orvane
