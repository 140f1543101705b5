#include "OrvaneData/Database/DeferredFullText.h"

#include "OrvaneData/Database/DatabaseConnection.h"
#include "OrvaneData/Database/SQLiteError.h"

#include <sqlite3.h>

#include <atomic>
#include <limits>
#include <memory>

namespace orvane {

namespace detail {

struct DeferredFullTextState {
    bool deferring = false;
    qint64 origin = 0;
    // Whether the transactions' rows go into the change log; the pool's
    // flag, which any thread may change.
    std::shared_ptr<const std::atomic<bool>> logged;
};

} // namespace detail

namespace {

const char kDeferredFullTextKey[] = "orvane.deferredFullText";

// The triggers of files older than the plain ones ask it; nothing defers
// through it any more.
void notDeferredAnswer(sqlite3_context *context, int, sqlite3_value **)
{
    sqlite3_result_int(context, 0);
}

void deleteDeferredFullTextState(void *state)
{
    delete static_cast<detail::DeferredFullTextState *>(state);
}

detail::DeferredFullTextState *stateOf(sqlite3 *db)
{
    return static_cast<detail::DeferredFullTextState *>(sqlite3_get_clientdata(db, kDeferredFullTextKey));
}

// Each noted row as FTS5 takes it: first its old entries out (when the index
// holds it), then its current ones in (when it still exists), rowid by rowid.
// The pending table is read in rowid order and the two steps lie inside each
// row, so FTS5 gathers the whole transaction into one segment: it writes out
// what it holds whenever a rowid comes lower than the last one.
const QString kWriteNotedEntries = QStringLiteral(
    "INSERT INTO \"messages_fts\"(\"messages_fts\", \"rowid\", \"subject\", \"snippet\", \"bodyText\", "
    "\"fromName\", \"fromAddress\")\n"
    "SELECT CASE step.\"n\" WHEN 0 THEN 'delete' END, noted.\"messageRowid\",\n"
    "       CASE step.\"n\" WHEN 0 THEN noted.\"subject\" ELSE message.\"subject\" END,\n"
    "       CASE step.\"n\" WHEN 0 THEN noted.\"snippet\" ELSE message.\"snippet\" END,\n"
    "       CASE step.\"n\" WHEN 0 THEN noted.\"bodyText\" ELSE message.\"bodyText\" END,\n"
    "       CASE step.\"n\" WHEN 0 THEN noted.\"fromName\" ELSE message.\"fromName\" END,\n"
    "       CASE step.\"n\" WHEN 0 THEN noted.\"fromAddress\" ELSE message.\"fromAddress\" END\n"
    "FROM \"messages_fts_pending\" AS noted\n"
    "CROSS JOIN (SELECT 0 AS \"n\" UNION ALL SELECT 1) AS step\n"
    "LEFT JOIN \"messages\" AS message ON step.\"n\" = 1 AND message.\"rowid\" = noted.\"messageRowid\"\n"
    "WHERE CASE step.\"n\" WHEN 0 THEN noted.\"wasIndexed\" = 1 ELSE message.\"rowid\" IS NOT NULL END\n"
    "ORDER BY noted.\"messageRowid\", step.\"n\"");

} // namespace

DeferredFullText::DeferredFullText(DatabaseConnection &connection) : m_connection(connection)
{
    connection.checkThread();
    detail::DeferredFullTextState *state = stateOf(connection.handle());
    if (state == nullptr || state->deferring)
        return;
    // In memory, from the schema SQLite holds: no statement of its own.
    if (sqlite3_table_column_metadata(connection.handle(), "main", "current_writer", "origin", nullptr, nullptr,
                                      nullptr, nullptr, nullptr)
        != SQLITE_OK)
        return;
    const bool logged = !state->logged || state->logged->load();
    connection.execute(QStringLiteral("INSERT INTO \"current_writer\"(\"origin\", \"logged\") VALUES (?, ?)"),
                       {state->origin, logged});
    state->deferring = true;
    m_state = state;
}

DeferredFullText::~DeferredFullText()
{
    if (m_state != nullptr)
        m_state->deferring = false;
}

void DeferredFullText::complete()
{
    if (m_state == nullptr)
        return;
    detail::DeferredFullTextState *state = m_state;
    // Whatever happens next, the rest of the transaction indexes row by row.
    m_state = nullptr;
    state->deferring = false;
    m_connection.execute(QStringLiteral("DELETE FROM \"current_writer\""));
    if (m_connection.fetchInteger(QStringLiteral("SELECT EXISTS (SELECT 1 FROM \"messages_fts_pending\")")).value_or(0)
        == 0)
        return;
    m_connection.execute(kWriteNotedEntries);
    m_connection.execute(QStringLiteral("DELETE FROM \"messages_fts_pending\""));
}

void DeferredFullText::install(sqlite3 *db)
{
    auto *state = new detail::DeferredFullTextState;
    state->origin = newOrigin();
    // The handle owns the state from here: SQLite deletes it even when the
    // call fails.
    int rc = sqlite3_set_clientdata(db, kDeferredFullTextKey, state, deleteDeferredFullTextState);
    if (rc != SQLITE_OK)
        throw SQLiteError::fromConnection(db, rc);
    // Not direct-only: older triggers of messages call it. Innocuous, so they
    // may even where the schema is not trusted.
    rc = sqlite3_create_function_v2(db, "messages_fts_deferred", 0, SQLITE_UTF8 | SQLITE_INNOCUOUS, nullptr,
                                    notDeferredAnswer, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK)
        throw SQLiteError::fromConnection(db, rc);
}

qint64 DeferredFullText::newOrigin()
{
    qint64 value = 0;
    while (value <= 0) {
        sqlite3_randomness(int(sizeof value), &value);
        value &= std::numeric_limits<qint64>::max();
    }
    return value;
}

void DeferredFullText::configure(DatabaseConnection &connection, qint64 origin,
                                 std::shared_ptr<const std::atomic<bool>> logged)
{
    connection.checkThread();
    detail::DeferredFullTextState *state = stateOf(connection.handle());
    if (state == nullptr)
        return;
    if (origin > 0)
        state->origin = origin;
    state->logged = std::move(logged);
}

} // namespace orvane
