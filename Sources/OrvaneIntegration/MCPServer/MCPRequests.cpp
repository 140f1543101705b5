// The request pipeline: a line in, at most one answer out, every failure a
// JSON-RPC error; and the shapes tool results take.

#include "OrvaneIntegration/MCPServer/MCPServer.h"

#include "OrvaneCore/App/AppConstants.h"
#include "OrvaneCore/Logging/Log.h"
#include "OrvaneData/Database/SQLiteError.h"
#include "OrvaneData/Records/Message.h"
#include "OrvaneDomain/Actions/MessageActions.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace orvane {

using namespace Qt::StringLiterals;

QString MCPError::description() const
{
    switch (m_kind) {
    case Kind::invalidParams:
        return u"Invalid params: "_s + m_text;
    case Kind::methodNotFound:
        return u"Method not found: "_s + m_text;
    case Kind::toolNotFound:
        return u"Tool not found: "_s + m_text;
    case Kind::notFound:
        return u"Not found: "_s + m_text;
    case Kind::socketStartFailed:
        break;
    }
    return m_text;
}

qint64 MCPError::jsonRPCCode() const
{
    switch (m_kind) {
    case Kind::methodNotFound:
        return JSONRPCError::methodNotFound().code;
    // A tool name that names no tool is a bad argument of tools/call.
    case Kind::invalidParams:
    case Kind::toolNotFound:
        return JSONRPCError::invalidParams().code;
    case Kind::notFound:
    case Kind::socketStartFailed:
        break;
    }
    return JSONRPCError::internalError(QString()).code;
}

QString MCPISODateFormatter::string(const QDateTime &date) const
{
    return date.toUTC().toString(Qt::ISODateWithMs);
}

orvane::Task<std::optional<QByteArray>> MCPServer::processRequest(QByteArray line)
{
    // Text that is not JSON cannot even name its id; JSON that is not a
    // request is answered with the id it carries, when that one reads.
    QJsonParseError parseFailure{};
    const QJsonDocument document = QJsonDocument::fromJson(line, &parseFailure);
    if (parseFailure.error != QJsonParseError::NoError)
        co_return JSONRPCResponse::failure(std::nullopt, JSONRPCError::parseError()).encode();
    const std::optional<JSONRPCRequest> request = JSONRPCRequest::fromJson(document.object());
    if (!request) {
        std::optional<JSONRPCId> id;
        if (document.isObject())
            id = JSONRPCId::fromJson(document.object().value(u"id"));
        co_return JSONRPCResponse::failure(id, JSONRPCError::invalidRequest()).encode();
    }
    if (request->jsonrpc != u"2.0"_s)
        co_return JSONRPCResponse::failure(request->id, JSONRPCError::invalidRequest()).encode();

    // A message without an id is a notification: it is acted on, and never
    // answered, not even with an error. Clients send notifications this
    // server has no use for (cancellations, progress); those pass silently.
    const bool isNotification = !request->id.has_value();

    // Nothing of this server is touched after the await: a tool still
    // running when the server goes away ends harmlessly.
    std::optional<JSONRPCValue> result;
    QString failure;
    QString logged;
    qint64 code = JSONRPCError::internalError(QString()).code;
    bool unknownMethod = false;
    try {
        result = co_await dispatch(request->method, request->params.value_or(JSONRPCObject()));
    } catch (const MCPError &error) {
        failure = logged = error.description();
        code = error.jsonRPCCode();
        unknownMethod = error.kind() == MCPError::Kind::methodNotFound;
    } catch (const SQLiteError &error) {
        // The database's own text quotes the statement and the values bound
        // to it: it stays in the (private) log line, the client learns only
        // that the store failed.
        logged = error.description();
        failure = u"The mail store could not answer the request"_s;
    } catch (const std::exception &error) {
        failure = logged = errorDescription(error);
    }
    if (isNotification) {
        if (!result && !unknownMethod)
            qCCritical(lcMCPServer(), "Unhandled error in MCPServer: %s", qUtf8Printable(privateValue(logged)));
        co_return std::nullopt;
    }
    if (result)
        co_return JSONRPCResponse::success(request->id, std::move(*result)).encode();
    qCCritical(lcMCPServer(), "Unhandled error in MCPServer: %s", qUtf8Printable(privateValue(logged)));
    co_return JSONRPCResponse::failure(request->id, JSONRPCError{code, failure, std::nullopt}).encode();
}

