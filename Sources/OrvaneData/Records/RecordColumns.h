#pragma once

#include "OrvaneData/Database/DatabaseValue.h"
#include "OrvaneData/Database/Row.h"
#include "OrvaneCore/Mail/EnumText.h"
#include "OrvaneData/Records/RecordSupport.h"
#include "OrvaneData/Records/StoredForms.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>

#include <cmath>
#include <limits>
#include <optional>
#include <type_traits>
#include <vector>

// The column table of a record: one entry per field, in declaration order,
// each naming its column (the field name) and knowing how to write the field
// in its stored form and read it back. The same table drives the row mapping,
// the JSON form, the column lists and every persistence statement, so the
// three can never disagree about a field.
namespace orvane {

namespace detail {

// Thrown by the field codecs; the table adds the table and column names.
struct FieldValueError {
    QString reason;
};

inline QString storageFound(const DatabaseValue &value)
{
    return QStringLiteral("found %1").arg(DatabaseValue::typeName(value.type()));
}

template<typename T>
struct FieldCodec;

template<>
struct FieldCodec<QString> {
    static DatabaseValue toValue(const QString &v) { return DatabaseValue(v); }
    static QString fromValue(const DatabaseValue &v)
    {
        if (auto text = v.text())
            return *text;
        throw FieldValueError{QStringLiteral("expected text, ") + storageFound(v)};
    }
    static QJsonValue toJson(const QString &v) { return v; }
    static QString fromJson(const QJsonValue &v)
    {
        if (v.isString())
            return v.toString();
        throw FieldValueError{QStringLiteral("expected a string")};
    }
};

template<>
struct FieldCodec<qint64> {
    static DatabaseValue toValue(qint64 v) { return DatabaseValue(v); }
    static qint64 fromValue(const DatabaseValue &v)
    {
        if (auto number = v.integer())
            return *number;
        throw FieldValueError{QStringLiteral("expected an integer, ") + storageFound(v)};
    }
    static QJsonValue toJson(qint64 v) { return QJsonValue(v); }
    static qint64 fromJson(const QJsonValue &v)
    {
        // toInteger answers its fallback for a number that is not integral.
        if (v.isDouble() && v.toInteger(0) == v.toInteger(1))
            return v.toInteger();
        throw FieldValueError{QStringLiteral("expected an integer")};
    }
};

template<>
struct FieldCodec<bool> {
    static DatabaseValue toValue(bool v) { return DatabaseValue(v ? 1 : 0); }
    static bool fromValue(const DatabaseValue &v)
    {
        // Any number: zero is false, anything else true.
        if (auto number = v.real())
            return *number != 0.0;
        throw FieldValueError{QStringLiteral("expected a number, ") + storageFound(v)};
    }
    static QJsonValue toJson(bool v) { return v; }
    static bool fromJson(const QJsonValue &v)
    {
        if (v.isBool())
            return v.toBool();
        throw FieldValueError{QStringLiteral("expected a boolean")};
    }
};

template<>
struct FieldCodec<float> {
    static DatabaseValue toValue(float v) { return DatabaseValue(double(v)); }
    static float fromValue(const DatabaseValue &v)
    {
        if (auto number = v.real())
            return float(*number);
        throw FieldValueError{QStringLiteral("expected a number, ") + storageFound(v)};
    }
    static QJsonValue toJson(float v) { return double(v); }
    static float fromJson(const QJsonValue &v)
    {
        if (v.isDouble())
            return float(v.toDouble());
        throw FieldValueError{QStringLiteral("expected a number")};
    }
};

template<>
struct FieldCodec<QDateTime> {
    static DatabaseValue toValue(const QDateTime &v) { return DatabaseValue(v); }
    static QDateTime fromValue(const DatabaseValue &v)
    {
        if (auto date = v.date())
            return *date;
        throw FieldValueError{QStringLiteral("not a point in time")};
    }
    // The JSON form carries the stored text too.
    static QJsonValue toJson(const QDateTime &v) { return formatDatabaseDate(v); }
    static QDateTime fromJson(const QJsonValue &v)
    {
        if (v.isString()) {
            if (auto date = parseDatabaseDate(v.toString()))
                return *date;
        } else if (v.isDouble()) {
            if (auto date = DatabaseValue(v.toDouble()).date())
                return *date;
        }
        throw FieldValueError{QStringLiteral("not a point in time")};
    }
};

template<>
struct FieldCodec<QStringList> {
    static DatabaseValue toValue(const QStringList &v) { return DatabaseValue(StoredForms::encodeTextList(v)); }
    static QStringList fromValue(const DatabaseValue &v)
    {
        if (auto text = v.text()) {
            if (auto list = StoredForms::decodeTextList(*text))
                return *list;
        }
        throw FieldValueError{QStringLiteral("not a JSON array of strings")};
    }
    static QJsonValue toJson(const QStringList &v) { return QJsonArray::fromStringList(v); }
    static QStringList fromJson(const QJsonValue &v)
    {
        if (v.isArray()) {
            QStringList list;
            for (const QJsonValue &element : v.toArray()) {
                if (!element.isString())
                    throw FieldValueError{QStringLiteral("not an array of strings")};
                list.append(element.toString());
            }
            return list;
        }
        throw FieldValueError{QStringLiteral("not an array of strings")};
    }
};

template<TextEnum E>
struct FieldCodec<E> {
    static DatabaseValue toValue(E v) { return DatabaseValue(toString(v)); }
    static E fromText(const QString &text)
    {
        if (auto value = fromString<E>(text))
            return *value;
        throw FieldValueError{QStringLiteral("\"%1\" names no case").arg(text)};
    }
    static E fromValue(const DatabaseValue &v)
    {
        if (auto text = v.text())
            return fromText(*text);
        throw FieldValueError{QStringLiteral("expected text, ") + storageFound(v)};
    }
    static QJsonValue toJson(E v) { return toString(v); }
    static E fromJson(const QJsonValue &v)
    {
        if (v.isString())
            return fromText(v.toString());
        throw FieldValueError{QStringLiteral("expected a string")};
    }
};

template<typename T>
struct IsOptional : std::false_type {
};
template<typename T>
struct IsOptional<std::optional<T>> : std::true_type {
};

template<typename M>
struct MemberPointer;
template<typename R, typename T>
struct MemberPointer<T R::*> {
    using Record = R;
    using Field = T;
};

} // namespace detail

// One column of a record's table. `setAbsent` is set exactly for the fields
// that may be absent.
template<typename R>
struct RecordColumn {
    QString name;
    bool required = true;
    DatabaseValue (*toValue)(const R &) = nullptr;
    void (*fromValue)(R &, const DatabaseValue &) = nullptr; // the value is not NULL
    std::optional<QJsonValue> (*toJson)(const R &) = nullptr; // none when absent
    void (*fromJson)(R &, const QJsonValue &) = nullptr; // the value is not null
    void (*setAbsent)(R &) = nullptr;
};

// The column of the field `Member` (a pointer to a data member), named `name`.
template<auto Member>
RecordColumn<typename detail::MemberPointer<decltype(Member)>::Record> column(const char *name)
{
    using R = typename detail::MemberPointer<decltype(Member)>::Record;
    using T = typename detail::MemberPointer<decltype(Member)>::Field;
    RecordColumn<R> c;
    c.name = QString::fromLatin1(name);
    if constexpr (detail::IsOptional<T>::value) {
        using V = typename T::value_type;
        using Codec = detail::FieldCodec<V>;
        c.required = false;
        c.toValue = [](const R &r) -> DatabaseValue {
            const T &field = r.*Member;
            return field ? Codec::toValue(*field) : DatabaseValue();
        };
        c.fromValue = [](R &r, const DatabaseValue &v) { r.*Member = Codec::fromValue(v); };
        c.toJson = [](const R &r) -> std::optional<QJsonValue> {
            const T &field = r.*Member;
            if (!field)
                return std::nullopt;
            return Codec::toJson(*field);
        };
        c.fromJson = [](R &r, const QJsonValue &v) { r.*Member = Codec::fromJson(v); };
        c.setAbsent = [](R &r) { r.*Member = std::nullopt; };
    } else {
        using Codec = detail::FieldCodec<T>;
        c.toValue = [](const R &r) -> DatabaseValue { return Codec::toValue(r.*Member); };
        c.fromValue = [](R &r, const DatabaseValue &v) { r.*Member = Codec::fromValue(v); };
        c.toJson = [](const R &r) -> std::optional<QJsonValue> { return Codec::toJson(r.*Member); };
        c.fromJson = [](R &r, const QJsonValue &v) { r.*Member = Codec::fromJson(v); };
    }
    return c;
}

// A record's table: its name, its columns in declaration order and the blank
// record that decoding fills in. Built once per record type, on first use.
template<typename R>
struct RecordTable {
    QString name;
    std::vector<RecordColumn<R>> columns;
    R (*blank)() = [] { return R{}; };

