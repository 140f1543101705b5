#pragma once

#include "OrvaneCore/Foundation/JsonMember.h"
#include "OrvaneCore/Mail/JsonCodec.h"

#include <QJsonObject>
#include <QString>

#include <optional>

// Member readers shared by the rule values' JSON forms: a failure names the
// member it happened in.
namespace orvane::rulejson {

// The object itself; throws when the value is none.
QJsonObject object(const QJsonValue &value);

// A date in the rule values' form (see ruleDateText).
QDateTime readDate(const QJsonValue &value);

template<typename T>
T readValue(const QJsonValue &value)
{
    if constexpr (std::is_same_v<T, QDateTime>)
        return readDate(value);
    else
        return json::read<T>(value);
}

// A required member: missing, null or of another type fails.
template<typename T>
T required(const QJsonObject &object, const char *name)
{
    const QString key = QString::fromLatin1(name);
    const jsonmember::Member<QJsonValue> member = jsonmember::read<QJsonValue>(object, key);
    try {
        if (member.state == jsonmember::State::missing)
            json::detail::fail(QStringLiteral("missing"));
        return readValue<T>(member.found);
    } catch (const JsonDecodingError &error) {
        throw error.inMember(key);
    }
}

// An optional member: missing or null reads as absent.
template<typename T>
std::optional<T> optional(const QJsonObject &object, const char *name)
{
    const QString key = QString::fromLatin1(name);
    const jsonmember::Member<QJsonValue> member = jsonmember::read<QJsonValue>(object, key);
    if (member.isAbsent())
        return std::nullopt;
    try {
        return readValue<T>(member.value);
    } catch (const JsonDecodingError &error) {
        throw error.inMember(key);
    }
}

// A required array member, each element read by `read`.
template<typename T, typename Read>
QList<T> requiredList(const QJsonObject &object, const char *name, Read read)
{
    const QString key = QString::fromLatin1(name);
    const jsonmember::Member<QJsonArray> member = jsonmember::read<QJsonArray>(object, key);
    QList<T> result;
    try {
        if (member.state == jsonmember::State::missing)
            json::detail::fail(QStringLiteral("missing"));
        if (!member.isPresent())
            json::detail::failType("an array", member.found);
        const QJsonArray &array = member.value;
        for (qsizetype i = 0; i < array.size(); ++i) {
            try {
                result.append(read(array.at(i)));
            } catch (const JsonDecodingError &error) {
                throw error.atIndex(i);
            }
        }
    } catch (const JsonDecodingError &error) {
        throw error.inMember(key);
    }
    return result;
}

} // namespace orvane::rulejson
