#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QLatin1StringView>
#include <QString>
#include <QStringView>

#include <optional>
#include <type_traits>

// One reader for a member of a JSON object, whatever the format around it.
// It only finds and type-checks: each format words (and throws) its own
// failures, so the reader tells missing, null and a value of another type
// apart and leaves the rule for each to the caller.
namespace orvane::jsonmember {

enum class State { missing, null, wrongType, present };

// A member read as T. `found` is the value as the object holds it (for a
// failure that names what was there instead); `value` is set only when
// `state` is present.
template<typename T>
struct Member {
    State state = State::missing;
    QJsonValue found;
    T value{};

    bool isPresent() const { return state == State::present; }
    // Missing or null: what most formats take for "not given".
    bool isAbsent() const { return state == State::missing || state == State::null; }
};

namespace detail {

// The value as T; none when it holds another kind.
template<typename T>
std::optional<T> valueAs(const QJsonValue &value)
{
    if constexpr (std::is_same_v<T, QString>)
        return value.isString() ? std::optional(value.toString()) : std::nullopt;
    else if constexpr (std::is_same_v<T, bool>)
        return value.isBool() ? std::optional(value.toBool()) : std::nullopt;
    else if constexpr (std::is_same_v<T, double>)
        return value.isDouble() ? std::optional(value.toDouble()) : std::nullopt;
    else if constexpr (std::is_same_v<T, QJsonObject>)
        return value.isObject() ? std::optional(value.toObject()) : std::nullopt;
    else if constexpr (std::is_same_v<T, QJsonArray>)
        return value.isArray() ? std::optional(value.toArray()) : std::nullopt;
    else {
        static_assert(std::is_same_v<T, QJsonValue>, "a member is a string, Boolean, number, object or array");
        return value;
    }
}

} // namespace detail

// The member `key` of `object` read as T: a string (QString), Boolean (bool),
// number (double), object, array, or any non-null value (QJsonValue).
template<typename T, typename Key>
Member<T> read(const QJsonObject &object, Key key)
{
    Member<T> member;
    member.found = object.value(key);
    if (member.found.isUndefined())
        member.state = State::missing;
    else if (member.found.isNull())
        member.state = State::null;
    else if (std::optional<T> value = detail::valueAs<T>(member.found)) {
        member.state = State::present;
        member.value = std::move(*value);
    } else
        member.state = State::wrongType;
    return member;
}

// A member that may be left out: missing or null is none; a value of another
// type calls `wrongType(found)`, which throws.
template<typename T, typename Key, typename WrongType>
std::optional<T> optional(const QJsonObject &object, Key key, WrongType wrongType)
{
    Member<T> member = read<T>(object, key);
    if (member.isAbsent())
        return std::nullopt;
    if (!member.isPresent())
        wrongType(member.found);
    return std::move(member.value);
}

// A member that must be there: missing or null calls `absent()`, a value of
// another type `wrongType(found)`; both throw.
template<typename T, typename Key, typename Absent, typename WrongType>
T required(const QJsonObject &object, Key key, Absent absent, WrongType wrongType)
{
    Member<T> member = read<T>(object, key);
    if (member.isAbsent())
        absent();
    if (!member.isPresent())
        wrongType(member.found);
    return std::move(member.value);
}

} // namespace orvane::jsonmember
