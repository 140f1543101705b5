#pragma once

#include "OrvaneData/Database/DatabaseValue.h"
#include "OrvaneData/Database/Row.h"

#include <QString>

#include <memory>
#include <optional>
#include <vector>

struct sqlite3_stmt;

namespace orvane {

class DatabaseConnection;

// A prepared statement of one connection. Values are always bound, never
// spliced into the SQL text. A statement from the connection's cache goes
// back to the cache (reset, bindings cleared) when this object is destroyed;
// an uncached one is finalized. Like its connection, it is used on the
// connection's thread only and must not outlive the connection.
class Statement {
public:
    Statement(Statement &&other) noexcept;
    Statement &operator=(Statement &&other) noexcept;
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;
    ~Statement();

    QString sql() const { return m_sql; }
    int parameterCount() const;
    int columnCount() const;
    QStringList columnNames() const;
    bool isReadOnly() const;

    // Resets the statement and binds `arguments` to its parameters in order.
    // The count must match the statement's parameter count.
    void bind(const StatementArguments &arguments);
    // Binds one parameter (1-based), without resetting.
    void bind(int index, const DatabaseValue &value);

    // Steps once: true when a row is ready, false when the statement is done.
    bool step();
    // The row the last step() made ready.
    Row currentRow() const;
    DatabaseValue columnValue(int index) const;
    void reset();

    // Resets, binds and runs the statement to its end.
    void execute(const StatementArguments &arguments = {});
    std::vector<Row> fetchAll(const StatementArguments &arguments = {});
    std::optional<Row> fetchOne(const StatementArguments &arguments = {});

    sqlite3_stmt *handle() const { return m_statement; }

private:
    friend class DatabaseConnection;
    // A cached prepared statement, owned by its connection's cache. `inUse`
    // keeps a nested use of the same SQL text from sharing one sqlite3_stmt.
    struct CacheSlot {
        sqlite3_stmt *statement = nullptr;
        bool inUse = false;
    };
    Statement(DatabaseConnection *connection, sqlite3_stmt *statement, QString sql, std::shared_ptr<CacheSlot> slot);
    void release();
    [[noreturn]] void fail(int resultCode) const;

    DatabaseConnection *m_connection = nullptr;
    sqlite3_stmt *m_statement = nullptr;
    QString m_sql;
    std::shared_ptr<CacheSlot> m_slot;
    mutable std::shared_ptr<const QStringList> m_columns;
};

} // namespace orvane
