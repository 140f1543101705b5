/*
 * Submits receipts from a ReceiptDetector to a local HTTPS server and checks the requests as they
 * arrived: method, headers, body and the path taken through redirects. Each test scripts the
 * server's answers per path, and they are used up in order, so the order of the submissions
 * decides which answer each one meets. Refusals come back as ReceiptDetectorError, which
 * refusalOf() turns into text, while a failed transfer has an exception type of its own.
 */
#include "AwaitTask.h"
#include "HttpsFakeServer.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"
#include "ZoneGuard.h"

#include "OrvaneDomain/Detection/ReceiptDetector.h"
#include "OrvaneNetwork/HTTP/EphemeralHTTPSession.h"

#include <QJsonArray>
#include <QTest>

using namespace orvane;
using namespace orvane::test;
using namespace Qt::StringLiterals;

namespace {

// One answer for each request to /r, in the order given.
QJsonObject answers(std::initializer_list<int> statuses)
{
    QJsonArray list;
    for (const int status : statuses)
        list.append(QJsonObject{{u"status"_s, status}});
    return QJsonObject{{u"/r"_s, list}};
}

// What the endpoint's refusal of the receipt says; none when it took it.
std::optional<QString> refusalOf(ReceiptDetector &detector, const DetectedReceipt &receipt, const QString &endpoint)
{
    // Only the detector's own error is caught; a transport failure passes through and fails the
    // test instead of looking like a refusal.
    try {
        ORV_AWAIT(detector.submitToCoinrill(receipt, endpoint));
        return std::nullopt;
    } catch (const ReceiptDetectorError &refused) {
        return refused.description();
    }
}

} // namespace

class ReceiptSubmissionTests : public QObject {
    Q_OBJECT

    TestEnvironment m_environment;

private Q_SLOTS:

    void theBodyAndHeadersReachTheEndpoint()
    {
        HttpsFakeServer server;
        QString error;
        // 201 and 204 both count as received, so any answer but a plain 200 being accepted is
        // covered; 404 is the refusal.
        QVERIFY2(server.start(answers({201, 204, 404}), &error), qPrintable(error));
        // 23:30 on January 1st in Toronto is already the 2nd in UTC.
        const ZoneGuard zone("America/Toronto");
        MessageEnvelope envelope;
        envelope.id = u"M1"_s;
        envelope.fromAddress = u"billing@github.com"_s;
        envelope.subject = u"Your receipt"_s;
        // Local time under the guard above: Toronto is five hours behind UTC in January, so this
        // is 04:30 on the 2nd, the date expected in the body.
        envelope.date = QDateTime(QDate(2026, 1, 1), QTime(23, 30), Qt::LocalTime);
        ReceiptDetector detector(server.trustingConfiguration());
        DetectedReceipt receipt = *ORV_AWAIT(detector.detectReceipt(envelope, std::nullopt));
        // A missing description is still sent, as an empty string, like the order number.
        receipt.description.reset();

        // The scheme of an address is not case-sensitive, so the capitals must not have it turned
        // away.
        const QString endpoint = server.url(u"/r"_s).toString().replace(u"https://"_s, u"HTTPS://"_s);
        ORV_AWAIT(detector.submitToCoinrill(receipt, endpoint));
        ORV_AWAIT(detector.submitToCoinrill(receipt, endpoint));
        QCOMPARE(refusalOf(detector, receipt, endpoint), u"Coinrill endpoint returned HTTP 404"_s);
        const QList<QJsonObject> requests = server.requests();
        QCOMPARE(requests.size(), 3);
        const QJsonObject first = requests.first();
        QCOMPARE(first.value(u"method"_s).toString(), u"POST"_s);
        // The exact text can be compared because QJsonObject keeps its keys sorted.
        QCOMPARE(first.value(u"body"_s).toString(),
                 uR"({"amount":"0","category":"purchase","currency":"CAD","date":"2026-01-02","description":"",)"
                 uR"("orderNumber":"","source":"orvane","vendor":"GitHub"})"_s);
        const QJsonObject headers = first.value(u"headers"_s).toObject();
        QCOMPARE(headers.value(u"content-type"_s).toString(), u"application/json"_s);
        QCOMPARE(headers.value(u"user-agent"_s).toString(), u"Orvane/1.0"_s);
    }

