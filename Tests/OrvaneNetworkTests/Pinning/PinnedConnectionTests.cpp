/*
 * Runs the pinner against a local HTTPS server in three ways: by handing it a certificate chain
 * directly, through an HTTP session, and through the remote pin fetch. initTestCase starts the
 * server and computes the pins of its chain with openssl; the test rows then name pins by role,
 * and pinsNamed turns the roles into digests. All tests share that one server and its growing
 * event log. Tests that look at events therefore note connectionCount first and read only the
 * events of later connections.
 */
#include "AwaitTask.h"
#include "HttpsFakeServer.h"
#include "LogRecorder.h"
#include "OpenSSLPipeline.h"
#include "TestRegistry.h"

#include "OrvaneNetwork/HTTP/EphemeralHTTPSession.h"
#include "OrvaneNetwork/HTTP/RemotePins.h"
#include "OrvaneNetwork/Pinning/CertificatePinner.h"

#include "OrvaneCore/Foundation/NotificationCenter.h"
#include "OrvaneCore/Notifications/NotificationNames.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QTest>

using namespace orvane;
using namespace orvane::test;
using namespace std::chrono_literals;

namespace {

// Builds the value of one route, an array holding a single response.
QJsonArray answer(int status, const QString &body = {})
{
    return QJsonArray{QJsonObject{{QStringLiteral("status"), status}, {QStringLiteral("body"), body}}};
}

// Records orvCertPinFallback while it lives.
class PinFallbackObserver {
public:
    // Registers on construction, so it has to be created before the call whose notifications a
    // test wants to see.
    PinFallbackObserver()
    {
        // The callback captures this, so it must not run after the observer is gone. The
        // destructor ends the connection, and m_context gives it a receiver tied to the same
        // lifetime.
        m_connection = NotificationCenter::defaultCenter().addObserver(
            orvCertPinFallback, &m_context, [this](const Notification &notification) {
                hosts.append(notification.object.toString());
                // Stays false once any notification has carried user info. It is also true when no
                // notification came, so it says something only together with hosts.
                userInfoEmpty = userInfoEmpty && notification.userInfo.isEmpty();
            });
    }
    ~PinFallbackObserver() { NotificationCenter::removeObserver(m_connection); }

    // One entry per notification in order of arrival, duplicates included, so a comparison with a
    // one-element list also proves that it was sent once.
    QStringList hosts;
    bool userInfoEmpty = true;

private:
    QObject m_context;
    QMetaObject::Connection m_connection;
};

} // namespace

// The pinner against a real TLS peer: a three-level chain whose root the
// server never sends, judged after the handshake and before the request.
class PinnedConnectionTests : public QObject {
    Q_OBJECT

    HttpsFakeServer m_server;
    // Filled once in initTestCase and only read afterwards.
    QHash<QString, QString> m_pins; // "leaf", "intermediate", "root", "other"

    // Keeps the order of the names, which the check of the logged chain hashes relies on. A name
    // that is not in the table gives an empty string and no error, so a misspelled role in a row
    // would go unnoticed here.
    QStringList pinsNamed(const QStringList &names) const
    {
        QStringList result;
        for (const QString &name : names)
            result.append(m_pins.value(name));
        return result;
    }

    // Builds what a client holds after the handshake: leaf and intermediate as the server sends
    // them, and the root only among the authorities. Without the root, verification has nothing to
    // end at and must fail.
    ServerTrust trust(bool withRoot) const
    {
        return ServerTrust{{QSslCertificate(HttpsFakeServer::derOf(m_server.leafPath()), QSsl::Der),
                            QSslCertificate(HttpsFakeServer::derOf(m_server.intermediatePath()), QSsl::Der)},
                           withRoot ? m_server.caCertificates() : QList<QSslCertificate>()};
    }

    // The connections the server accepted after `before` connections.
    QList<QJsonObject> eventsAfter(int before, const QString &kind) const
    {
        QList<QJsonObject> result;
        for (const QJsonObject &event : m_server.events()) {
            // Connection numbers only grow in importance for the caller through `before`: an event
            // without a number reads as 0 and is left out, since `before` is at least 0.
            if (event.value(QStringLiteral("conn")).toInt() > before && event.value(QStringLiteral("event")).toString() == kind)
                result.append(event);
        }
        return result;
    }

