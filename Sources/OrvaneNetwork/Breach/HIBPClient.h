#pragma once

#include "OrvaneNetwork/Breach/BreachRecord.h"
#include "OrvaneNetwork/Breach/HIBPError.h"
#include "OrvaneNetwork/HTTP/EphemeralHTTPSession.h"
#include "OrvaneNetwork/Timing/ContinuousClock.h"

#include "OrvaneCore/Async/CancellationToken.h"

#include <QList>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QString>

#include "OrvaneCore/Async/Task.h"

#include <chrono>
#include <memory>
#include <optional>

namespace orvane {

class SecurityAuditLog;

// Asks the public breach-lookup service (version 3 of the HIBP interface)
// whether one address appears in known data breaches. Requests start at
// least 1.5 s apart, and one rate-limit answer is honoured with a single
// retry after the wait the service names. Outcomes are recorded in the
// security audit log.
//
// The program's one is its security sentinel's, on the main thread, and goes
// before the application object does (its session must not outlive it). Its
// calls may interleave where they wait; two that wait at the same time
// compute the same spacing.
class HIBPClient {
public:
    struct Options {
        // Host (and, for tests, ":port") of the service, reached over HTTPS.
        QString serviceHost = QStringLiteral("haveibeenpwned.com");
        // The TLS set-up of the session (tests add their own authority).
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        // Spacing and Retry-After waits; the system's continuous clock when
        // none is given.
        std::shared_ptr<net::ContinuousClock> clock;
        // SecurityAuditLog::shared() when none is given.
        SecurityAuditLog *auditLog = nullptr;
    };

    static constexpr std::chrono::milliseconds requestInterval{1500};
    // The session's limits: the longest silence within a request, and the
    // longest whole request.
    static constexpr net::EphemeralHTTPSession::Timeouts timeouts{std::chrono::seconds(30), std::chrono::seconds(60)};

    HIBPClient();
    explicit HIBPClient(Options options);
    ~HIBPClient();
    HIBPClient(const HIBPClient &) = delete;
    HIBPClient &operator=(const HIBPClient &) = delete;

    // The breaches listed for `email`, or none when the service knows of
    // none. Throws HIBPError, JsonDecodingError for a malformed answer, or
    // CancellationError when `cancel` is raised during the Retry-After wait.
    orvane::Task<QList<BreachRecord>> checkAccount(QString email, QString apiKey, CancellationToken cancel = {});

    // The address as one URL path segment: everything but the unreserved
    // characters, "@" and "+" percent-escaped as UTF-8.
    static QByteArray encodedPathSegment(const QString &email);

private:
    orvane::Task<> enforceRateLimit();
    orvane::Task<QList<BreachRecord>> retryOnce(QNetworkRequest request, QString email);
    // Sends the request, noting when; a transport failure is logged and
    // thrown as networkError.
    orvane::Task<net::HTTPResponse> send(QNetworkRequest request);

    const QString m_serviceHost;
    const std::shared_ptr<net::ContinuousClock> m_clock;
    SecurityAuditLog *const m_auditLog;
    net::EphemeralHTTPSession m_session;
    std::optional<net::ContinuousClock::Instant> m_lastRequestTime;
};

} // namespace orvane
