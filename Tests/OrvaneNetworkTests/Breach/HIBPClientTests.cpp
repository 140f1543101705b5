#include "AwaitTask.h"
#include "HttpsFakeServer.h"
#include "LogRecorder.h"
#include "TestRegistry.h"

#include "OrvaneNetwork/Breach/HIBPClient.h"
#include "OrvaneNetwork/Timing/ManualContinuousClock.h"

#include "OrvaneCore/Logging/Log.h"
#include "OrvaneCore/Security/SecurityAuditLog.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QTest>

using namespace orvane;
using namespace orvane::test;
using namespace std::chrono_literals;

namespace {

const QString breachPath = QStringLiteral("/api/v3/breachedaccount/");

const QString twoBreaches = QStringLiteral(
    R"([{"Name":"Adobe","Title":"Adobe","Domain":"adobe.com","BreachDate":"2013-10-04",)"
    R"("DataClasses":["Email addresses","Passwords"],"IsVerified":true,"IsSensitive":false,"PwnCount":152445165},)"
    R"({"Name":"Ashley","Title":"Ashley Madison","Domain":"","BreachDate":"2015-07-19",)"
    R"("DataClasses":["Genders"],"IsVerified":true,"IsSensitive":true}])");

QJsonObject answer(int status, const QString &body = {}, const QJsonObject &headers = {})
{
    return QJsonObject{{QStringLiteral("status"), status}, {QStringLiteral("body"), body}, {QStringLiteral("headers"), headers}};
}

QJsonObject retryAfter(const QString &value)
{
    return QJsonObject{{QStringLiteral("Retry-After"), value}};
}

// Each address gets its own route, so one server serves every case.
const QList<std::pair<QString, QJsonArray>> &script()
{
    static const QList<std::pair<QString, QJsonArray>> routes{
        {QStringLiteral("two@example.com"), {answer(200, twoBreaches)}},
        {QStringLiteral("none@example.com"), {answer(200, QStringLiteral("[]"))}},
        {QStringLiteral("partial@example.com"),
         {answer(200, QStringLiteral(R"([{"Name":"A","Title":"A","Domain":"","BreachDate":"2020-01-01","DataClasses":[],"IsVerified":true}])"))}},
        {QStringLiteral("clean@example.com"), {answer(404)}},
        {QStringLiteral("key@example.com"), {answer(401)}},
        {QStringLiteral("down@example.com"), {answer(503)}},
        {QStringLiteral("later@example.com"), {answer(429), answer(200, twoBreaches)}},
        {QStringLiteral("seven@example.com"), {answer(429, {}, retryAfter(QStringLiteral("7"))), answer(404)}},
        {QStringLiteral("dated@example.com"),
         {answer(429, {}, retryAfter(QStringLiteral("Wed, 21 Oct 2015 07:28:00 GMT"))), answer(404)}},
        {QStringLiteral("twice@example.com"), {answer(429, {}, retryAfter(QStringLiteral("1"))), answer(429)}},
        {QStringLiteral("then401@example.com"), {answer(429, {}, retryAfter(QStringLiteral("0"))), answer(401)}},
        {QStringLiteral("cancel@example.com"), {answer(429, {}, retryAfter(QStringLiteral("30"))), answer(404)}},
    };
    return routes;
}

} // namespace

// The breach lookup against a scripted stand-in of the service: statuses,
// the single retry after a rate limit, spacing on the continuous clock,
// the path encoding and the audit trail.
class HIBPClientTests : public QObject {
    Q_OBJECT

    HttpsFakeServer m_server;
    std::shared_ptr<net::ManualContinuousClock> m_clock;
    std::unique_ptr<SecurityAuditLog> m_audit;
    std::unique_ptr<HIBPClient> m_client;

    QList<QJsonObject> requestsFor(const QString &encodedAddress) const
    {
        QList<QJsonObject> result;
        for (const QJsonObject &request : m_server.requests()) {
            if (request.value(QStringLiteral("target")).toString().startsWith(breachPath + encodedAddress + QLatin1Char('?')))
                result.append(request);
        }
        return result;
    }