    // The number of the latest connection the server has seen.
    int connectionCount() const
    {
        // Gives 0 before the first connection, so eventsAfter(0, ...) then covers every numbered
        // connection.
        int latest = 0;
        for (const QJsonObject &event : m_server.events())
            latest = std::max(latest, event.value(QStringLiteral("conn")).toInt());
        return latest;
    }

private Q_SLOTS:
    // Qt Test runs this once before the other tests and skips them if it fails, so they can rely
    // on a running server and a full pin table.
    void initTestCase()
    {
        // The pin documents differ in one respect each: which provider they name, an extra member
        // holding an array or a number, an empty list, or a status without a usable body.
        const QJsonObject routes{
            {QStringLiteral("/hello"), answer(200, QStringLiteral("hello"))},
            {QStringLiteral("/pins/microsoft"), answer(200, QStringLiteral(R"({"microsoft":["M1","M2"]})"))},
            {QStringLiteral("/pins/both"), answer(200, QStringLiteral(R"({"google":["G1"],"microsoft":["M1"],"note":[]})"))},
            {QStringLiteral("/pins/empty-google"), answer(200, QStringLiteral(R"({"google":[]})"))},
            {QStringLiteral("/pins/number-member"), answer(200, QStringLiteral(R"({"google":["G1"],"version":1})"))},
            {QStringLiteral("/pins/not-found"), answer(404)},
            {QStringLiteral("/pins/server-error"), answer(500)},
            {QStringLiteral("/pins/no-content"), answer(204)},
        };
        QString error;
        QVERIFY2(m_server.start(routes, &error), qPrintable(error));

        // The certificate paths come from the server object, so the pins are computed after it has
        // started.
        m_pins.insert(QStringLiteral("leaf"), opensslPin(m_server.leafPath()));
        m_pins.insert(QStringLiteral("intermediate"), opensslPin(m_server.intermediatePath()));
        m_pins.insert(QStringLiteral("root"), opensslPin(m_server.rootPath()));
        m_pins.insert(QStringLiteral("other"), QStringLiteral("AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA="));
        // opensslPin gives an empty string on failure. Checking the length once here stops the run
        // before any test works with an empty pin.
        for (const QString &name : {QStringLiteral("leaf"), QStringLiteral("intermediate"), QStringLiteral("root")})
            QCOMPARE(m_pins.value(name).size(), 44);
    }

    void validateJudgesTheVerifiedChain_data()
    {
        // The last two columns are separate because a refusal is not always announced: only an
        // enforced pin mismatch sends the notification.
        QTest::addColumn<QString>("domain");
        QTest::addColumn<QStringList>("pins");
        QTest::addColumn<bool>("enforced");
        QTest::addColumn<bool>("allowUnpinned");
        QTest::addColumn<QString>("host");
        QTest::addColumn<bool>("trustRoot");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<bool>("notified");

        const QStringList root{QStringLiteral("root")};
        const QStringList other{QStringLiteral("other")};
        // One matching pin is enough, wherever it stands in the list; the first one here does not
        // match.
        QTest::newRow("leaf pinned") << "localhost" << QStringList{"other", "leaf"} << true << true << "localhost" << true << true << false;
        QTest::newRow("intermediate pinned") << "localhost" << QStringList{"intermediate"} << true << true << "localhost" << true << true << false;
        // The root is absent from the certificates sent, so this passes only if the pins are
        // compared with the chain that verification built.
        QTest::newRow("only the unsent root pinned") << "localhost" << root << true << true << "localhost" << true << true << false;
        QTest::newRow("address host pinned") << "127.0.0.1" << root << true << true << "127.0.0.1" << true << true << false;
        QTest::newRow("mismatch, enforced") << "localhost" << other << true << true << "localhost" << true << false << true;
        // The mismatch is still found and logged, but the connection is accepted and no
        // notification is sent.
        QTest::newRow("mismatch, not enforced") << "localhost" << other << false << true << "localhost" << true << true << false;
        QTest::newRow("unpinned, allowed") << "example.com" << root << true << true << "localhost" << true << true << false;
        // The refusal comes from the flag and not from a comparison of pins, so there is no
        // notification.
        QTest::newRow("unpinned, refused") << "example.com" << root << true << false << "localhost" << true << false << false;
        // The normal verification comes first, whatever the pins and flags.
        QTest::newRow("untrusted root") << "localhost" << root << false << true << "localhost" << false << false << false;
        // The pin and the authority would both fit. Only the host name is wrong, and turning
        // enforcement off does not excuse that.
        QTest::newRow("name not in the certificate") << "example.com" << root << false << true << "example.com" << true << false << false;
    }

