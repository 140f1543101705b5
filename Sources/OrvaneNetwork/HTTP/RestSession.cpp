#include "OrvaneNetwork/HTTP/RestSession.h"

#include "OrvaneCore/App/AppConstants.h"
#include "OrvaneCore/Mail/OAuthAccessTokenSource.h"
#include "OrvaneCore/Providers/ProviderEndpoints.h"
#include "OrvaneNetwork/HTTP/ConnectivityWait.h"
#include "OrvaneNetwork/Pinning/CertificatePinner.h"

#include <QSslCertificate>

#include <algorithm>

namespace orvane::net {

RestSession::RestSession(QList<PinSet> pinSets, Limits limits, QSslConfiguration tls)
    : m_session(std::make_unique<EphemeralHTTPSession>(EphemeralHTTPSession::Timeouts{limits.silence, limits.perRequest},
                                                       std::move(tls))),
      m_pinner(CertificatePinner::create(std::move(pinSets), /*enforced*/ true, /*allowUnpinnedHosts*/ true)),
      m_limits(limits)
{
    m_pinner->sessionDelegate(m_session->manager());
}

RestSession::~RestSession() = default;

QSslConfiguration RestSession::providerConfiguration()
{
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    const QString caFile = ProviderEndpoints::current().caFile;
    if (!caFile.isEmpty())
        tls.addCaCertificates(QSslCertificate::fromPath(caFile, QSsl::Pem));
    return tls;
}

orvane::Task<HTTPResponse> RestSession::send(QByteArray method, QNetworkRequest request, QByteArray body)
{
    // A server on this machine needs no network path.
    if (!ProviderEndpoints::isLoopbackHost(request.url().host())
        && !co_await ConnectivityWait::shared().untilOnline(m_limits.total)) {
        throw HTTPTransportError(HTTPTransportError::Kind::failed,
                                 QStringLiteral("The Internet connection appears to be offline."));
    }
    if (!request.hasRawHeader("Accept"))
        request.setRawHeader("Accept", "application/json");
    request.setRawHeader("User-Agent", (AppConstants::appName() + QStringLiteral("/1.0")).toUtf8());
    // The bearer token travels in every request: a redirect may not take it
    // to another host or scheme.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    co_return co_await m_session->send(std::move(method), std::move(request), std::move(body));
}

orvane::Task<HTTPResponse> RestSession::sendAuthorized(OAuthAccessTokenSource &signIn, QByteArray method,
                                                      QNetworkRequest request, QByteArray body)
{
    const QByteArray authorization = request.rawHeader("Authorization");
    HTTPResponse response = co_await send(std::move(method), std::move(request), std::move(body));
    if (response.statusCode == 401 && authorization.startsWith("Bearer "))
        co_await signIn.accessTokenRefused(QString::fromUtf8(authorization.sliced(7)));
    co_return response;
}

QByteArray RestSession::pathSegment(QStringView text)
{
    return QUrl::toPercentEncoding(text.toString(), QByteArrayLiteral(":"));
}

QByteArray RestSession::queryComponent(QStringView text)
{
    return QUrl::toPercentEncoding(text.toString(), QByteArrayLiteral("!$'()*,;:@/?"));
}

std::optional<qint64> RestSession::retryAfterSeconds(const HTTPResponse &response)
{
    const std::optional<QByteArray> value = response.header("Retry-After");
    if (!value)
        return std::nullopt;
    QByteArrayView digits(*value);
    if (digits.startsWith('+') || digits.startsWith('-'))
        digits = digits.sliced(1);
    if (digits.isEmpty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    bool ok = false;
    const qint64 seconds = value->toLongLong(&ok);
    return ok ? std::optional<qint64>(seconds) : std::nullopt;
}

bool RestSession::isWithin(const QUrl &url, const QUrl &root)
{
    if (!url.isValid() || url.scheme() != QLatin1String("https") || root.scheme() != QLatin1String("https"))
        return false;
    if (url.host().compare(root.host(), Qt::CaseInsensitive) != 0 || url.port(443) != root.port(443))
        return false;
    if (!url.userInfo().isEmpty())
        return false;
    QString base = root.path(QUrl::FullyEncoded);
    if (!base.endsWith(QLatin1Char('/')))
        base += QLatin1Char('/');
    const QString path = url.path(QUrl::FullyEncoded);
    // Dot segments could climb out of the root once the server resolves them.
    if (path.contains(QLatin1String("/../")) || path.endsWith(QLatin1String("/..")) || path.contains(QLatin1String("%2e"), Qt::CaseInsensitive))
        return false;
    return path.startsWith(base);
}

} // namespace orvane::net
