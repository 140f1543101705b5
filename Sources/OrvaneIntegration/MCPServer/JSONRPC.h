#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <map>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

namespace orvane {

// One JSON value as the tool server sees it. Integers and doubles stay
// apart, as reading decided: the accessors never convert between texts,
// numbers and flags, except doubleValue, which also reads an integer.
class JSONRPCValue {
public:
    enum class Kind { boolean, integer, real, string, array, object, null };
    using Array = std::vector<JSONRPCValue>;
    using Object = std::map<QString, JSONRPCValue>;

    JSONRPCValue() = default; // null
    JSONRPCValue(std::nullptr_t) {}
    JSONRPCValue(bool value) : m_value(value) {}
    JSONRPCValue(int value) : m_value(qint64(value)) {}
    JSONRPCValue(qint64 value) : m_value(value) {}
    JSONRPCValue(double value) : m_value(value) {}
    JSONRPCValue(const QString &text) : m_value(text) {}
    JSONRPCValue(const char *utf8) : m_value(QString::fromUtf8(utf8)) {}
    JSONRPCValue(Array elements);
    JSONRPCValue(Object members);

    Kind kind() const { return static_cast<Kind>(m_value.index()); }
    bool isNull() const { return kind() == Kind::null; }

    std::optional<QString> stringValue() const;
    std::optional<qint64> intValue() const;
    std::optional<bool> boolValue() const;
    std::optional<double> doubleValue() const;
    // The elements or members; none for every other kind.
    const Array *arrayValue() const;
    const Object *objectValue() const;

    // Any value Qt's reader produced: an integer it kept as one is `integer`,
    // every other number `real`.
    static JSONRPCValue fromJson(const QJsonValue &value);
    // None when the value holds a double JSON cannot write (NaN, infinity),
    // however deep.
    std::optional<QJsonValue> toJson() const;

    bool operator==(const JSONRPCValue &other) const;

private:
    std::variant<bool, qint64, double, QString, std::shared_ptr<const Array>, std::shared_ptr<const Object>,
                 std::monostate>
        m_value = std::monostate();
};

using JSONRPCObject = JSONRPCValue::Object;

// A request id keeps its kind: a number is echoed as a number, a text as a
// text, digits or not.
struct JSONRPCId {
    std::variant<qint64, QString> value;

    // An integer within 64 bits, or a string; none for anything else.
    static std::optional<JSONRPCId> fromJson(const QJsonValue &value);
    QJsonValue toJson() const;
    bool operator==(const JSONRPCId &) const = default;
};

struct JSONRPCError {
    qint64 code = 0;
    QString message;
    std::optional<JSONRPCValue> data;

    static const JSONRPCError &parseError();
    static const JSONRPCError &invalidRequest();
    static const JSONRPCError &methodNotFound();
    static const JSONRPCError &invalidParams();
    static JSONRPCError internalError(const QString &message);

    static std::optional<JSONRPCError> fromJson(const QJsonValue &value);
    std::optional<QJsonObject> toJson() const;
};

struct JSONRPCRequest {
    QString jsonrpc;
    std::optional<JSONRPCId> id;
    QString method;
    // Named parameters only; none when the member is missing or null.
    std::optional<JSONRPCObject> params;

    // None for anything that is not a request: not JSON, not an object,
    // "jsonrpc" or "method" missing or not strings, an id that is neither an
    // integer nor a string, "params" present but not an object.
    static std::optional<JSONRPCRequest> decode(const QByteArray &bytes);
    static std::optional<JSONRPCRequest> fromJson(const QJsonValue &value);
    std::optional<QJsonObject> toJson() const;
    std::optional<QByteArray> encode() const;
};

struct JSONRPCResponse {
    QString jsonrpc = QStringLiteral("2.0");
    std::optional<JSONRPCId> id;
    std::optional<JSONRPCValue> result;
    std::optional<JSONRPCError> error;

    static JSONRPCResponse success(std::optional<JSONRPCId> id, JSONRPCValue result);
    static JSONRPCResponse failure(std::optional<JSONRPCId> id, JSONRPCError error);

    static std::optional<JSONRPCResponse> fromJson(const QJsonValue &value);
    std::optional<QJsonObject> toJson() const;
    // Compact, every object's keys in ascending order; none when a double
    // inside cannot be written.
    std::optional<QByteArray> encode() const;
};

struct MCPToolDescriptor {
    QString name;
    QString description;
    JSONRPCObject inputSchema;

    static std::optional<MCPToolDescriptor> fromJson(const QJsonValue &value);
    std::optional<QJsonObject> toJson() const;
};

// Compact JSON of an object (keys sorted at every depth, as QJsonObject
// keeps them), or indented for people.
QByteArray compactJson(const QJsonObject &object);

} // namespace orvane
