#include "OrvaneNetwork/Graph/GraphJson.h"

#include "OrvaneCore/Foundation/JsonMember.h"

#include <cmath>

namespace orvane::graph {

namespace {

QString kindName(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::Null:
        return QStringLiteral("null");
    case QJsonValue::Bool:
        return QStringLiteral("a Boolean");
    case QJsonValue::Double:
        return QStringLiteral("a number");
    case QJsonValue::String:
        return QStringLiteral("a string");
    case QJsonValue::Array:
        return QStringLiteral("an array");
    case QJsonValue::Object:
        return QStringLiteral("an object");
    case QJsonValue::Undefined:
        break;
    }
    return QStringLiteral("nothing");
}

[[noreturn]] void wrongKind(QLatin1StringView key, const QJsonValue &value, const char *expected)
{
    throw DecodeError(QStringLiteral("\"%1\" is %2, expected %3").arg(key, kindName(value), QLatin1String(expected)));
}

// The member as T; none when it is missing or null, a failure naming the
// member when it holds another kind of value.
template<typename T>
std::optional<T> graphMember(const QJsonObject &object, QLatin1StringView key, const char *expected)
{
    return jsonmember::optional<T>(object, key, [&](const QJsonValue &found) { wrongKind(key, found, expected); });
}

template<typename T>
T required(std::optional<T> value, QLatin1StringView key)
{
    if (!value)
        throw DecodeError(QStringLiteral("required member \"%1\" is missing or null").arg(key));
    return std::move(*value);
}

} // namespace

QJsonObject objectOf(const QJsonValue &value, QStringView what)
{
    if (!value.isObject())
        throw DecodeError(QStringLiteral("%1 is %2, expected an object").arg(what, kindName(value)));
    return value.toObject();
}

std::optional<QString> optionalString(const QJsonObject &object, QLatin1StringView key)
{
    return graphMember<QString>(object, key, "a string");
}

QString requiredString(const QJsonObject &object, QLatin1StringView key)
{
    return required(optionalString(object, key), key);
}

std::optional<qint64> optionalInteger(const QJsonObject &object, QLatin1StringView key)
{
    const jsonmember::Member<double> member = jsonmember::read<double>(object, key);
    if (member.isAbsent())
        return std::nullopt;
    if (!member.isPresent())
        wrongKind(key, member.found, "an integer");
    const double number = member.value;
    // 2^63 and beyond do not fit; a fraction is no count.
    if (!std::isfinite(number) || number != std::trunc(number) || std::fabs(number) >= 9223372036854775808.0)
        throw DecodeError(QStringLiteral("\"%1\" is not an integer").arg(key));
    // The held value, not the double: an integer beyond 2^53 stays exact.
    return member.found.toInteger();
}

qint64 requiredInteger(const QJsonObject &object, QLatin1StringView key)
{
    return required(optionalInteger(object, key), key);
}

std::optional<bool> optionalBool(const QJsonObject &object, QLatin1StringView key)
{
    return graphMember<bool>(object, key, "a Boolean");
}

std::optional<QDateTime> optionalDate(const QJsonObject &object, QLatin1StringView key)
{
    const std::optional<QString> text = optionalString(object, key);
    if (!text)
        return std::nullopt;
    const QDateTime date = QDateTime::fromString(*text, Qt::ISODateWithMs);
    if (!date.isValid())
        throw DecodeError(QStringLiteral("\"%1\" is not an ISO 8601 date").arg(key));
    return date;
}

std::optional<QJsonObject> optionalObject(const QJsonObject &object, QLatin1StringView key)
{
    return graphMember<QJsonObject>(object, key, "an object");
}

std::optional<QJsonArray> optionalArray(const QJsonObject &object, QLatin1StringView key)
{
    return graphMember<QJsonArray>(object, key, "an array");
}

QJsonArray requiredArray(const QJsonObject &object, QLatin1StringView key)
{
    return required(optionalArray(object, key), key);
}

} // namespace orvane::graph
