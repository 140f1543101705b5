#include "OrvaneData/Database/DeferredFullText.h"

#include "OrvaneData/Database/DatabaseConnection.h"
#include "OrvaneData/Database/SQLiteError.h"

#include <sqlite3.h>

namespace orvane {

namespace detail {

struct DeferredFullTextState {
    bool deferring = false;
    // Whether a trigger asked while deferring: only then can a row be noted.
    bool noted = false;
};

} // namespace detail

namespace {

const char kDeferredFullTextKey[] = "orvane.deferredFullText";

void deferredFullTextAnswer(sqlite3_context *context, int, sqlite3_value **)
{
    auto *state = static_cast<detail::DeferredFullTextState *>(sqlite3_user_data(context));
    if (state->deferring)
        state->noted = true;
    sqlite3_result_int(context, state->deferring ? 1 : 0);
}

void deleteDeferredFullTextState(void *state)
{
    delete static_cast<detail::DeferredFullTextState *>(state);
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
    auto *state =
        static_cast<detail::DeferredFullTextState *>(sqlite3_get_clientdata(connection.handle(), kDeferredFullTextKey));
    if (state == nullptr || state->deferring)
        return;
    state->deferring = true;
    state->noted = false;
    m_state = state;
}

DeferredFullText::~DeferredFullText()
{
    if (m_state != nullptr) {
        m_state->deferring = false;
        m_state->noted = false;
    }
}

void DeferredFullText::complete()
{
    if (m_state == nullptr)
        return;
    detail::DeferredFullTextState *state = m_state;
    // Whatever happens next, the rest of the transaction indexes row by row.
    m_state = nullptr;
    state->deferring = false;
    if (!state->noted)
        return;
    state->noted = false;
    m_connection.execute(kWriteNotedEntries);
    m_connection.execute(QStringLiteral("DELETE FROM \"messages_fts_pending\""));
}

void DeferredFullText::install(sqlite3 *db)
{
    auto *state = new detail::DeferredFullTextState;
    // The handle owns the state from here: SQLite deletes it even when the
    // call fails.
    int rc = sqlite3_set_clientdata(db, kDeferredFullTextKey, state, deleteDeferredFullTextState);
    if (rc != SQLITE_OK)
        throw SQLiteError::fromConnection(db, rc);
    // Not direct-only: the triggers of messages call it. Innocuous, so they
    // may even where the schema is not trusted.
    rc = sqlite3_create_function_v2(db, "messages_fts_deferred", 0, SQLITE_UTF8 | SQLITE_INNOCUOUS, state,
                                    deferredFullTextAnswer, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK)
        throw SQLiteError::fromConnection(db, rc);
}

} // namespace orvane
