/*
 * Turns JSON-RPC messages and tool descriptors into typed structs and back, with JSONRPCValue as
 * the tree for parts of free shape. Incoming bytes go through JSONRPCRequest::decode, which parses
 * them and hands the object to fromJson; outgoing structs build a QJsonObject in toJson, which
 * encode passes to compactJson. Failure is an empty optional in both directions and travels up
 * from any depth, so a message is read or written whole or not at all. Nothing is thrown here, and
 * the only shared state is the constant error objects.
 */
#include "OrvaneIntegration/MCPServer/JSONRPC.h"

#include "OrvaneCore/Foundation/JsonMember.h"

#include <QCborValue>
#include <QJsonArray>
#include <QJsonDocument>

#include <cmath>

namespace orvane {

using namespace Qt::StringLiterals;

// The elements sit behind a shared pointer to const, so copying a value shares them instead of
// copying the tree, and no copy can change what another sees.
JSONRPCValue::JSONRPCValue(Array elements) : m_value(std::make_shared<const Array>(std::move(elements))) {}

JSONRPCValue::JSONRPCValue(Object members) : m_value(std::make_shared<const Object>(std::move(members))) {}

std::optional<QString> JSONRPCValue::stringValue() const
{
    if (const QString *text = std::get_if<QString>(&m_value))
        return *text;
    return std::nullopt;
}

std::optional<qint64> JSONRPCValue::intValue() const
{
    if (const qint64 *number = std::get_if<qint64>(&m_value))
        return *number;
    return std::nullopt;
}

std::optional<bool> JSONRPCValue::boolValue() const
{
    if (const bool *flag = std::get_if<bool>(&m_value))
        return *flag;
    return std::nullopt;
}

// An integer beyond 2^53 may be rounded here: 9007199254740993 comes back as 9007199254740992. Use
// intValue where exact digits matter.
std::optional<double> JSONRPCValue::doubleValue() const
{
    if (const double *number = std::get_if<double>(&m_value))
        return *number;
    if (const qint64 *number = std::get_if<qint64>(&m_value))
        return double(*number);
    return std::nullopt;
}

// The pointer borrows from this value: it stays good only while this value, or a copy sharing the
// same elements, still holds them.
const JSONRPCValue::Array *JSONRPCValue::arrayValue() const
{
    if (const auto *elements = std::get_if<std::shared_ptr<const Array>>(&m_value))
        return elements->get();
    return nullptr;
}

const JSONRPCValue::Object *JSONRPCValue::objectValue() const
{
    if (const auto *members = std::get_if<std::shared_ptr<const Object>>(&m_value))
        return members->get();
    return nullptr;
}

// Rebuilds the tree by calling itself for each element and member, so the depth of the recursion
// is the depth of the JSON. A missing member, which Qt reports as Undefined, becomes null just
// like a written null; callers that must tell the two apart have to look before calling.
JSONRPCValue JSONRPCValue::fromJson(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::Bool:
        return JSONRPCValue(value.toBool());
    case QJsonValue::Double: {
        // QJsonValue answers isDouble() for both; its CBOR form still tells
        // an integer the reader kept as one from a double.
        const QCborValue cbor = QCborValue::fromJsonValue(value);
        if (cbor.isInteger())
            return JSONRPCValue(cbor.toInteger());
        return JSONRPCValue(value.toDouble());
    }
    case QJsonValue::String:
        return JSONRPCValue(value.toString());
    case QJsonValue::Array: {
        Array elements;
        const QJsonArray array = value.toArray();
        elements.reserve(size_t(array.size()));
        for (const QJsonValue &element : array)
            elements.push_back(fromJson(element));
        return JSONRPCValue(std::move(elements));
    }
    case QJsonValue::Object: {
        Object members;
        const QJsonObject object = value.toObject();
        for (auto it = object.begin(); it != object.end(); ++it)
            members.insert_or_assign(it.key(), fromJson(it.value()));
        return JSONRPCValue(std::move(members));
    }
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        break;
    }
    return JSONRPCValue();
}

// An empty optional means the value cannot be written, while a null value gives a filled optional
// holding JSON null. Callers must test the optional, not the value inside it.
std::optional<QJsonValue> JSONRPCValue::toJson() const
{
    switch (kind()) {
    case Kind::boolean:
        return QJsonValue(std::get<bool>(m_value));
    case Kind::integer:
        return QJsonValue(std::get<qint64>(m_value));
    case Kind::real: {
        const double number = std::get<double>(m_value);
        // Qt would write NaN or infinity as null without complaint, so the reader would get a
        // different value; stopping here makes the caller notice.
        if (!std::isfinite(number))
            return std::nullopt;
        return QJsonValue(number);
    }
    case Kind::string:
        return QJsonValue(std::get<QString>(m_value));
    case Kind::array: {
        QJsonArray array;
        for (const JSONRPCValue &element : *arrayValue()) {
            // One unwritable element gives up the whole array; skipping it would shift the
            // positions of those after it.
            std::optional<QJsonValue> written = element.toJson();
            if (!written)
                return std::nullopt;
            array.append(*written);
        }
        return QJsonValue(array);
    }
    case Kind::object: {
        QJsonObject object;
        for (const auto &[key, member] : *objectValue()) {
            std::optional<QJsonValue> written = member.toJson();
            if (!written)
                return std::nullopt;
            object.insert(key, *written);
        }
        return QJsonValue(object);
    }
    case Kind::null:
        break;
    }
    return QJsonValue(QJsonValue::Null);
}

