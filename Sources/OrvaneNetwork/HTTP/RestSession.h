#pragma once

#include "OrvaneNetwork/HTTP/EphemeralHTTPSession.h"
#include "OrvaneNetwork/Pinning/PinSet.h"

#include <QByteArray>
#include <QList>
#include <QSslConfiguration>
#include <QStringView>
#include <QUrl>

#include <chrono>
#include <memory>
#include <optional>

namespace orvane {
class CertificatePinner;
class OAuthAccessTokenSource;
}

namespace orvane::net {

// The time limits of a RestSession.
struct RestLimits {
    // The longest silence while a request is under way.
    std::chrono::milliseconds silence{std::chrono::seconds(30)};
    // The longest exchange of one request, once it has gone out.
    std::chrono::milliseconds perRequest{std::chrono::seconds(60)};
    // The longest wait for the network before a request goes out.
    std::chrono::milliseconds total{std::chrono::seconds(120)};
};

// The HTTPS client of one REST mail engine (Graph, Gmail): an
// EphemeralHTTPSession whose connections pass a CertificatePinner (enforced,
// hosts outside its sets on the standard checks alone), that waits while
// the machine is offline, follows redirects only within the same origin and
// sends "Accept: application/json" (unless the request names its own) and
// "User-Agent: Orvane/1.0" with every request. Transport failures stay
// HTTPTransportError. Lives on the thread that created it.
class RestSession {
public:
    using Limits = RestLimits;

    explicit RestSession(QList<PinSet> pinSets, Limits limits = Limits{},
                         QSslConfiguration tls = providerConfiguration());
    ~RestSession();
    RestSession(const RestSession &) = delete;
    RestSession &operator=(const RestSession &) = delete;

    // Sends `method` with `body` (the caller sets its Content-Type) and
    // answers whatever status comes back. Throws HTTPTransportError when no
    // HTTP answer arrived, the network staying down included.
    orvane::Task<HTTPResponse> send(QByteArray method, QNetworkRequest request, QByteArray body = {});
    // As send, for a request that carries a bearer token of `signIn`: a 401
    // answer tells it that the token was refused.
    orvane::Task<HTTPResponse> sendAuthorized(OAuthAccessTokenSource &signIn, QByteArray method,
                                              QNetworkRequest request, QByteArray body = {});

    EphemeralHTTPSession &http() { return *m_session; }
    const std::shared_ptr<CertificatePinner> &pinner() const { return m_pinner; }

    // The default TLS set-up plus the authority that ProviderEndpoints names
    // (tests point the providers at their own servers).
    static QSslConfiguration providerConfiguration();

    // `text` as one path segment: every UTF-8 byte but ASCII letters, digits
    // and "-._~:" percent-encoded, so an id holding "/", "?" or "#" cannot
    // reach another resource.
    static QByteArray pathSegment(QStringView text);
    // `text` as one name or value of a query: what a query may not hold
    // (spaces, quotes, "%", "#", non-ASCII) and the separators "&", "=" and
    // "+" percent-encoded; "$", ",", "(", ")", "'", ":" and "/" stay.
    static QByteArray queryComponent(QStringView text);
    // The delay a "Retry-After" header names in whole seconds (an optional
    // sign and digits, nothing else); none without the header or for an
    // HTTP date, which names no delay we can use as it is.
    static std::optional<qint64> retryAfterSeconds(const HTTPResponse &response);
    // Whether `url` may carry the credentials meant for `root`: https, the
    // same host and port, and a path at or below root's path.
    static bool isWithin(const QUrl &url, const QUrl &root);

private:
    std::unique_ptr<EphemeralHTTPSession> m_session;
    std::shared_ptr<CertificatePinner> m_pinner;
    Limits m_limits;
};

} // namespace orvane::net
