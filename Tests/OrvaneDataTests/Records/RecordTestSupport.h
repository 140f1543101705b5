#pragma once

#include "OrvaneData/Database/Row.h"

#include <QStringList>

#include <memory>
#include <utility>
#include <vector>

namespace orvane::test {

// A result row built by hand: column names and values in one list.
inline Row makeRow(const std::vector<std::pair<QString, DatabaseValue>> &cells)
{
    auto names = std::make_shared<QStringList>();
    std::vector<DatabaseValue> values;
    for (const auto &[name, value] : cells) {
        names->append(name);
        values.push_back(value);
    }
    return Row(std::move(names), std::move(values));
}

// The same row without `column`, or with `value` in its place.
inline Row rowWithout(const Row &row, const QString &column)
{
    std::vector<std::pair<QString, DatabaseValue>> cells;
    for (int i = 0; i < row.count(); ++i) {
        if (row.columnNames().at(i) != column)
            cells.emplace_back(row.columnNames().at(i), row.at(i));
    }
    return makeRow(cells);
}

inline Row rowWith(const Row &row, const QString &column, const DatabaseValue &value)
{
    std::vector<std::pair<QString, DatabaseValue>> cells;
    for (int i = 0; i < row.count(); ++i)
        cells.emplace_back(row.columnNames().at(i), row.columnNames().at(i) == column ? value : row.at(i));
    return makeRow(cells);
}

} // namespace orvane::test

namespace orvane::test {

// The row a record encodes to, with its table's column names.
template<typename R>
Row rowOf(const R &record)
{
    const QStringList names = R::table().columnNames();
    const StatementArguments values = R::table().encode(record);
    std::vector<std::pair<QString, DatabaseValue>> cells;
    for (qsizetype i = 0; i < names.size(); ++i)
        cells.emplace_back(names[i], values[size_t(i)]);
    return makeRow(cells);
}

} // namespace orvane::test

#include "OrvaneCore/Foundation/DateProvider.h"
#include "OrvaneData/Records/RecordSupport.h"

namespace orvane::test {

// Freezes the records' clock at `when` for the life of the object.
class FrozenRecordClock {
public:
    explicit FrozenRecordClock(const QDateTime &when) : m_provider(when) { RecordClock::setProvider(&m_provider); }
    ~FrozenRecordClock() { RecordClock::setProvider(nullptr); }
    FrozenRecordClock(const FrozenRecordClock &) = delete;
    FrozenRecordClock &operator=(const FrozenRecordClock &) = delete;

private:
    FixedDateProvider m_provider;
};

} // namespace orvane::test