// Arrays and objects are compared by content, since the variant's own comparison would compare the
// shared pointers and call two equal trees different. Integer 1 and real 1.0 are unequal because
// their kinds differ.
bool JSONRPCValue::operator==(const JSONRPCValue &other) const
{
    // This must come first: the branches below dereference the other side's pointer, which is null
    // unless both kinds agree.
    if (kind() != other.kind())
        return false;
    if (const Array *elements = arrayValue())
        return *elements == *other.arrayValue();
    if (const Object *members = objectValue())
        return *members == *other.objectValue();
    return m_value == other.m_value;
}

std::optional<JSONRPCId> JSONRPCId::fromJson(const QJsonValue &value)
{
    if (value.isDouble()) {
        const QCborValue cbor = QCborValue::fromJsonValue(value);
        // An id of 7 is kept as an integer, while 1.5 is refused instead of being rounded to an id
        // the sender never used.
        if (cbor.isInteger())
            return JSONRPCId{cbor.toInteger()};
        return std::nullopt;
    }
    if (value.isString())
        return JSONRPCId{value.toString()};
    return std::nullopt;
}

QJsonValue JSONRPCId::toJson() const
{
    if (const qint64 *number = std::get_if<qint64>(&value))
        return QJsonValue(*number);
    // The variant has just two alternatives, so whatever is not an integer here is a string and
    // std::get finds it.
    return QJsonValue(std::get<QString>(value));
}

namespace {

JSONRPCError plainError(qint64 code, const char *message)
{
    return JSONRPCError{code, QString::fromUtf8(message), std::nullopt};
}

// Reads an optional member: missing or null is absent (true, nothing set);
// anything else must read, or the whole message fails (false).
template<typename T, typename Read>
bool readOptional(const QJsonObject &object, const QString &key, std::optional<T> &into, Read read)
{
    const jsonmember::Member<QJsonValue> member = jsonmember::read<QJsonValue>(object, key);
    if (member.isAbsent())
        return true;
    // With "id": null the return above leaves the id unset and reading goes on; with "id": true
    // the reader yields nothing, so this returns false and the caller drops the message.
    into = read(member.value);
    return into.has_value();
}

std::optional<JSONRPCObject> readObject(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    // The members are copied into the result before the temporary value that owns them is
    // destroyed. The check above ensures that objectValue() is not null.
    return *JSONRPCValue::fromJson(value).objectValue();
}

std::optional<QJsonObject> writeObject(const JSONRPCObject &members)
{
    std::optional<QJsonValue> written = JSONRPCValue(members).toJson();
    if (!written)
        return std::nullopt;
    // A value built from members always writes as an object, so toObject() cannot fall back to an
    // empty one here.
    return written->toObject();
}

} // namespace

const JSONRPCError &JSONRPCError::parseError()
{
    // Built on the first call and then shared by reference; a caller that wants to attach data has
    // to copy it first.
    static const JSONRPCError error = plainError(-32700, "Parse error");
    return error;
}

const JSONRPCError &JSONRPCError::invalidRequest()
{
    static const JSONRPCError error = plainError(-32600, "Invalid Request");
    return error;
}

const JSONRPCError &JSONRPCError::methodNotFound()
{
    static const JSONRPCError error = plainError(-32601, "Method not found");
    return error;
}

const JSONRPCError &JSONRPCError::invalidParams()
{
    static const JSONRPCError error = plainError(-32602, "Invalid params");
    return error;
}

JSONRPCError JSONRPCError::internalError(const QString &message)
{
    return JSONRPCError{-32603, message, std::nullopt};
}

std::optional<JSONRPCError> JSONRPCError::fromJson(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    const QCborValue code = QCborValue::fromJsonValue(object.value(u"code"));
    const QJsonValue message = object.value(u"message");
    // A missing code arrives as an undefined CBOR value, so this one test covers absent, textual
    // and fractional codes alike.
    if (!code.isInteger() || !message.isString())
        return std::nullopt;
    JSONRPCError error{code.toInteger(), message.toString(), std::nullopt};
    // This reader accepts every value, so "data" cannot make the error fail; a null one reads as
    // absent.
    if (!readOptional(object, QStringLiteral("data"), error.data,
                      [](const QJsonValue &v) { return std::optional(JSONRPCValue::fromJson(v)); }))
        return std::nullopt;
    return error;
}

std::optional<QJsonObject> JSONRPCError::toJson() const
{
    QJsonObject object{{u"code"_s, QJsonValue(code)}, {u"message"_s, message}};
    if (data) {
        std::optional<QJsonValue> written = data->toJson();
        if (!written)
            return std::nullopt;
        object.insert(u"data", *written);
    }
    return object;
}

