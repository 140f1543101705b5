/*
 * Runs the local REST API: it builds the routes, listens on the loopback address and answers each
 * request in two steps. examineHead judges the headers and either replies at once or lets the
 * request go on; respond then finds the route again and runs its adapter. start() has the token
 * and the route table ready before it publishes them with the listening server, and stop() takes
 * them down again. The static helpers are shared with the handlers: they check and decode bodies
 * and build the JSON replies, reporting bad input as RESTError.
 */
#include "OrvaneIntegration/Servers/REST/LocalRESTServer.h"

#include "OrvaneCore/Logging/Log.h"
#include "OrvaneCore/Security/APIToken.h"
#include "OrvaneIntegration/Servers/REST/APIRecords.h"
#include "OrvaneIntegration/Servers/REST/BearerTokenMiddleware.h"
#include "OrvaneIntegration/Servers/REST/RESTError.h"
#include "OrvaneIntegration/Servers/REST/RESTHandlers.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace orvane {

ORVANE_LOG_CATEGORY(lcRESTServer, "RESTServer")

namespace {

// The line of every request: the server's category, its debug level off
// unless the logging rules turn it on
// (QT_LOGGING_RULES="com.orvane.app.RESTServer.debug=true"), so a busy client
// neither fills the log nor pays for writing it.
const QLoggingCategory &restRequestTrace()
{
    static const QLoggingCategory instance(ORVANE_BUNDLE_IDENTIFIER ".RESTServer", QtInfoMsg);
    return instance;
}

// A start-up trace line on the default log.
void trace(const char *text)
{
    qInfo("BOOTSTRAP-TRACE: RESTServer%s", text);
}

// Carries the listener's own error text out of start().
class RESTServerStartError : public OrvaneError {
public:
    explicit RESTServerStartError(QString reason) : m_reason(std::move(reason)) {}
    QString description() const override
    {
        return QStringLiteral("The REST API cannot listen on 127.0.0.1: %1").arg(m_reason);
    }

private:
    QString m_reason;
};

const QList<QByteArray> allowedOrigins = {"http://127.0.0.1", "http://localhost", "http://[::1]"};
const QByteArray allowedHeaders = "Authorization, Content-Type, Accept, Origin";
const QByteArray allowedMethods = "GET, POST, PUT, DELETE, OPTIONS";

// The cross-origin headers of a reply to a request from `origin`: an origin
// that is not allowed (one with a port included) gets an empty Allow-Origin.
void addCrossOriginHeaders(HTTPResponse &response, const QByteArray &origin)
{
    response.setHeader("Access-Control-Allow-Origin", allowedOrigins.contains(origin) ? origin : QByteArray());
    response.setHeader("Access-Control-Allow-Headers", allowedHeaders);
    response.setHeader("Access-Control-Allow-Methods", allowedMethods);
    // In seconds: a browser may reuse a preflight answer for ten minutes, so a changed policy can
    // reach it that much later.
    response.setHeader("Access-Control-Max-Age", "600");
}

// Whether a request's Host names this computer's loopback: 127.0.0.1,
// localhost or [::1], with or without a port. Any other name is a page that
// made its own name point here (DNS rebinding), whose browser sends the
// name it asked for.
bool namesTheLoopback(const QByteArray &host)
{
    QByteArray name = host.trimmed().toLower();
    // The bracketed form is handled first because the address has colons of its own. "[::1]:8080"
    // splits into "[::1]" and ":8080".
    if (name.startsWith('[')) {
        const qsizetype close = name.indexOf(']');
        if (close < 0)
            return false;
        const QByteArray rest = name.mid(close + 1);
        name = name.left(close + 1);
        // After the bracket comes either nothing or a colon with at least one character; "[::1]x"
        // and "[::1]:" are refused.
        if (!rest.isEmpty() && !(rest.startsWith(':') && rest.size() > 1))
            return false;
        if (rest.size() > 1)
            for (const char c : rest.mid(1))
                if (c < '0' || c > '9')
                    return false;
        return name == "[::1]";
    }
    // The first colon starts the port. "localhost:8080" leaves "localhost", while a bare "::1"
    // leaves the port text ":1", which is not all digits and is refused.
    if (const qsizetype colon = name.indexOf(':'); colon >= 0) {
        const QByteArray port = name.mid(colon + 1);
        if (port.isEmpty())
            return false;
        for (const char c : port)
            if (c < '0' || c > '9')
                return false;
        name = name.left(colon);
    }
    // The whole name must match, so "localhost.example" is refused.
    return name == "127.0.0.1" || name == "localhost";
}

// Handed to apitoken::loadOrCreate as a plain function, so it can hold no state.
QString twoUUIDToken()
{
    return apitoken::randomUUIDText() + QLatin1Char('-') + apitoken::randomUUIDText();
}

} // namespace

