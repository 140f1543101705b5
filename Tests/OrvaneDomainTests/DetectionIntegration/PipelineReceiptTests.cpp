/*
 * Runs a batch of new mail through AppState with a real ReceiptDetector and a local HTTPS server
 * as the endpoint. The endpoint is read from the user defaults, so it is set there before the
 * batch is processed. The server's recorded requests and the log then show what was sent and what
 * was refused.
 */
#include "AppStateEngines.h"
#include "HttpsFakeServer.h"
#include "LogRecorder.h"
#include "RepositoryFixture.h"
#include "TestRegistry.h"

#include "OrvaneCore/Settings/UserDefaults.h"
#include "OrvaneDomain/Detection/ReceiptDetector.h"

#include <QJsonArray>
#include <QTest>

using namespace orvane;
using namespace orvane::test;
using namespace Qt::StringLiterals;

// New mail through the pipeline with the real receipt detector: a receipt
// goes to the endpoint the user set, a refused one is logged and the run
// goes on.
class PipelineReceiptTests : public RepositoryTestCase {
    Q_OBJECT

    HttpsFakeServer m_server;

protected:
    // The route's answers are used in turn: the first receipt gets a 500, the second a 200.
    void setUpClass() override
    {
        QString error;
        QVERIFY2(m_server.start(QJsonObject{{u"/r"_s, QJsonArray{QJsonObject{{u"status"_s, 500}},
                                                                   QJsonObject{{u"status"_s, 200}}}}},
                                &error),
                 qPrintable(error));
    }
    void seed() override { db->addAccount(u"acct"_s); }

private Q_SLOTS:
    void receiptsGoWhereTheUserSaid()
    {
        UserDefaults::standard().set(u"orvane.coinrill.preinsertURL"_s, m_server.url(u"/r"_s).toString());
        PipelineServices engines;
        // The detector needs the configuration that trusts the test server's certificate, or no
        // request would get through.
        engines.receiptDetector = std::make_shared<ReceiptDetector>(m_server.trustingConfiguration());
        // Does nothing, but co_return is what makes the lambda a coroutine that returns a Task.
        engines.notify = [](QString, std::optional<QString>, QList<MessageEnvelope>) -> orvane::Task<> { co_return; };
        AppState state(test::desktopAccountManager(), test::processStore(), {},
                       test::withPipeline(std::move(engines)));
        QList<MessageEnvelope> batch;
        for (const QString &id : {u"R1"_s, u"R2"_s, u"plain"_s}) {
            Message row = makeMessage(id, u"acct"_s);
            row.fromAddress = id == u"plain"_s ? u"friend@example.org"_s : u"billing@github.com"_s;
            row.subject = id == u"plain"_s ? u"Lunch?"_s : u"Your receipt"_s;
            db->insert(row);
            MessageEnvelope envelope;
            envelope.id = id;
            envelope.fromAddress = row.fromAddress;
            envelope.subject = row.subject;
            envelope.date = row.date;
            // The plain message carries the same amount, so a price in the text alone must not
            // make it a receipt.
            envelope.bodyText = u"Total charged: US$20.00"_s;
            batch.append(envelope);
        }
        LogRecorder log;
        awaitTask(state.processNewMessages(u"acct"_s, batch));
        const QList<QJsonObject> requests = m_server.requests();
        // R1 and R2: the 500 for the first did not stop the second.
        QCOMPARE(requests.size(), 2);
        for (const QJsonObject &request : requests)
            QVERIFY(request.value(u"body"_s).toString().contains(
                uR"("amount":"20","category":"purchase","currency":"USD")"_s));
        // Only the receipt answered with 500 is logged as failed.
        QCOMPARE(log.count(u"Coinrill submission failed for "_s, QtCriticalMsg), 1);
        UserDefaults::standard().remove(u"orvane.coinrill.preinsertURL"_s);
    }
};

ORVANE_TEST_CLASS(PipelineReceiptTests)
#include "PipelineReceiptTests.moc"
