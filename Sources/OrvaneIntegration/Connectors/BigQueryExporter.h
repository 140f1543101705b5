#pragma once

#include "OrvaneCore/Async/Task.h"
#include "OrvaneCore/Foundation/OrvaneError.h"
#include "OrvaneCore/Settings/PreferenceKeys.h"
#include "OrvaneDomain/App/AppState.h"

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QSslConfiguration>
#include <QString>
#include <QUrl>

#include <memory>
#include <optional>

namespace orvane {

class DatabaseManager;
class UserDefaults;

namespace net {
class EphemeralHTTPSession;
}

// One exported row: an account's counts of one day.
struct DailyStats {
    QString accountEmail;
    QString providerType;
    QString date;
    qint64 messagesReceived = 0;
    qint64 messagesSent = 0;
    qint64 messagesRead = 0;
    std::optional<double> avgResponseTimeMinutes;

    // The average is left out when there is none.
    QJsonObject toJson() const;
    bool operator==(const DailyStats &) const = default;
};

class BigQueryExportError : public OrvaneError {
public:
    enum class Kind { invalidEndpointURL, httpError, notConfigured };

    static BigQueryExportError invalidEndpointURL(QString text) { return {Kind::invalidEndpointURL, std::move(text)}; }
    static BigQueryExportError httpError(int statusCode) { return {Kind::httpError, {}, statusCode}; }
    static BigQueryExportError notConfigured() { return {Kind::notConfigured}; }

    Kind kind() const { return m_kind; }
    QString description() const override;

private:
    BigQueryExportError(Kind kind, QString text = {}, int status = 0)
        : m_kind(kind), m_text(std::move(text)), m_status(status)
    {
    }

    Kind m_kind;
    QString m_text;
    int m_status;
};

// Posts the day's per-account mail counts of email_analytics to the HTTPS
// endpoint the user set, as one JSON array; at most once a day when the
// desktop program runs it after start-up, at any time from the settings.
// Main thread.
class BigQueryExporter {
public:
    struct Keys {
        static QString enabled() { return prefkeys::bigqueryEnabled; }
        static QString endpointURL() { return prefkeys::bigqueryEndpointURL; }
        static QString lastExportDate() { return QStringLiteral("orvane.bigquery.lastExportDate"); }
    };

    // The counts are read from `database`, which outlives the exporter. Its
    // own session: 30 s between bytes, 60 s in all, nothing kept. `tls` is
    // what the endpoint's certificate is judged by.
    explicit BigQueryExporter(DatabaseManager &database,
                              QSslConfiguration tls = QSslConfiguration::defaultConfiguration());
    ~BigQueryExporter();

    // Settings only: enabled, an endpoint, and no export in the last 24 hours.
    bool shouldExport() const;
    // Never throws: every failure is in the result, which is also kept.
    orvane::Task<BigQueryExportResult> exportDailyStats();
    std::optional<BigQueryExportResult> lastResult() const { return m_lastResult; }

    // The day the rows are asked for, "yyyy-MM-dd": the UTC day, which is the
    // day the sync pass counts new mail under.
    static QString todayDateString();
    // The last export in the user's medium date and short time; none when
    // there is none.
    static std::optional<QString> lastExportDateDisplay();
    static std::optional<QString> lastExportDateDisplay(const UserDefaults &defaults);
    // A stamp in the form this exporter writes (date, time and zone); none
    // for anything else, a bare date among them.
    static std::optional<QDateTime> parseStamp(const QString &text);

private:
    orvane::Task<QList<DailyStats>> fetchDailyStats(QString day);
    orvane::Task<> postStats(QList<DailyStats> stats, QUrl endpoint);

    DatabaseManager &m_database;
    std::unique_ptr<net::EphemeralHTTPSession> m_session;
    std::optional<BigQueryExportResult> m_lastResult;
};

} // namespace orvane
