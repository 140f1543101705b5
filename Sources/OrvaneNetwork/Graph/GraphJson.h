#pragma once

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>

#include <optional>
#include <stdexcept>

// The reading rules every Graph record shares: a required member must be
// present, not null and of its kind; for an optional one a missing member
// and null both mean absent; a present member of the wrong kind fails the
// record, and with it the answer that holds it.
namespace orvane::graph {

class DecodeError : public std::runtime_error {
public:
    explicit DecodeError(const QString &what) : std::runtime_error(what.toStdString()) {}
    QString text() const { return QString::fromStdString(what()); }
};

QJsonObject objectOf(const QJsonValue &value, QStringView what);

std::optional<QString> optionalString(const QJsonObject &object, QLatin1StringView key);
QString requiredString(const QJsonObject &object, QLatin1StringView key);
std::optional<qint64> optionalInteger(const QJsonObject &object, QLatin1StringView key);
qint64 requiredInteger(const QJsonObject &object, QLatin1StringView key);
std::optional<bool> optionalBool(const QJsonObject &object, QLatin1StringView key);
// ISO 8601 (with or without milliseconds); unreadable text fails the record.
std::optional<QDateTime> optionalDate(const QJsonObject &object, QLatin1StringView key);
std::optional<QJsonObject> optionalObject(const QJsonObject &object, QLatin1StringView key);
std::optional<QJsonArray> optionalArray(const QJsonObject &object, QLatin1StringView key);
QJsonArray requiredArray(const QJsonObject &object, QLatin1StringView key);

// Each element of an array read by `read` (a record's fromJson).
template<typename Record, typename Read>
QList<Record> listOf(const QJsonArray &array, Read read)
{
    QList<Record> records;
    records.reserve(array.size());
    for (const QJsonValue &element : array)
        records.append(read(objectOf(element, u"array element")));
    return records;
}

template<typename Record, typename Read>
std::optional<QList<Record>> optionalList(const QJsonObject &object, QLatin1StringView key, Read read)
{
    const std::optional<QJsonArray> array = optionalArray(object, key);
    if (!array)
        return std::nullopt;
    return listOf<Record>(*array, read);
}

template<typename Record>
std::optional<Record> optionalRecord(const QJsonObject &object, QLatin1StringView key)
{
    const std::optional<QJsonObject> nested = optionalObject(object, key);
    if (!nested)
        return std::nullopt;
    return Record::fromJson(*nested);
}

} // namespace orvane::graph
