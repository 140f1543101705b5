#include "OrvaneNetwork/Breach/HIBPClient.h"

#include "OrvaneCore/App/AppConstants.h"
#include "OrvaneCore/Logging/Log.h"
#include "OrvaneCore/Security/SecurityAuditLog.h"

#include <QRegularExpression>
#include <QUrl>

#include <algorithm>

namespace orvane {

namespace {

ORVANE_LOG_CATEGORY(lcHIBP, "HIBPClient")

const QString auditPrefix = QStringLiteral("HIBP: ");

// The wait a rate-limit answer names: whole seconds with an optional sign;
// anything else (a date, a fraction, nothing at all) means 2 s.
qint64 retryAfterSeconds(const std::optional<QByteArray> &field)
{
    constexpr qint64 fallback = 2;
    static const QRegularExpression wholeNumber(QStringLiteral("^[+-]?[0-9]+$"));
    const QString text = QString::fromLatin1(field.value_or(QByteArrayLiteral("2")));
    if (!wholeNumber.match(text).hasMatch())
        return fallback;
    bool ok = false;
    const qint64 seconds = text.toLongLong(&ok);
    return ok ? seconds : fallback;
}

QString names(const QList<BreachRecord> &records)
{
    QStringList result;
    for (const BreachRecord &record : records)
        result.append(record.name);
    return result.join(QStringLiteral(", "));
}

} // namespace

HIBPClient::HIBPClient() : HIBPClient(Options()) {}

HIBPClient::HIBPClient(Options options)
    : m_serviceHost(std::move(options.serviceHost)),
      m_clock(options.clock ? std::move(options.clock) : net::ContinuousClock::system()),
      m_auditLog(options.auditLog ? options.auditLog : &SecurityAuditLog::shared()),
      m_session(timeouts, std::move(options.tls))
{
}

HIBPClient::~HIBPClient() = default;

QByteArray HIBPClient::encodedPathSegment(const QString &email)
{
    // toPercentEncoding leaves exactly the unreserved characters as they are.
    return email.toUtf8().toPercentEncoding(QByteArrayLiteral("@+"));
}

orvane::Task<QList<BreachRecord>> HIBPClient::checkAccount(QString email, QString apiKey, CancellationToken cancel)
{
    if (!email.contains(QLatin1Char('@')) || !email.contains(QLatin1Char('.')))
        throw HIBPError::invalidEmail();

    co_await enforceRateLimit();

    const QByteArray address = QByteArrayLiteral("https://") + m_serviceHost.toUtf8()
                               + QByteArrayLiteral("/api/v3/breachedaccount/") + encodedPathSegment(email)
                               + QByteArrayLiteral("?truncateResponse=false");
    const QUrl url = QUrl::fromEncoded(address, QUrl::StrictMode);
    if (!url.isValid())
        throw HIBPError::invalidEmail();

    QNetworkRequest request(url);
    request.setRawHeader(QByteArrayLiteral("hibp-api-key"), apiKey.toUtf8());
    request.setRawHeader(QByteArrayLiteral("User-Agent"), (AppConstants::appName() + QStringLiteral("/1.0")).toUtf8());

    const net::HTTPResponse response = co_await send(request);
    if (!response.statusCode)
        throw HIBPError::networkError(QStringLiteral("Non-HTTP response"));

    switch (*response.statusCode) {
    case 200: {
        const QList<BreachRecord> records = json::decode<QList<BreachRecord>>(response.body);
        m_auditLog->log(SecurityAuditLog::EventType::breachDetected,
                        auditPrefix + QString::number(records.size()) + QStringLiteral(" breach(es) for ") + email
                            + QStringLiteral(": ") + names(records),
                        std::nullopt);
        co_return records;
    }
    case 404:
        qCInfo(lcHIBP, "No breaches found for %s", qUtf8Printable(privateValue(email)));
        m_auditLog->log(SecurityAuditLog::EventType::breachDetected,
                        auditPrefix + QStringLiteral("no breaches found for ") + email, std::nullopt);
        co_return QList<BreachRecord>();
    case 429: {
        qCCritical(lcHIBP, "HIBP rate limited \u2014 waiting before retry");
        // No upper bound: the service decides how long it wants.
        const qint64 seconds = std::min<qint64>(retryAfterSeconds(response.header("Retry-After")), 9'000'000'000LL);
        co_await m_clock->sleep(std::chrono::seconds(seconds), cancel);
        co_return co_await retryOnce(request, email);
    }
    case 401:
        throw HIBPError::unauthorized();
    default:
        throw HIBPError::serverError(*response.statusCode);
    }
}

orvane::Task<> HIBPClient::enforceRateLimit()
{
    if (!m_lastRequestTime)
        co_return;
    const auto elapsed = m_clock->now() - *m_lastRequestTime;
    if (elapsed >= requestInterval)
        co_return;
    try {
        co_await m_clock->sleep(requestInterval - elapsed);
    } catch (const CancellationError &) {
        // A cut-short wait only ends the spacing early.
    }
}

orvane::Task<net::HTTPResponse> HIBPClient::send(QNetworkRequest request)
{
    m_lastRequestTime = m_clock->now();
    try {
        co_return co_await m_session.get(request);
    } catch (const net::HTTPTransportError &error) {
        qCCritical(lcHIBP, "Unhandled error in HIBPClient: %s", qUtf8Printable(error.description()));
        throw HIBPError::networkError(error.description());
    }
}

orvane::Task<QList<BreachRecord>> HIBPClient::retryOnce(QNetworkRequest request, QString email)
{
    // The Retry-After wait stands in for the spacing.
    const net::HTTPResponse response = co_await send(request);
    if (!response.statusCode)
        throw HIBPError::networkError(QStringLiteral("Non-HTTP response on retry"));

    switch (*response.statusCode) {
    case 200:
        // As on the first attempt, but with no audit entry.
        co_return json::decode<QList<BreachRecord>>(response.body);
    case 404:
        m_auditLog->log(SecurityAuditLog::EventType::breachDetected,
                        auditPrefix + QStringLiteral("no breaches found for ") + email + QStringLiteral(" on retry"),
                        std::nullopt);
        co_return QList<BreachRecord>();
    case 429:
        throw HIBPError::rateLimited();
    default:
        throw HIBPError::serverError(*response.statusCode);
    }
}

} // namespace orvane