    // Oldest first; an entry of another kind or with an account shows as such.
    QStringList auditDetails() const
    {
        QStringList details;
        for (const SecurityAuditLog::Entry &entry : m_audit->recentEntries(100)) {
            const bool expected = entry.event == SecurityAuditEventType::breachDetected && !entry.accountID;
            details.prepend(expected ? entry.detail : QStringLiteral("unexpected entry: ") + entry.detail);
        }
        return details;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QJsonObject routes;
        for (const auto &[address, answers] : script())
            routes.insert(breachPath + address, answers);
        for (const QString &encoded : {QStringLiteral("first%20last@example.com"), QStringLiteral("a%2Fb+tag@example.com"),
                                       QStringLiteral("%C3%BCser@example.com"), QStringLiteral("q%3Fx%23y%25@example.com")})
            routes.insert(breachPath + encoded, QJsonArray{answer(404)});
        QString error;
        QVERIFY2(m_server.start(routes, &error), qPrintable(error));
    }

    void init()
    {
        m_clock = std::make_shared<net::ManualContinuousClock>();
        m_audit = std::make_unique<SecurityAuditLog>();
        HIBPClient::Options options;
        options.serviceHost = QStringLiteral("localhost:%1").arg(m_server.port());
        options.tls = m_server.trustingConfiguration();
        options.clock = m_clock;
        options.auditLog = m_audit.get();
        m_client = std::make_unique<HIBPClient>(options);
    }

    void cleanup()
    {
        m_client.reset();
        m_audit.reset();
    }

    void breachesAreReturnedAndAudited()
    {
        const QList<BreachRecord> records = ORV_AWAIT(m_client->checkAccount(QStringLiteral("two@example.com"), QStringLiteral("the-key")));
        QCOMPARE(records.size(), 2);
        QCOMPARE(records.at(0), (BreachRecord{QStringLiteral("Adobe"), QStringLiteral("Adobe"), QStringLiteral("adobe.com"),
                                              QStringLiteral("2013-10-04"),
                                              {QStringLiteral("Email addresses"), QStringLiteral("Passwords")}, true, false}));
        QCOMPARE(records.at(1).name, QStringLiteral("Ashley"));
        QVERIFY(records.at(1).isSensitive);
        QCOMPARE(auditDetails(), QStringList{QStringLiteral("HIBP: 2 breach(es) for two@example.com: Adobe, Ashley")});

        const QList<QJsonObject> requests = requestsFor(QStringLiteral("two@example.com"));
        QCOMPARE(requests.size(), 1);
        const QJsonObject request = requests.first();
        QCOMPARE(request.value(QStringLiteral("method")).toString(), QStringLiteral("GET"));
        QCOMPARE(request.value(QStringLiteral("target")).toString(),
                 QStringLiteral("/api/v3/breachedaccount/two@example.com?truncateResponse=false"));
        const QJsonObject headers = request.value(QStringLiteral("headers")).toObject();
        QCOMPARE(headers.value(QStringLiteral("hibp-api-key")).toString(), QStringLiteral("the-key"));
        QCOMPARE(headers.value(QStringLiteral("user-agent")).toString(), QStringLiteral("Orvane/1.0"));
        QVERIFY(!headers.contains(QStringLiteral("cookie")));
        QVERIFY(!headers.contains(QStringLiteral("authorization")));
    }

    void anEmptyListIsStillAudited()
    {
        QVERIFY(ORV_AWAIT(m_client->checkAccount(QStringLiteral("none@example.com"), QStringLiteral("k"))).isEmpty());
        QCOMPARE(auditDetails(), QStringList{QStringLiteral("HIBP: 0 breach(es) for none@example.com: ")});
    }

    void anIncompleteRecordFailsTheLookup()
    {
        ORV_AWAIT_THROWS(m_client->checkAccount(QStringLiteral("partial@example.com"), QStringLiteral("k")), JsonDecodingError);
        QVERIFY(auditDetails().isEmpty());
    }

