#pragma once

#include "OrvaneCore/Foundation/Decimal.h"
#include "OrvaneCore/Foundation/OrvaneError.h"
#include "OrvaneCore/Mail/EnumText.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

#include <cmath>
#include <concepts>
#include <limits>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

// The one strict JSON codec of the mail values. A record lists its members
// once (json::Record<T>) and both directions follow from that list:
// - members are written in the listed order (QJsonObject would sort them);
// - an optional member (std::optional) is written only when present; a
//   missing or null one reads as absent;
// - a required member that is missing, null or of another JSON type fails the
//   whole value, and so whatever holds it; construction defaults never apply;
// - an enumeration is its raw text, and a text that names no case fails;
// - integers are kept exact over the whole signed 64-bit range;
// - dates are seconds (with fraction) since 2001-01-01T00:00:00Z, bytes are
//   standard Base64, an exact decimal is its plain text ("12.5"), which a
//   JSON number (a double) could not keep exact;
// - members a record does not know are ignored.

namespace orvane {

// Reading a value from JSON failed. `path` names the offending member
// ("flagUpdates[2].isRead"), `reason` says what was wrong with it. `kind`
// and `components` tell the failure apart for readers that word it
// themselves: the member names from the top, an array position as
// "Index N".
class JsonDecodingError : public OrvaneError {
public:
    enum class Kind { missing, null, typeMismatch, malformed, other };

    JsonDecodingError(QString path, QString reason, Kind kind = Kind::other, QStringList components = {});

    QString description() const override;
    QString domain() const override;

    const QString &path() const { return m_path; }
    const QString &reason() const { return m_reason; }
    Kind kind() const { return m_kind; }
    const QStringList &components() const { return m_components; }

    // The same failure seen from the value that holds the member.
    JsonDecodingError inMember(const QString &name) const;
    JsonDecodingError atIndex(qsizetype index) const;

private:
    QString m_path;
    QString m_reason;
    Kind m_kind;
    QStringList m_components;
};

namespace json {

// Seconds between 1970-01-01 and 2001-01-01, the reference date of dates in
// the stored forms.
inline constexpr qint64 referenceDateOffsetMSecs = 978307200000LL;

double secondsSinceReferenceDate(const QDateTime &date);
// Fails on a number that is not finite or lies outside the range of dates.
QDateTime dateFromSecondsSinceReferenceDate(double seconds);

// How a Writer lays its text out. The default is compact text in the order
// written, as the stored forms and the REST replies want it.
struct WriterOptions {
    // One member or element a line, `indentation` spaces a level, "key": value.
    bool indented = false;
    // The members of every object, at every depth, in ascending order of
    // their keys (UTF-16 code units), whatever order they were written in.
    bool sortedKeys = false;
    // Every "/" inside a string written as "\/".
    bool escapedSlashes = false;
    // Spaces a level when indented.
    int indentation = 4;
};

// Writes JSON text in exactly the order it is told, unless its options sort
// the keys.
class Writer {
public:
    Writer() = default;
    explicit Writer(WriterOptions options) : m_options(options) {}

    void beginObject();
    void endObject();
    void beginArray();
    void endArray();
    void key(QStringView name);

    void string(QStringView text);
    void boolean(bool value);
    void integer(qint64 value);
    void number(double value);

    QByteArray result() const { return m_out; }

private:
    // One open object or array. An object whose keys are sorted gathers its
    // members' texts and writes them out at its end.
    struct Container {
        bool hasItems = false;
        bool sorted = false;
        QByteArray outer;
        std::vector<std::pair<QString, QByteArray>> members;
    };

    void beforeValue();
    void newline(size_t depth);
    void appendEscaped(QStringView text);
    QByteArrayView keySeparator() const { return m_options.indented ? ": " : ":"; }