    void validateJudgesTheVerifiedChain()
    {
        QFETCH(QString, domain);
        QFETCH(QStringList, pins);
        QFETCH(bool, enforced);
        QFETCH(bool, allowUnpinned);
        QFETCH(QString, host);
        QFETCH(bool, trustRoot);
        QFETCH(bool, accepted);
        QFETCH(bool, notified);

        // The set covers the exact domain only, so a row whose domain and host differ is an
        // unpinned host.
        const auto pinner = CertificatePinner::create({PinSet{domain, pinsNamed(pins), false}}, enforced, allowUnpinned);
        PinFallbackObserver observer;
        LogRecorder log;
        QCOMPARE(pinner->validate(trust(trustRoot), host), accepted);
        QCOMPARE(observer.hosts, notified ? QStringList{host} : QStringList());
        QVERIFY(observer.userInfoEmpty);

        // Tells when the pins were really compared and failed. "unpinned, refused" is no mismatch
        // because example.com is not localhost, and "untrusted root" is none because verification
        // ends the matter first.
        const bool mismatch = pins == QStringList{QStringLiteral("other")} && trustRoot && domain == host;
        // The logged hashes run from leaf to root and include the root that was not sent, so the
        // message also shows which chain was judged.
        const QString chainHashes = pinsNamed({QStringLiteral("leaf"), QStringLiteral("intermediate"), QStringLiteral("root")})
                                        .join(QStringLiteral(", "));
        QCOMPARE(log.count(QStringLiteral("Certificate pin mismatch for %1. Chain hashes: %2").arg(host, chainHashes),
                           QtCriticalMsg),
                 mismatch ? 1 : 0);
        QCOMPARE(log.count(QStringLiteral("Pin enforcement disabled \u2014 allowing connection to ") + host, QtCriticalMsg),
                 mismatch && !enforced ? 1 : 0);
        // A match is logged only for a pinned host. "unpinned, allowed" is accepted too, but its
        // domain differs from the host, so the expected count is 0.
        QCOMPARE(log.count(QStringLiteral("Certificate pin matched for ") + host, QtDebugMsg),
                 accepted && !mismatch && domain == host ? 1 : 0);
    }

    // Pins from several sets for one host are judged together. The same chain is refused first and
    // accepted once a second set brings the intermediate's pin.
    void unionOfSetsForOneHost()
    {
        const auto pinner = CertificatePinner::create(
            {PinSet{QStringLiteral("localhost"), pinsNamed({QStringLiteral("other")}), false}});
        QVERIFY(!pinner->validate(trust(true), QStringLiteral("localhost")));
        // The capitals show that the added set is found for the host regardless of letter case.
        pinner->addPins({PinSet{QStringLiteral("LOCALHOST"), pinsNamed({QStringLiteral("intermediate")}), false}});
        QVERIFY(pinner->validate(trust(true), QStringLiteral("localhost")));
    }

    // Through a session: a refused connection is aborted after the handshake,
    // before the first byte of the request.
    void sessionsJudgeEachConnection_data()
    {
        // These rows repeat the main decisions made by validate, now to show that a session acts
        // on them.
        QTest::addColumn<QString>("domain");
        QTest::addColumn<QString>("pin");
        QTest::addColumn<bool>("enforced");
        QTest::addColumn<bool>("allowUnpinned");
        QTest::addColumn<bool>("accepted");

        QTest::newRow("pinned root") << "localhost" << "root" << true << true << true;
        QTest::newRow("mismatch") << "localhost" << "other" << true << true << false;
        QTest::newRow("mismatch, not enforced") << "localhost" << "other" << false << true << true;
        QTest::newRow("unpinned, allowed") << "example.com" << "other" << true << true << true;
        QTest::newRow("unpinned, refused") << "example.com" << "root" << true << false << false;
    }