    // A POST answered with a 301 or 302 was followed with a GET without the
    // receipt, and that page's 200 taken for the receipt received.
    void aMovedEndpointIsSentTheReceipt()
    {
        HttpsFakeServer server;
        QString error;
        const auto movedTo = [](int status, const QString &location) {
            return QJsonObject{{u"status"_s, status}, {u"headers"_s, QJsonObject{{u"Location"_s, location}}}};
        };
        // Three submissions draw on these routes. The first goes from /r by a 301 to /r/ and by a
        // 308 to /r/2, the second meets the 302 to another host, and the third the 303 to /done.
        const QJsonObject routes{
            {u"/r"_s, QJsonArray{movedTo(301, u"/r/"_s), movedTo(302, u"https://elsewhere.invalid/r"_s),
                                 movedTo(303, u"/done"_s)}},
            {u"/r/"_s, QJsonArray{movedTo(308, u"/r/2"_s)}},
            {u"/r/2"_s, QJsonArray{QJsonObject{{u"status"_s, 201}}}},
            {u"/done"_s, QJsonArray{QJsonObject{{u"status"_s, 200}}}},
        };
        QVERIFY2(server.start(routes, &error), qPrintable(error));
        ReceiptDetector detector(server.trustingConfiguration());
        const DetectedReceipt receipt{u"M1"_s, u"Shop"_s, Decimal(5, 0), u"CAD"_s, QDateTime::currentDateTimeUtc(),
                                      u"purchase"_s, std::nullopt, std::nullopt};
        const QString endpoint = server.url(u"/r"_s).toString();
        ORV_AWAIT(detector.submitToCoinrill(receipt, endpoint));
        // Another host is not sent the receipt: the move is the answer.
        QCOMPARE(refusalOf(detector, receipt, endpoint), u"Coinrill endpoint returned HTTP 302"_s);
        // After a 303 the page it names is read.
        ORV_AWAIT(detector.submitToCoinrill(receipt, endpoint));
        QStringList seen;
        for (const QJsonObject &request : server.requests()) {
            // One line for each request, such as "GET /done 0"; the size of the body tells whether
            // the receipt went along.
            seen.append(request.value(u"method"_s).toString() + u' ' + request.value(u"target"_s).toString() + u' '
                        + QString::number(request.value(u"body"_s).toString().size()));
        }
        // The receipt's text is plain ASCII, so bytes and characters give the same number.
        const QString sent = QString::number(ReceiptDetector::requestBody(receipt).size());
        // Three POSTs for the first submission, one for the second, which goes nowhere else, and
        // for the third a POST followed by a GET with an empty body.
        QCOMPARE(seen, (QStringList{u"POST /r "_s + sent, u"POST /r/ "_s + sent, u"POST /r/2 "_s + sent,
                                    u"POST /r "_s + sent, u"POST /r "_s + sent, u"GET /done 0"_s}));
    }

    void onlyWebEndpointsAreTried()
    {
        ReceiptDetector detector;
        const DetectedReceipt receipt{u"M1"_s, u"Shop"_s, Decimal(), u"CAD"_s, QDateTime::currentDateTimeUtc(),
                                      u"purchase"_s, std::nullopt, std::nullopt};
        // No scheme, a scheme that is not for the web, and nothing at all.
        for (const QString &endpoint : {u"coinrill.example"_s, u"ftp://coinrill.example/r"_s, u""_s}) {
            try {
                ORV_AWAIT(detector.submitToCoinrill(receipt, endpoint));
                // Reached only if the submission came back without an error.
                QFAIL("an endpoint without http(s) was tried");
            } catch (const ReceiptDetectorError &refused) {
                QCOMPARE(refused.description(), u"Invalid Coinrill endpoint URL: "_s + endpoint);
            }
        }
        // The user may name a plain http endpoint: it is tried (nothing
        // listens here, so the transfer fails).
        const QString plain = u"http://127.0.0.1:%1/r"_s.arg(closedLoopbackPort());
        // The type of the exception is the proof: a transport error means the address was accepted
        // and a connection attempted.
        QVERIFY_THROWS_EXCEPTION(net::HTTPTransportError, ORV_AWAIT(detector.submitToCoinrill(receipt, plain)));
    }
};

ORVANE_TEST_CLASS(ReceiptSubmissionTests)
#include "ReceiptSubmissionTests.moc"
