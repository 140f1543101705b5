#pragma once

#include "OrvaneCore/Async/Task.h"
#include "OrvaneCore/Foundation/OrvaneError.h"
#include "OrvaneData/Records/Rule.h"
#include "OrvaneIntegration/MCPServer/JSONRPC.h"

#include <QByteArray>
#include <QDateTime>
#include <QLoggingCategory>
#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

class QTcpServer;

namespace orvane {

struct Message;
class DatabaseManager;
class CompositionStore;
class MCPStdioTransport;
class MessageActions;
class MessageStateStore;
class MessageStore;
class OutboxManager;

const QLoggingCategory &lcMCPServer();

// The tool server's errors; each case carries one text. An unknown method
// reaches clients as the JSON-RPC error -32601, bad arguments or an unknown
// tool as -32602, with description(); a tool's own failure (notFound, or any
// other error a tool throws) is its result, with "isError" set.
class MCPError : public OrvaneError {
public:
    enum class Kind { invalidParams, methodNotFound, toolNotFound, notFound, socketStartFailed };

    MCPError(Kind kind, QString text) : m_kind(kind), m_text(std::move(text)) {}
    static MCPError invalidParams(QString text) { return {Kind::invalidParams, std::move(text)}; }
    static MCPError methodNotFound(QString text) { return {Kind::methodNotFound, std::move(text)}; }
    static MCPError toolNotFound(QString text) { return {Kind::toolNotFound, std::move(text)}; }
    static MCPError notFound(QString text) { return {Kind::notFound, std::move(text)}; }
    static MCPError socketStartFailed(QString text) { return {Kind::socketStartFailed, std::move(text)}; }

    Kind kind() const { return m_kind; }
    const QString &text() const { return m_text; }
    QString description() const override;
    // The JSON-RPC error code a client is answered with.
    qint64 jsonRPCCode() const;
    QString domain() const override { return QStringLiteral("OrvaneIntegration.MCPError"); }
    int code() const override { return int(m_kind); }

private:
    Kind m_kind;
    QString m_text;
};

// Dates in tool results: UTC, three fraction digits and "Z".
struct MCPISODateFormatter {
    QString string(const QDateTime &date) const;
};

// The engines the tools work through, handed down by the program's
// composition root (or a test's fixture); each outlives the server and any
// tool still running when it goes.
struct MCPServices {
    DatabaseManager &database;
    // The queue send_email enters.
    OutboxManager &outbox;
    // The bundles orvane_bundle_list reads.
    MessageStore &messages;
    // The drafts create_draft writes and the screener decisions, through the
    // repository over the same store and feed as the actions below.
    CompositionStore &drafts;
    MessageStateStore &marks;
    // The program's message actions: every change of a message the tools
    // make goes through them, here and on its mail server (the agent's reach
    // the servers through its account manager), and tells the feed.
    std::shared_ptr<MessageActions> actions;
};

// The agent tool server: JSON-RPC 2.0 in the manner of the Model Context
// Protocol, one message per line, on 127.0.0.1 (or standard input), with
// 17 tools over the store it is handed.
//
// Lives on the agent's main thread, like an actor: the listening socket and
// every connection are read there without blocking, so no connection holds
// up another. Requests of all connections run one at a time on that loop and
// interleave only where a tool awaits the database; each connection's lines
// are handled strictly in order, the next one only once the previous answer
// is written.
//
// A connection's first request must carry the bearer token as the string
// member "_auth" of its "params"; anything else is answered with one -32001
// error and the connection is closed.
class MCPServer : public QObject {
    Q_OBJECT
public:
    // A line longer than this before the token has been shown is treated as
    // a failed authentication: every local user can reach the port.
    static constexpr qsizetype maxUnauthenticatedLineBytes = 64 * 1024;
    // Past this, an authenticated line gets one parse error and the
    // connection is closed.
    static constexpr qsizetype maxLineBytes = 32 * 1024 * 1024;
    // A connection whose first line has not arrived whole by then is
    // refused like one without the token, so silent connections do not
    // pile up. Tests set it through ORVANE_TEST_MCP_FIRST_LINE_DEADLINE_MS.
    static constexpr int firstLineDeadlineMs = 10'000;

    // The longest search_emails query, in user-perceived characters, as
    // the REST search route allows.
    static constexpr qsizetype maxSearchQueryCharacters = 500;

    explicit MCPServer(MCPServices services, QObject *parent = nullptr);
    ~MCPServer() override;

    bool isRunning() const { return m_isRunning; }
    int socketFD() const { return m_socketFD; }
    // The port the socket transport listens on; 0 while it does not.
    quint16 port() const;
    std::optional<QString> socketBearerToken() const { return m_socketBearerToken; }

