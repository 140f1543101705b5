/*
 * Tests a running LocalRESTServer over loopback: host and token checks, routing, cross-origin
 * headers, body limits, JSON errors, pipelining, deadlines and restarts. initTestCase stores a
 * bearer token, adds four test routes and starts one server on a free port, which the HTTP tests
 * share until cleanupTestCase stops it. Requests travel through runCurl where curl's own behaviour
 * will do, and through rawExchange or a socket where the exact bytes or their timing matter. A
 * slot ending in _data fills the rows that the slot of the same name fetches and runs once per
 * row.
 */
#include "AwaitTask.h"
#include "LogRecorder.h"
#include "ProcessIntegrationServices.h"
#include "RESTClient.h"
#include "StoredSecrets.h"
#include "TestRegistry.h"
#include "TestWaits.h"

#include "OrvaneCore/Security/KeychainManager.h"
#include "OrvaneIntegration/Servers/REST/APIRecords.h"
#include "OrvaneIntegration/Servers/REST/LocalRESTServer.h"
#include "OrvaneIntegration/Servers/REST/RESTError.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <stdexcept>

using namespace orvane;
using test::CurlReply;
using test::runCurl;

namespace {

// initTestCase stores `token` under this key before the server starts; the requests that expect
// 200 from a token route depend on the pair.
const QString tokenKey = QStringLiteral("com.orvane.keychain.integration.api_bearer_token");
const QString token = QStringLiteral("A1B2C3D4-E5F6-4A7B-8C9D-0E1F2A3B4C5D");

// Small routes that exercise the frame and the request checks.
void addTestRoutes(RESTRouteTable &table, LocalRESTServer &)
{
    using Access = RESTRouteTable::Access;
    using Body = RESTRouteTable::Body;
    // The id is checked but sent back as it came, so a test can see exactly what the route
    // parameter held after decoding.
    table.add("GET", QStringLiteral("/api/test/items/:id"), Access::token, Body::none,
              [](HTTPRequest request) -> orvane::Task<HTTPResponse> {
                  const QString id = request.parameters.value(QStringLiteral("id"));
                  LocalRESTServer::validateIdentifier(id, QStringLiteral("message ID"));
                  co_return LocalRESTServer::jsonBytesReply(
                      200, QJsonDocument(QJsonObject{{QStringLiteral("id"), id}}).toJson(QJsonDocument::Compact));
              });
    // The size limit is checked before decoding. The reply tells whether isHTML was given at all,
    // not its value: a null isHTML gives false here.
    table.add("POST", QStringLiteral("/api/test/send"), Access::token, Body::read,
              [](HTTPRequest request) -> orvane::Task<HTTPResponse> {
                  LocalRESTServer::validateRequestBody(request, LocalRESTServer::defaultMaxBodyBytes);
                  const APISendRequest send = co_await LocalRESTServer::decodeJSONAsync<APISendRequest>(request);
                  co_return LocalRESTServer::jsonBytesReply(
                      200, QJsonDocument(QJsonObject{{QStringLiteral("accountID"), send.accountID},
                                                     {QStringLiteral("isHTML"), send.isHTML.has_value()}})
                               .toJson(QJsonDocument::Compact));
              });
    // The body is not decoded, so the ceiling test can send plain filler bytes that are no JSON.
    table.add("POST", QStringLiteral("/api/test/large"), Access::token, Body::read,
              [](HTTPRequest request) -> orvane::Task<HTTPResponse> {
                  LocalRESTServer::validateRequestBody(request, LocalRESTServer::sendMaxBodyBytes);
                  co_return LocalRESTServer::jsonBytesReply(200, "{}");
              });
    table.add("GET", QStringLiteral("/api/test/fail"), Access::token, Body::none,
              [](HTTPRequest) -> orvane::Task<HTTPResponse> {
                  // The co_return after the throw is not reached, but it makes the lambda a
                  // coroutine. Without it this would be an ordinary function that throws at the
                  // call, before any task exists.
                  throw std::runtime_error("database gone");
                  co_return HTTPResponse();
              });
}

// A body that is no JSON object gives an empty object, whose lookups fall back to an empty string,
// 0 or false.
QJsonObject jsonOf(const CurlReply &reply)
{
    return QJsonDocument::fromJson(reply.body).object();
}

// QJsonObject keeps its keys sorted, so this gives {"error":true,"reason":"Not Found"} for "Not
// Found". Tests compare it byte for byte, which pins the server's key order and spacing as well.
QByteArray errorBody(const QString &reason)
{
    return QJsonDocument(QJsonObject{{QStringLiteral("error"), true}, {QStringLiteral("reason"), reason}})
        .toJson(QJsonDocument::Compact);
}

} // namespace

// The REST server on a free loopback port, as curl and a raw socket meet it.
class RESTServerHTTPTests : public QObject {
    Q_OBJECT

    std::unique_ptr<LocalRESTServer> m_server;
    // Holds the request bodies that curl reads from disk; the directory and its files are removed
    // with the test object.
    QTemporaryDir m_files;

