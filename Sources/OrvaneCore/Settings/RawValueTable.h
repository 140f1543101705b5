#pragma once

#include <QList>
#include <QString>

#include <iterator>
#include <optional>

namespace orvane::rawvalues {

// Lookups over a fixed table of an enumeration's cases. A row is any struct
// whose first two members are `value` (the case) and `raw` (its raw value, a
// UTF-16 literal); the table lists every case once, in case order.

template<typename Table, typename E>
const auto &rowOf(const Table &table, E value)
{
    for (const auto &row : table) {
        if (row.value == value)
            return row;
    }
    return table[0];
}

template<typename Table, typename E>
QString rawValueOf(const Table &table, E value)
{
    return QString::fromUtf16(rowOf(table, value).raw);
}

// The case whose raw value is exactly `raw` (case-sensitive), else none.
template<typename E, typename Table>
std::optional<E> caseNamed(const Table &table, const QString &raw)
{
    for (const auto &row : table) {
        if (raw == QStringView(row.raw))
            return row.value;
    }
    return std::nullopt;
}

template<typename E, typename Table>
QList<E> allCasesOf(const Table &table)
{
    QList<E> cases;
    cases.reserve(qsizetype(std::size(table)));
    for (const auto &row : table)
        cases.append(row.value);
    return cases;
}

} // namespace orvane::rawvalues