    WriterOptions m_options;
    QByteArray m_out;
    std::vector<Container> m_containers;
    bool m_afterKey = false;
};

// One member of a record: its JSON name and the field it maps.
template<typename R, typename M>
struct Field {
    const char *name;
    M R::*member;
};

template<typename R, typename M>
constexpr Field<R, M> field(const char *name, M R::*member)
{
    return {name, member};
}

// Specialise for each record:
//   template<> struct json::Record<T> {
//       static constexpr auto fields = std::tuple{json::field("a", &T::a), ...};
//   };
// A record that is not default-constructible also provides `static T make()`.
template<typename T>
struct Record;

namespace detail {

template<typename T>
struct IsOptional : std::false_type {};
template<typename T>
struct IsOptional<std::optional<T>> : std::true_type {};

template<typename T>
struct IsList : std::false_type {};
template<typename T>
struct IsList<QList<T>> : std::true_type {};

template<typename T>
struct IsSet : std::false_type {};
template<typename T>
struct IsSet<QSet<T>> : std::true_type {};

template<typename T>
struct IsStringMap : std::false_type {};
template<typename T>
struct IsStringMap<QMap<QString, T>> : std::true_type {};

template<typename T>
concept HasRecord = requires { Record<T>::fields; };

template<typename T>
concept HasMake = requires { { Record<T>::make() } -> std::same_as<T>; };

[[noreturn]] void fail(const QString &reason,
                       JsonDecodingError::Kind kind = JsonDecodingError::Kind::other);
[[noreturn]] void failType(const char *expected, const QJsonValue &found);
qint64 readInteger(const QJsonValue &value);
QByteArray readBytes(const QJsonValue &value);

} // namespace detail

template<typename T>
void write(Writer &writer, const T &value);
template<typename T>
T read(const QJsonValue &value);

template<typename T>
void write(Writer &writer, const T &value)
{
    if constexpr (std::is_same_v<T, QString>) {
        writer.string(value);
    } else if constexpr (std::is_same_v<T, bool>) {
        writer.boolean(value);
    } else if constexpr (std::is_same_v<T, qint64> || std::is_same_v<T, int>) {
        writer.integer(value);
    } else if constexpr (std::is_same_v<T, double>) {
        writer.number(value);
    } else if constexpr (std::is_same_v<T, QDateTime>) {
        writer.number(secondsSinceReferenceDate(value));
    } else if constexpr (std::is_same_v<T, QByteArray>) {
        writer.string(QString::fromLatin1(value.toBase64()));
    } else if constexpr (std::is_same_v<T, Decimal>) {
        writer.string(value.toString());
    } else if constexpr (TextEnum<T>) {
        writer.string(toString(value));
    } else if constexpr (detail::IsList<T>::value || detail::IsSet<T>::value) {
        writer.beginArray();
        for (const auto &item : value)
            write(writer, item);
        writer.endArray();
    } else if constexpr (detail::IsStringMap<T>::value) {
        writer.beginObject();
        for (auto it = value.cbegin(); it != value.cend(); ++it) {
            writer.key(it.key());
            write(writer, it.value());
        }
        writer.endObject();
    } else {
        static_assert(detail::HasRecord<T>, "no JSON form for this type");
        writer.beginObject();
        std::apply(
            [&](const auto &...fields) {
                auto member = [&](const auto &f) {
                    const auto &fieldValue = value.*(f.member);
                    using M = std::remove_cvref_t<decltype(fieldValue)>;
                    if constexpr (detail::IsOptional<M>::value) {
                        if (fieldValue) {
                            writer.key(QString::fromLatin1(f.name));
                            write(writer, *fieldValue);
                        }
                    } else {
                        writer.key(QString::fromLatin1(f.name));
                        write(writer, fieldValue);
                    }
                };
                (member(fields), ...);
            },
            Record<T>::fields);
        writer.endObject();
    }
}

template<typename T>
T read(const QJsonValue &value)
{
    if constexpr (std::is_same_v<T, QString>) {
        if (!value.isString())
            detail::failType("a string", value);
        return value.toString();
    } else if constexpr (std::is_same_v<T, bool>) {
        if (!value.isBool())
            detail::failType("a boolean", value);
        return value.toBool();
    } else if constexpr (std::is_same_v<T, qint64>) {
        return detail::readInteger(value);
    } else if constexpr (std::is_same_v<T, int>) {
        const qint64 wide = detail::readInteger(value);
        if (wide < std::numeric_limits<int>::min() || wide > std::numeric_limits<int>::max())
            detail::fail(QStringLiteral("integer out of range"));
        return int(wide);
    } else if constexpr (std::is_same_v<T, double>) {
        if (!value.isDouble())
            detail::failType("a number", value);
        return value.toDouble();
    } else if constexpr (std::is_same_v<T, QDateTime>) {
        if (!value.isDouble())
            detail::failType("a number", value);
        return dateFromSecondsSinceReferenceDate(value.toDouble());
    } else if constexpr (std::is_same_v<T, QByteArray>) {
        return detail::readBytes(value);
    } else if constexpr (std::is_same_v<T, Decimal>) {
        if (!value.isString())
            detail::failType("a string", value);
        const std::optional<Decimal> number = Decimal::parse(value.toString());
        if (!number)
            detail::fail(QStringLiteral("not a decimal number"));
        return *number;
    } else if constexpr (TextEnum<T>) {
        if (!value.isString())
            detail::failType("a string", value);
        const std::optional<T> item = fromString<T>(value.toString());
        if (!item)
            detail::fail(QStringLiteral("unknown value \"%1\"").arg(value.toString()));
        return *item;
    } else if constexpr (detail::IsList<T>::value || detail::IsSet<T>::value) {
        if (!value.isArray())
            detail::failType("an array", value);
        const QJsonArray array = value.toArray();
        T result;
        result.reserve(array.size());
        for (qsizetype i = 0; i < array.size(); ++i) {
            try {
                result.insert(result.end(), read<typename T::value_type>(array.at(i)));
            } catch (const JsonDecodingError &error) {
                throw error.atIndex(i);
            }
        }
        return result;
    } else if constexpr (detail::IsStringMap<T>::value) {
        if (!value.isObject())
            detail::failType("an object", value);
        const QJsonObject object = value.toObject();
        T result;
        for (auto it = object.begin(); it != object.end(); ++it) {
            try {
                result.insert(it.key(), read<typename T::mapped_type>(it.value()));
            } catch (const JsonDecodingError &error) {
                throw error.inMember(it.key());
            }
        }
        return result;
    } else {
        static_assert(detail::HasRecord<T>, "no JSON form for this type");
        if (!value.isObject())
            detail::failType("an object", value);
        const QJsonObject object = value.toObject();
        T result = [] {
            if constexpr (detail::HasMake<T>)
                return Record<T>::make();
            else
                return T{};
        }();
        std::apply(
            [&](const auto &...fields) {
                auto member = [&](const auto &f) {
                    auto &target = result.*(f.member);
                    using M = std::remove_cvref_t<decltype(target)>;
                    const QString name = QString::fromLatin1(f.name);
                    const QJsonValue found = object.value(name);
                    try {
                        if constexpr (detail::IsOptional<M>::value) {
                            if (found.isUndefined() || found.isNull())
                                target = std::nullopt;
                            else
                                target = read<typename M::value_type>(found);
                        } else {
                            if (found.isUndefined())
                                detail::fail(QStringLiteral("missing"), JsonDecodingError::Kind::missing);
                            target = read<M>(found);
                        }
                    } catch (const JsonDecodingError &error) {
                        throw error.inMember(name);
                    }
                };
                (member(fields), ...);
            },
            Record<T>::fields);
        return result;
    }
}

// For replies written straight from stored UTF-8 bytes, with no QString in
// between. Whether `bytes` are well-formed UTF-8 that QString::fromUtf8 reads
// without a change: no ill-formed sequence and no byte-order mark in front.
bool isPlainUTF8(QByteArrayView bytes);
// Appends `utf8`, which must be plain (isPlainUTF8), as a JSON string, quotes
// included, exactly as a Writer with the default options writes that text.
void appendQuotedUTF8(std::string &out, QByteArrayView utf8);

// The JSON text of a value.
template<typename T>
QByteArray encode(const T &value, WriterOptions options = {})
{
    Writer writer(options);
    write(writer, value);
    return writer.result();
}

// Parses JSON text (any value at the top, also a bare string) for the
// reader; throws JsonDecodingError on malformed text.
QJsonValue parse(const QByteArray &text);

// Reads a value from JSON text; throws JsonDecodingError.
template<typename T>
T decode(const QByteArray &text)
{
    return read<T>(parse(text));
}

} // namespace json
} // namespace orvane
