#pragma once

#include "OrvaneData/Database/DatabaseConnection.h"
#include "OrvaneData/Records/RecordColumns.h"

#include <optional>
#include <vector>

// Persistence of the table records on one connection: callers run these
// inside the database manager's read and write blocks. Every statement is
// built from the record's column table and binds every value.
//
// There is no "INSERT OR REPLACE": a replace deletes the old row first, which
// cascades to attachments, assignments and link clicks and moves the row
// under the full-text index. Apart from insertOrIgnore, a statement that
// breaks a constraint changes nothing and throws the database's error; the
// surrounding transaction stays open for the caller. Nothing stamps
// updatedAt: callers use updatingTimestamp() where they mean to.
namespace orvane::records {

namespace detail {

template<typename R>
QString recordID(const R &record)
{
    if constexpr (requires { record.id(); })
        return record.id();
    else
        return record.id;
}

inline QString quoted(const QString &identifier)
{
    return QLatin1Char('"') + identifier + QLatin1Char('"');
}

template<typename R>
int idColumnIndex()
{
    static const int index = [] {
        const auto &columns = R::table().columns;
        for (size_t i = 0; i < columns.size(); ++i) {
            if (columns[i].name == QLatin1String("id"))
                return int(i);
        }
        return -1;
    }();
    return index;
}

template<typename R>
const QString &insertSQL()
{
    static const QString sql = [] {
        const auto &table = R::table();
        QStringList names;
        for (const auto &c : table.columns)
            names.append(quoted(c.name));
        return QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
            .arg(quoted(table.name), names.join(QStringLiteral(", ")), placeholders(int(names.size())));
    }();
    return sql;
}

template<typename R>
const QString &insertOrIgnoreSQL()
{
    static const QString sql = QString(insertSQL<R>()).replace(0, 6, QStringLiteral("INSERT OR IGNORE"));
    return sql;
}

template<typename R>
const QString &updateSQL()
{
    static const QString sql = [] {
        const auto &table = R::table();
        QStringList assignments;
        for (const auto &c : table.columns) {
            if (c.name != QLatin1String("id"))
                assignments.append(quoted(c.name) + QStringLiteral(" = ?"));
        }
        return QStringLiteral("UPDATE %1 SET %2 WHERE \"id\" = ?")
            .arg(quoted(table.name), assignments.join(QStringLiteral(", ")));
    }();
    return sql;
}

template<typename R>
QString selectSQL(const QString &what, const RecordRequest<R> &request)
{
    QString sql = QStringLiteral("SELECT %1 FROM %2").arg(what, quoted(R::table().name));
    if (!request.filter.isEmpty())
        sql += QStringLiteral(" WHERE ") + request.filter;
    if (!request.order.isEmpty())
        sql += QStringLiteral(" ORDER BY ") + request.order;
    if (request.limit)
        sql += QStringLiteral(" LIMIT ") + QString::number(*request.limit);
    return sql;
}

// Runs `sql` and answers how many rows it changed itself (not counting rows
// changed by triggers or cascades).
inline int executeCountingChanges(DatabaseConnection &db, const QString &sql, const StatementArguments &arguments)
{
    Statement statement = db.cachedStatement(sql);
    statement.execute(arguments);
    return db.changes();
}

} // namespace detail

// One INSERT naming every column, absent values as NULL (so no schema
// default replaces them). Throws the database's constraint error when a row
// with this id, or with the same value in a unique column, exists.
template<typename R>
void insert(DatabaseConnection &db, const R &record)
{
    detail::executeCountingChanges(db, detail::insertSQL<R>(), R::table().encode(record));
}

// The same INSERT as "INSERT OR IGNORE": a row that would break a unique or
// not-null constraint is skipped without an error. Answers whether the row
// was stored.
template<typename R>
bool insertOrIgnore(DatabaseConnection &db, const R &record)
{
    return detail::executeCountingChanges(db, detail::insertOrIgnoreSQL<R>(), R::table().encode(record)) > 0;
}

// One UPDATE of every column but id, for the row with the record's id.
// Throws RecordNotFoundError, having written nothing, when there is no such
// row. Columns the record does not have keep their values.
template<typename R>
void update(DatabaseConnection &db, const R &record)
{
    StatementArguments values = R::table().encode(record);
    const int idIndex = detail::idColumnIndex<R>();
    DatabaseValue id = values[size_t(idIndex)];
    values.erase(values.begin() + idIndex);
    values.push_back(std::move(id));
    if (detail::executeCountingChanges(db, detail::updateSQL<R>(), values) == 0)
        throw RecordNotFoundError(R::table().name, detail::recordID(record));
}

// Update, and insert when no row has the id.
template<typename R>
void save(DatabaseConnection &db, const R &record)
{
    try {
        update(db, record);
    } catch (const RecordNotFoundError &) {
        insert(db, record);
    }
}

// Deletes the row with `id`; true when a row was removed. What happens to
// rows that refer to it is the schema's ON DELETE action.
template<typename R>
bool deleteByID(DatabaseConnection &db, const QString &id)
{
    const QString sql = QStringLiteral("DELETE FROM %1 WHERE \"id\" = ?").arg(detail::quoted(R::table().name));
    return detail::executeCountingChanges(db, sql, {DatabaseValue(id)}) > 0;
}

template<typename R>
bool deleteRecord(DatabaseConnection &db, const R &record)
{
    return deleteByID<R>(db, detail::recordID(record));
}

// The records of the rows of a caller's statement, each decoded by column
// name from whatever columns the statement returns. The first row that does
// not decode fails the whole fetch with RecordDecodingError.
template<typename R>
std::vector<R> fetchSQL(DatabaseConnection &db, const QString &sql, const StatementArguments &arguments = {})
{
    std::vector<R> records;
    const auto &table = R::table();
    db.forEachRow(sql, arguments, [&](const Row &row) { records.push_back(table.decode(row)); });
    return records;
}

// All columns of the rows the request matches, in its order (the database's
// when it has none).
template<typename R>
std::vector<R> fetchAll(DatabaseConnection &db, const RecordRequest<R> &request = {})
{
    return fetchSQL<R>(db, detail::selectSQL(QStringLiteral("*"), request), request.arguments);
}

// The first row the request matches, or none.
template<typename R>
std::optional<R> fetchOne(DatabaseConnection &db, const RecordRequest<R> &request)
{
    std::vector<R> found = fetchAll(db, request.limited(1));
    if (found.empty())
        return std::nullopt;
    return std::move(found.front());
}

// The row whose id is `id`, or none.
template<typename R>
std::optional<R> fetchOne(DatabaseConnection &db, const QString &id)
{
    return fetchOne(db, requestByID<R>(id));
}

template<typename R>
qint64 fetchCount(DatabaseConnection &db, const RecordRequest<R> &request = {})
{
    RecordRequest<R> counted = request;
    counted.order.clear();
    counted.limit.reset();
    return db.fetchInteger(detail::selectSQL(QStringLiteral("COUNT(*)"), counted), request.arguments).value_or(0);
}

} // namespace orvane::records
