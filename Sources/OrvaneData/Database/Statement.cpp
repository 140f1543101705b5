#include "OrvaneData/Database/Statement.h"

#include "OrvaneData/Database/DatabaseConnection.h"
#include "OrvaneData/Database/SQLiteError.h"

#include <sqlite3.h>

namespace orvane {

Statement::Statement(DatabaseConnection *connection, sqlite3_stmt *statement, QString sql, std::shared_ptr<CacheSlot> slot)
    : m_connection(connection), m_statement(statement), m_sql(std::move(sql)), m_slot(std::move(slot))
{
}

Statement::Statement(Statement &&other) noexcept
    : m_connection(std::exchange(other.m_connection, nullptr)),
      m_statement(std::exchange(other.m_statement, nullptr)),
      m_sql(std::move(other.m_sql)),
      m_slot(std::move(other.m_slot)),
      m_columns(std::move(other.m_columns))
{
}

Statement &Statement::operator=(Statement &&other) noexcept
{
    if (this != &other) {
        release();
        m_connection = std::exchange(other.m_connection, nullptr);
        m_statement = std::exchange(other.m_statement, nullptr);
        m_sql = std::move(other.m_sql);
        m_slot = std::move(other.m_slot);
        m_columns = std::move(other.m_columns);
    }
    return *this;
}

Statement::~Statement()
{
    release();
}

void Statement::release()
{
    if (m_statement == nullptr)
        return;
    if (m_slot) {
        if (m_slot->statement == m_statement) {
            sqlite3_reset(m_statement);
            sqlite3_clear_bindings(m_statement);
        }
        m_slot->inUse = false;
        m_slot.reset();
    } else {
        sqlite3_finalize(m_statement);
    }
    m_statement = nullptr;
}

void Statement::fail(int resultCode) const
{
    SQLiteError error = SQLiteError::fromConnection(sqlite3_db_handle(m_statement), resultCode, m_sql);
    sqlite3_reset(m_statement);
    throw error;
}

int Statement::parameterCount() const
{
    return sqlite3_bind_parameter_count(m_statement);
}

int Statement::columnCount() const
{
    return sqlite3_column_count(m_statement);
}

QStringList Statement::columnNames() const
{
    if (!m_columns) {
        QStringList names;
        const int count = columnCount();
        names.reserve(count);
        for (int i = 0; i < count; ++i)
            names.append(QString::fromUtf8(sqlite3_column_name(m_statement, i)));
        m_columns = std::make_shared<const QStringList>(std::move(names));
    }
    return *m_columns;
}

bool Statement::isReadOnly() const
{
    return sqlite3_stmt_readonly(m_statement) != 0;
}

void Statement::bind(const StatementArguments &arguments)
{
    m_connection->checkThread();
    sqlite3_reset(m_statement);
    sqlite3_clear_bindings(m_statement);
    if (int(arguments.size()) != parameterCount()) {
        throw SQLiteError(SQLITE_RANGE,
                          QStringLiteral("wrong number of statement arguments: %1 given, %2 expected")
                              .arg(arguments.size())
                              .arg(parameterCount()),
                          m_sql);
    }
    for (size_t i = 0; i < arguments.size(); ++i)
        bind(int(i) + 1, arguments[i]);
}

void Statement::bind(int index, const DatabaseValue &value)
{
    int rc = SQLITE_OK;
    switch (value.type()) {
    case DatabaseValue::Type::Null:
        rc = sqlite3_bind_null(m_statement, index);
        break;
    case DatabaseValue::Type::Integer:
        rc = sqlite3_bind_int64(m_statement, index, *value.integer());
        break;
    case DatabaseValue::Type::Real:
        rc = sqlite3_bind_double(m_statement, index, *value.real());
        break;
    case DatabaseValue::Type::Text: {
        const QByteArray utf8 = value.text()->toUtf8();
        rc = sqlite3_bind_text64(m_statement, index, utf8.constData(), sqlite3_uint64(utf8.size()), SQLITE_TRANSIENT,
                                 SQLITE_UTF8);
        break;
    }
    case DatabaseValue::Type::Blob: {
        const QByteArray bytes = *value.blob();
        // A null pointer would bind NULL; an empty array still has its
        // terminating byte to point at.
        rc = sqlite3_bind_blob64(m_statement, index, bytes.constData(), sqlite3_uint64(bytes.size()),
                                 SQLITE_TRANSIENT);
        break;
    }
    }
    if (rc != SQLITE_OK)
        fail(rc);
}

bool Statement::step()
{
    m_connection->checkThread();
    const int rc = sqlite3_step(m_statement);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    fail(rc);
}

DatabaseValue Statement::columnValue(int index) const
{
    switch (sqlite3_column_type(m_statement, index)) {
    case SQLITE_INTEGER:
        return DatabaseValue(qint64(sqlite3_column_int64(m_statement, index)));
    case SQLITE_FLOAT:
        return DatabaseValue(sqlite3_column_double(m_statement, index));
    case SQLITE_TEXT: {
        const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(m_statement, index));
        return DatabaseValue(QString::fromUtf8(text, sqlite3_column_bytes(m_statement, index)));
    }
    case SQLITE_BLOB: {
        const auto *bytes = static_cast<const char *>(sqlite3_column_blob(m_statement, index));
        return DatabaseValue(QByteArray(bytes, sqlite3_column_bytes(m_statement, index)));
    }
    default:
        return DatabaseValue();
    }
}

Row Statement::currentRow() const
{
    columnNames();
    std::vector<DatabaseValue> values;
    const int count = columnCount();
    values.reserve(size_t(count));
    for (int i = 0; i < count; ++i)
        values.push_back(columnValue(i));
    return Row(m_columns, std::move(values));
}

void Statement::reset()
{
    sqlite3_reset(m_statement);
}

void Statement::execute(const StatementArguments &arguments)
{
    bind(arguments);
    while (step()) {
    }
    sqlite3_reset(m_statement);
}

std::vector<Row> Statement::fetchAll(const StatementArguments &arguments)
{
    bind(arguments);
    std::vector<Row> rows;
    while (step())
        rows.push_back(currentRow());
    sqlite3_reset(m_statement);
    return rows;
}

std::optional<Row> Statement::fetchOne(const StatementArguments &arguments)
{
    bind(arguments);
    std::optional<Row> row;
    if (step())
        row = currentRow();
    sqlite3_reset(m_statement);
    return row;
}

} // namespace orvane
