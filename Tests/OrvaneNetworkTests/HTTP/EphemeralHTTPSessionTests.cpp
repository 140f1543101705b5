/*
 * These tests run EphemeralHTTPSession against a local HTTPS server and check both what the caller
 * gets back and what the server received. One server, started once with a fixed table of routes,
 * serves the whole class, and its request log is the evidence for what was sent or left out. The
 * tests cover cookies, credentials, error statuses, redirects, the two time limits and a refused
 * connection. Each test builds its own session, so no client state passes from one to the next,
 * while the server's log goes on growing across them.
 */
#include "AwaitTask.h"
#include "HttpsFakeServer.h"
#include "TestRegistry.h"

#include "OrvaneNetwork/HTTP/EphemeralHTTPSession.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QTest>

using namespace orvane;
using namespace orvane::test;
using namespace std::chrono_literals;

// The HTTPS client that keeps nothing: no cookies, no answers to requests
// for credentials, and both time-outs.
class EphemeralHTTPSessionTests : public QObject {
    Q_OBJECT

    HttpsFakeServer m_server;

    // Turns a route of the table into a request on the running server. The url comes from
    // m_server, so this is of use only after initTestCase has started it.
    QNetworkRequest request(const QString &path) const { return QNetworkRequest(m_server.url(path)); }

private Q_SLOTS:
    void initTestCase()
    {
        // The cookie has Path=/, so it would apply to /plain as well. With a narrower path, a
        // client that kept cookies could still pass the test by leaving this one out.
        const QJsonObject setsCookie{{QStringLiteral("status"), 200},
                                     {QStringLiteral("headers"),
                                      QJsonObject{{QStringLiteral("Set-Cookie"), QStringLiteral("session=abc; Path=/")}}},
                                     {QStringLiteral("body"), QStringLiteral("first")}};
        const QJsonObject asksForCredentials{
            {QStringLiteral("status"), 401},
            {QStringLiteral("headers"), QJsonObject{{QStringLiteral("WWW-Authenticate"), QStringLiteral("Basic realm=\"x\"")}}},
            {QStringLiteral("body"), QStringLiteral("who are you")}};
        // Each path maps to an array of scripted answers. One entry also serves repeated requests:
        // errorStatusesAreAnswers asks for /refused twice, with GET and then POST, and expects the
        // same 400 both times.
        const QJsonObject routes{
            {QStringLiteral("/cookie"), QJsonArray{setsCookie}},
            {QStringLiteral("/plain"), QJsonArray{QJsonObject{{QStringLiteral("status"), 200}}}},
            {QStringLiteral("/auth"), QJsonArray{asksForCredentials}},
            {QStringLiteral("/stall"), QJsonArray{QJsonObject{{QStringLiteral("stall"), true}}}},
            {QStringLiteral("/moved"),
             QJsonArray{QJsonObject{{QStringLiteral("status"), 302},
                                    {QStringLiteral("headers"), QJsonObject{{QStringLiteral("Location"), QStringLiteral("/plain")}}}}}},
            {QStringLiteral("/refused"),
             QJsonArray{QJsonObject{{QStringLiteral("status"), 400}, {QStringLiteral("body"), QStringLiteral("{\"error\":\"x\"}")}}}},
        };
        // When initTestCase fails, Qt Test runs none of the test functions, so a server that
        // cannot start is reported once, with its own reason, instead of as a failure in each
        // test.
        QString error;
        QVERIFY2(m_server.start(routes, &error), qPrintable(error));
    }

    void cookiesAreNeitherKeptNorSent()
    {
        // Both requests must go through this same session. A second session would start without
        // cookies in any case and the test would prove nothing.
        net::EphemeralHTTPSession session({10s, 20s}, m_server.trustingConfiguration());
        const net::HTTPResponse first = ORV_AWAIT(session.get(request(QStringLiteral("/cookie"))));
        // The Set-Cookie header still reaches the caller as ordinary response data; what must not
        // happen is that the session acts on it.
        QCOMPARE(first.header("set-cookie"), std::optional<QByteArray>("session=abc; Path=/"));
        ORV_AWAIT(session.get(request(QStringLiteral("/plain"))));
        // The target is compared first, to make sure that the entry examined is the second
        // request. The missing cookie header would mean nothing on the request to /cookie.
        const QJsonObject last = m_server.requests().last();
        QCOMPARE(last.value(QStringLiteral("target")).toString(), QStringLiteral("/plain"));
        QVERIFY(!last.value(QStringLiteral("headers")).toObject().contains(QStringLiteral("cookie")));
    }

    // A 401 is an answer like any other: nobody is asked for credentials and
    // the request is not repeated with any.
    void aRequestForCredentialsIsNotAnswered()
    {
        net::EphemeralHTTPSession session({10s, 20s}, m_server.trustingConfiguration());
        const net::HTTPResponse response = ORV_AWAIT(session.get(request(QStringLiteral("/auth"))));
        QCOMPARE(response.statusCode, std::optional<int>(401));
        QCOMPARE(response.body, QByteArrayLiteral("who are you"));
        // The whole log is searched rather than its last entry, because a retry would show up as a
        // second request to /auth. No other test asks for that path, so the count belongs to this
        // test alone.
        int asked = 0;
        for (const QJsonObject &event : m_server.requests()) {
            if (event.value(QStringLiteral("target")).toString() == QLatin1String("/auth")) {
                ++asked;
                QVERIFY(!event.value(QStringLiteral("headers")).toObject().contains(QStringLiteral("authorization")));
            }
        }
        QCOMPARE(asked, 1);
    }