const QLoggingCategory &LocalRESTServer::logger()
{
    return lcRESTServer();
}

// The start date is taken here and not in start(), so the uptime runs on across a stop and a new
// start.
LocalRESTServer::LocalRESTServer(RESTServices services, quint16 port)
    : m_startDate(QDateTime::currentDateTimeUtc()), m_requestedPort(port),
      m_handlers(std::make_shared<const RESTHandlers>(services))
{
}

LocalRESTServer::~LocalRESTServer() = default;

// With a requested port of 0, the number actually taken can be read here once start() has
// finished; while stopped the result is 0.
quint16 LocalRESTServer::port() const
{
    return m_application ? m_application->serverPort() : 0;
}

orvane::Task<> LocalRESTServer::start()
{
    trace(".start() ENTER");
    // A second start is no error; it leaves the running server and its token as they are.
    if (m_application) {
        qCInfo(lcRESTServer, "REST server already running");
        co_return;
    }
    // The mode, host and port are fixed here; no launch argument reaches
    // them.
    trace(" detecting environment (fixed: serve)");
    trace(" environment detected — making the application");
    // HTTPService is a private base, so the conversion has to be made here, inside the class;
    // make_unique could not do it.
    auto application = std::make_unique<HTTPServer>(static_cast<HTTPService &>(*this));
    trace(" application made — host 127.0.0.1");
    trace(" about to resolveAPIToken (keychain access)");
    // This may suspend. Listening begins only afterwards, so no request arrives before the token
    // is known.
    const QString token = co_await resolveAPIToken();
    trace(" resolveAPIToken returned");
    trace(" about to registerRoutes");
    // Filled aside, so that a failed listen leaves m_routes and m_application untouched and
    // isRunning() stays false.
    RESTRouteTable routes;
    registerRoutes(routes, token);
    trace(" routes registered — about to await start-up");
    QString error;
    if (!application->listen(QHostAddress::LocalHost, m_requestedPort, &error))
        throw RESTServerStartError(error);
    trace(" start-up returned — listening");
    // No co_await stands between listen and these moves, so the event loop cannot hand over a
    // request while the table is still unset.
    m_routes = std::move(routes);
    m_application = std::move(application);
    qCInfo(lcRESTServer, "%s REST API started on http://127.0.0.1:%hu", qUtf8Printable(AppConstants::appShortName()),
           m_application->serverPort());
}

orvane::Task<> LocalRESTServer::stop()
{
    if (!m_application)
        co_return;
    // The HTTP server goes first, as it calls back into the routes and the token check that are
    // cleared after it.
    m_application->close();
    m_application.reset();
    m_routes.clear();
    m_bearer = {};
    qCInfo(lcRESTServer, "REST server stopped");
}

orvane::Task<QString> LocalRESTServer::resolveAPIToken()
{
    co_return co_await apitoken::loadOrCreate(&twoUUIDToken, lcRESTServer());
}

void LocalRESTServer::registerRoutes(RESTRouteTable &table, const QString &apiToken)
{
    // Kept as UTF-8 bytes, the form in which the header's credential arrives.
    m_bearer = BearerTokenMiddleware{apiToken.toUtf8()};
    // The route captures a copy of the date instead of the server, so a health request does not
    // depend on the server's lifetime.
    const QDateTime startDate = m_startDate;
    table.add("GET", QStringLiteral("/api/health"), RESTRouteTable::Access::publicRoute, RESTRouteTable::Body::none,
              [startDate](HTTPRequest) -> orvane::Task<HTTPResponse> {
                  const QDateTime now = QDateTime::currentDateTimeUtc();
                  APIHealthResponse health{QStringLiteral("ok"), version(), AppConstants::appName(),
                                           double(startDate.msecsTo(now)) / 1000.0,
                                           QDateTime::currentDateTimeUtc().toString(Qt::ISODate)};
                  co_return jsonReply(health);
              });
    // The handler areas add their rows here, in the order of the route index.
    RESTHandlers::registerRoutes(table, m_handlers);
    // The table is built anew on each start, so the registrar is called again each time.
    if (m_extraRoutes)
        m_extraRoutes(table, *this);
}

