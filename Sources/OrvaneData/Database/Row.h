#pragma once

#include "OrvaneCore/Foundation/OrvaneError.h"
#include "OrvaneData/Database/DatabaseValue.h"

#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

namespace orvane {

// A column that a typed getter could not read as asked.
class RowDecodingError : public OrvaneError {
public:
    enum class Kind { MissingColumn, NullValue, WrongType };

    RowDecodingError(Kind kind, QString column, QString expected = {}, DatabaseValue::Type found = {});

    Kind kind() const { return m_kind; }
    QString column() const { return m_column; }
    QString description() const override;
    QString domain() const override { return QStringLiteral("OrvaneData.RowDecodingError"); }
    int code() const override { return int(m_kind); }

private:
    Kind m_kind;
    QString m_column;
    QString m_expected;
    DatabaseValue::Type m_found;
};

// What an optional getter does with a column the row does not have. Older
// database files may lack columns that later migrations add, so record code
// reading an optional field can choose to treat that as NULL.
enum class MissingColumn { Fails, ReadsAsNull };

// One result row, read by column name. Rows are plain values: they can be
// copied, kept after the statement is gone and handed to another thread.
//
// Three ways to read a column:
// - find()/value(): the raw DatabaseValue, nullptr/none when the row has no
//   such column;
// - text(), integer(), ...: the value, or RowDecodingError when the column is
//   missing, NULL or of another storage class;
// - optionalText(), optionalInteger(), ...: none for NULL; a missing column or
//   another storage class throws (a missing one reads as NULL when asked).
// Names match exactly first, then without regard to ASCII case, as SQLite
// compares column names.
class Row {
public:
    Row() = default;
    Row(std::shared_ptr<const QStringList> columns, std::vector<DatabaseValue> values);

    int count() const { return int(m_values.size()); }
    QStringList columnNames() const { return m_columns ? *m_columns : QStringList(); }
    int indexOf(const QString &column) const;
    bool contains(const QString &column) const { return indexOf(column) >= 0; }

    const DatabaseValue *find(const QString &column) const;
    std::optional<DatabaseValue> value(const QString &column) const;
    const DatabaseValue &at(int index) const { return m_values.at(size_t(index)); }

    QString text(const QString &column) const;
    qint64 integer(const QString &column) const;
    double real(const QString &column) const;
    bool boolean(const QString &column) const;
    QByteArray blob(const QString &column) const;
    QDateTime date(const QString &column) const;

    std::optional<QString> optionalText(const QString &column, MissingColumn missing = MissingColumn::Fails) const;
    std::optional<qint64> optionalInteger(const QString &column, MissingColumn missing = MissingColumn::Fails) const;
    std::optional<double> optionalReal(const QString &column, MissingColumn missing = MissingColumn::Fails) const;
    std::optional<bool> optionalBoolean(const QString &column, MissingColumn missing = MissingColumn::Fails) const;
    std::optional<QByteArray> optionalBlob(const QString &column, MissingColumn missing = MissingColumn::Fails) const;
    std::optional<QDateTime> optionalDate(const QString &column, MissingColumn missing = MissingColumn::Fails) const;

    bool operator==(const Row &other) const;

private:
    template<typename T, typename Read>
    std::optional<T> readOptional(const QString &column, MissingColumn missing, const char *expected, Read read) const;
    template<typename T, typename Read>
    T readRequired(const QString &column, const char *expected, Read read) const;

    std::shared_ptr<const QStringList> m_columns;
    std::vector<DatabaseValue> m_values;
};

} // namespace orvane