    QStringList columnNames() const
    {
        QStringList names;
        for (const auto &c : columns)
            names.append(c.name);
        return names;
    }

    // The record from a row, every field looked up by column name. Columns the
    // record does not have are ignored. A required column that is missing or
    // NULL, or any value that does not read as its field's kind, fails the
    // whole row with RecordDecodingError naming the column.
    R decode(const Row &row) const
    {
        R record = blank();
        for (const auto &c : columns) {
            const DatabaseValue *value = row.find(c.name);
            if (!value || value->isNull()) {
                if (c.required) {
                    throw RecordDecodingError(name, c.name,
                                              value ? QStringLiteral("NULL in a required column")
                                                    : QStringLiteral("required column missing"));
                }
                c.setAbsent(record);
                continue;
            }
            try {
                c.fromValue(record, *value);
            } catch (const detail::FieldValueError &error) {
                throw RecordDecodingError(name, c.name, error.reason);
            }
        }
        return record;
    }

    // Every field in its stored form, in declaration order; absent as NULL.
    StatementArguments encode(const R &record) const
    {
        StatementArguments values;
        values.reserve(columns.size());
        for (const auto &c : columns)
            values.push_back(c.toValue(record));
        return values;
    }

    // The keyed form as JSON: every field under its own name, absent ones
    // left out.
    QJsonObject toJson(const R &record) const
    {
        QJsonObject object;
        for (const auto &c : columns) {
            if (auto value = c.toJson(record))
                object.insert(c.name, *value);
        }
        return object;
    }