// A verdict with a reply ends the request at its headers. The checks run from general to specific:
// Host (400, 421), preflight, route (404), token (401, 403), declared length (413).
HTTPService::HeadVerdict LocalRESTServer::examineHead(const HTTPRequest &head)
{
    qCDebug(restRequestTrace, "%s %s", head.method.constData(), head.path.constData());
    // Before anything else, the public routes and the preflight included:
    // only a client that asked for the loopback by its name is answered.
    const std::optional<QByteArray> hostHeader = head.header("Host");
    // Needed even with an absolute-form target, which is looked at only after this check.
    if (!hostHeader)
        return {errorReply(400, QStringLiteral("The request names no Host"))};
    // An absolute-form target names the host itself, and its authority is
    // the one judged, whatever the Host header says.
    if (!namesTheLoopback(head.authority.value_or(*hostHeader)))
        return {errorReply(421, QStringLiteral("The API answers only requests for 127.0.0.1, localhost or [::1]"))};
    const std::optional<QByteArray> origin = head.header("Origin");
    // All three signs are needed. An OPTIONS request without Access-Control-Request-Method is no
    // preflight and goes on to route matching like any other.
    if (head.method == "OPTIONS" && origin && head.hasHeader("Access-Control-Request-Method")) {
        HTTPResponse preflight;
        addCrossOriginHeaders(preflight, *origin);
        return {preflight};
    }
    const std::optional<RESTRouteTable::Match> match = m_routes.match(head.method, head.path);
    if (!match)
        return {errorReply(404, QStringLiteral("Not Found"))};
    // The route has to be known first, since it decides whether a token is needed.
    if (match->route->access == RESTRouteTable::Access::token) {
        try {
            m_bearer.check(head);
        } catch (const RESTError &error) {
            return {errorReply(error.status(), error.reason())};
        }
    }
    const std::optional<QByteArray> length = head.header("Content-Length");
    // Refuses on the declared size before the body is read: 26214400 passes, 26214401 does not.
    // Text that is no number converts to 0 and passes here; the ceiling is also handed on in the
    // verdict below.
    if (length && length->trimmed().toLongLong() > collectedBodyCeiling)
        return {failureReply(413)};
    // No reply means go on; the other two values say whether the body is to be collected and up to
    // what size.
    return {std::nullopt, match->route->body == RESTRouteTable::Body::read, collectedBodyCeiling};
}

orvane::Task<HTTPResponse> LocalRESTServer::respond(HTTPRequest request)
{
    // Matched again because the verdict does not carry the match. If the server was stopped in
    // between, the table is empty and the request ends as 404.
    const std::optional<RESTRouteTable::Match> match = m_routes.match(request.method, request.path);
    if (!match)
        co_return errorReply(404, QStringLiteral("Not Found"));
    request.parameters = match->parameters;
    // Read now, as the request is moved into the adapter below and must not be used after that.
    const std::optional<QByteArray> origin = request.header("Origin");
    // The adapter is copied: a stop while it runs must not pull it away.
    const RESTRouteTable::Adapter adapter = match->route->adapter;
    HTTPResponse response;
    try {
        response = co_await adapter(std::move(request));
    } catch (const RESTError &error) {
        co_return errorReply(error.status(), error.reason());
    } catch (const std::exception &error) {
        qCCritical(lcRESTServer, "Request failed: %s", error.what());
        co_return errorReply(500, QStringLiteral("Something went wrong."));
    }
    // Only statuses 200 to 299 get the cross-origin headers; the error replies above have already
    // returned without them.
    if (origin && response.status >= 200 && response.status < 300)
        addCrossOriginHeaders(response, *origin);
    co_return response;
}

HTTPResponse LocalRESTServer::failureReply(int status)
{
    if (status == 413)
        return errorReply(413, QStringLiteral("Payload Too Large"));
    // 0 is no valid HTTP status, so it is answered as 400.
    if (status == 0)
        status = 400;
    return errorReply(status, QString::fromLatin1(reasonPhrase(status)));
}

HTTPResponse LocalRESTServer::jsonBytesReply(int status, QByteArray body)
{
    HTTPResponse response;
    response.status = status;
    response.setHeader("Content-Type", "application/json; charset=utf-8");
    response.body = std::move(body);
    return response;
}

// The one shape of every error, such as {"error":true,"reason":"Not Found"}. Building it through
// QJsonObject escapes quotes and control characters in the reason.
HTTPResponse LocalRESTServer::errorReply(int status, const QString &reason)
{
    QJsonObject object{{QStringLiteral("error"), true}, {QStringLiteral("reason"), reason}};
    return jsonBytesReply(status, QJsonDocument(object).toJson(QJsonDocument::Compact));
}

void LocalRESTServer::validateRequestBody(const HTTPRequest &request, qint64 maxBytes)
{
    // A body that was not collected counts as 0 bytes and passes. The limit itself is allowed:
    // with maxBytes 1048576, only 1048577 bytes or more throw.
    const qint64 count = request.body ? request.body->size() : 0;
    if (count > maxBytes)
        throw RESTError(413, QStringLiteral("Request body exceeds %1 bytes").arg(maxBytes));
}