    // Reads the port at each call, so the server must be running. The path is filled in last: a
    // "%2F" in it is not taken for a place marker by a later arg().
    QString url(const QString &path) const
    {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(m_server->port()).arg(path);
    }

    // An existing file of the same name is overwritten, which lets data rows reuse one name. The
    // file is closed when the function returns, so its bytes are on disk before curl opens it. A
    // failed open or a short write gives an empty path.
    QString bodyFile(const QByteArray &bytes, const QString &name)
    {
        const QString path = m_files.filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            return {};
        return path;
    }

    // `headers` replace the JSON Content-Type.
    CurlReply postJSON(const QString &path, const QString &file, const QStringList &headers = {})
    {
        const QStringList contentType =
            headers.isEmpty() ? QStringList{QStringLiteral("-H"), QStringLiteral("Content-Type: application/json")}
                              : headers;
        // --data-binary makes the request a POST and sends the file unchanged; plain --data would
        // strip line breaks.
        return runCurl(QStringList{QStringLiteral("-H"), QStringLiteral("Authorization: Bearer ") + token,
                                   QStringLiteral("--data-binary"), QLatin1Char('@') + file} +
                       contentType + QStringList{url(path)});
    }

private Q_SLOTS:
    // The token and the extra routes are in place before start(), so the first request already
    // meets both. Port 0 asks the system for a free port, and the last check makes sure that
    // port() then reports the real one, on which url() depends.
    void initTestCase()
    {
        QVERIFY(m_files.isValid());
        KeychainManager::resetFallbackStorageForTesting();
        test::storeSecret(tokenKey, token);
        m_server = std::make_unique<LocalRESTServer>(test::processRESTServices(), 0);
        m_server->setExtraRoutesForTesting(&addTestRoutes);
        ORV_AWAIT(m_server->start());
        QVERIFY(m_server->port() != 0);
    }

    // The server is stopped before it is destroyed, and the keychain storage is reset last so that
    // the token does not stay behind for other test classes.
    void cleanupTestCase()
    {
        ORV_AWAIT(m_server->stop());
        m_server.reset();
        KeychainManager::resetFallbackStorageForTesting();
    }

    void theHealthRouteAnswersWithoutAToken()
    {
        const CurlReply first = runCurl({url(QStringLiteral("/api/health"))});
        QCOMPARE(first.status, 200);
        QCOMPARE(first.header("Content-Type"), QByteArray("application/json; charset=utf-8"));
        const QJsonObject health = jsonOf(first);
        // The five members are status, version, appName, timestamp and uptime; an extra one fails
        // the test.
        QCOMPARE(health.keys().size(), 5);
        QCOMPARE(health.value(QStringLiteral("status")).toString(), QStringLiteral("ok"));
        QCOMPARE(health.value(QStringLiteral("version")).toString(), QStringLiteral("0.1.0"));
        QCOMPARE(health.value(QStringLiteral("appName")).toString(), QStringLiteral("Orvane"));
        // The time must be in whole seconds with a closing Z; a fraction or a numeric offset does
        // not match.
        QVERIFY(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ$"))
                    .match(health.value(QStringLiteral("timestamp")).toString())
                    .hasMatch());
        // The order is checked on the raw bytes because a parsed QJsonObject sorts its keys and
        // loses the order in which they were sent.
        QVERIFY(first.body.indexOf("\"status\"") < first.body.indexOf("\"timestamp\""));
        const CurlReply second = runCurl({url(QStringLiteral("/api/health"))});
        // The two requests are just one curl run apart, so an uptime cut to whole seconds would
        // often be equal and fail this strict comparison.
        QVERIFY(jsonOf(second).value(QStringLiteral("uptime")).toDouble() >
                health.value(QStringLiteral("uptime")).toDouble());
    }

