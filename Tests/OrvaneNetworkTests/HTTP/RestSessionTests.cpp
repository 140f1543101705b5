/*
 * These tests pin down what RestSession adds to a plain HTTPS request and what it refuses to do.
 * Requests go to a local server whose log shows the headers that arrived, while the network state
 * is simulated through the shared ConnectivityWait. That object outlives a single test, so
 * cleanup() resets it after each one. The encoders and isWithin are static and are tested from
 * tables, without a server.
 */
#include "AwaitTask.h"
#include "HttpsFakeServer.h"
#include "TestRegistry.h"

#include "OrvaneNetwork/HTTP/ConnectivityWait.h"
#include "OrvaneNetwork/HTTP/RestSession.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QTest>

using namespace orvane;
using namespace orvane::test;
using namespace std::chrono_literals;

// The client the REST mail engines share: its headers, its redirect rule,
// the wait for the network and the encoders of ids and query values.
class RestSessionTests : public QObject {
    Q_OBJECT

    HttpsFakeServer m_server;

    // Builds a scripted 302 for the route table. Location may be a path on the same server or a
    // full url, which is how the two redirect cases below differ.
    static QJsonObject redirect(const QString &location)
    {
        return QJsonObject{{QStringLiteral("status"), 302},
                           {QStringLiteral("headers"), QJsonObject{{QStringLiteral("Location"), location}}},
                           {QStringLiteral("body"), QStringLiteral("moved")}};
    }

    // Gives the logged requests to one target in the order they arrived. The log holds the
    // requests of all tests so far, so callers read from the end of the list.
    QList<QJsonObject> requestsTo(const QString &target) const
    {
        QList<QJsonObject> found;
        for (const QJsonObject &event : m_server.requests()) {
            if (event.value(QStringLiteral("target")).toString() == target)
                found.append(event);
        }
        return found;
    }

private Q_SLOTS:
    void initTestCase()
    {
        const QJsonObject plain{{QStringLiteral("status"), 200}, {QStringLiteral("body"), QStringLiteral("{}")}};
        const QJsonObject routes{
            {QStringLiteral("/plain"), QJsonArray{plain}},
            {QStringLiteral("/there"), QJsonArray{plain}},
            {QStringLiteral("/moved"), QJsonArray{redirect(QStringLiteral("/plain"))}},
            // Another origin where nothing listens: followed, it would end
            // in a refused connection instead of the 302.
            {QStringLiteral("/away"), QJsonArray{redirect(QStringLiteral("https://127.0.0.1:1/there"))}},
        };
        QString error;
        QVERIFY2(m_server.start(routes, &error), qPrintable(error));
    }

    // Qt Test calls this after each test function, also after a failed one. Without it, a test
    // that stopped while simulating an offline network would hold up the requests of later tests.
    void cleanup() { net::ConnectivityWait::shared().simulate(std::nullopt); }

    void everyRequestCarriesAcceptAndUserAgent()
    {
        net::RestSession session({}, {}, m_server.trustingConfiguration());
        ORV_AWAIT(session.send("GET", QNetworkRequest(m_server.url(QStringLiteral("/plain")))));
        // A header set on the request itself takes the place of the session's default: the first
        // request shows application/json, this one application/octet-stream.
        QNetworkRequest own(m_server.url(QStringLiteral("/plain")));
        own.setRawHeader("Accept", "application/octet-stream");
        ORV_AWAIT(session.send("GET", own));
        const QList<QJsonObject> sent = requestsTo(QStringLiteral("/plain"));
        QVERIFY(sent.size() >= 2);
        // The two requests just sent are the last two entries, so the first is at size - 2. The
        // size is checked before, as at() must not be given a negative index.
        const QJsonObject first = sent.at(sent.size() - 2).value(QStringLiteral("headers")).toObject();
        QCOMPARE(first.value(QStringLiteral("accept")).toString(), QStringLiteral("application/json"));
        QCOMPARE(first.value(QStringLiteral("user-agent")).toString(), QStringLiteral("Orvane/1.0"));
        const QJsonObject second = sent.last().value(QStringLiteral("headers")).toObject();
        QCOMPARE(second.value(QStringLiteral("accept")).toString(), QStringLiteral("application/octet-stream"));
    }