    // Every status is an answer the caller judges, 400 too (which Qt files
    // among its protocol errors), with its body.
    void errorStatusesAreAnswers_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("400") << QStringLiteral("/refused") << 400 << QByteArray(R"({"error":"x"})");
        // /nowhere is not in the route table: the 404 and the text "no route" are the server's own
        // answer to an unknown path.
        QTest::newRow("404") << QStringLiteral("/nowhere") << 404 << QByteArray("no route");
    }

    void errorStatusesAreAnswers()
    {
        QFETCH(QString, path);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        net::EphemeralHTTPSession session({10s, 20s}, m_server.trustingConfiguration());
        const net::HTTPResponse fetched = ORV_AWAIT(session.get(request(path)));
        QCOMPARE(fetched.statusCode, std::optional(status));
        QCOMPARE(fetched.body, body);
        // The same expectations are repeated through send() with a body, so that get() and send()
        // cannot differ in how they treat an error status.
        const net::HTTPResponse posted = ORV_AWAIT(session.send("POST", request(path), "a=1"));
        QCOMPARE(posted.statusCode, std::optional(status));
        QCOMPARE(posted.body, body);
    }

    // A body is sent with its method, and a redirect is handed back rather
    // than followed unless the request asks for it.
    void sendDoesNotFollowRedirectsUnlessAsked()
    {
        net::EphemeralHTTPSession session({10s, 20s}, m_server.trustingConfiguration());
        QNetworkRequest post = request(QStringLiteral("/moved"));
        post.setHeader(QNetworkRequest::ContentTypeHeader, "application/x-www-form-urlencoded");
        const net::HTTPResponse answer = ORV_AWAIT(session.send("POST", post, "token=secret"));
        QCOMPARE(answer.statusCode, std::optional(302));
        // Had the redirect been followed, the last logged request would be the one to /plain.
        // Finding the POST to /moved there shows that nothing went out after the 302.
        const QJsonObject sent = m_server.requests().last();
        QCOMPARE(sent.value(QStringLiteral("method")).toString(), QStringLiteral("POST"));
        QCOMPARE(sent.value(QStringLiteral("target")).toString(), QStringLiteral("/moved"));
        // "token=secret" is 5 + 1 + 6 = 12 bytes, so a content-length of 12 shows that the body
        // was announced whole.
        QCOMPARE(sent.value(QStringLiteral("headers")).toObject().value(QStringLiteral("content-length")).toString(),
                 QStringLiteral("12"));

        QNetworkRequest following = request(QStringLiteral("/moved"));
        // This policy follows redirects except from https to http. /moved leads to /plain on the
        // same HTTPS server, so the final answer is the 200 of /plain.
        following.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
        const QByteArray put = "x";
        const net::HTTPResponse followed = ORV_AWAIT(session.send("PUT", following, put));
        QCOMPARE(followed.statusCode, std::optional(200));
        QCOMPARE(m_server.requests().last().value(QStringLiteral("target")).toString(), QStringLiteral("/plain"));
    }

    // The silence limit and the whole-request limit each end a request that
    // gets no answer, whichever is shorter.
    void timeOuts_data()
    {
        QTest::addColumn<int>("requestMs");
        QTest::addColumn<int>("resourceMs");
        // In each row one limit is 300 ms and the other 20 s, so only the short one can end the
        // request in reasonable time. A limit that did not work would leave the test waiting for
        // the long one.
        QTest::newRow("transfer time-out") << 300 << 20000;
        QTest::newRow("whole-request time-out") << 20000 << 300;
    }

    void timeOuts()
    {
        QFETCH(int, requestMs);
        QFETCH(int, resourceMs);
        net::EphemeralHTTPSession session(
            {std::chrono::milliseconds(requestMs), std::chrono::milliseconds(resourceMs)}, m_server.trustingConfiguration());
        try {
            ORV_AWAIT(session.get(request(QStringLiteral("/stall"))));
            QFAIL("the stalled request succeeded");
        } catch (const net::HTTPTransportError &error) {
            // Both limits must surface as the same kind and sentence, so a caller need not know
            // which of them ran out.
            QCOMPARE(error.kind(), net::HTTPTransportError::Kind::timedOut);
            QCOMPARE(error.description(), QStringLiteral("The request timed out."));
        }
    }

    void noConnectionIsATransportFailure()
    {
        net::EphemeralHTTPSession session({10s, 20s});
        // A port nothing listens on: that of a server just stopped.
        HttpsFakeServer stopped;
        QString error;
        QVERIFY2(stopped.start({}, &error), qPrintable(error));
        // The address is taken while the server is still running and used only after stop(), which
        // leaves a well-formed url whose port refuses the connection.
        const QUrl url = stopped.url(QStringLiteral("/"));
        stopped.stop();
        try {
            ORV_AWAIT(session.get(QNetworkRequest(url)));
            QFAIL("the request succeeded");
        } catch (const net::HTTPTransportError &failure) {
            // A refused connection is reported as failed and not as timedOut, which keeps it apart
            // from the stalled request above. The wording comes from below and is not fixed here,
            // only required to exist.
            QCOMPARE(failure.kind(), net::HTTPTransportError::Kind::failed);
            QVERIFY(!failure.description().isEmpty());
        }
    }
};

// The class is declared in a source file and uses Q_OBJECT, so the .moc include after this line is
// needed for its slots to be found and linked.
ORVANE_TEST_CLASS(EphemeralHTTPSessionTests)
#include "EphemeralHTTPSessionTests.moc"