    void sessionsJudgeEachConnection()
    {
        QFETCH(QString, domain);
        QFETCH(QString, pin);
        QFETCH(bool, enforced);
        QFETCH(bool, allowUnpinned);
        QFETCH(bool, accepted);

        const auto pinner = CertificatePinner::create({PinSet{domain, pinsNamed({pin}), true}}, enforced, allowUnpinned);
        net::EphemeralHTTPSession session({10s, 20s}, m_server.trustingConfiguration());
        // Ties the pinner to the session's network manager. It has to happen before the first
        // request, or that connection would not be judged.
        pinner->sessionDelegate(session.manager());
        PinFallbackObserver observer;
        // Taken before the request, so that events left by earlier tests are not counted.
        const int before = connectionCount();

        // An accepted row is settled by the response itself; the checks after this branch concern
        // refused connections only.
        if (accepted) {
            const net::HTTPResponse response = ORV_AWAIT(session.get(QNetworkRequest(m_server.url(QStringLiteral("/hello")))));
            QCOMPARE(response.statusCode, std::optional<int>(200));
            QCOMPARE(response.body, QByteArrayLiteral("hello"));
            return;
        }
        ORV_AWAIT_THROWS(session.get(QNetworkRequest(m_server.url(QStringLiteral("/hello")))), net::HTTPTransportError);
        // The pins were judged on the handshake's chain, and the connection
        // closed without a byte of the request.
        QCOMPARE(observer.hosts, pin == QLatin1String("other") ? QStringList{domain} : QStringList());
        // The server reports the close in its own time, so this waits for the event instead of
        // looking once.
        QTRY_VERIFY(!eventsAfter(before, QStringLiteral("closed")).isEmpty());
        for (const QJsonObject &closed : eventsAfter(before, QStringLiteral("closed")))
            QCOMPARE(closed.value(QStringLiteral("bytes")).toInt(), 0);
        // Looked at only after the close has been seen. Any earlier, an empty list might just mean
        // that the server had not reported yet.
        QVERIFY(eventsAfter(before, QStringLiteral("request")).isEmpty());
    }

    // Requests waiting for the same refused server end with it (on HTTP/2
    // they would share its connection).
    void concurrentRequestsToARefusedServerAllFail()
    {
        // Only a pin outside the chain is set for the host, so every connection to it is refused.
        const auto pinner = CertificatePinner::create({PinSet{QStringLiteral("localhost"), pinsNamed({QStringLiteral("other")}), false}});
        net::EphemeralHTTPSession session({10s, 20s}, m_server.trustingConfiguration());
        pinner->sessionDelegate(session.manager());
        const int before = connectionCount();
        // Both requests are created before either is awaited, and they ask for different paths on
        // the same server.
        auto first = session.get(QNetworkRequest(m_server.url(QStringLiteral("/hello"))));
        auto second = session.get(QNetworkRequest(m_server.url(QStringLiteral("/pins/microsoft"))));
        ORV_AWAIT_THROWS(std::move(first), net::HTTPTransportError);
        // The second must end with an error of its own; a request left waiting after the first
        // refusal would hang here.
        ORV_AWAIT_THROWS(std::move(second), net::HTTPTransportError);
        QTRY_VERIFY(!eventsAfter(before, QStringLiteral("closed")).isEmpty());
        QVERIFY(eventsAfter(before, QStringLiteral("request")).isEmpty());
    }

    // The pin set here is the root's and would match, so the failure can only come from normal
    // verification.
    void anUntrustedServerFailsBeforeThePins()
    {
        const auto pinner = CertificatePinner::create({PinSet{QStringLiteral("localhost"), pinsNamed({QStringLiteral("root")}), false}});
        net::EphemeralHTTPSession session({10s, 20s}); // the system's authorities only
        pinner->sessionDelegate(session.manager());
        LogRecorder log;
        ORV_AWAIT_THROWS(session.get(QNetworkRequest(m_server.url(QStringLiteral("/hello")))), net::HTTPTransportError);
        // Match and mismatch lines both contain this text, so its absence shows that the pins were
        // not judged.
        QVERIFY(!log.contains(QStringLiteral("Certificate pin")));
    }