    // Within the origin a redirect is followed; to another origin it comes
    // back as the answer, and the other origin sees nothing.
    void redirectsStayWithinTheOrigin()
    {
        net::RestSession session({}, {}, m_server.trustingConfiguration());
        // The request sets no redirect policy of its own, so the 200 shows that the session
        // follows redirects within the origin by default.
        const net::HTTPResponse followed = ORV_AWAIT(session.send("GET", QNetworkRequest(m_server.url(QStringLiteral("/moved")))));
        QCOMPARE(followed.statusCode, std::optional(200));

        QNetworkRequest carrying(m_server.url(QStringLiteral("/away")));
        // The header is what makes the rule matter: a redirect followed to another origin could
        // carry the token to it.
        carrying.setRawHeader("Authorization", "Bearer secret");
        const net::HTTPResponse held = ORV_AWAIT(session.send("GET", carrying));
        QCOMPARE(held.statusCode, std::optional(302));
    }

    void aRequestWaitsForTheNetwork()
    {
        net::ConnectivityWait &wait = net::ConnectivityWait::shared();
        wait.simulate(QNetworkInformation::Reachability::Disconnected);
        QVERIFY(wait.isOffline());
        // The wait is created while the state is Disconnected, and the change comes 50 ms later
        // from a timer, so it is the change that must end the wait. The 20 s are only an upper
        // bound.
        auto waiting = wait.untilOnline(20s);
        QTimer::singleShot(50ms, [&wait] { wait.simulate(QNetworkInformation::Reachability::Online); });
        QVERIFY(ORV_AWAIT(std::move(waiting)));

        // Here nothing changes the state, so the wait runs out after 50 ms and answers false
        // instead of throwing.
        wait.simulate(QNetworkInformation::Reachability::Disconnected);
        QVERIFY(!ORV_AWAIT(wait.untilOnline(50ms)));
        // An unknown state lets requests go.
        wait.simulate(QNetworkInformation::Reachability::Unknown);
        QVERIFY(ORV_AWAIT(wait.untilOnline(50ms)));
    }

    // Offline past the limit, a request fails as a transport failure without
    // going out; a server on this machine needs no network and is not held.
    void offlinePastTheLimitIsATransportFailure()
    {
        net::ConnectivityWait::shared().simulate(QNetworkInformation::Reachability::Disconnected);
        // The third limit is the time a request may wait for the network. With 100 ms the wait
        // ends long before the 10 s of the other two could matter.
        net::RestSession session({}, {10s, 10s, 100ms}, m_server.trustingConfiguration());
        try {
            ORV_AWAIT(session.send("GET", QNetworkRequest(QUrl(QStringLiteral("https://mail.example.invalid/v1.0/me")))));
            QFAIL("the request went out while offline");
        } catch (const net::HTTPTransportError &error) {
            QCOMPARE(error.kind(), net::HTTPTransportError::Kind::failed);
        }
        // The state is still Disconnected at this point, so the 200 can only come from the
        // exception made for a local address.
        const net::HTTPResponse local = ORV_AWAIT(session.send("GET", QNetworkRequest(m_server.url(QStringLiteral("/plain")))));
        QCOMPARE(local.statusCode, std::optional(200));
    }

