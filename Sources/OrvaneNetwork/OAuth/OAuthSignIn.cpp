// The interactive sign-ins of the Google and Microsoft authenticators and the
// Microsoft address lookups that follow one.
#include "OrvaneNetwork/OAuth/OAuthAuthenticator.h"

#include "OrvaneCore/App/AppConstants.h"
#include "OrvaneCore/Foundation/OrvaneError.h"
#include "OrvaneCore/Logging/Log.h"
#include "OrvaneCore/Mail/MailProviderError.h"
#include "OrvaneCore/Providers/GraphOAuthConfig.h"
#include "OrvaneCore/Providers/ProviderEndpoints.h"
#include "OrvaneNetwork/OAuth/GmailOAuthConfig.h"
#include "OrvaneNetwork/OAuth/TokenEndpoint.h"
#include "OrvaneNetwork/OAuth/WebAuthSession.h"
#include "OrvaneNetwork/OAuth/WebAuthorization.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSslCertificate>

namespace orvane {

namespace {

using namespace std::chrono_literals;

// One Microsoft address lookup: a GET with the bearer token, 15 seconds, no
// retry. Throws HTTPTransportError when no HTTP answer came.
orvane::Task<net::HTTPResponse> bearerGet(QUrl url, QString accessToken)
{
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    const QString caFile = ProviderEndpoints::current().caFile;
    if (!caFile.isEmpty())
        tls.addCaCertificates(QSslCertificate::fromPath(caFile, QSsl::Pem));
    net::EphemeralHTTPSession session(net::EphemeralHTTPSession::Timeouts{15s, 15s}, tls);
    QNetworkRequest request(url);
    request.setRawHeader("Authorization", "Bearer " + accessToken.toUtf8());
    request.setRawHeader("Accept", "application/json");
    co_return co_await session.send(QByteArrayLiteral("GET"), request, {});
}

} // namespace

// ---- Google ---------------------------------------------------------------

orvane::Task<OAuthToken> GmailAuthenticator::authorize(bool forceConsent)
{
    // Neither the proof key nor the state may be guessable: a refusing
    // generator ends the sign-in before any address exists.
    const oauth::PKCEPair pkce = oauth::generatePKCE();
    const QString state = oauth::generateState();
    const QUrl url = oauth::gmailAuthorizationURL(clientID(), pkce.challenge, forceConsent, state);
    try {
        const QUrl callback = co_await launchGmailWebAuth(url, GmailOAuthConfig::callbackScheme(clientID()), state);
        const QString code = oauth::gmailAuthorizationCode(callback);
        const OAuthToken token = co_await keepingRefreshToken(co_await exchangeCodeForToken(code, pkce.verifier));
        setCurrentTokenValue(token);
        co_await storeToken(token);
        audit(SecurityAuditEventType::authSuccess, QStringLiteral("Gmail OAuth authorized"));
        co_return token;
    } catch (...) {
        audit(SecurityAuditEventType::authFailure,
              QStringLiteral("Gmail OAuth failed: ") + errorDescription(std::current_exception()));
        throw;
    }
}

orvane::Task<OAuthToken> GmailAuthenticator::exchangeCodeForToken(QString code, QString codeVerifier)
{
    const std::optional<QUrl> endpoint = GmailOAuthConfig::tokenEndpoint();
    if (!endpoint)
        throw MailProviderError::tokenRefreshFailed(QStringLiteral("Invalid Gmail OAuth token endpoint configuration"));
    const net::HTTPResponse response =
        co_await postTokenForm(*endpoint, {{QStringLiteral("client_id"), clientID()},
                                           {QStringLiteral("code"), code},
                                           {QStringLiteral("redirect_uri"), GmailOAuthConfig::redirectURI(clientID())},
                                           {QStringLiteral("grant_type"), QStringLiteral("authorization_code")},
                                           {QStringLiteral("code_verifier"), codeVerifier}});
    validateTokenAnswer(response, QStringLiteral("token exchange"));
    co_return parseTokenAnswer(response.body);
}

// ---- Microsoft --------------------------------------------------------------

orvane::Task<OAuthToken> GraphAuthenticator::authorize()
{
    qCInfo(log(), "Graph OAuth: authorize() entered");
    const oauth::PKCEPair pkce = oauth::generatePKCE();
    const QString state = oauth::generateState();
    qCInfo(log(), "Graph OAuth: PKCE generated (verifier_len=%lld, challenge_len=%lld)",
           static_cast<long long>(pkce.verifier.size()), static_cast<long long>(pkce.challenge.size()));
    storePKCEVerifier(pkce.verifier);
    qCInfo(log(), "Graph OAuth: PKCE verifier stored");
    const QUrl url = oauth::graphAuthorizationURL(clientID(), m_tenantID, m_scopes, pkce.challenge, state);
    const QString urlText = url.toString(QUrl::FullyEncoded);
    qCInfo(log(), "Graph OAuth: auth URL built (len=%lld)", static_cast<long long>(urlText.size()));
    const QString callbackScheme = QStringLiteral("msauth.") + AppConstants::bundleIdentifier();
    qCInfo(log()).noquote() << QStringLiteral("Graph OAuth: launching auth URL: %1").arg(oauth::withoutState(url));
    qCInfo(log()).noquote() << QStringLiteral("Graph OAuth: callback scheme: %1").arg(callbackScheme);
    qCInfo(log()).noquote() << QStringLiteral("Graph OAuth: redirect URI: %1").arg(GraphOAuthConfig::redirectURI());
    qCInfo(log(), "Graph OAuth: about to call launchGraphWebAuth");

    QUrl callback;
    try {
        callback = co_await launchGraphWebAuth(url, callbackScheme, state);
    } catch (...) {
        const QString description = errorDescription(std::current_exception());
        qCCritical(log()).noquote() << QStringLiteral("Graph OAuth: auth session failed: %1").arg(description);
        audit(SecurityAuditEventType::authFailure, QStringLiteral("Graph OAuth failed: ") + description);
        throw;
    }
    qCInfo(log(), "Graph OAuth: launchGraphWebAuth returned a callback URL");
    const QString code = oauth::graphAuthorizationCode(callback);
    qCInfo(log(), "Graph OAuth: authorization code received");
    const OAuthToken token = co_await exchangeCodeForToken(code);
    qCInfo(log()).noquote() << QStringLiteral("Graph OAuth: token exchange succeeded, expires: %1")
                                   .arg(token.expiresAt.toString(Qt::ISODate));
    setCurrentTokenValue(token);
    co_await storeToken(token);
    qCInfo(log()).noquote() << QStringLiteral("Graph OAuth: token stored in keychain for %1").arg(privateValue(accountID()));
    audit(SecurityAuditEventType::authSuccess, QStringLiteral("Graph OAuth authorized"));
    co_return token;
}

orvane::Task<OAuthToken> GraphAuthenticator::exchangeCodeForToken(QString code)
{
    if (!m_codeVerifier)
        throw MailProviderError::invalidResponse(QStringLiteral("PKCE verifier not available for token exchange"));
    const QUrl endpoint = refreshEndpoint();
    const net::HTTPResponse response =
        co_await postTokenForm(endpoint, {{QStringLiteral("client_id"), clientID()},
                                          {QStringLiteral("code"), code},
                                          {QStringLiteral("redirect_uri"), GraphOAuthConfig::redirectURI()},
                                          {QStringLiteral("grant_type"), QStringLiteral("authorization_code")},
                                          {QStringLiteral("code_verifier"), *m_codeVerifier},
                                          {QStringLiteral("scope"), m_scopes.join(u' ')}});
    validateTokenAnswer(response, QStringLiteral("Graph token exchange"));
    // The code is spent once Microsoft said yes, whatever the body holds.
    m_codeVerifier.reset();
    co_return parseTokenAnswer(response.body);
}

std::optional<QString> GraphAuthenticator::extractEmail(const QString &idToken)
{
    return oauth::extractEmail(idToken);
}

std::optional<QString> GraphAuthenticator::authorizedEmail() const
{
    if (m_lastIDToken) {
        if (std::optional<QString> email = extractEmail(*m_lastIDToken))
            return email;
    }
    if (currentToken())
        return extractEmail(currentToken()->accessToken);
    return std::nullopt;
}

orvane::Task<std::optional<GraphAuthenticator::GraphUser>> GraphAuthenticator::fetchEmailFromGraphMe()
{
    const QString accessToken = co_await validAccessToken();
    const QUrl url(GraphOAuthConfig::graphBaseURL() + QStringLiteral("/me?$select=mail,userPrincipalName,displayName"));
    if (!url.isValid())
        co_return std::nullopt;
    const net::HTTPResponse response =
        co_await bearerGet(url, accessToken);
    if (response.statusCode != 200)
        co_return std::nullopt;
    const QJsonDocument document = QJsonDocument::fromJson(response.body);
    if (!document.isObject())
        co_return std::nullopt;
    const QJsonObject object = document.object();
    const QJsonValue mail = object.value(QLatin1String("mail"));
    const QJsonValue principal = object.value(QLatin1String("userPrincipalName"));
    const QJsonValue chosen = mail.isString() ? mail : principal;
    if (!chosen.isString())
        co_return std::nullopt;
    GraphUser user;
    user.email = chosen.toString().trimmed();
    if (user.email.isEmpty())
        co_return std::nullopt;
    const QJsonValue displayName = object.value(QLatin1String("displayName"));
    if (displayName.isString())
        user.displayName = displayName.toString();
    co_return user;
}

orvane::Task<std::optional<QString>> GraphAuthenticator::fetchEmailFromUserInfo()
{
    if (!currentToken())
        co_return std::nullopt;
    const QString accessToken = currentToken()->accessToken;
    const QUrl authority(GraphOAuthConfig::authorityBase());
    QUrl url = authority;
    url.setPath(QStringLiteral("/common/openid/userinfo"));
    net::HTTPResponse response;
    try {
        response = co_await bearerGet(url, accessToken);
    } catch (const std::exception &error) {
        qCCritical(log()).noquote() << QStringLiteral("Graph /userinfo fetch failed: %1").arg(errorDescription(error));
        co_return std::nullopt;
    }
    if (response.statusCode != 200) {
        qCCritical(log(), "Graph /userinfo status=%d", response.statusCode.value_or(-1));
        co_return std::nullopt;
    }
    const QJsonDocument document = QJsonDocument::fromJson(response.body);
    if (!document.isObject())
        co_return std::nullopt;
    const QJsonObject object = document.object();
    QStringList keys = object.keys();
    keys.sort();
    qCInfo(log()).noquote() << QStringLiteral("Graph /userinfo keys=%1").arg(keys.join(QLatin1Char(',')));
    std::optional<QString> chosen;
    for (const char *name : {"email", "preferred_username", "upn"}) {
        const QJsonValue value = object.value(QLatin1String(name));
        if (value.isString()) {
            chosen = value.toString();
            break;
        }
    }
    qCInfo(log()).noquote() << QStringLiteral("Graph /userinfo email=%1")
                                   .arg(chosen ? privateValue(*chosen) : QStringLiteral("nil"));
    // A blank claim names no address (see oauth::extractEmail).
    if (!chosen || chosen->trimmed().isEmpty())
        co_return std::nullopt;
    co_return chosen->trimmed();
}

} // namespace orvane