// Broken JSON and well-formed JSON of the wrong shape both give none, so the result does not tell
// a caller which of parseError and invalidRequest applies. An array at the top level, as a batch
// would be, is refused too.
std::optional<JSONRPCRequest> JSONRPCRequest::decode(const QByteArray &bytes)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return fromJson(document.object());
}

std::optional<JSONRPCRequest> JSONRPCRequest::fromJson(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    const QJsonValue jsonrpc = object.value(u"jsonrpc");
    const QJsonValue method = object.value(u"method");
    if (!jsonrpc.isString() || !method.isString())
        return std::nullopt;
    // The version text is kept as it came, and toJson writes the same text back.
    JSONRPCRequest request{jsonrpc.toString(), std::nullopt, method.toString(), std::nullopt};
    if (!readOptional(object, QStringLiteral("id"), request.id, &JSONRPCId::fromJson)
        || !readOptional(object, QStringLiteral("params"), request.params, &readObject))
        return std::nullopt;
    return request;
}

std::optional<QJsonObject> JSONRPCRequest::toJson() const
{
    QJsonObject object{{u"jsonrpc"_s, jsonrpc}, {u"method"_s, method}};
    // A request without an id is written with no "id" member at all, which JSON-RPC treats as a
    // notification that expects no reply.
    if (id)
        object.insert(u"id", id->toJson());
    if (params) {
        std::optional<QJsonObject> written = writeObject(*params);
        if (!written)
            return std::nullopt;
        object.insert(u"params", *written);
    }
    return object;
}

std::optional<QByteArray> JSONRPCRequest::encode() const
{
    std::optional<QJsonObject> object = toJson();
    if (!object)
        return std::nullopt;
    return compactJson(*object);
}

// Fills the result and leaves the error empty, as failure does the other way round; a reply built
// through these two never carries both.
JSONRPCResponse JSONRPCResponse::success(std::optional<JSONRPCId> id, JSONRPCValue result)
{
    JSONRPCResponse response;
    response.id = std::move(id);
    response.result = std::move(result);
    return response;
}

JSONRPCResponse JSONRPCResponse::failure(std::optional<JSONRPCId> id, JSONRPCError error)
{
    JSONRPCResponse response;
    response.id = std::move(id);
    response.error = std::move(error);
    return response;
}

std::optional<JSONRPCResponse> JSONRPCResponse::fromJson(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    const QJsonValue jsonrpc = object.value(u"jsonrpc");
    if (!jsonrpc.isString())
        return std::nullopt;
    JSONRPCResponse response;
    response.jsonrpc = jsonrpc.toString();
    // A null "result" reads as absent, so a reply made by success() with a null value is written
    // with the member but comes back without a result.
    if (!readOptional(object, QStringLiteral("id"), response.id, &JSONRPCId::fromJson)
        || !readOptional(object, QStringLiteral("result"), response.result,
                         [](const QJsonValue &v) { return std::optional(JSONRPCValue::fromJson(v)); })
        || !readOptional(object, QStringLiteral("error"), response.error, &JSONRPCError::fromJson))
        return std::nullopt;
    return response;
}

std::optional<QJsonObject> JSONRPCResponse::toJson() const
{
    QJsonObject object{{u"jsonrpc"_s, jsonrpc}};
    // An error reply whose request's id could not be read says so with a
    // null id (JSON-RPC 2.0, section 5).
    if (id)
        object.insert(u"id", id->toJson());
    else if (error)
        object.insert(u"id", QJsonValue::Null);
    // This tests whether a result was set, not whether it is null: a null result is still written
    // as "result": null.
    if (result) {
        std::optional<QJsonValue> written = result->toJson();
        if (!written)
            return std::nullopt;
        object.insert(u"result", *written);
    }
    if (error) {
        std::optional<QJsonObject> written = error->toJson();
        if (!written)
            return std::nullopt;
        object.insert(u"error", *written);
    }
    return object;
}

std::optional<QByteArray> JSONRPCResponse::encode() const
{
    std::optional<QJsonObject> object = toJson();
    if (!object)
        return std::nullopt;
    return compactJson(*object);
}

std::optional<MCPToolDescriptor> MCPToolDescriptor::fromJson(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    const QJsonValue name = object.value(u"name");
    const QJsonValue description = object.value(u"description");
    // A missing "inputSchema" reaches readObject as Undefined, which is not an object, so the
    // schema is required just as the two texts are.
    std::optional<JSONRPCObject> schema = readObject(object.value(u"inputSchema"));
    if (!name.isString() || !description.isString() || !schema)
        return std::nullopt;
    return MCPToolDescriptor{name.toString(), description.toString(), std::move(*schema)};
}

std::optional<QJsonObject> MCPToolDescriptor::toJson() const
{
    std::optional<QJsonObject> schema = writeObject(inputSchema);
    if (!schema)
        return std::nullopt;
    return QJsonObject{{u"name"_s, name}, {u"description"_s, description}, {u"inputSchema"_s, *schema}};
}

QByteArray compactJson(const QJsonObject &object)
{
    // The compact form holds no line break, since those inside texts are escaped, so each message
    // is a single line. None is added at the end.
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

} // namespace orvane
