#include "OrvaneNetwork/Graph/GraphJson.h"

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

// The member's value; none when it is missing or null.
std::optional<QJsonValue> present(const QJsonObject &object, QLatin1StringView key)
{
    const auto found = object.constFind(key);
    if (found == object.constEnd() || found->isNull() || found->isUndefined())
        return std::nullopt;
    return *found;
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
    const std::optional<QJsonValue> value = present(object, key);
    if (!value)
        return std::nullopt;
    if (!value->isString())
        wrongKind(key, *value, "a string");
    return value->toString();
}

QString requiredString(const QJsonObject &object, QLatin1StringView key)
{
    return required(optionalString(object, key), key);
}

std::optional<qint64> optionalInteger(const QJsonObject &object, QLatin1StringView key)
{
    const std::optional<QJsonValue> value = present(object, key);
    if (!value)
        return std::nullopt;
    if (!value->isDouble())
        wrongKind(key, *value, "an integer");
    const double number = value->toDouble();
    // 2^63 and beyond do not fit; a fraction is no count.
    if (!std::isfinite(number) || number != std::trunc(number) || std::fabs(number) >= 9223372036854775808.0)
        throw DecodeError(QStringLiteral("\"%1\" is not an integer").arg(key));
    return value->toInteger();
}

qint64 requiredInteger(const QJsonObject &object, QLatin1StringView key)
{
    return required(optionalInteger(object, key), key);
}

std::optional<bool> optionalBool(const QJsonObject &object, QLatin1StringView key)
{
    const std::optional<QJsonValue> value = present(object, key);
    if (!value)
        return std::nullopt;
    if (!value->isBool())
        wrongKind(key, *value, "a Boolean");
    return value->toBool();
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
    const std::optional<QJsonValue> value = present(object, key);
    if (!value)
        return std::nullopt;
    if (!value->isObject())
        wrongKind(key, *value, "an object");
    return value->toObject();
}

std::optional<QJsonArray> optionalArray(const QJsonObject &object, QLatin1StringView key)
{
    const std::optional<QJsonValue> value = present(object, key);
    if (!value)
        return std::nullopt;
    if (!value->isArray())
        wrongKind(key, *value, "an array");
    return value->toArray();
}

QJsonArray requiredArray(const QJsonObject &object, QLatin1StringView key)
{
    return required(optionalArray(object, key), key);
}

} // namespace orvane::graph