QJsonValue LocalRESTServer::parsedBody(const HTTPRequest &request)
{
    // Logs and returns the error instead of throwing, so the throw stays visible at each place of
    // use.
    auto payloadFailure = [](const QString &description) -> RESTError {
        qCCritical(lcRESTServer, "Request decode failed: %s", qUtf8Printable(description));
        return RESTError(400, QStringLiteral("Invalid request payload: ") + description);
    };
    const std::optional<QByteArray> contentType = request.header("Content-Type");
    if (!contentType)
        throw payloadFailure(QStringLiteral("The request has no Content-Type."));
    // Parameters and case are dropped: "Application/JSON; charset=utf-8" becomes
    // "application/json".
    const QByteArray mediaType = contentType->split(';').first().trimmed().toLower();
    if (mediaType != "application/json")
        throw payloadFailure(QStringLiteral("No decoder reads the media type %1.").arg(QString::fromLatin1(mediaType)));
    // An unset body differs from an empty one, which goes on to the parser.
    if (!request.body)
        throw payloadFailure(QStringLiteral("The request body was not collected."));
    try {
        return parseBodyJSON(*request.body);
    } catch (const JsonDecodingError &error) {
        // Does not return, so this path needs no value.
        failDecoding(error, "body");
    }
}

QJsonValue LocalRESTServer::parseBodyJSON(const QByteArray &body)
{
    // Tracks whether the scan stands inside a string, since a raw line break is legal between
    // values but not within one.
    bool inString = false;
    for (qsizetype i = 0; i < body.size(); ++i) {
        // Bytes of UTF-8 text above 0x7F would be negative as signed char and pass for control
        // characters: 0xC3 would read as -61, below 0x20.
        const auto c = static_cast<unsigned char>(body.at(i));
        if (inString && c == '\\') {
            // Skips the escaped character, so the inner quote of "a\"b" does not end the string.
            ++i;
        } else if (c == '"') {
            inString = !inString;
        } else if (inString && c < 0x20) {
            // Padded to four digits: a raw line feed, 0x0A, is reported as U+000A.
            const QString code = QString::number(c, 16).toUpper().rightJustified(4, u'0');
            throw JsonDecodingError(QString(), QStringLiteral("control character U+%1 unescaped in a string").arg(code),
                                    JsonDecodingError::Kind::malformed);
        }
    }
    return json::parse(body);
}

// Turns a decoding error into the 400 the client sees, with wording that depends on its kind. A
// mismatch names the whole path, such as a.b, while a missing key is named by its last part alone.
void LocalRESTServer::failDecoding(const JsonDecodingError &error, const char *typeName)
{
    QString message;
    switch (error.kind()) {
    case JsonDecodingError::Kind::typeMismatch:
        message = QStringLiteral("Type mismatch at '%1': %2").arg(error.components().join(QLatin1Char('.')),
                                                                   error.reason());
        break;
    case JsonDecodingError::Kind::null:
        message = QStringLiteral("Null value at '%1'").arg(error.components().join(QLatin1Char('.')));
        break;
    case JsonDecodingError::Kind::missing:
        message = QStringLiteral("Missing required field: '%1'")
                      .arg(error.components().isEmpty() ? QString() : error.components().last());
        break;
    case JsonDecodingError::Kind::malformed:
        message = QStringLiteral("Invalid JSON: ") + error.reason();
        break;
    case JsonDecodingError::Kind::other:
        message = error.description();
        break;
    }
    // The type name goes to the log only; the reply carries just the message.
    qCCritical(lcRESTServer, "JSON decode failed for %s: %s", qUtf8Printable(privateValue(QString::fromLatin1(typeName))),
               qUtf8Printable(message));
    throw RESTError(400, message);
}

// Checks an identifier without changing it. Only a trimmed copy is tested, so " a1 " passes and
// the caller still holds the spaces.
void LocalRESTServer::validateIdentifier(const QString &value, const QString &label)
{
    const QString trimmed = value.trimmed();
    if (trimmed.isEmpty())
        throw RESTError(400, QStringLiteral("Missing ") + label);
    // Keeps path syntax out of identifiers: "a.b" passes, while "a..b" and "a/b" are refused.
    if (trimmed.contains(QStringLiteral("..")) || trimmed.contains(QLatin1Char('/')) ||
        trimmed.contains(QLatin1Char('\\')) || trimmed.contains(QChar(0)))
        throw RESTError(400, QStringLiteral("Invalid ") + label);
}

} // namespace orvane
