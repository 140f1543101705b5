#pragma once

#include "OrvaneCore/App/AppConstants.h"
#include "OrvaneCore/Async/Async.h"
#include "OrvaneCore/Mail/JsonCodec.h"
#include "OrvaneIntegration/Servers/HTTP/HTTPServer.h"
#include "OrvaneIntegration/Servers/REST/BearerTokenMiddleware.h"
#include "OrvaneIntegration/Servers/REST/RESTHandlers.h"
#include "OrvaneIntegration/Servers/REST/RESTRoutes.h"
#include "OrvaneIntegration/Servers/RESTServer.h"

#include <QDateTime>
#include <QLoggingCategory>

#include <memory>
#include <typeinfo>

namespace orvane {

// The local REST API on 127.0.0.1 (AppConstants::defaultAPIPort), over the
// HTTP layer of HTTPServer on the thread that made it (the desktop program's
// main loop), guarded by the bearer token in the secret store. A request
// passes, in this order: the request log (method and path only), the
// cross-origin policy (a preflight is answered there, without a token),
// route matching (404 "Not Found"), the bearer check on the headers of a
// protected route, the collected-body ceiling (413 "Payload Too Large"), the
// route's adapter and handler. Every failure is the one JSON error reply.
class LocalRESTServer final : public RESTServer, private HTTPService {
public:
    static constexpr qint64 defaultMaxBodyBytes = 1'048'576;
    static constexpr qint64 sendMaxBodyBytes = 26'214'400;
    // The most body bytes any route collects.
    static constexpr qint64 collectedBodyCeiling = 26'214'400;
    // Bodies larger than this are decoded and encoded on a pool thread.
    static constexpr qint64 poolCodingThreshold = 64 * 1024;
    static QString version() { return QStringLiteral("0.1.0"); }

    // The handlers work through `services`; `port` 0 takes a free one.
    explicit LocalRESTServer(RESTServices services, quint16 port = AppConstants::defaultAPIPort);
    ~LocalRESTServer() override;

    orvane::Task<> start() override;
    orvane::Task<> stop() override;
    bool isRunning() const { return m_application != nullptr; }
    // The bound port while running.
    quint16 port() const override;
    QDateTime startDate() const { return m_startDate; }

    // Rows beyond the server's own, for tests of the layer: called on every
    // start after the server's routes are registered.
    using RouteRegistrar = std::function<void(RESTRouteTable &table, LocalRESTServer &server)>;
    void setExtraRoutesForTesting(RouteRegistrar registrar) { m_extraRoutes = std::move(registrar); }

    // The request checks; each throws RESTError.
    static void validateRequestBody(const HTTPRequest &request, qint64 maxBytes);
    template<typename T>
    static T decodeJSON(const HTTPRequest &request);
    // decodeJSON, on a pool thread for a body above poolCodingThreshold.
    template<typename T>
    static orvane::Task<T> decodeJSONAsync(HTTPRequest request);
    static void validateIdentifier(const QString &value, const QString &label);
    // A request body's JSON text. Qt's reader lets a control character
    // (U+0000 to U+001F) stand raw inside a string, which JSON asks to be
    // escaped: such a body is malformed. Throws JsonDecodingError.
    static QJsonValue parseBodyJSON(const QByteArray &body);

    // A 200 reply with the JSON of a record (or list); the async form
    // encodes on a pool thread, for replies that may pass
    // poolCodingThreshold.
    template<typename T>
    static HTTPResponse jsonReply(const T &value);
    template<typename T>
    static orvane::Task<HTTPResponse> jsonReplyAsync(T value);
    static HTTPResponse jsonBytesReply(int status, QByteArray body);
    static HTTPResponse errorReply(int status, const QString &reason);

    static const QLoggingCategory &logger();

private:
    HeadVerdict examineHead(const HTTPRequest &head) override;
    orvane::Task<HTTPResponse> respond(HTTPRequest request) override;
    HTTPResponse failureReply(int status) override;

    orvane::Task<QString> resolveAPIToken();
    void registerRoutes(RESTRouteTable &table, const QString &apiToken);

    // Throws RESTError for every way the body fails to decode.
    static QJsonValue parsedBody(const HTTPRequest &request);
    [[noreturn]] static void failDecoding(const JsonDecodingError &error, const char *typeName);

    const QDateTime m_startDate;
    const quint16 m_requestedPort;
    // Shared with the routes: a request still running when the server stops
    // keeps them.
    const std::shared_ptr<const RESTHandlers> m_handlers;
    std::unique_ptr<HTTPServer> m_application;
    RESTRouteTable m_routes;
    BearerTokenMiddleware m_bearer;
    RouteRegistrar m_extraRoutes;
};

template<typename T>
T LocalRESTServer::decodeJSON(const HTTPRequest &request)
{
    const QJsonValue value = parsedBody(request);
    try {
        return json::read<T>(value);
    } catch (const JsonDecodingError &error) {
        failDecoding(error, typeid(T).name());
    }
}

template<typename T>
orvane::Task<T> LocalRESTServer::decodeJSONAsync(HTTPRequest request)
{
    if (request.body && request.body->size() > poolCodingThreshold)
        co_return co_await runOnPool([request = std::move(request)] { return decodeJSON<T>(request); });
    co_return decodeJSON<T>(request);
}

template<typename T>
HTTPResponse LocalRESTServer::jsonReply(const T &value)
{
    return jsonBytesReply(200, json::encode(value));
}

template<typename T>
orvane::Task<HTTPResponse> LocalRESTServer::jsonReplyAsync(T value)
{
    QByteArray body = co_await runOnPool([value = std::move(value)] { return json::encode(value); });
    co_return jsonBytesReply(200, std::move(body));
}

} // namespace orvane
