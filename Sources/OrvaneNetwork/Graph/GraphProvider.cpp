#include "OrvaneNetwork/Graph/GraphProvider.h"

#include "OrvaneCore/Logging/Log.h"
#include "OrvaneCore/Providers/ProviderEndpoints.h"
#include "OrvaneNetwork/Graph/GraphAPI.h"
#include "OrvaneNetwork/Pinning/CertificatePinner.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <QStringDecoder>

namespace orvane {

ORVANE_LOG_CATEGORY(lcGraphProvider, "GraphProvider")

QUrl GraphAPI::baseURL()
{
    QString root = ProviderEndpoints::current().graph;
    while (root.endsWith(QLatin1Char('/')))
        root.chop(1);
    return QUrl(root + QStringLiteral("/v1.0"));
}

GraphProvider::GraphProvider(QString accountID, std::shared_ptr<OAuthAccessTokenSource> authenticator,
                             std::optional<QString> sharedMailbox, net::RestLimits limits)
    : m_accountID(std::move(accountID)),
      m_authenticator(std::move(authenticator)),
      m_session({CertificatePinner::microsoftGraphPins(), CertificatePinner::microsoftPins()}, limits),
      m_sharedMailbox(std::move(sharedMailbox))
{
}

GraphProvider::~GraphProvider() = default;

orvane::Task<> GraphProvider::connect()
{
    qCInfo(lcGraphProvider).noquote() << QStringLiteral("Connecting Graph account %1").arg(privateValue(m_accountID));
    // Only proves that a token is stored or can be renewed.
    co_await m_authenticator->validAccessToken();
    co_await refreshFolderCache();
    m_isConnected = true;
    qCInfo(lcGraphProvider).noquote() << QStringLiteral("Graph account %1 connected").arg(privateValue(m_accountID));
}

orvane::Task<> GraphProvider::disconnect()
{
    m_isConnected = false;
    clearFolderCache();
    qCInfo(lcGraphProvider).noquote()
        << QStringLiteral("Graph account %1 disconnected").arg(privateValue(m_accountID));
    co_return;
}

orvane::Task<QNetworkRequest> GraphProvider::authorizedRequest(QString path, QueryItems queryItems)
{
    const QUrl root = GraphAPI::baseURL();
    // A link the service gave goes out byte for byte; anything else is a
    // path below the root.
    const bool isLink = path.startsWith(QLatin1String("http"));
    QByteArray text = isLink ? path.toUtf8() : root.toEncoded() + path.toUtf8();
    if (!QUrl::fromEncoded(text, QUrl::StrictMode).isValid())
        throw MailProviderError::invalidResponse(QStringLiteral("Invalid Graph API path: ") + path);
    if (!queryItems.isEmpty()) {
        QByteArray query;
        for (const auto &[name, value] : std::as_const(queryItems)) {
            if (!query.isEmpty())
                query += '&';
            query += net::RestSession::queryComponent(name) + '=' + net::RestSession::queryComponent(value);
        }
        // Whatever query the link has stays first, as it came.
        text += (text.contains('?') ? '&' : '?') + query;
    }
    const QUrl url = QUrl::fromEncoded(text, QUrl::StrictMode);
    if (!url.isValid())
        throw MailProviderError::invalidResponse(QStringLiteral("Failed to construct Graph API URL for path: ") + path);
    // The token is for Graph alone: never another host, port or scheme, nor
    // another version of the service.
    if (!net::RestSession::isWithin(url, root))
        throw MailProviderError::invalidResponse(QStringLiteral("Graph link outside the service root: ") + path);

    const QString token = co_await m_authenticator->validAccessToken();
    QNetworkRequest request(url);
    request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
    // The service otherwise gives a message a new id whenever it moves.
    request.setRawHeader("Prefer", R"(IdType="ImmutableId")");
    co_return request;
}

QString GraphProvider::mailboxPath(const QString &suffix) const
{
    if (m_sharedMailbox)
        return QStringLiteral("/users/") + apiPathComponent(*m_sharedMailbox) + suffix;
    return QStringLiteral("/me") + suffix;
}

QString GraphProvider::apiPathComponent(const QString &text)
{
    return QString::fromLatin1(net::RestSession::pathSegment(text));
}

void GraphProvider::validateResponse(const net::HTTPResponse &response)
{
    if (!response.statusCode)
        throw MailProviderError::invalidResponse(QStringLiteral("Non-HTTP response"));
    const int status = *response.statusCode;
    if (status >= 200 && status <= 299)
        return;
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString message = decoder(response.body);
    if (decoder.hasError())
        message = QStringLiteral("<unreadable>");
    switch (status) {
    case 401:
        throw MailProviderError::tokenExpired();
    case 403:
        throw MailProviderError::providerSpecific(QStringLiteral("Graph"), QStringLiteral("forbidden"),
                                                  QStringLiteral("Insufficient permissions"));
    case 404:
        throw MailProviderError::messageNotFound(QStringLiteral("unknown"));
    case 429:
        throw MailProviderError::rateLimited(net::RestSession::retryAfterSeconds(response));
    case 503:
        throw MailProviderError::serverError(503, QStringLiteral("Service unavailable"));
    default:
        throw MailProviderError::serverError(status, message);
    }
}

QJsonObject GraphProvider::parseObject(const QByteArray &body)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError)
        throw graph::DecodeError(error.errorString());
    if (!document.isObject())
        throw graph::DecodeError(QStringLiteral("the answer is not a JSON object"));
    return document.object();
}

QJsonObject GraphProvider::answerObject(const QByteArray &body)
{
    try {
        return parseObject(body);
    } catch (const graph::DecodeError &error) {
        failDecoding(error.text());
    }
}

void GraphProvider::failDecoding(const QString &why)
{
    qCCritical(lcGraphProvider).noquote() << QStringLiteral("Unhandled error in GraphProvider: %1").arg(why);
    throw MailProviderError::invalidResponse(QStringLiteral("Failed to decode Graph response: ") + why);
}

void GraphProvider::assertConnected() const
{
    if (!isConnected())
        throw MailProviderError::notConnected();
}

orvane::Task<net::HTTPResponse> GraphProvider::perform(QByteArray method, QString path, QueryItems queryItems,
                                                       std::optional<QByteArray> jsonBody)
{
    QNetworkRequest request = co_await authorizedRequest(std::move(path), std::move(queryItems));
    QByteArray body;
    if (jsonBody) {
        request.setRawHeader("Content-Type", "application/json");
        body = std::move(*jsonBody);
    }
    net::HTTPResponse response =
        co_await m_session.sendAuthorized(*m_authenticator, std::move(method), std::move(request), std::move(body));
    validateResponse(response);
    co_return response;
}

} // namespace orvane