    // Creates, binds (127.0.0.1:`port`, address reuse; 0 takes a free one)
    // and listens (backlog 5) with a new token, and accepts. Throws MCPError
    // socketStartFailed with the step's text; a failed start leaves nothing
    // open. While running (either transport) it only logs.
    orvane::Task<> startSocket(quint16 port);
    // Requests from standard input, answers to standard output, without
    // authentication. Neither program starts it.
    void startStdio();
    // The same over other descriptors (tests).
    void startStdio(int inputFD, int outputFD);
    // Stops accepting and stops the standard-input reader. Connections
    // already accepted are served while this object lives.
    void stop();

    // One request line (without its line feed) to the bytes of its answer;
    // none for a notification (a request without an id) and when the answer
    // cannot be written. Never throws.
    orvane::Task<std::optional<QByteArray>> processRequest(QByteArray line);
    orvane::Task<JSONRPCValue> dispatch(QString method, JSONRPCObject params);
    orvane::Task<JSONRPCValue> callTool(QString name, JSONRPCObject arguments);

    static QString formatMessageForClaude(const Message &message, const MCPISODateFormatter &formatter);
    static JSONRPCValue contentResult(const QString &text);
    // A tool's own failure as its result: the text, with "isError" true.
    static JSONRPCValue errorResult(const QString &text);
    // The list as indented JSON text (keys sorted at every depth).
    static JSONRPCValue contentResult(const JSONRPCValue::Array &list);
    void logError(const QString &text);

    static const std::vector<MCPToolDescriptor> &toolDescriptors();
    static MCPISODateFormatter makeMCPISODateFormatter();
    // An internet date-time with a zone designator, with or without
    // fractional seconds; none for any other form.
    static std::optional<QDateTime> parseMCPDate(const QString &text);

    // The tools. They touch nothing of the server, only the services they
    // are handed, so one still running when the server goes away ends
    // harmlessly.
    static orvane::Task<JSONRPCValue> toolSearchEmails(MCPServices services, JSONRPCObject arguments);
    static orvane::Task<JSONRPCValue> toolReadEmail(MCPServices services, JSONRPCObject arguments);
    static orvane::Task<JSONRPCValue> toolSendEmail(MCPServices services, JSONRPCObject arguments);
    static orvane::Task<JSONRPCValue> toolGetUnread(MCPServices services, JSONRPCObject arguments);
    static orvane::Task<JSONRPCValue> toolListAccounts(MCPServices services);
    static orvane::Task<JSONRPCValue> toolGetThread(MCPServices services, JSONRPCObject arguments);
    static orvane::Task<JSONRPCValue> toolMoveEmail(MCPServices services, JSONRPCObject arguments);
    static orvane::Task<JSONRPCValue> toolCreateDraft(MCPServices services, JSONRPCObject arguments);
    static orvane::Task<JSONRPCValue> toolListLabels(MCPServices services, JSONRPCObject arguments);
    static orvane::Task<JSONRPCValue> toolApplyLabel(MCPServices services, JSONRPCObject arguments);
    static orvane::Task<JSONRPCValue> toolGetContacts(MCPServices services, JSONRPCObject arguments);
    static orvane::Task<JSONRPCValue> toolGetSubscriptions(MCPServices services);
    static orvane::Task<JSONRPCValue> toolOrvaneCreateRule(MCPServices services, JSONRPCObject arguments);
    static orvane::Task<JSONRPCValue> toolOrvaneSnooze(MCPServices services, JSONRPCObject arguments);
    static orvane::Task<JSONRPCValue> toolOrvaneScreenerDecide(MCPServices services, JSONRPCObject arguments);
    static orvane::Task<JSONRPCValue> toolOrvaneAnalytics(MCPServices services, JSONRPCObject arguments);
    static orvane::Task<JSONRPCValue> toolOrvaneBundleList(MCPServices services);

    // Throw MCPError invalidParams.
    static StoredRuleCondition parseStoredRuleCondition(const JSONRPCValue &value);
    static StoredRuleAction parseStoredRuleAction(const JSONRPCValue &value);

private:
    void acceptPending();

    const MCPServices m_services;
    bool m_isRunning = false;
    int m_socketFD = -1;
    std::optional<QString> m_socketBearerToken;
    QPointer<QTcpServer> m_listener;
    std::unique_ptr<MCPStdioTransport> m_stdinTask;
};

// Writes every byte to `fd` (a socket or a file), continuing partial writes
// and retrying interrupted ones; never raises SIGPIPE. False when the
// descriptor refused, having written only part.
bool sendAll(int fd, const QByteArray &data);

} // namespace orvane
