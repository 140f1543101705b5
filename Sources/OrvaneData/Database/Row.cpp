/*
 * Turns a result row's column names and values into typed reads by name. Every read goes through
 * one name lookup, which yields a pointer to the stored value or null; the typed getters then test
 * for a missing column, for NULL and for a failed conversion, in that order, and throw an error
 * that carries what its message needs. The getters are stamped out by one macro over two
 * templates, one for required and one for optional columns.
 */
#include "OrvaneData/Database/Row.h"

namespace orvane {

RowDecodingError::RowDecodingError(Kind kind, QString column, QString expected, DatabaseValue::Type found)
    : m_kind(kind), m_column(std::move(column)), m_expected(std::move(expected)), m_found(found)
{
}

QString RowDecodingError::description() const
{
    switch (m_kind) {
    case Kind::MissingColumn:
        return QStringLiteral("The row has no column \"%1\"").arg(m_column);
    case Kind::NullValue:
        // Passing both arguments in one call substitutes them in a single pass, so a column name
        // that itself contains "%2" stays as it is.
        return QStringLiteral("Column \"%1\" is NULL where %2 is required").arg(m_column, m_expected);
    case Kind::WrongType:
        return QStringLiteral("Column \"%1\" holds %2, which does not read as %3")
            .arg(m_column, DatabaseValue::typeName(m_found), m_expected);
    }
    return {};
}

// Both lists must be of equal length and in the same order: find() uses a position in the names as
// an unchecked index into the values.
Row::Row(std::shared_ptr<const QStringList> columns, std::vector<DatabaseValue> values)
    : m_columns(std::move(columns)), m_values(std::move(values))
{
}

int Row::indexOf(const QString &column) const
{
    if (!m_columns)
        return -1;
    // The exact pass runs over all names first: with columns "ID" and "id", asking for "id" gives
    // 1, while "Id" falls through to the loop and gives 0.
    const int exact = int(m_columns->indexOf(column));
    if (exact >= 0)
        return exact;
    for (int i = 0; i < m_columns->size(); ++i) {
        if (m_columns->at(i).compare(column, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

const DatabaseValue *Row::find(const QString &column) const
{
    const int index = indexOf(column);
    // The pointer leads into this row's own values, so it must not outlive the row.
    return index < 0 ? nullptr : &m_values[size_t(index)];
}

std::optional<DatabaseValue> Row::value(const QString &column) const
{
    if (const DatabaseValue *found = find(column))
        return *found;
    return std::nullopt;
}

template<typename T, typename Read>
std::optional<T> Row::readOptional(const QString &column, MissingColumn missing, const char *expected, Read read) const
{
    const DatabaseValue *found = find(column);
    if (found == nullptr) {
        if (missing == MissingColumn::ReadsAsNull)
            return std::nullopt;
        throw RowDecodingError(RowDecodingError::Kind::MissingColumn, column);
    }
    // NULL is settled before the conversion, so an empty result from read can only mean the wrong
    // type.
    if (found->isNull())
        return std::nullopt;
    std::optional<T> result = read(*found);
    if (!result)
        throw RowDecodingError(RowDecodingError::Kind::WrongType, column, QLatin1String(expected), found->type());
    return result;
}

template<typename T, typename Read>
T Row::readRequired(const QString &column, const char *expected, Read read) const
{
    const DatabaseValue *found = find(column);
    if (found == nullptr)
        throw RowDecodingError(RowDecodingError::Kind::MissingColumn, column);
    if (found->isNull())
        throw RowDecodingError(RowDecodingError::Kind::NullValue, column, QLatin1String(expected));
    std::optional<T> result = read(*found);
    if (!result)
        throw RowDecodingError(RowDecodingError::Kind::WrongType, column, QLatin1String(expected), found->type());
    return *result;
}

// Each getter calls the DatabaseValue method of the same name, which must return an optional that
// is empty when the value does not convert.
#define ORVANE_ROW_GETTERS(Type, name, optionalName, expected)                                  \
    Type Row::name(const QString &column) const                                                 \
    {                                                                                           \
        return readRequired<Type>(column, expected, [](const DatabaseValue &v) { return v.name(); }); \
    }                                                                                           \
    std::optional<Type> Row::optionalName(const QString &column, MissingColumn missing) const   \
    {                                                                                           \
        return readOptional<Type>(column, missing, expected, [](const DatabaseValue &v) { return v.name(); }); \
    }

ORVANE_ROW_GETTERS(QString, text, optionalText, "text")
ORVANE_ROW_GETTERS(qint64, integer, optionalInteger, "an integer")
ORVANE_ROW_GETTERS(double, real, optionalReal, "a number")
ORVANE_ROW_GETTERS(bool, boolean, optionalBoolean, "a boolean")
ORVANE_ROW_GETTERS(QByteArray, blob, optionalBlob, "a blob")
ORVANE_ROW_GETTERS(QDateTime, date, optionalDate, "a date")

#undef ORVANE_ROW_GETTERS

bool Row::operator==(const Row &other) const
{
    // Names are compared by content, case and order included, so rows with separate but equal
    // lists can match.
    return columnNames() == other.columnNames() && m_values == other.m_values;
}

} // namespace orvane