    // The same rules as decode: a required key missing or null, or a value
    // of the wrong type, fails the whole object.
    R fromJson(const QJsonObject &object) const
    {
        R record = blank();
        for (const auto &c : columns) {
            const auto it = object.constFind(c.name);
            if (it == object.constEnd() || it->isNull() || it->isUndefined()) {
                if (c.required) {
                    throw RecordDecodingError(name, c.name,
                                              it == object.constEnd() ? QStringLiteral("required key missing")
                                                                      : QStringLiteral("null for a required key"));
                }
                c.setAbsent(record);
                continue;
            }
            try {
                c.fromJson(record, *it);
            } catch (const detail::FieldValueError &error) {
                throw RecordDecodingError(name, c.name, error.reason);
            }
        }
        return record;
    }
};

// The column name of a case of a record's column list (R::Columns, whose
// cases follow the column table's order).
template<typename R>
QString columnName(typename R::Columns column)
{
    return R::table().columns.at(size_t(column)).name;
}

// The case of R::Columns whose column is `name`, exactly; none otherwise.
template<typename R>
std::optional<typename R::Columns> columnNamed(QStringView name)
{
    const auto &columns = R::table().columns;
    for (size_t i = 0; i < columns.size(); ++i) {
        if (columns[i].name == name)
            return typename R::Columns(i);
    }
    return std::nullopt;
}

// A foreign key of a child table: its column(s) and the parent table, whose
// primary key it refers to.
struct ForeignKey {
    QStringList columns;
    QString destinationTable;
};

// A query on the table of R, built by code (never from outside text): an SQL
// filter with bound arguments, an ordering and a limit. Associations answer
// these, and the persistence layer fetches and counts them.
template<typename R>
struct RecordRequest {
    QString filter; // SQL condition, "" for all rows
    StatementArguments arguments;
    QString order; // SQL ordering terms, "" for the database's order
    std::optional<qint64> limit;

    RecordRequest ordered(QString terms) const
    {
        RecordRequest copy = *this;
        copy.order = std::move(terms);
        return copy;
    }
    RecordRequest limited(qint64 count) const
    {
        RecordRequest copy = *this;
        copy.limit = count;
        return copy;
    }
};

// The rows of `Child` whose foreign-key column equals `value`.
template<typename Child>
RecordRequest<Child> requestByForeignKey(const ForeignKey &key, const QString &value)
{
    return {QStringLiteral("\"%1\" = ?").arg(key.columns.value(0)), {DatabaseValue(value)}, {}, {}};
}

// The row of R with the primary key `id`.
template<typename R>
RecordRequest<R> requestByID(const QString &id)
{
    return {QStringLiteral("\"id\" = ?"), {DatabaseValue(id)}, {}, {}};
}

} // namespace orvane