    // Only a request for the loopback by its name is answered: a page that
    // points a name of its own at 127.0.0.1 (DNS rebinding) reaches the port,
    // but its browser names that name in Host. The public routes and the
    // preflight are checked too.
    void onlyTheLoopbackNamedInHostIsAnswered_data()
    {
        QTest::addColumn<QByteArray>("host");
        QTest::addColumn<int>("status");
        const QByteArray port = QByteArray::number(m_server->port());
        QTest::newRow("127.0.0.1 with the port") << "127.0.0.1:" + port << 200;
        QTest::newRow("127.0.0.1 alone") << QByteArray("127.0.0.1") << 200;
        QTest::newRow("localhost in capitals") << "LOCALHOST:" + port << 200;
        QTest::newRow("[::1] with the port") << "[::1]:" + port << 200;
        QTest::newRow("[::1] alone") << QByteArray("[::1]") << 200;
        QTest::newRow("a rebound name") << "attacker.example:" + port << 421;
        QTest::newRow("a name ending in localhost") << QByteArray("evil.localhost") << 421;
        QTest::newRow("another loopback address") << QByteArray("127.0.0.2") << 421;
        QTest::newRow("a port that is no number") << QByteArray("127.0.0.1:http") << 421;
        QTest::newRow("an empty port") << QByteArray("localhost:") << 421;
        // An empty host makes the test leave the header out altogether, and that is a bad request
        // (400), not a misdirected one (421).
        QTest::newRow("none") << QByteArray() << 400;
    }
    void onlyTheLoopbackNamedInHostIsAnswered()
    {
        QFETCH(QByteArray, host);
        QFETCH(int, status);
        // Each host is tried on a public route and on a preflight, neither of which carries a
        // token, so the status depends on the Host check alone. "Connection: close" matters for
        // the preflight: its successful reply has no body ending in "}", and rawExchange returns
        // when the server disconnects.
        for (const QByteArray &request :
             {"GET /api/health HTTP/1.1\r\n" + (host.isEmpty() ? QByteArray() : "Host: " + host + "\r\n")
                  + "Connection: close\r\n\r\n",
              "OPTIONS /api/messages HTTP/1.1\r\n" + (host.isEmpty() ? QByteArray() : "Host: " + host + "\r\n")
                  + "Origin: http://localhost\r\nAccess-Control-Request-Method: GET\r\nConnection: close\r\n\r\n"}) {
            const QByteArray reply = test::rawExchange(m_server->port(), request, 1);
            QVERIFY2(reply.startsWith("HTTP/1.1 " + QByteArray::number(status)), reply.constData());
            if (status == 421)
                QVERIFY2(reply.contains("The API answers only requests for 127.0.0.1, localhost or [::1]"),
                         reply.constData());
        }
    }

    // A request target in absolute form is served like its origin form;
    // the authority it names, not the Host header, is what must be the
    // loopback.
    void anAbsoluteFormTargetIsServedForTheLoopbackItNames_data()
    {
        QTest::addColumn<QByteArray>("target");
        QTest::addColumn<QByteArray>("host");
        QTest::addColumn<int>("status");
        const QByteArray port = QByteArray::number(m_server->port());
        const QByteArray here = "127.0.0.1:" + port;
        QTest::newRow("localhost") << "http://localhost:" + port + "/api/health" << here << 200;
        QTest::newRow("scheme in capitals, [::1]") << "HTTP://[::1]:" + port + "/api/health" << here << 200;
        // The query must not become part of the id: the test expects {"id":"q1"} for this target.
        QTest::newRow("a query") << "http://127.0.0.1:" + port + "/api/test/items/q1?x=1" << here << 200;
        // The authority passes the loopback check, and the target without a path then matches no
        // route: 404, not 421.
        QTest::newRow("no path") << "http://127.0.0.1:" + port << here << 404;
        QTest::newRow("a foreign authority, Host the loopback")
            << "http://attacker.example:" + port + "/api/health" << here << 421;
        // A foreign Host does no harm here because the target's own authority decides. The last
        // row shows that the header must still be present: without it the reply is 400.
        QTest::newRow("the loopback, a foreign Host") << "http://localhost:" + port + "/api/health"
                                                        << "attacker.example:" + port << 200;
        QTest::newRow("an empty authority") << QByteArray("http:///api/health") << here << 421;
        QTest::newRow("no Host header") << "http://localhost:" + port + "/api/health" << QByteArray() << 400;
    }

    void anAbsoluteFormTargetIsServedForTheLoopbackItNames()
    {
        QFETCH(QByteArray, target);
        QFETCH(QByteArray, host);
        QFETCH(int, status);
        // Every row carries the token, so the row for the items route reaches its handler and a
        // missing token cannot be what causes a refusal.
        const QByteArray request = "GET " + target + " HTTP/1.1\r\n" +
                                   (host.isEmpty() ? QByteArray() : "Host: " + host + "\r\n") + "Authorization: Bearer " +
                                   token.toUtf8() + "\r\nConnection: close\r\n\r\n";
        const QByteArray reply = test::rawExchange(m_server->port(), request, 1);
        QVERIFY2(reply.startsWith("HTTP/1.1 " + QByteArray::number(status)), reply.constData());
        if (status == 200 && target.contains("/items/"))
            QVERIFY2(reply.contains("{\"id\":\"q1\"}"), reply.constData());
    }

