#pragma once

#include "OrvaneData/Database/DatabaseConnection.h"
#include "OrvaneData/Records/RecordColumns.h"
#include "OrvaneData/Records/RecordStore.h"
#include "OrvaneData/Records/RecordSupport.h"

#include <QList>
#include <QString>

#include <optional>

// Rows of the repository's own statements decoded into records, as the lists
// its callers take. Inserts and updates go through the record store.
namespace orvane::RepositoryRecords {

template<typename R>
QList<R> decodeAll(const std::vector<Row> &rows)
{
    QList<R> records;
    records.reserve(qsizetype(rows.size()));
    for (const Row &row : rows)
        records.append(R::table().decode(row));
    return records;
}

template<typename R>
QList<R> fetchAll(DatabaseConnection &db, const QString &sql, const StatementArguments &arguments = {})
{
    return decodeAll<R>(db.fetchAll(sql, arguments));
}

template<typename R>
std::optional<R> fetchOne(DatabaseConnection &db, const QString &sql, const StatementArguments &arguments = {})
{
    if (auto row = db.fetchOne(sql, arguments))
        return R::table().decode(*row);
    return std::nullopt;
}

} // namespace orvane::RepositoryRecords
