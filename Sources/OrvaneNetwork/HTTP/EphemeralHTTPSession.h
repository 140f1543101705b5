#pragma once

#include "OrvaneCore/Foundation/OrvaneError.h"

#include <QByteArray>
#include <QList>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>

#include "OrvaneCore/Async/Task.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;

namespace orvane::net {

// One answer of an HTTPS request, whatever its status.
struct HTTPResponse {
    // Absent when the answer was not an HTTP answer.
    std::optional<int> statusCode;
    QList<QNetworkReply::RawHeaderPair> headers;
    QByteArray body;

    // The first header field of that name (names compare without regard to
    // case); none when it is absent.
    std::optional<QByteArray> header(QByteArrayView name) const;
};

// No HTTP answer arrived: no connection, a refused certificate, a time-out,
// a malformed answer or a cancellation.
class HTTPTransportError : public OrvaneError {
public:
    enum class Kind { failed, timedOut, cancelled };

    HTTPTransportError(Kind kind, QString description) : m_kind(kind), m_description(std::move(description)) {}

    Kind kind() const { return m_kind; }
    // The localised description of what went wrong.
    QString description() const override { return m_description; }

private:
    Kind m_kind;
    QString m_description;
};

// The answer's body grew past the limit the session was given; the rest of
// it was not read.
class HTTPBodyTooLargeError : public HTTPTransportError {
public:
    explicit HTTPBodyTooLargeError(qint64 limit)
        : HTTPTransportError(Kind::failed, QStringLiteral("The answer is larger than %1 bytes.").arg(limit)),
          m_limit(limit)
    {
    }
    qint64 limit() const { return m_limit; }

private:
    qint64 m_limit;
};

// A client for HTTPS requests that keeps nothing between them: no cache, a
// cookie jar that never stores or sends a cookie, and no authenticator, so a
// server's request for credentials fails the request instead of being
// answered. Two limits bound each request: the longest silence between bytes
// (`request`, the transfer time-out) and the longest whole exchange
// (`resource`, our own timer).
//
// Certificates are verified as Qt does by default (the system's authorities
// plus any in `tls`, and the host name); a CertificatePinner installed on
// manager() judges them further. Lives on the thread that created it.
class EphemeralHTTPSession {
public:
    struct Timeouts {
        std::chrono::milliseconds request;
        std::chrono::milliseconds resource;
    };

    // What becomes of the answer's body: kept in HTTPResponse::body, or read
    // as it arrives and dropped, for a caller that needs the status alone
    // and must not hold whatever a peer chooses to send.
    enum class AnswerBody { keep, discard };

    explicit EphemeralHTTPSession(Timeouts timeouts,
                                  QSslConfiguration tls = QSslConfiguration::defaultConfiguration());
    ~EphemeralHTTPSession();
    EphemeralHTTPSession(const EphemeralHTTPSession &) = delete;
    EphemeralHTTPSession &operator=(const EphemeralHTTPSession &) = delete;

    QNetworkAccessManager *manager() const { return m_manager.get(); }
    const Timeouts &timeouts() const { return m_timeouts; }
    // The most bytes of body an answer may bring; a longer one (or one that
    // announces more) is cut off as it arrives and fails with
    // HTTPBodyTooLargeError, so a server cannot fill the memory. None: no
    // limit, the default.
    void setMaximumBodyBytes(std::optional<qint64> bytes) { m_maximumBodyBytes = bytes; }

    // Sends a GET and answers the response whatever its status. Throws
    // HTTPTransportError when no complete HTTP answer arrived.
    orvane::Task<HTTPResponse> get(QNetworkRequest request);
    // Sends `method` (POST, PUT, DELETE, ...) with `body` as is; the caller
    // sets its Content-Type. A redirect is answered as it came, not followed,
    // unless the request names a policy (QNetworkRequest::
    // RedirectPolicyAttribute). Answers and throws as get does.
    orvane::Task<HTTPResponse> send(QByteArray method, QNetworkRequest request, QByteArray body = {},
                                    AnswerBody answerBody = AnswerBody::keep);

private:
    orvane::Task<HTTPResponse> perform(QNetworkRequest request,
                                       std::function<QNetworkReply *(const QNetworkRequest &)> start,
                                       AnswerBody answerBody = AnswerBody::keep);

    std::unique_ptr<QNetworkAccessManager> m_manager;
    Timeouts m_timeouts;
    QSslConfiguration m_tls;
    std::optional<qint64> m_maximumBodyBytes;
};

} // namespace orvane::net
