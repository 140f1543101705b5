#include "OrvaneIntegration/Connectors/BigQueryExporter.h"

#include "OrvaneCore/App/AppConstants.h"
#include "OrvaneCore/Logging/Log.h"
#include "OrvaneCore/Settings/UserDefaults.h"
#include "OrvaneData/Store/DatabaseManager.h"
#include "OrvaneNetwork/HTTP/EphemeralHTTPSession.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QLocale>
#include <QRegularExpression>

#include <chrono>

namespace orvane {

namespace {

using namespace std::chrono_literals;

ORVANE_LOG_CATEGORY(lcBigQueryExporter, "BigQueryExporter")

constexpr qint64 exportIntervalSeconds = 86'400;

QString stampNow()
{
    return QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'"));
}

BigQueryExportResult failure(QString message)
{
    return {false, 0, std::move(message), QDateTime::currentDateTimeUtc()};
}

} // namespace

QJsonObject DailyStats::toJson() const
{
    QJsonObject object{{QStringLiteral("accountEmail"), accountEmail},
                       {QStringLiteral("providerType"), providerType},
                       {QStringLiteral("date"), date},
                       {QStringLiteral("messagesReceived"), messagesReceived},
                       {QStringLiteral("messagesSent"), messagesSent},
                       {QStringLiteral("messagesRead"), messagesRead}};
    if (avgResponseTimeMinutes)
        object.insert(QStringLiteral("avgResponseTimeMinutes"), *avgResponseTimeMinutes);
    return object;
}

QString BigQueryExportError::description() const
{
    switch (m_kind) {
    case Kind::invalidEndpointURL:
        return QStringLiteral("Invalid BigQuery endpoint URL: ") + m_text;
    case Kind::httpError:
        return QStringLiteral("BigQuery export failed with HTTP %1").arg(m_status);
    case Kind::notConfigured:
        return QStringLiteral("BigQuery export endpoint is not configured");
    }
    return {};
}

BigQueryExporter::BigQueryExporter(DatabaseManager &database, QSslConfiguration tls)
    : m_database(database), m_session(std::make_unique<net::EphemeralHTTPSession>(net::EphemeralHTTPSession::Timeouts{30s, 60s}, tls))
{
}

BigQueryExporter::~BigQueryExporter() = default;

std::optional<QDateTime> BigQueryExporter::parseStamp(const QString &text)
{
    // Qt::ISODate alone also takes a bare date or a time without a zone.
    static const QRegularExpression form(
        QStringLiteral("^\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}(\\.\\d+)?(Z|[+-]\\d{2}:\\d{2})$"));
    if (!form.match(text).hasMatch())
        return std::nullopt;
    const QDateTime moment = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!moment.isValid())
        return std::nullopt;
    return moment;
}

bool BigQueryExporter::shouldExport() const
{
    UserDefaults &defaults = UserDefaults::standard();
    if (!defaults.boolValue(Keys::enabled()).value_or(false))
        return false;
    if (defaults.stringValue(Keys::endpointURL()).value_or(QString()).isEmpty())
        return false;
    const std::optional<QString> stamp = defaults.stringValue(Keys::lastExportDate());
    if (!stamp)
        return true;
    const std::optional<QDateTime> last = parseStamp(*stamp);
    if (!last)
        return true;
    return last->secsTo(QDateTime::currentDateTimeUtc()) >= exportIntervalSeconds;
}

QString BigQueryExporter::todayDateString()
{
    return QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyy-MM-dd"));
}

std::optional<QString> BigQueryExporter::lastExportDateDisplay()
{
    return lastExportDateDisplay(UserDefaults::standard());
}

std::optional<QString> BigQueryExporter::lastExportDateDisplay(const UserDefaults &defaults)
{
    const std::optional<QString> stamp = defaults.stringValue(Keys::lastExportDate());
    if (!stamp)
        return std::nullopt;
    const std::optional<QDateTime> moment = parseStamp(*stamp);
    if (!moment)
        return std::nullopt;
    const QLocale locale;
    return locale.toString(moment->toLocalTime().date(), QLocale::ShortFormat) + QStringLiteral(", ")
           + locale.toString(moment->toLocalTime().time(), QLocale::ShortFormat);
}