    void remotePins_data()
    {
        // The log line may be a fragment, as in the rows ending in a colon, where the reason that
        // follows is left open.
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("logLine");
        QTest::addColumn<QStringList>("pinnedAfter");

        const QStringList none;
        // The count is of sets, one per host, and not of pins: the microsoft member covers two
        // hosts. With google as well it is 4, and gmail.googleapis.com is not among them.
        QTest::newRow("microsoft only") << "/pins/microsoft" << "Merged 2 remote pin sets successfully"
                                        << QStringList{"login.microsoftonline.com", "graph.microsoft.com"};
        QTest::newRow("both, extra member ignored")
            << "/pins/both" << "Merged 4 remote pin sets successfully"
            << QStringList{"accounts.google.com", "oauth2.googleapis.com", "login.microsoftonline.com", "graph.microsoft.com"};
        QTest::newRow("empty google array") << "/pins/empty-google" << "Remote pin JSON contained no usable pins" << none;
        // A number spoils the whole document, so even the usable google list is not merged. The
        // extra member in the row with both providers is an array and does no harm.
        QTest::newRow("member that is a number") << "/pins/number-member" << "Remote pin fetch failed: " << none;
        QTest::newRow("404") << "/pins/not-found" << "Remote pin fetch failed with HTTP 404" << none;
        QTest::newRow("500") << "/pins/server-error" << "Remote pin fetch failed with HTTP 500" << none;
        // The status is a success, so the failure is reported as a problem with the content and
        // without an HTTP code.
        QTest::newRow("204 without a body") << "/pins/no-content" << "Remote pin fetch failed: " << none;
    }

    void remotePins()
    {
        QFETCH(QString, path);
        QFETCH(QString, logLine);
        QFETCH(QStringList, pinnedAfter);

        // No built-in sets, so what is pinned afterwards came from the document.
        const auto pinner = CertificatePinner::create({}, true, true);
        LogRecorder log;
        // Failures of the fetch are logged and not thrown, so the same await serves the successful
        // and the failing rows.
        ORV_AWAIT(fetchRemotePins(pinner, m_server.url(path), m_server.trustingConfiguration()));
        QCOMPARE(log.matching(logLine).size(), 1);
        const QStringList hosts{QStringLiteral("accounts.google.com"), QStringLiteral("oauth2.googleapis.com"),
                                QStringLiteral("gmail.googleapis.com"), QStringLiteral("login.microsoftonline.com"),
                                QStringLiteral("graph.microsoft.com")};
        // Checks both directions for all five hosts: those listed must be pinned and the others
        // must not, so a failed fetch has to leave the pinner as empty as before.
        for (const QString &host : hosts)
            QCOMPARE(pinner->isHostPinned(host), pinnedAfter.contains(host));
    }

    // The document could widen the pins, so it is fetched only from a host
    // that passes them: a publicly trusted impostor gets nothing in.
    void remotePinsComeOnlyFromAHostThatPassesThePins()
    {
        // The server's own host is pinned to something its chain does not contain, so the fetch
        // has to fail although the root is trusted.
        const auto pinner = CertificatePinner::create({PinSet{QStringLiteral("localhost"), pinsNamed({QStringLiteral("other")}), false}});
        PinFallbackObserver observer;
        LogRecorder log;
        const int before = connectionCount();
        ORV_AWAIT(fetchRemotePins(pinner, m_server.url(QStringLiteral("/pins/microsoft")), m_server.trustingConfiguration()));
        QCOMPARE(log.matching(QStringLiteral("Remote pin fetch failed: ")).size(), 1);
        // The remotePins test shows that this same document would pin the host if it were read.
        QVERIFY(!pinner->isHostPinned(QStringLiteral("graph.microsoft.com")));
        QCOMPARE(observer.hosts, QStringList{QStringLiteral("localhost")});
        // The server saw no request at all, so the document was not even asked for.
        QVERIFY(eventsAfter(before, QStringLiteral("request")).isEmpty());
    }
};

// As with any Q_OBJECT class defined in a source file, the moc output has to be included after it.
ORVANE_TEST_CLASS(PinnedConnectionTests)
#include "PinnedConnectionTests.moc"