    // A control character must be escaped inside a JSON string: one left
    // raw makes the body malformed, even where Qt's reader would take it.
    void aRawControlCharacterInAJSONStringIsRefused_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        // Head and tail form a complete send request around the subject, so the characters put
        // between them are what decides the status.
        const QByteArray head = "{\"accountID\":\"A\",\"to\":[\"a\"],\"subject\":\"";
        const QByteArray tail = "\",\"body\":\"b\"}";
        // The explicit length of 3 keeps the NUL; built from the literal alone, the array would
        // end after "s".
        QTest::newRow("NUL") << head + QByteArray("s\0t", 3) + tail << 400;
        QTest::newRow("U+001F") << head + "s\x1Ft" + tail << 400;
        QTest::newRow("a raw tab") << head + "s\tt" + tail << 400;
        QTest::newRow("a raw line end") << head + "s\nt" + tail << 400;
        // The 18 bytes count the NUL inside the key; without the length the body would be cut off
        // at "account".
        QTest::newRow("NUL in a key") << QByteArray("{\"account\0ID\":\"A\"}", 18) << 400;
        QTest::newRow("escaped NUL and tab") << head + "s\\u0000\\tt" + tail << 200;
        // The subject reads s\" and then a NUL. A scan that took the escaped quote for the end of
        // the string would place the NUL outside it and miss the case under test.
        QTest::newRow("an escaped quote before") << head + "s\\\"" + QByteArray("\0", 1) + tail << 400;
        // Tabs and line breaks are legal between JSON tokens, so the check must track whether it
        // is inside a string and not simply search the whole body.
        QTest::newRow("blanks between tokens")
            << QByteArray("{\n\t\"accountID\": \"A\",\r\n \"to\":[\"a\"],\"subject\":\"s\",\"body\":\"b\"}") << 200;
    }

    void aRawControlCharacterInAJSONStringIsRefused()
    {
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        // The request is written by hand so that the control characters arrive untouched.
        // Content-Length comes from the array's size, which counts NUL bytes too.
        const QByteArray request = "POST /api/test/send HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " +
                                   token.toUtf8() + "\r\nContent-Type: application/json\r\nContent-Length: " +
                                   QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
        const QByteArray reply = test::rawExchange(m_server->port(), request, 1);
        QVERIFY2(reply.startsWith("HTTP/1.1 " + QByteArray::number(status)), reply.constData());
        if (status == 400)
            QVERIFY2(reply.contains("Invalid JSON: "), reply.constData());
    }

    void pathsAndMethodsMatchAsTheTableSays_data()
    {
        // The last argument is a path that the test turns into a full URL, so it must stay last in
        // each row. An empty body means that the reply's body is not compared.
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("trailing slash") << QStringList{QStringLiteral("/api/health/")} << 200 << QByteArray();
        QTest::newRow("doubled slash") << QStringList{QStringLiteral("/api//health")} << 200 << QByteArray();
        // -I makes curl send HEAD, which the route registered for GET must answer with 200.
        QTest::newRow("HEAD") << QStringList{QStringLiteral("-I"), QStringLiteral("/api/health")} << 200 << QByteArray();
        QTest::newRow("POST") << QStringList{QStringLiteral("-X"), QStringLiteral("POST"), QStringLiteral("/api/health")}
                              << 404 << errorBody(QStringLiteral("Not Found"));
        QTest::newRow("capitals") << QStringList{QStringLiteral("/API/health")} << 404
                                  << errorBody(QStringLiteral("Not Found"));
        QTest::newRow("no route, with origin")
            << QStringList{QStringLiteral("-H"), QStringLiteral("Origin: http://localhost"), QStringLiteral("/api/nothing")}
            << 404 << errorBody(QStringLiteral("Not Found"));
    }

    void pathsAndMethodsMatchAsTheTableSays()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        arguments.last() = url(arguments.last());
        const CurlReply reply = runCurl(arguments);
        QCOMPARE(reply.status, status);
        if (!body.isEmpty())
            QCOMPARE(reply.body, body);
        // Holds for every row: the successful requests send no Origin, and the one request that
        // does send it ends in 404.
        QVERIFY(!reply.hasHeader("Access-Control-Allow-Origin"));
    }

    void aPreflightNeedsNoTokenAndEchoesOnlyAnAllowedOrigin_data()
    {
        QTest::addColumn<QString>("origin");
        QTest::addColumn<QByteArray>("allowOrigin");
        QTest::newRow("localhost") << QStringLiteral("http://localhost") << QByteArray("http://localhost");
        QTest::newRow("IPv6 loopback") << QStringLiteral("http://[::1]") << QByteArray("http://[::1]");
        // An origin with a port is not on the allowed list, even for localhost. The header is then
        // sent with an empty value.
        QTest::newRow("with a port") << QStringLiteral("http://localhost:3000") << QByteArray();
        QTest::newRow("elsewhere") << QStringLiteral("https://example.org") << QByteArray();
    }

    void aPreflightNeedsNoTokenAndEchoesOnlyAnAllowedOrigin()
    {
        QFETCH(QString, origin);
        QFETCH(QByteArray, allowOrigin);
        // The path belongs to a route that needs a token, yet none is sent: a browser does not
        // attach credentials to a preflight, so a 401 here would block each cross-origin call.
        const CurlReply reply = runCurl(
            {QStringLiteral("-X"), QStringLiteral("OPTIONS"), QStringLiteral("-H"), QStringLiteral("Origin: ") + origin,
             QStringLiteral("-H"), QStringLiteral("Access-Control-Request-Method: POST"),
             url(QStringLiteral("/api/test/items/x"))});
        QCOMPARE(reply.status, 200);
        QVERIFY(reply.body.isEmpty());
        // header() returns an empty array for a missing header as well, so the next comparison
        // alone would not prove, for the refused origins, that the header was sent.
        QVERIFY(reply.hasHeader("Access-Control-Allow-Origin"));
        QCOMPARE(reply.header("Access-Control-Allow-Origin"), allowOrigin);
        QCOMPARE(reply.header("Access-Control-Allow-Headers"), QByteArray("Authorization, Content-Type, Accept, Origin"));
        QCOMPARE(reply.header("Access-Control-Allow-Methods"), QByteArray("GET, POST, PUT, DELETE, OPTIONS"));
        QCOMPARE(reply.header("Access-Control-Max-Age"), QByteArray("600"));
        QVERIFY(!reply.hasHeader("Vary"));
        QVERIFY(!reply.hasHeader("Access-Control-Allow-Credentials"));
    }

    // The same allowed origin is sent twice: the health route echoes it, while the token route
    // answers 401 without the header. A page from that origin therefore cannot read the refusal.
    void crossOriginHeadersGoOnSuccessfulRepliesOnly()
    {
        const QStringList origin{QStringLiteral("-H"), QStringLiteral("Origin: http://localhost")};
        const CurlReply ok = runCurl(origin + QStringList{url(QStringLiteral("/api/health"))});
        QCOMPARE(ok.header("Access-Control-Allow-Origin"), QByteArray("http://localhost"));
        const CurlReply refused = runCurl(origin + QStringList{url(QStringLiteral("/api/test/items/x"))});
        QCOMPARE(refused.status, 401);
        QVERIFY(!refused.hasHeader("Access-Control-Allow-Origin"));
    }

    void theBearerCheckReadsTheFirstAuthorizationHeader_data()
    {
        QTest::addColumn<QStringList>("headers");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("reason");
        const QString missing = QStringLiteral("Missing Authorization header");
        const QString invalid = QStringLiteral("Invalid bearer token");
        const QString auth = QStringLiteral("Authorization: ");
        QTest::newRow("none") << QStringList{} << 401 << missing;
        QTest::newRow("Basic") << QStringList{auth + QStringLiteral("Basic x")} << 401 << missing;
        // A header that is not the Bearer scheme followed by exactly one word counts as missing
        // (401). This covers the scheme alone and, in the next row, a right token with another
        // word behind it.
        QTest::newRow("scheme alone") << QStringList{auth + QStringLiteral("Bearer")} << 401 << missing;
        QTest::newRow("a further word") << QStringList{auth + QStringLiteral("Bearer ") + token + QStringLiteral(" x")}
                                        << 401 << missing;
        // The scheme is matched without regard to case, and more than one space may follow it.
        QTest::newRow("lower case, two spaces") << QStringList{auth + QStringLiteral("bearer  ") + token} << 200
                                                << QString();
        QTest::newRow("capitals") << QStringList{auth + QStringLiteral("BEARER ") + token} << 200 << QString();
        // Unlike the scheme, the token is compared with its case. A well-formed but wrong token
        // gives 403, not 401.
        QTest::newRow("token in other case") << QStringList{auth + QStringLiteral("Bearer ") + token.toLower()}
                                             << 403 << invalid;
        // The first header decides, so the right token in the second one does not help.
        QTest::newRow("wrong first header")
            << QStringList{auth + QStringLiteral("Bearer wrong"), auth + QStringLiteral("Bearer ") + token} << 403
            << invalid;
    }

    void theBearerCheckReadsTheFirstAuthorizationHeader()
    {
        QFETCH(QStringList, headers);
        QFETCH(int, status);
        QFETCH(QString, reason);
        QStringList arguments;
        // Each header needs a -H of its own. The row without headers adds nothing, and curl then
        // sends no Authorization.
        for (const QString &header : std::as_const(headers))
            arguments << QStringLiteral("-H") << header;
        const CurlReply reply = runCurl(arguments + QStringList{url(QStringLiteral("/api/test/items/abc"))});
        QCOMPARE(reply.status, status);
        QCOMPARE(reply.header("Content-Type"), QByteArray("application/json; charset=utf-8"));
        if (status != 200)
            QCOMPARE(reply.body, errorBody(reason));
    }

    void aBodyWithoutATokenIsRefusedBeforeItIsSent()
    {
        // 2 MiB is large enough for curl to announce the body with "Expect: 100-continue" and wait
        // for the server's consent before sending it.
        const QString file = bodyFile(QByteArray(2 * 1024 * 1024, 'x'), QStringLiteral("two-mib"));
        const CurlReply reply = runCurl({QStringLiteral("-H"), QStringLiteral("Content-Type: application/json"),
                                         QStringLiteral("--data-binary"), QLatin1Char('@') + file,
                                         url(QStringLiteral("/api/test/send"))});
        QCOMPARE(reply.status, 401);
        QCOMPARE(reply.body, errorBody(QStringLiteral("Missing Authorization header")));
        QVERIFY(!reply.sawContinue);
        // Proves that curl did ask for consent. Without this, the missing "100 Continue" checked
        // above would say nothing about the server.
        QVERIFY2(reply.trace.contains("Expect: 100-continue"), reply.trace.constData());
    }

    void requestChecksWordTheirFailures_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QStringList>("extra");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("reason"); // a prefix
        // Left empty so that postJSON adds its own JSON Content-Type.
        const QStringList json;
        const QByteArray valid = "{\"accountID\":\"A\",\"to\":[\"a\"],\"subject\":\"s\",\"body\":\"";
        // The opening part has 50 bytes and the closing quote and brace 2. With a limit of 1048576
        // the filler is 1048524 bytes, and the whole body is exactly 1048576 long.
        const QByteArray exact = valid + QByteArray(LocalRESTServer::defaultMaxBodyBytes - valid.size() - 2, 'x') + "\"}";
        QTest::newRow("exactly the limit") << exact << json << 200 << QString();
        // The blank goes in behind the opening brace, where JSON allows it, so the body stays
        // valid and its size is the one reason for the refusal.
        QTest::newRow("one byte more") << QByteArray(exact).insert(1, ' ') << json << 413
                                       << QStringLiteral("Request body exceeds 1048576 bytes");
        // A header name with nothing after the colon tells curl to drop the header, including the
        // form type that it would add by itself to posted data.
        QTest::newRow("no Content-Type") << QByteArray("{}") << QStringList{QStringLiteral("-H"),
                                                                            QStringLiteral("Content-Type:")}
                                         << 400 << QStringLiteral("Invalid request payload: ");
        QTest::newRow("not JSON") << QByteArray("xx") << json << 400 << QStringLiteral("Invalid JSON: ");
        // The path in the message counts from zero: the number 5 is the second element of "to",
        // hence "Index 1".
        QTest::newRow("type mismatch in a list")
            << QByteArray("{\"accountID\":\"A\",\"to\":[\"a\",5],\"subject\":\"s\",\"body\":\"b\"}") << json << 400
            << QStringLiteral("Type mismatch at 'to.Index 1': ");
        // No member has been entered yet, so the path between the quotes is empty.
        QTest::newRow("top level of another type") << QByteArray("[]") << json << 400
                                                   << QStringLiteral("Type mismatch at '': ");
        QTest::newRow("missing member") << QByteArray("{\"accountID\":\"A\",\"to\":[],\"body\":\"b\"}") << json << 400
                                        << QStringLiteral("Missing required field: 'subject'");
        QTest::newRow("key in other capitals") << QByteArray("{\"AccountID\":\"A\",\"to\":[],\"subject\":\"s\",\"body\":\"b\"}")
                                               << json << 400 << QStringLiteral("Missing required field: 'accountID'");
        // A null in a required member is reported differently from an absent member; for an
        // optional member, as in the next row, null counts as not given.
        QTest::newRow("null member") << QByteArray("{\"accountID\":null,\"to\":[],\"subject\":\"s\",\"body\":\"b\"}") << json
                                     << 400 << QStringLiteral("Null value at 'accountID'");
        QTest::newRow("null optional, extra key")
            << QByteArray("{\"accountID\":\"A\",\"to\":[],\"subject\":\"s\",\"body\":\"b\",\"isHTML\":null,\"x\":1}") << json << 200
            << QString();
    }

    void requestChecksWordTheirFailures()
    {
        QFETCH(QByteArray, body);
        QFETCH(QStringList, extra);
        QFETCH(int, status);
        QFETCH(QString, reason);
        const CurlReply reply = postJSON(QStringLiteral("/api/test/send"), bodyFile(body, QStringLiteral("body")), extra);
        QCOMPARE(reply.status, status);
        if (status == 200) {
            QCOMPARE(jsonOf(reply).value(QStringLiteral("accountID")).toString(), QStringLiteral("A"));
            // isHTML is absent or null in the rows that succeed, so the handler reports false.
            QCOMPARE(jsonOf(reply).value(QStringLiteral("isHTML")).toBool(), false);
            return;
        }
        const QString got = jsonOf(reply).value(QStringLiteral("reason")).toString();
        // Rows hold just the beginning of the reason; whatever follows it is not compared.
        QVERIFY2(got.startsWith(reason), qPrintable(got));
        QCOMPARE(jsonOf(reply).value(QStringLiteral("error")).toBool(), true);
    }

    void aBodyAboveTheCeilingIsRefusedBeforeTheAdapter()
    {
        // One byte above the ceiling. The wording "Payload Too Large" differs from the "Request
        // body exceeds" text of the route's own check, which shows that the refusal came from an
        // earlier stage.
        const QString file = bodyFile(QByteArray(LocalRESTServer::collectedBodyCeiling + 1, 'x'), QStringLiteral("big"));
        const CurlReply reply = postJSON(QStringLiteral("/api/test/large"), file);
        QCOMPARE(reply.status, 413);
        QCOMPARE(reply.body, errorBody(QStringLiteral("Payload Too Large")));
        // A body of exactly the ceiling must get through, which also means that the route's
        // sendMaxBodyBytes check accepts this size.
        const CurlReply atCeiling = postJSON(QStringLiteral("/api/test/large"),
                                             bodyFile(QByteArray(LocalRESTServer::collectedBodyCeiling, 'x'),
                                                      QStringLiteral("ceiling")));
        QCOMPARE(atCeiling.status, 200);
    }

    void identifiersAreCheckedOnTheirTrimmedCopy_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("reason");
        QTest::newRow("spaces") << QStringLiteral("  ") << QStringLiteral("Missing message ID");
        QTest::newRow("line breaks") << QStringLiteral("\n\t") << QStringLiteral("Missing message ID");
        // Blanks around the value do not make it invalid, but a value made of blanks alone counts
        // as missing.
        QTest::newRow("padded") << QStringLiteral(" abc ") << QString();
        QTest::newRow("dots") << QStringLiteral("a..b") << QStringLiteral("Invalid message ID");
        QTest::newRow("slash") << QStringLiteral("a/b") << QStringLiteral("Invalid message ID");
        QTest::newRow("backslash") << QStringLiteral("a\\b") << QStringLiteral("Invalid message ID");
        QTest::newRow("NUL") << QString(QStringLiteral("a") + QChar(0) + QStringLiteral("b"))
                             << QStringLiteral("Invalid message ID");
        // A single dot is allowed; two in a row, as in "a..b", are refused.
        QTest::newRow("one dot") << QStringLiteral("a.b") << QString();
    }

    void identifiersAreCheckedOnTheirTrimmedCopy()
    {
        QFETCH(QString, value);
        QFETCH(QString, reason);
        try {
            LocalRESTServer::validateIdentifier(value, QStringLiteral("message ID"));
            // Reached when nothing was thrown, so a row that expects a reason fails here. In the
            // opposite case the catch block compares the thrown reason with the row's empty one.
            QVERIFY(reason.isEmpty());
        } catch (const RESTError &error) {
            QCOMPARE(error.status(), 400);
            QCOMPARE(error.reason(), reason);
        }
    }

    void anEncodedSlashReachesTheHandlerDecoded()
    {
        const QStringList auth{QStringLiteral("-H"), QStringLiteral("Authorization: Bearer ") + token};
        // "a%2Fb" must stay one path segment while routes are matched and be decoded afterwards.
        // The handler then sees "a/b" and refuses it; a split segment would give "Not Found"
        // instead.
        const CurlReply slash = runCurl(auth + QStringList{url(QStringLiteral("/api/test/items/a%2Fb"))});
        QCOMPARE(slash.body, errorBody(QStringLiteral("Invalid message ID")));
        const CurlReply spaced = runCurl(auth + QStringList{url(QStringLiteral("/api/test/items/%20abc%20"))});
        // The check looks at a trimmed copy, but the handler still receives the blanks, so it
        // returns " abc ".
        QCOMPARE(jsonOf(spaced).value(QStringLiteral("id")).toString(), QStringLiteral(" abc "));
    }

    // The handler throws a std::runtime_error with a text of its own. Comparing the whole body
    // makes sure that this text does not reach the client.
    void aFailingHandlerGivesTheGenericReply()
    {
        const CurlReply reply = runCurl(
            {QStringLiteral("-H"), QStringLiteral("Authorization: Bearer ") + token, url(QStringLiteral("/api/test/fail"))});
        QCOMPARE(reply.status, 500);
        QCOMPARE(reply.body, errorBody(QStringLiteral("Something went wrong.")));
    }

    void pipelinedRequestsAreAnsweredInOrder()
    {
        // Without a Connection header an HTTP/1.1 connection stays open, so the second request,
        // sent in the same write, can be served on it. That one asks for the close.
        const QByteArray first = "GET /api/test/items/first HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " +
                                 token.toUtf8() + "\r\n\r\n";
        const QByteArray second = "GET /api/test/items/second HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " +
                                  token.toUtf8() + "\r\nConnection: close\r\n\r\n";
        const QByteArray replies = test::rawExchange(m_server->port(), first + second, 2);
        QCOMPARE(replies.count("HTTP/1.1 200 OK"), 2);
        // indexOf gives -1 for a missing text, and -1 would pass the order check that follows.
        QVERIFY(replies.indexOf("\"first\"") >= 0);
        QVERIFY(replies.indexOf("\"first\"") < replies.indexOf("\"second\""));
        QVERIFY(replies.contains("Connection: keep-alive"));
    }

    void anUpgradeRequestIsAnsweredOnceAndEndsTheConnection()
    {
        const QByteArray upgrade = "GET /api/health HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: Upgrade\r\n"
                                   "Upgrade: websocket\r\n\r\nGET /api/health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        // Two replies are awaited although one is expected: rawExchange then reads on until the
        // server closes, and a wrong answer to the second request would show up in the count.
        const QByteArray replies = test::rawExchange(m_server->port(), upgrade, 2);
        QCOMPARE(replies.count("HTTP/1.1 "), 1);
        QVERIFY(replies.contains("Connection: close"));
    }

    // The deadline counts from the moment the connection is ready for a
    // request; what the client sends meanwhile does not extend it.
    void aRequestMustArriveWholeWithinItsDeadline_data()
    {
        QTest::addColumn<QByteArray>("opening");
        QTest::addColumn<QByteArray>("drip");
        QTest::addColumn<QByteArray>("reply");
        // A connection on which nothing was sent is closed without any reply, so the expected
        // bytes are empty.
        QTest::newRow("nothing sent") << QByteArray() << QByteArray() << QByteArray();
        QTest::newRow("a header line every 100 ms")
            << QByteArray("GET /api/health HTTP/1.1\r\nHost: 127.0.0.1\r\n") << QByteArray("X-Drip: 1\r\n")
            << QByteArray("HTTP/1.1 408");
        // At one byte every 100 ms the announced 100000 bytes would take 10000 seconds, so the
        // body cannot be complete before the deadline.
        QTest::newRow("a body byte every 100 ms")
            << QByteArray("POST /api/test/send HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token.toUtf8()
                          + "\r\nContent-Type: application/json\r\nContent-Length: 100000\r\n\r\n")
            << QByteArray(" ") << QByteArray("HTTP/1.1 408");
    }

    void aRequestMustArriveWholeWithinItsDeadline()
    {
        QFETCH(QByteArray, opening);
        QFETCH(QByteArray, drip);
        QFETCH(QByteArray, reply);
        // Set before connecting, so that this connection gets the 1000 ms deadline. The guard
        // removes the variable even when a failing check returns early, and later tests keep the
        // usual deadline.
        qputenv("ORVANE_TEST_HTTP_REQUEST_DEADLINE_MS", "1000");
        const auto restore = qScopeGuard([] { qunsetenv("ORVANE_TEST_HTTP_REQUEST_DEADLINE_MS"); });
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, m_server->port());
        QVERIFY(socket.waitForConnected(test::kWaitMs));
        socket.write(opening);
        QTimer dripper;
        // Keeps the client sending about ten times within the deadline. The state check stops the
        // writes once the server has closed the connection.
        connect(&dripper, &QTimer::timeout, &socket, [&] {
            if (!drip.isEmpty() && socket.state() == QAbstractSocket::ConnectedState)
                socket.write(drip);
        });
        dripper.start(100);
        QByteArray received;
        // QTRY_VERIFY evaluates its expression again and again while events are handled. The comma
        // expression collects new bytes at each try and then tests for the close.
        QTRY_VERIFY((received += socket.readAll(), socket.state() == QAbstractSocket::UnconnectedState));
        received += socket.readAll();
        QVERIFY2(received.startsWith(reply), received.constData());
        // Each array starts with an empty prefix, so the check above proves nothing for the silent
        // connection; this one demands that nothing was received.
        QCOMPARE(received.isEmpty(), reply.isEmpty());
    }

    void aMalformedOrOversizedHeadIsRefused()
    {
        QVERIFY(test::rawExchange(m_server->port(), "NONSENSE\r\n\r\n", 1).startsWith("HTTP/1.1 400"));
        // The single header line holds 70 * 1024 = 71680 filler bytes, more than the server
        // accepts for a request head.
        const QByteArray huge = "GET /api/health HTTP/1.1\r\nX: " + QByteArray(70 * 1024, 'a') + "\r\n\r\n";
        QVERIFY(test::rawExchange(m_server->port(), huge, 1).startsWith("HTTP/1.1 431"));
    }

    void aSecondStartOnlyLogs()
    {
        // The recorder must exist before the second start() so that it catches the message. The
        // unchanged port shows that the running listener was left alone.
        test::LogRecorder log;
        const quint16 port = m_server->port();
        ORV_AWAIT(m_server->start());
        QCOMPARE(log.count(QStringLiteral("REST server already running")), 1);
        QCOMPARE(m_server->port(), port);
    }

    void aTakenPortMakesStartThrowAndALaterStartSucceeds()
    {
        QTcpServer holder;
        // The holder takes a free port first, and the server is then told to use that same port,
        // so its start must fail.
        QVERIFY(holder.listen(QHostAddress::LocalHost, 0));
        LocalRESTServer server(test::processRESTServices(), holder.serverPort());
        bool threw = false;
        try {
            test::awaitTask(server.start());
        } catch (const OrvaneError &) {
            threw = true;
        }
        QVERIFY(threw);
        // A failed start must leave the object stopped and usable, because the same server is
        // started again once the port is free, and once more after a stop.
        QVERIFY(!server.isRunning());
        holder.close();
        ORV_AWAIT(server.start());
        QVERIFY(server.isRunning());
        QCOMPARE(runCurl({QStringLiteral("http://127.0.0.1:%1/api/health").arg(server.port())}).status, 200);
        ORV_AWAIT(server.stop());
        QVERIFY(!server.isRunning());
        ORV_AWAIT(server.start());
        QCOMPARE(runCurl({QStringLiteral("http://127.0.0.1:%1/api/health").arg(server.port())}).status, 200);
    }
};

// The class with Q_OBJECT is defined in a .cpp file, so the generated .moc file has to be included
// after it; otherwise its meta-object, through which the test slots are found, would be undefined
// at link time.
ORVANE_TEST_CLASS(RESTServerHTTPTests)
#include "RESTServerHTTPTests.moc"