orvane::Task<BigQueryExportResult> BigQueryExporter::exportDailyStats()
{
    UserDefaults &defaults = UserDefaults::standard();
    const QString endpointText = defaults.stringValue(Keys::endpointURL()).value_or(QString());
    BigQueryExportResult result;
    if (endpointText.isEmpty()) {
        qCInfo(lcBigQueryExporter, "BigQuery export skipped — no endpoint URL configured");
        result = failure(BigQueryExportError::notConfigured().description());
        m_lastResult = result;
        co_return result;
    }
    const QUrl endpoint(endpointText, QUrl::StrictMode);
    if (!endpoint.isValid() || endpoint.scheme() != QLatin1String("https") || endpoint.host().isEmpty()) {
        qCCritical(lcBigQueryExporter, "BigQuery export skipped — invalid or non-HTTPS endpoint: %s",
                   qUtf8Printable(privateValue(endpointText)));
        result = failure(BigQueryExportError::invalidEndpointURL(endpointText).description());
        m_lastResult = result;
        co_return result;
    }

    const QString day = todayDateString();
    QList<DailyStats> rows;
    std::optional<QString> queryFailure;
    try {
        rows = co_await fetchDailyStats(day);
    } catch (...) {
        queryFailure = errorDescription(std::current_exception());
    }
    if (queryFailure) {
        qCCritical(lcBigQueryExporter, "BigQuery export — failed to query analytics: %s",
                   qUtf8Printable(*queryFailure));
        result = failure(*queryFailure);
        m_lastResult = result;
        co_return result;
    }
    if (rows.isEmpty()) {
        qCInfo(lcBigQueryExporter, "BigQuery export — no analytics data for %s", qUtf8Printable(day));
        defaults.set(Keys::lastExportDate(), stampNow());
        result = {true, 0, std::nullopt, QDateTime::currentDateTimeUtc()};
        m_lastResult = result;
        co_return result;
    }

    std::optional<QString> postFailure;
    try {
        co_await postStats(rows, endpoint);
    } catch (...) {
        postFailure = errorDescription(std::current_exception());
    }
    if (postFailure) {
        qCCritical(lcBigQueryExporter, "BigQuery export POST failed: %s", qUtf8Printable(*postFailure));
        result = failure(*postFailure);
        m_lastResult = result;
        co_return result;
    }
    defaults.set(Keys::lastExportDate(), stampNow());
    qCInfo(lcBigQueryExporter, "BigQuery export succeeded — %lld row(s) for %s", qlonglong(rows.size()),
           qUtf8Printable(day));
    result = {true, qint64(rows.size()), std::nullopt, QDateTime::currentDateTimeUtc()};
    m_lastResult = result;
    co_return result;
}

orvane::Task<QList<DailyStats>> BigQueryExporter::fetchDailyStats(QString day)
{
    co_return co_await m_database.read([day](DatabaseConnection &db) {
        QList<DailyStats> stats;
        const std::vector<Row> rows = db.fetchAll(
            QStringLiteral("SELECT a.email AS accountEmail, a.provider AS providerType, ea.date,\n"
                           "    ea.receivedCount AS messagesReceived, ea.sentCount AS messagesSent,\n"
                           "    ea.readCount AS messagesRead, ea.responseTimeAvgSeconds\n"
                           "FROM email_analytics ea\n"
                           "INNER JOIN accounts a ON ea.accountID = a.id\n"
                           "WHERE ea.date = ?"),
            {day});
        for (const Row &row : rows) {
            DailyStats entry;
            entry.accountEmail = row.optionalText(QStringLiteral("accountEmail")).value_or(QString());
            entry.providerType = row.optionalText(QStringLiteral("providerType")).value_or(QString());
            entry.date = row.optionalText(QStringLiteral("date")).value_or(day);
            entry.messagesReceived = row.optionalInteger(QStringLiteral("messagesReceived")).value_or(0);
            entry.messagesSent = row.optionalInteger(QStringLiteral("messagesSent")).value_or(0);
            entry.messagesRead = row.optionalInteger(QStringLiteral("messagesRead")).value_or(0);
            if (const std::optional<qint64> seconds = row.optionalInteger(QStringLiteral("responseTimeAvgSeconds")))
                entry.avgResponseTimeMinutes = double(*seconds) / 60.0;
            stats.append(entry);
        }
        return stats;
    });
}

orvane::Task<> BigQueryExporter::postStats(QList<DailyStats> stats, QUrl endpoint)
{
    QNetworkRequest request(endpoint);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    request.setHeader(QNetworkRequest::UserAgentHeader, AppConstants::appShortName());
    request.setRawHeader("X-Source", AppConstants::bundleIdentifier().toUtf8());
    QJsonArray array;
    for (const DailyStats &entry : stats)
        array.append(entry.toJson());
    const net::HTTPResponse response =
        co_await m_session->send(QByteArrayLiteral("POST"), request, QJsonDocument(array).toJson(QJsonDocument::Compact));
    if (!response.statusCode)
        throw BigQueryExportError::httpError(0);
    if (*response.statusCode < 200 || *response.statusCode > 299)
        throw BigQueryExportError::httpError(*response.statusCode);
}

} // namespace orvane
