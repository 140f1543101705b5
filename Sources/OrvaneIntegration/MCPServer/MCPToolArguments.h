#pragma once

#include "OrvaneData/Database/DatabaseValue.h"
#include "OrvaneData/Database/Row.h"
#include "OrvaneIntegration/MCPServer/JSONRPC.h"

#include <QStringList>

#include <optional>

// How tools read their arguments: a value counts only when it has the
// argument's own JSON kind; any other counts as absent.
namespace orvane::mcptool {

inline const JSONRPCValue *member(const JSONRPCObject &arguments, const QString &name)
{
    const auto found = arguments.find(name);
    return found == arguments.end() ? nullptr : &found->second;
}

inline std::optional<QString> text(const JSONRPCObject &arguments, const QString &name)
{
    const JSONRPCValue *value = member(arguments, name);
    return value ? value->stringValue() : std::nullopt;
}

inline std::optional<qint64> integer(const JSONRPCObject &arguments, const QString &name)
{
    const JSONRPCValue *value = member(arguments, name);
    return value ? value->intValue() : std::nullopt;
}

inline std::optional<bool> flag(const JSONRPCObject &arguments, const QString &name)
{
    const JSONRPCValue *value = member(arguments, name);
    return value ? value->boolValue() : std::nullopt;
}

inline const JSONRPCValue::Array *array(const JSONRPCObject &arguments, const QString &name)
{
    const JSONRPCValue *value = member(arguments, name);
    return value ? value->arrayValue() : nullptr;
}

// The string elements of an address list, in order; the others are dropped.
inline QStringList strings(const JSONRPCValue::Array *elements)
{
    QStringList kept;
    if (!elements)
        return kept;
    for (const JSONRPCValue &element : *elements) {
        if (std::optional<QString> address = element.stringValue())
            kept.append(*address);
    }
    return kept;
}

// A stored value as text whatever its storage class; none for NULL.
inline std::optional<QString> storedText(const Row &row, const QString &column)
{
    const DatabaseValue *value = row.find(column);
    if (!value || value->isNull())
        return std::nullopt;
    if (std::optional<QString> text = value->text())
        return text;
    return value->toVariant().toString();
}

} // namespace orvane::mcptool