orvane::Task<JSONRPCValue> MCPServer::dispatch(QString method, JSONRPCObject params)
{
    if (method == u"initialize"_s) {
        co_return JSONRPCValue(JSONRPCObject{
            {u"protocolVersion"_s, u"2024-11-05"_s},
            {u"capabilities"_s, JSONRPCObject{{u"tools"_s, JSONRPCObject()}}},
            {u"serverInfo"_s,
             JSONRPCObject{{u"name"_s, AppConstants::appShortName() + u"-mcp"_s}, {u"version"_s, u"0.1.0"_s}}},
        });
    }
    if (method == u"tools/list"_s) {
        JSONRPCValue::Array tools;
        for (const MCPToolDescriptor &tool : toolDescriptors()) {
            tools.push_back(JSONRPCObject{
                {u"name"_s, tool.name}, {u"description"_s, tool.description}, {u"inputSchema"_s, tool.inputSchema}});
        }
        co_return JSONRPCValue(JSONRPCObject{{u"tools"_s, std::move(tools)}});
    }
    if (method == u"tools/call"_s) {
        const auto name = params.find(u"name"_s);
        const std::optional<QString> toolName = name == params.end() ? std::nullopt : name->second.stringValue();
        if (!toolName)
            throw MCPError::invalidParams(u"Missing tool name"_s);
        JSONRPCObject arguments;
        if (const auto given = params.find(u"arguments"_s); given != params.end()) {
            if (const JSONRPCObject *object = given->second.objectValue())
                arguments = *object;
        }
        // A tool that ran and failed answers with its failure as its result
        // ("isError"), which the model reads; a call the server cannot make
        // at all (no such tool, bad arguments) is a protocol error.
        QString failure;
        try {
            co_return co_await callTool(*toolName, std::move(arguments));
        } catch (const MCPError &error) {
            if (error.kind() != MCPError::Kind::notFound)
                throw;
            failure = error.description();
        } catch (const MessageActionError &error) {
            failure = error.kind() == MessageActionError::Kind::notFound
                          ? MCPError::notFound(error.description()).description()
                          : error.description();
        } catch (const SQLiteError &error) {
            // The database's own text quotes the statement and the values
            // bound to it: it stays in the (private) log line.
            qCCritical(lcMCPServer(), "Tool %s failed: %s", qUtf8Printable(*toolName),
                       qUtf8Printable(privateValue(error.description())));
            failure = u"The mail store could not answer the request"_s;
        } catch (const std::exception &error) {
            failure = errorDescription(error);
        }
        qCWarning(lcMCPServer(), "Tool %s failed: %s", qUtf8Printable(*toolName), qUtf8Printable(privateValue(failure)));
        co_return errorResult(failure);
    }
    if (method == u"notifications/initialized"_s)
        co_return JSONRPCValue(JSONRPCObject{{u"acknowledged"_s, true}});
    // Either side may ask whether the other still answers: an empty result.
    if (method == u"ping"_s)
        co_return JSONRPCValue(JSONRPCObject());
    throw MCPError::methodNotFound(method);
}

orvane::Task<JSONRPCValue> MCPServer::callTool(QString name, JSONRPCObject arguments)
{
    // In catalogue order; the names are compared exactly.
    if (name == u"search_emails"_s)
        co_return co_await toolSearchEmails(m_services, std::move(arguments));
    if (name == u"read_email"_s)
        co_return co_await toolReadEmail(m_services, std::move(arguments));
    if (name == u"send_email"_s)
        co_return co_await toolSendEmail(m_services, std::move(arguments));
    if (name == u"get_unread"_s)
        co_return co_await toolGetUnread(m_services, std::move(arguments));
    if (name == u"list_accounts"_s)
        co_return co_await toolListAccounts(m_services);
    if (name == u"get_thread"_s)
        co_return co_await toolGetThread(m_services, std::move(arguments));
    if (name == u"move_email"_s)
        co_return co_await toolMoveEmail(m_services, std::move(arguments));
    if (name == u"create_draft"_s)
        co_return co_await toolCreateDraft(m_services, std::move(arguments));
    if (name == u"list_labels"_s)
        co_return co_await toolListLabels(m_services, std::move(arguments));
    if (name == u"apply_label"_s)
        co_return co_await toolApplyLabel(m_services, std::move(arguments));
    if (name == u"get_contacts"_s)
        co_return co_await toolGetContacts(m_services, std::move(arguments));
    if (name == u"get_subscriptions"_s)
        co_return co_await toolGetSubscriptions(m_services);
    if (name == u"orvane_create_rule"_s)
        co_return co_await toolOrvaneCreateRule(m_services, std::move(arguments));
    if (name == u"orvane_snooze"_s)
        co_return co_await toolOrvaneSnooze(m_services, std::move(arguments));
    if (name == u"orvane_screener_decide"_s)
        co_return co_await toolOrvaneScreenerDecide(m_services, std::move(arguments));
    if (name == u"orvane_analytics"_s)
        co_return co_await toolOrvaneAnalytics(m_services, std::move(arguments));
    if (name == u"orvane_bundle_list"_s)
        co_return co_await toolOrvaneBundleList(m_services);
    throw MCPError::toolNotFound(name);
}

JSONRPCValue MCPServer::contentResult(const QString &text)
{
    return JSONRPCObject{
        {u"content"_s, JSONRPCValue::Array{JSONRPCObject{{u"type"_s, u"text"_s}, {u"text"_s, text}}}}};
}

JSONRPCValue MCPServer::errorResult(const QString &text)
{
    JSONRPCObject result = *contentResult(text).objectValue();
    result.insert_or_assign(u"isError"_s, true);
    return result;
}

JSONRPCValue MCPServer::contentResult(const JSONRPCValue::Array &list)
{
    QString text = u"[]"_s;
    if (const std::optional<QJsonValue> written = JSONRPCValue(list).toJson())
        text = QString::fromUtf8(QJsonDocument(written->toArray()).toJson(QJsonDocument::Indented));
    return contentResult(text);
}

QString MCPServer::formatMessageForClaude(const Message &message, const MCPISODateFormatter &formatter)
{
    QStringList lines;
    lines.append(u"From: "_s
                 + (message.fromName ? *message.fromName + u" <"_s + message.fromAddress + u'>' : message.fromAddress));
    lines.append(u"To: "_s + message.toAddresses.join(u", "_s));
    if (!message.ccAddresses.isEmpty())
        lines.append(u"CC: "_s + message.ccAddresses.join(u", "_s));
    lines.append(u"Date: "_s + formatter.string(message.date));
    lines.append(u"Subject: "_s + message.subject.value_or(u"(no subject)"_s));
    lines.append(QString());
    lines.append(message.bodyText ? *message.bodyText : message.snippet ? *message.snippet : u"(no body)"_s);
    return lines.join(u'\n');
}

void MCPServer::logError(const QString &text)
{
    qCCritical(lcMCPServer(), "%s", qUtf8Printable(privateValue(text)));
}

} // namespace orvane
