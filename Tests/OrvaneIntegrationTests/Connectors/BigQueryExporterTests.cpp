#include "AwaitTask.h"
#include "HttpsFakeServer.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"
#include "ZoneGuard.h"

#include "OrvaneCore/Lifecycle/AppLifecycle.h"
#include "OrvaneCore/Settings/UserDefaults.h"
#include "OrvaneData/Store/DatabaseManager.h"
#include "OrvaneIntegration/Connectors/BigQueryExporter.h"

#include <QJsonArray>
#include <QTest>

using namespace orvane;
using namespace orvane::test;
using namespace Qt::StringLiterals;

namespace {

using Keys = BigQueryExporter::Keys;

QString utcDay()
{
    return QDateTime::currentDateTimeUtc().toString(u"yyyy-MM-dd"_s);
}

QString stampAgo(qint64 seconds)
{
    return QDateTime::currentDateTimeUtc().addSecs(-seconds).toString(u"yyyy-MM-dd'T'HH:mm:ss'Z'"_s);
}

orvane::Task<> setRows(QString day, std::optional<qint64> responseSeconds)
{
    co_await DatabaseManager::shared().write([day, responseSeconds](DatabaseConnection &db) {
        db.execute(u"DELETE FROM email_analytics"_s);
        db.execute(u"INSERT INTO email_analytics (date, accountID, receivedCount, responseTimeAvgSeconds) "
                   u"VALUES (?, 'A', 3, ?)"_s,
                   {day, responseSeconds ? DatabaseValue(*responseSeconds) : DatabaseValue()});
    });
}

} // namespace

// The export of the real encrypted store's analytics rows to the scripted
// HTTPS server, one route per answer the endpoint gives.
class BigQueryExporterTests : public QObject {
    Q_OBJECT

    TestEnvironment m_env;
    HttpsFakeServer m_endpoint;
    std::unique_ptr<BigQueryExporter> m_exporter;

    UserDefaults &defaults() { return UserDefaults::standard(); }

    QString endpoint(const QString &path) const { return m_endpoint.url(path, u"127.0.0.1"_s).toString(); }

    BigQueryExportResult exportTo(const QString &path)
    {
        defaults().set(Keys::endpointURL(), endpoint(path));
        return awaitTask(m_exporter->exportDailyStats());
    }

private Q_SLOTS:
    void initTestCase()
    {
        TestEnvironment::makeHomeFolders(m_env.root());
        m_env.setEnv("ORVANE_HOME", QFile::encodeName(m_env.root()));
        QJsonObject routes;
        for (const int status : {200, 204, 299, 199, 300, 404, 500})
            routes.insert(u"/s%1"_s.arg(status), QJsonArray{QJsonObject{{u"status"_s, status}, {u"body"_s, u"{}"_s}}});
        QString error;
        QVERIFY2(m_endpoint.start(routes, &error), qPrintable(error));
        UserDefaults::resetSharedForTesting();
        AppLifecycle::shared().resetForTesting();
        DatabaseManager::resetSharedForTesting();
        ORV_AWAIT(DatabaseManager::shared().initialize());
        ORV_AWAIT(DatabaseManager::shared().write([](DatabaseConnection &db) {
            db.execute(u"INSERT INTO accounts (id, email, displayName, provider, imapHost, imapPort, smtpHost, "
                       u"smtpPort, createdAt, updatedAt) VALUES ('A', 'a@x.org', 'A', 'imap', 'h', 993, 'h', 587, "
                       u"'d', 'd')"_s);
        }));
        m_exporter = std::make_unique<BigQueryExporter>(DatabaseManager::shared(), m_endpoint.trustingConfiguration());
    }

    void cleanupTestCase()
    {
        m_exporter.reset();
        DatabaseManager::resetSharedForTesting();
    }

    void init()
    {
        defaults().remove(Keys::lastExportDate());
        ORV_AWAIT(setRows(utcDay(), std::nullopt));
    }