    void notFoundMeansNoBreaches()
    {
        logging::setDebugLoggingEnabled(false);
        LogRecorder log;
        QVERIFY(ORV_AWAIT(m_client->checkAccount(QStringLiteral("clean@example.com"), QStringLiteral("k"))).isEmpty());
        QCOMPARE(log.count(QStringLiteral("No breaches found for <private>"), QtInfoMsg), 1);
        QVERIFY(!log.contains(QStringLiteral("clean@example.com")));
        QCOMPARE(auditDetails(), QStringList{QStringLiteral("HIBP: no breaches found for clean@example.com")});
    }

    void statusErrors_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("description");
        QTest::addColumn<int>("requests");
        QTest::newRow("401") << "key@example.com" << int(HIBPError::Kind::unauthorized)
                             << "HIBP API key is invalid or missing" << 1;
        QTest::newRow("503") << "down@example.com" << int(HIBPError::Kind::serverError) << "HIBP API returned HTTP 503" << 1;
        QTest::newRow("429 twice") << "twice@example.com" << int(HIBPError::Kind::rateLimited)
                                   << "HIBP API rate limit exceeded \u2014 retry later" << 2;
        QTest::newRow("429, then 401") << "then401@example.com" << int(HIBPError::Kind::serverError)
                                       << "HIBP API returned HTTP 401" << 2;
    }

    void statusErrors()
    {
        QFETCH(QString, address);
        QFETCH(int, kind);
        QFETCH(QString, description);
        QFETCH(int, requests);
        auto lookup = m_client->checkAccount(address, QStringLiteral("k"));
        // Let any Retry-After wait pass at once.
        while (!QTest::currentTestFailed() && requestsFor(address).size() < requests) {
            QTRY_VERIFY(m_clock->sleeperCount() == 1 || requestsFor(address).size() == requests);
            m_clock->advanceToNextDeadline();
        }
        try {
            awaitTask(std::move(lookup));
            QFAIL("the lookup succeeded");
        } catch (const HIBPError &error) {
            QCOMPARE(int(error.kind()), kind);
            QCOMPARE(error.description(), description);
        }
        QCOMPARE(requestsFor(address).size(), requests);
        QVERIFY(auditDetails().isEmpty());
    }

    // One rate-limit answer is honoured: the retry goes out after the wait
    // the service names (2 s when it names none or a date).
    void rateLimitedThenRetried_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<int>("waitSeconds");
        QTest::addColumn<int>("breaches");
        QTest::addColumn<QStringList>("audit");
        QTest::newRow("no Retry-After, then 200") << "later@example.com" << 2 << 2 << QStringList();
        QTest::newRow("Retry-After 7, then 404")
            << "seven@example.com" << 7 << 0 << QStringList{"HIBP: no breaches found for seven@example.com on retry"};
        QTest::newRow("Retry-After as a date") << "dated@example.com" << 2 << 0
                                               << QStringList{"HIBP: no breaches found for dated@example.com on retry"};
    }

    void rateLimitedThenRetried()
    {
        QFETCH(QString, address);
        QFETCH(int, waitSeconds);
        QFETCH(int, breaches);
        QFETCH(QStringList, audit);
        LogRecorder log;
        auto lookup = m_client->checkAccount(address, QStringLiteral("k"));
        QTRY_COMPARE(m_clock->sleeperCount(), 1);
        QCOMPARE(m_clock->requestedSleeps().last(), net::ContinuousClock::Duration(std::chrono::seconds(waitSeconds)));
        QCOMPARE(log.count(QStringLiteral("HIBP rate limited \u2014 waiting before retry"), QtCriticalMsg), 1);

        m_clock->advance(std::chrono::seconds(waitSeconds) - 1ms);
        QCOMPARE(m_clock->sleeperCount(), 1);
        m_clock->advance(1ms);
        QCOMPARE(awaitTask(std::move(lookup)).size(), breaches);
        QCOMPARE(requestsFor(address).size(), 2);
        QCOMPARE(auditDetails(), audit);
        QVERIFY(!log.contains(QStringLiteral("No breaches found")));
    }

    void cancellingTheRetryWaitEndsTheLookup()
    {
        CancellationToken cancel;
        auto lookup = m_client->checkAccount(QStringLiteral("cancel@example.com"), QStringLiteral("k"), cancel);
        QTRY_COMPARE(m_clock->sleeperCount(), 1);
        cancel.cancel();
        ORV_AWAIT_THROWS(std::move(lookup), CancellationError);
        QCOMPARE(requestsFor(QStringLiteral("cancel@example.com")).size(), 1);
    }

    void requestsStartAtLeastOneAndAHalfSecondsApart()
    {
        QVERIFY(ORV_AWAIT(m_client->checkAccount(QStringLiteral("clean@example.com"), QStringLiteral("k"))).isEmpty());
        QVERIFY(m_clock->requestedSleeps().isEmpty()); // the first lookup does not wait

        m_clock->advance(400ms);
        const qsizetype before = requestsFor(QStringLiteral("clean@example.com")).size();
        auto second = m_client->checkAccount(QStringLiteral("clean@example.com"), QStringLiteral("k"));
        QCOMPARE(m_clock->sleeperCount(), 1);
        QCOMPARE(m_clock->requestedSleeps(), QList<net::ContinuousClock::Duration>{1100ms});
        m_clock->advance(1099ms);
        QCOMPARE(m_clock->sleeperCount(), 1);
        m_clock->advance(1ms);
        QVERIFY(awaitTask(std::move(second)).isEmpty());
        QCOMPARE(requestsFor(QStringLiteral("clean@example.com")).size(), before + 1);

        // After the interval has passed, no wait at all.
        m_clock->advance(1500ms);
        QVERIFY(ORV_AWAIT(m_client->checkAccount(QStringLiteral("clean@example.com"), QStringLiteral("k"))).isEmpty());
        QCOMPARE(m_clock->requestedSleeps().size(), 1);
    }

    void invalidAddressesSendNothing_data()
    {
        QTest::addColumn<QString>("address");
        QTest::newRow("no at sign") << "no-at.example.com";
        QTest::newRow("no dot") << "user@localhost";
        QTest::newRow("empty") << "";
    }

    void invalidAddressesSendNothing()
    {
        QFETCH(QString, address);
        const qsizetype before = m_server.requests().size();
        try {
            ORV_AWAIT(m_client->checkAccount(address, QStringLiteral("k")));
            QFAIL("the address was accepted");
        } catch (const HIBPError &error) {
            QCOMPARE(error.kind(), HIBPError::Kind::invalidEmail);
            QCOMPARE(error.description(), QStringLiteral("Invalid email address for HIBP lookup"));
        }
        QCOMPARE(m_server.requests().size(), before);
    }

    // The address is one path segment: "/" and every other reserved
    // character escaped, "@" and "+" left as they are.
    void theAddressIsOnePathSegment_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("encoded");
        QTest::newRow("space") << "first last@example.com" << "first%20last@example.com";
        QTest::newRow("slash and plus") << "a/b+tag@example.com" << "a%2Fb+tag@example.com";
        QTest::newRow("non-ASCII") << QStringLiteral("\u00FCser@example.com") << "%C3%BCser@example.com";
        QTest::newRow("query and fragment marks") << "q?x#y%@example.com" << "q%3Fx%23y%25@example.com";
    }

    void theAddressIsOnePathSegment()
    {
        QFETCH(QString, address);
        QFETCH(QString, encoded);
        QCOMPARE(QString::fromLatin1(HIBPClient::encodedPathSegment(address)), encoded);
        QVERIFY(ORV_AWAIT(m_client->checkAccount(address, QStringLiteral("k"))).isEmpty());
        QCOMPARE(requestsFor(encoded).size(), 1);
    }
};

ORVANE_TEST_CLASS(HIBPClientTests)
#include "HIBPClientTests.moc"
