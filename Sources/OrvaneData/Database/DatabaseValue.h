#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QVariant>

#include <concepts>
#include <optional>
#include <variant>
#include <vector>

namespace orvane {

// One SQLite value: NULL, INTEGER, REAL, TEXT or BLOB. It is what statements
// bind and what rows hold. Values convert implicitly from the C++ types that
// map onto a storage class, so arguments read naturally:
//
//     db.execute("UPDATE messages SET isRead = ?, updatedAt = ? WHERE id = ?",
//                {true, QDateTime::currentDateTimeUtc(), id});
//
// Booleans are stored as 0 and 1; dates as UTC text "yyyy-MM-dd HH:mm:ss.SSS"
// (text order is time order); QByteArray is a BLOB, QString and const char *
// are TEXT; std::nullopt, an empty std::optional, an invalid QDateTime and a
// default-constructed value are NULL.
class DatabaseValue {
public:
    enum class Type { Null, Integer, Real, Text, Blob };

    DatabaseValue() = default;
    DatabaseValue(std::nullopt_t) {}
    template<std::integral I>
    DatabaseValue(I value) : m_storage(static_cast<qint64>(value))
    {
    }
    template<std::floating_point F>
    DatabaseValue(F value) : m_storage(static_cast<double>(value))
    {
    }
    DatabaseValue(const QString &text) : m_storage(text) {}
    DatabaseValue(const char *utf8) : m_storage(QString::fromUtf8(utf8)) {}
    DatabaseValue(QLatin1String text) : m_storage(QString(text)) {}
    DatabaseValue(const QByteArray &blob) : m_storage(blob) {}
    DatabaseValue(const QDateTime &date);
    template<typename T>
    DatabaseValue(const std::optional<T> &value)
    {
        if (value)
            *this = DatabaseValue(*value);
    }

    // NULL for an invalid QVariant or std::nullptr; bool, integers, doubles,
    // QString, QByteArray and QDateTime as above. Any other type throws
    // std::invalid_argument rather than being bound as some guessed text.
    static DatabaseValue fromVariant(const QVariant &value);

    Type type() const { return static_cast<Type>(m_storage.index()); }
    bool isNull() const { return type() == Type::Null; }

    // Each answers a value only when the storage class fits, none otherwise.
    std::optional<qint64> integer() const;   // INTEGER
    std::optional<double> real() const;      // REAL or INTEGER
    std::optional<bool> boolean() const;     // INTEGER, non-zero is true
    std::optional<QString> text() const;     // TEXT
    std::optional<QByteArray> blob() const;  // BLOB
    // TEXT in the date forms parseDatabaseDate accepts, or INTEGER / REAL
    // seconds since 1970-01-01 UTC.
    std::optional<QDateTime> date() const;

    QVariant toVariant() const;
    static QString typeName(Type type);

    bool operator==(const DatabaseValue &) const = default;

private:
    std::variant<std::monostate, qint64, double, QString, QByteArray> m_storage;
};

using StatementArguments = std::vector<DatabaseValue>;

// The stored form of a date: UTC, "yyyy-MM-dd HH:mm:ss.SSS", milliseconds
// truncated.
QString formatDatabaseDate(const QDateTime &date);

// Reads "yyyy-MM-dd", optionally followed by "T" or a blank and
// "HH:mm[:ss[.fraction]]", optionally followed by "Z" or an offset
// ("+02:00", "-0500"). Without a zone the time is UTC; the fraction is
// truncated to milliseconds. A time without a date, or anything else, is
// none.
std::optional<QDateTime> parseDatabaseDate(QStringView text);

} // namespace orvane