    void postsTheDaysRows()
    {
        // East of Greenwich the local day is often ahead of the UTC day the
        // sync pass counts under; the UTC day's row is the one that goes.
        const ZoneGuard auckland("Pacific/Auckland");
        const BigQueryExportResult result = exportTo(u"/s200"_s);
        QCOMPARE(result.success, true);
        QCOMPARE(result.exportedRows, 1);
        QVERIFY(!result.errorMessage);
        QVERIFY(BigQueryExporter::parseStamp(defaults().stringValue(Keys::lastExportDate()).value_or(QString())));

        const QJsonObject request = m_endpoint.requests().constLast();
        QCOMPARE(request.value(u"method"_s).toString(), u"POST"_s);
        const QJsonObject headers = request.value(u"headers"_s).toObject();
        QCOMPARE(headers.value(u"user-agent"_s).toString(), u"Orv"_s);
        QCOMPARE(headers.value(u"x-source"_s).toString(), u"com.orvane.app"_s);
        QCOMPARE(headers.value(u"content-type"_s).toString(), u"application/json"_s);
        QCOMPARE(request.value(u"body"_s).toString(),
                 uR"([{"accountEmail":"a@x.org","date":"%1","messagesRead":0,"messagesReceived":3,"messagesSent":0,"providerType":"imap"}])"_s
                     .arg(utcDay()));

        ORV_AWAIT(setRows(utcDay(), 90));
        QVERIFY(exportTo(u"/s200"_s).success);
        QVERIFY(m_endpoint.requests().constLast().value(u"body"_s).toString().startsWith(
            uR"([{"accountEmail":"a@x.org","avgResponseTimeMinutes":1.5,"date":)"_s));
    }

    void answers_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("success");
        for (const int status : {200, 204, 299})
            QTest::addRow("%d", status) << status << true;
        for (const int status : {199, 300, 404, 500})
            QTest::addRow("%d", status) << status << false;
    }

    void answers()
    {
        QFETCH(int, status);
        QFETCH(bool, success);
        const BigQueryExportResult result = exportTo(u"/s%1"_s.arg(status));
        QCOMPARE(result.success, success);
        QCOMPARE(defaults().stringValue(Keys::lastExportDate()).has_value(), success);
        if (!success) {
            QCOMPARE(result.errorMessage, std::optional<QString>(u"BigQuery export failed with HTTP %1"_s.arg(status)));
            QCOMPARE(result.exportedRows, 0);
        }
        QCOMPARE(m_exporter->lastResult(), std::optional(result));
    }

    void refusedEndpointsSendNothing()
    {
        const qsizetype before = m_endpoint.requests().size();
        const QString plain = u"http://127.0.0.1:%1/s200"_s.arg(m_endpoint.port());
        defaults().set(Keys::endpointURL(), plain);
        BigQueryExportResult result = ORV_AWAIT(m_exporter->exportDailyStats());
        QCOMPARE(result.errorMessage, std::optional<QString>(u"Invalid BigQuery endpoint URL: "_s + plain));
        defaults().set(Keys::endpointURL(), QString());
        result = ORV_AWAIT(m_exporter->exportDailyStats());
        QCOMPARE(result.errorMessage, std::optional<QString>(u"BigQuery export endpoint is not configured"_s));

        // Nothing for the day: success and a stamp, no request.
        ORV_AWAIT(setRows(u"2001-01-01"_s, std::nullopt));
        result = exportTo(u"/s200"_s);
        QVERIFY(result.success);
        QVERIFY(defaults().stringValue(Keys::lastExportDate()));
        QCOMPARE(m_endpoint.requests().size(), before);
    }

    void due_data()
    {
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<QString>("url");
        QTest::addColumn<std::optional<QString>>("stamp");
        QTest::addColumn<bool>("due");
        const QString url = u"https://example.org/f"_s;
        QTest::newRow("never exported") << true << url << std::optional<QString>() << true;
        QTest::newRow("a day ago") << true << url << std::optional(stampAgo(86'400)) << true;
        QTest::newRow("a minute short") << true << url << std::optional(stampAgo(86'340)) << false;
        QTest::newRow("stamp in the future") << true << url << std::optional(stampAgo(-3600)) << false;
        QTest::newRow("bare date") << true << url << std::optional(u"2025-03-10"_s) << true;
        QTest::newRow("switched off") << false << url << std::optional<QString>() << false;
        QTest::newRow("no endpoint") << true << QString() << std::optional<QString>() << false;
    }

    void due()
    {
        QFETCH(bool, enabled);
        QFETCH(QString, url);
        QFETCH(std::optional<QString>, stamp);
        QFETCH(bool, due);
        defaults().set(Keys::enabled(), enabled);
        defaults().set(Keys::endpointURL(), url);
        if (stamp)
            defaults().set(Keys::lastExportDate(), *stamp);
        QCOMPARE(m_exporter->shouldExport(), due);
    }
};

ORVANE_TEST_CLASS(BigQueryExporterTests)
#include "BigQueryExporterTests.moc"
