#include "OrvaneIntegration/Connectors/OAuthIntegrationManager.h"

#include "OrvaneCore/Logging/Log.h"
#include "OrvaneCore/Security/KeychainManager.h"
#include "OrvaneCore/Security/SecretStore.h"
#include "OrvaneNetwork/HTTP/EphemeralHTTPSession.h"
#include "OrvaneNetwork/HTTP/RestSession.h"
#include "OrvaneNetwork/OAuth/FormEncoding.h"
#include "OrvaneNetwork/OAuth/WebAuthSession.h"
#include "OrvaneNetwork/OAuth/WebAuthorization.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QStringDecoder>
#include <QUrlQuery>
#include <QUuid>

#include <algorithm>
#include <chrono>

namespace orvane {

namespace {

using namespace std::chrono_literals;

ORVANE_LOG_CATEGORY(lcOAuthIntegration, "OAuthIntegration")

const QString tokenAccount = QStringLiteral("oauth_token");

QString keychainService(const QString &serviceID)
{
    return OAuthIntegrationManager::keychainServicePrefix() + serviceID;
}

// A form-encoded POST to the token endpoint, 15 seconds, the client's
// credentials in the body. Throws HTTPTransportError when no answer came.
orvane::Task<net::HTTPResponse> tokenRequest(QUrl tokenURL, QMap<QString, QString> fields)
{
    const QSslConfiguration tls = net::RestSession::providerConfiguration();
    net::EphemeralHTTPSession session(net::EphemeralHTTPSession::Timeouts{15s, 15s}, tls);
    QNetworkRequest request(tokenURL);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form-urlencoded"));
    co_return co_await session.send(QByteArrayLiteral("POST"), request, oauth::formEncodedData(fields));
}

bool isSuccess(const net::HTTPResponse &response)
{
    return response.statusCode && *response.statusCode >= 200 && *response.statusCode <= 299;
}

} // namespace

QString toString(OAuthConnectionState state)
{
    switch (state) {
    case OAuthConnectionState::disconnected:
        return QStringLiteral("disconnected");
    case OAuthConnectionState::authenticating:
        return QStringLiteral("authenticating");
    case OAuthConnectionState::connected:
        return QStringLiteral("connected");
    case OAuthConnectionState::error:
        return QStringLiteral("error");
    }
    return {};
}

std::optional<OAuthConnectionState> oauthConnectionStateFromString(const QString &text)
{
    for (const OAuthConnectionState state : {OAuthConnectionState::disconnected, OAuthConnectionState::authenticating,
                                             OAuthConnectionState::connected, OAuthConnectionState::error}) {
        if (toString(state) == text)
            return state;
    }
    return std::nullopt;
}

QString OAuthError::description() const
{
    switch (m_kind) {
    case Kind::tokenExchangeFailed:
        return QStringLiteral("Token exchange failed: ") + m_message;
    case Kind::keychainStoreFailed:
        return QStringLiteral("Failed to store token in Keychain (OSStatus %1).").arg(m_status);
    case Kind::noCodeInCallback:
        return QStringLiteral("No authorization code received from the service.");
    case Kind::stateMismatch:
        return QStringLiteral("OAuth state parameter mismatch — possible CSRF attack.");
    case Kind::refreshFailed:
        return QStringLiteral("Failed to refresh the access token.");
    case Kind::invalidTokenResponse:
        return QStringLiteral("Invalid response from the token endpoint.");
    case Kind::sessionStartFailed:
        return QStringLiteral("Failed to start the OAuth authentication session.");
    }
    return {};
}

OAuthIntegrationManager::OAuthIntegrationManager(OAuthIntegrationServices services, QObject *parent)
    : QObject(parent), m_services(services)
{
}

void OAuthIntegrationManager::setConnectionStates(const QVariantMap &states)
{
    if (states == m_connectionStates)
        return;
    m_connectionStates = states;
    Q_EMIT connectionStatesChanged();
}

std::optional<OAuthConnectionState> OAuthIntegrationManager::connectionState(const QString &serviceID) const
{
    if (!m_connectionStates.contains(serviceID))
        return std::nullopt;
    return oauthConnectionStateFromString(m_connectionStates.value(serviceID).toString());
}

std::optional<QString> OAuthIntegrationManager::error(const QString &serviceID) const
{
    if (!m_errors.contains(serviceID))
        return std::nullopt;
    return m_errors.value(serviceID).toString();
}

void OAuthIntegrationManager::setState(const QString &serviceID, OAuthConnectionState state)
{
    QVariantMap states = m_connectionStates;
    states.insert(serviceID, toString(state));
    setConnectionStates(states);
}

void OAuthIntegrationManager::setError(const QString &serviceID, std::optional<QString> sentence)
{
    if (sentence ? m_errors.value(serviceID) == QVariant(*sentence) && m_errors.contains(serviceID)
                 : !m_errors.contains(serviceID))
        return;
    if (sentence)
        m_errors.insert(serviceID, *sentence);
    else
        m_errors.remove(serviceID);
    Q_EMIT errorsChanged();
}

// MARK: - Sign-in

orvane::Task<> OAuthIntegrationManager::authenticate(std::shared_ptr<const OAuthIntegrationConfig> config)
{
    const QString serviceID = config->serviceID();
    setState(serviceID, OAuthConnectionState::authenticating);
    setError(serviceID, std::nullopt);
    QPointer<OAuthIntegrationManager> self(this);
    std::exception_ptr failure;
    try {
        const QString code = co_await requestAuthorizationCode(config);
        const OAuthToken token = co_await exchangeCodeForToken(config, code);
        if (!self)
            co_return;
        co_await storeToken(m_services.keychain, token, serviceID);
        if (!self)
            co_return;
        setState(serviceID, OAuthConnectionState::connected);
        qCInfo(lcOAuthIntegration, "Successfully authenticated %s", qUtf8Printable(config->displayName()));
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    if (self) {
        const QString sentence = errorDescription(failure);
        setState(serviceID, OAuthConnectionState::error);
        setError(serviceID, sentence);
        qCCritical(lcOAuthIntegration, "OAuth failed for %s: %s", qUtf8Printable(config->displayName()),
                   qUtf8Printable(sentence));
    }
    std::rethrow_exception(failure);
}

orvane::Task<QString> OAuthIntegrationManager::requestAuthorizationCode(
    std::shared_ptr<const OAuthIntegrationConfig> config)
{
    const QString state = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    QUrl url = config->authorizationURL();
    if (!url.isValid() || url.isRelative())
        throw OAuthError::tokenExchangeFailed(QStringLiteral("Invalid authorization URL"));
    // Exactly these items, in this order; a query the address had is dropped.
    QUrlQuery query;
    query.setQueryItems({{QStringLiteral("client_id"), config->clientID()},
                         {QStringLiteral("redirect_uri"), config->redirectURI()},
                         {QStringLiteral("response_type"), QStringLiteral("code")},
                         {QStringLiteral("scope"), config->scopes().join(u',')},
                         {QStringLiteral("state"), state}});
    url.setQuery(query);
    if (!url.isValid())
        throw OAuthError::tokenExchangeFailed(QStringLiteral("Failed to construct authorization URL"));

    using Kind = WebAuthCallbackRouter::Outcome::Kind;
    const WebAuthCallbackRouter::Outcome outcome = co_await m_services.callbacks.launchIntegration(
        url, QUrl(config->redirectURI()), config->displayName(), state);
    switch (outcome.kind) {
    case Kind::didNotStart:
        throw OAuthError::sessionStartFailed();
    case Kind::endedWithError:
        throw GenericError(outcome.errorDescription);
    case Kind::callback:
        break;
    }
    if (outcome.callback.isEmpty() || !outcome.callback.isValid())
        throw OAuthError::noCodeInCallback();
    const std::optional<QString> returnedState = oauth::firstQueryValue(outcome.callback, QStringLiteral("state"));
    if (!returnedState || *returnedState != state)
        throw OAuthError::stateMismatch();
    const std::optional<QString> code = oauth::firstQueryValue(outcome.callback, QStringLiteral("code"));
    if (!code)
        throw OAuthError::noCodeInCallback();
    co_return *code;
}

orvane::Task<OAuthToken> OAuthIntegrationManager::exchangeCodeForToken(
    std::shared_ptr<const OAuthIntegrationConfig> config, QString code)
{
    const net::HTTPResponse response = co_await tokenRequest(
        config->tokenURL(), {{QStringLiteral("grant_type"), QStringLiteral("authorization_code")},
                             {QStringLiteral("client_id"), config->clientID()},
                             {QStringLiteral("client_secret"), config->clientSecret()},
                             {QStringLiteral("code"), code},
                             {QStringLiteral("redirect_uri"), config->redirectURI()}});
    if (isSuccess(response))
        co_return parseTokenResponse(response.body, std::nullopt);
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString body = decoder.decode(response.body);
    throw OAuthError::tokenExchangeFailed(decoder.hasError() ? QStringLiteral("unknown") : body);
}

orvane::Task<OAuthToken> OAuthIntegrationManager::refreshAccessToken(
    std::shared_ptr<const OAuthIntegrationConfig> config, QString refreshToken)
{
    const net::HTTPResponse response = co_await tokenRequest(
        config->tokenURL(), {{QStringLiteral("grant_type"), QStringLiteral("refresh_token")},
                             {QStringLiteral("client_id"), config->clientID()},
                             {QStringLiteral("client_secret"), config->clientSecret()},
                             {QStringLiteral("refresh_token"), refreshToken}});
    if (!isSuccess(response))
        throw OAuthError::refreshFailed();
    co_return parseTokenResponse(response.body, refreshToken);
}

OAuthToken OAuthIntegrationManager::parseTokenResponse(const QByteArray &data,
                                                       const std::optional<QString> &existingRefreshToken)
{
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(data, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        throw GenericError(parseError.errorString());
    const QJsonObject object = document.object();
    if (!document.isObject() || !object.value(QLatin1String("access_token")).isString())
        throw OAuthError::invalidTokenResponse();
    const QJsonValue refresh = object.value(QLatin1String("refresh_token"));
    const QJsonValue type = object.value(QLatin1String("token_type"));
    const QJsonValue expiresIn = object.value(QLatin1String("expires_in"));
    const QJsonValue scope = object.value(QLatin1String("scope"));
    // Held within a few thousand years either way: a larger number (a
    // server's way of saying "never") would overflow the milliseconds of the
    // expiry and wrap to a date long past.
    constexpr double longestLifetime = 1e11;
    const std::optional<QString> refreshToken =
        refresh.isString() ? std::optional<QString>(refresh.toString()) : existingRefreshToken;
    // A token answered without a lifetime is taken to last an hour when it
    // can be renewed. One that cannot (Todoist's lasts until it is revoked)
    // would otherwise strand the user an hour after signing in, the service
    // shown as expired and no way back but signing in again.
    const double unstatedLifetime = refreshToken ? 3600.0 : longestLifetime;
    const double lifetime = std::clamp(expiresIn.isDouble() ? expiresIn.toDouble() : unstatedLifetime,
                                       -longestLifetime, longestLifetime);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    OAuthToken token;
    token.accessToken = object.value(QLatin1String("access_token")).toString();
    token.refreshToken = refreshToken;
    token.tokenType = type.isString() ? type.toString() : QStringLiteral("Bearer");
    token.expiresAt = now.addMSecs(qint64(lifetime * 1000.0));
    token.scopes = (scope.isString() ? scope.toString() : QString()).split(u',', Qt::SkipEmptyParts);
    token.issuedAt = now;
    return token;
}

// MARK: - Token storage

orvane::Task<> OAuthIntegrationManager::storeToken(KeychainManager &keychain, OAuthToken token, QString serviceID)
{
    const int32_t status =
        co_await keychain.saveServiceItem(keychainService(serviceID), tokenAccount, json::encode(token));
    if (status != SecretStatus::success)
        throw OAuthError::keychainStoreFailed(status);
}

orvane::Task<std::optional<OAuthToken>> OAuthIntegrationManager::loadToken(KeychainManager &keychain,
                                                                           QString serviceID)
{
    const std::optional<QByteArray> data =
        co_await keychain.loadServiceItem(keychainService(serviceID), tokenAccount);
    if (!data)
        co_return std::nullopt;
    try {
        co_return json::decode<OAuthToken>(*data);
    } catch (const std::exception &) {
    }
    co_return std::nullopt;
}

orvane::Task<> OAuthIntegrationManager::deleteToken(KeychainManager &keychain, QString serviceID)
{
    co_await keychain.deleteServiceItem(keychainService(serviceID), tokenAccount);
}

// MARK: - States and tokens

orvane::Task<> OAuthIntegrationManager::disconnect(QString serviceID)
{
    QPointer<OAuthIntegrationManager> self(this);
    co_await deleteToken(m_services.keychain, serviceID);
    if (!self)
        co_return;
    setState(serviceID, OAuthConnectionState::disconnected);
    setError(serviceID, std::nullopt);
    qCInfo(lcOAuthIntegration, "Disconnected integration: %s", qUtf8Printable(serviceID));
}

orvane::Task<> OAuthIntegrationManager::loadInitialStates(QStringList serviceIDs)
{
    QPointer<OAuthIntegrationManager> self(this);
    for (const QString &serviceID : std::as_const(serviceIDs)) {
        const std::optional<OAuthToken> token = co_await loadToken(m_services.keychain, serviceID);
        if (!self)
            co_return;
        if (!token) {
            setState(serviceID, OAuthConnectionState::disconnected);
        } else if (token->isExpired()) {
            setState(serviceID, OAuthConnectionState::error);
            setError(serviceID, QStringLiteral("Token expired"));
        } else {
            setState(serviceID, OAuthConnectionState::connected);
        }
    }
}

orvane::Task<std::optional<QString>> OAuthIntegrationManager::accessToken(
    QString serviceID, std::shared_ptr<const OAuthIntegrationConfig> config)
{
    QPointer<OAuthIntegrationManager> self(this);
    const std::optional<OAuthToken> token = co_await loadToken(m_services.keychain, serviceID);
    if (!token || !self)
        co_return std::nullopt;
    if (!token->isExpired())
        co_return token->accessToken;
    if (!config || !token->refreshToken) {
        setState(serviceID, OAuthConnectionState::disconnected);
        co_return std::nullopt;
    }
    QString sentence;
    try {
        const OAuthToken refreshed = co_await refreshAccessToken(config, *token->refreshToken);
        if (!self)
            co_return std::nullopt;
        co_await storeToken(m_services.keychain, refreshed, serviceID);
        co_return refreshed.accessToken;
    } catch (...) {
        sentence = errorDescription(std::current_exception());
    }
    if (!self)
        co_return std::nullopt;
    qCCritical(lcOAuthIntegration, "Token refresh failed for %s: %s", qUtf8Printable(serviceID),
               qUtf8Printable(sentence));
    setState(serviceID, OAuthConnectionState::error);
    setError(serviceID, QStringLiteral("Token refresh failed"));
    co_return std::nullopt;
}

} // namespace orvane