    void encoders_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("segment");
        QTest::addColumn<QByteArray>("query");
        // The letters, the hyphen, underscore, full stop, tilde and colon pass unchanged through
        // both encoders.
        QTest::newRow("plain id") << QStringLiteral("AAMk-_.~:x") << QByteArray("AAMk-_.~:x") << QByteArray("AAMk-_.~:x");
        // A slash or question mark inside an id would split the path, so pathSegment escapes them.
        // In a query value they are harmless and stay; the # would start the fragment and is
        // escaped by both.
        QTest::newRow("separators") << QStringLiteral("a/b?c#d") << QByteArray("a%2Fb%3Fc%23d") << QByteArray("a/b?c%23d");
        // The plus sign must be escaped in a query too, since many servers read a bare + there as
        // a space, and the id would arrive changed.
        QTest::newRow("base64 id") << QStringLiteral("ab+c=") << QByteArray("ab%2Bc%3D") << QByteArray("ab%2Bc%3D");
        // An unescaped & or = would end the value or start another parameter, and a bare % would
        // be taken for the start of an escape.
        QTest::newRow("query separators") << QStringLiteral("a&b=c%") << QByteArray("a%26b%3Dc%25")
                                          << QByteArray("a%26b%3Dc%25");
        QTest::newRow("spaces and quotes") << QStringLiteral("\"a b\"") << QByteArray("%22a%20b%22")
                                           << QByteArray("%22a%20b%22");
        // queryComponent leaves the comma, dollar sign, parentheses and apostrophe of an OData
        // expression readable and escapes only the spaces, while pathSegment escapes them all.
        QTest::newRow("OData") << QStringLiteral("id,displayName $x ('y')") << QByteArray("id%2CdisplayName%20%24x%20%28%27y%27%29")
                               << QByteArray("id,displayName%20$x%20('y')");
        // Text is encoded as UTF-8 first, so the single character Ü becomes two escapes, C3 and
        // 9C.
        QTest::newRow("non-ASCII") << QStringLiteral("Ü") << QByteArray("%C3%9C") << QByteArray("%C3%9C");
    }

    void encoders()
    {
        QFETCH(QString, text);
        QFETCH(QByteArray, segment);
        QFETCH(QByteArray, query);
        QCOMPARE(net::RestSession::pathSegment(text), segment);
        QCOMPARE(net::RestSession::queryComponent(text), query);
    }

    void isWithin_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("within");
        QTest::newRow("below the root") << "https://graph.example.com/v1.0/me/mailFolders?$skip=100" << true;
        QTest::newRow("host in capitals") << "https://GRAPH.example.com/v1.0/me" << true;
        // 443 is the default port of https, so writing it out names the same origin as the root,
        // which has no port.
        QTest::newRow("explicit default port") << "https://graph.example.com:443/v1.0/me" << true;
        QTest::newRow("plain http") << "http://graph.example.com/v1.0/me" << false;
        QTest::newRow("other host") << "https://evil.example.net/v1.0/me" << false;
        // This url begins with the root's host name as text, so the whole host has to be compared
        // and not a prefix of it.
        QTest::newRow("look-alike host") << "https://graph.example.com.evil.net/v1.0/me" << false;
        QTest::newRow("other port") << "https://graph.example.com:8443/v1.0/me" << false;
        QTest::newRow("other version") << "https://graph.example.com/beta/me" << false;
        // The path must match at a segment boundary: /v1.0x begins with /v1.0 but is a different
        // segment.
        QTest::newRow("prefix only") << "https://graph.example.com/v1.0x/me" << false;
        // The dot segments count once resolved: /v1.0/../beta/me is /beta/me, which lies outside
        // the root although the text starts with /v1.0/.
        QTest::newRow("climbing out") << "https://graph.example.com/v1.0/../beta/me" << false;
        QTest::newRow("user info") << "https://a@graph.example.com/v1.0/me" << false;
        QTest::newRow("relative") << "/v1.0/me" << false;
    }

    void isWithin()
    {
        QFETCH(QString, url);
        QFETCH(bool, within);
        const QUrl root(QStringLiteral("https://graph.example.com/v1.0"));
        // StrictMode parses the text as it stands, without the repairs of QUrl's tolerant mode, so
        // each row tests the url as it is written.
        QCOMPARE(net::RestSession::isWithin(QUrl::fromEncoded(url.toUtf8(), QUrl::StrictMode), root), within);
    }
};

ORVANE_TEST_CLASS(RestSessionTests)
#include "RestSessionTests.moc"
