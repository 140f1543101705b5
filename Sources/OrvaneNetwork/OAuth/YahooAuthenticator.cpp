/*
 * Signs a Yahoo account in and fits the token steps of OAuthAuthenticator to Yahoo. authorize()
 * takes the whole path: browser page, redirect, code, token request, then checking, parsing and
 * storing the answer. The smaller methods supply the address, header, form fields, checks and
 * error texts for token requests. A refreshed token is saved through storeRefreshedToken(), then
 * storeToken(), then the base class, and a failure comes back the same way, with each Yahoo layer
 * logging it before passing it on.
 */
#include "OrvaneNetwork/OAuth/OAuthAuthenticator.h"

#include "OrvaneCore/App/AppConstants.h"
#include "OrvaneCore/Foundation/OrvaneError.h"
#include "OrvaneCore/Logging/Log.h"
#include "OrvaneCore/Mail/MailProviderError.h"
#include "OrvaneNetwork/OAuth/TokenEndpoint.h"
#include "OrvaneNetwork/OAuth/WebAuthSession.h"
#include "OrvaneNetwork/OAuth/WebAuthorization.h"
#include "OrvaneNetwork/OAuth/YahooOAuthConfig.h"

namespace orvane {

namespace {
ORVANE_LOG_CATEGORY(lcYahooAuthenticator, "YahooAuthenticator")
}

// The client secret stays in this class, where tokenRequest() needs it; the other values go to the
// base.
YahooAuthenticator::YahooAuthenticator(QString clientID, QString clientSecret, QString accountID,
                                       std::optional<QString> keychainKey, OAuthAuthenticatorServices services)
    : OAuthAuthenticator(std::move(clientID), std::move(accountID), std::move(keychainKey), services),
      m_clientSecret(std::move(clientSecret))
{
}

const QLoggingCategory &YahooAuthenticator::log() const
{
    return lcYahooAuthenticator();
}

// Also gives the address for the code exchange in authorize(), so a bad configuration is reported
// as tokenRefreshFailed during a first sign-in too.
QUrl YahooAuthenticator::refreshEndpoint() const
{
    const std::optional<QUrl> url = YahooOAuthConfig::tokenEndpoint();
    if (!url)
        throw MailProviderError::tokenRefreshFailed(QStringLiteral("Invalid Yahoo OAuth token endpoint configuration"));
    return *url;
}

QNetworkRequest YahooAuthenticator::tokenRequest(const QUrl &endpoint) const
{
    // Yahoo authenticates its clients with HTTP Basic (RFC 6749 2.3.1).
    QNetworkRequest request = OAuthAuthenticator::tokenRequest(endpoint);
    // The credentials are the base64 of identifier, colon and secret: "app" and "key" are encoded
    // as "app:key". This is the standard alphabet with padding, not the form base64URL() makes.
    request.setRawHeader("Authorization",
                         "Basic " + (clientID() + QLatin1Char(':') + m_clientSecret).toUtf8().toBase64());
    return request;
}

QMap<QString, QString> YahooAuthenticator::refreshFields(const QString &refreshToken) const
{
    // No client fields are needed in the form, since the Basic header already names the client.
    return {{QStringLiteral("refresh_token"), refreshToken}, {QStringLiteral("grant_type"), QStringLiteral("refresh_token")}};
}

void YahooAuthenticator::validateTokenAnswer(const net::HTTPResponse &response, const QString &context) const
{
    // A revoked grant is 400 "invalid_grant": a refused refresh that needs a
    // new sign-in, not a server error to retry for ever.
    oauth::validateHTTPResponse(response, context, provider(), oauth::OtherOAuthErrors::byStatus);
}

void YahooAuthenticator::throwNoRefreshToken() const
{
    throw MailProviderError::tokenRefreshFailed(QStringLiteral("No Yahoo refresh token available"));
}

OAuthToken YahooAuthenticator::parseTokenAnswer(const QByteArray &body)
{
    try {
        oauth::TokenAnswer answer = oauth::parseTokenResponse(body, YahooOAuthConfig::scopes(),
                                                              QStringLiteral("Failed to decode Yahoo token response: "));
        // Yahoo's grant is what we asked for, whatever the answer lists.
        answer.token.scopes = YahooOAuthConfig::scopes();
        return answer.token;
    } catch (const MailProviderError &error) {
        // Logged here and rethrown unchanged, so the caller still gets the parser's own error.
        qCCritical(log()).noquote() << QStringLiteral("Unhandled error in YahooAuthenticator: %1").arg(error.detail());
        throw;
    }
}

orvane::Task<> YahooAuthenticator::storeToken(OAuthToken token)
{
    try {
        // The await has to stay inside the try, because a failure of the base class's store
        // surfaces there. It leaves as a "keychain_store" error with the original description at
        // its end.
        co_await OAuthAuthenticator::storeToken(std::move(token));
    } catch (const std::exception &error) {
        const QString description = errorDescription(error);
        qCCritical(log()).noquote() << QStringLiteral("Yahoo keychain store failed: %1").arg(description);
        throw MailProviderError::providerSpecific(QStringLiteral("Yahoo"), QStringLiteral("keychain_store"),
                                                  QStringLiteral("Failed to store Yahoo token: ") + description);
    }
}

orvane::Task<> YahooAuthenticator::storeRefreshedToken(OAuthToken token)
{
    try {
        // Goes through this class's storeToken(), so a failure has already been logged and
        // reworded once. This layer adds the audit entry and the account, and rethrows so that the
        // caller learns the token was not saved.
        co_await storeToken(std::move(token));
    } catch (const OrvaneError &error) {
        audit(SecurityAuditEventType::keychainAccess,
              QStringLiteral("Yahoo token Keychain write failed: ") + error.description());
        qCCritical(log()).noquote() << QStringLiteral("Yahoo: failed to persist refreshed token for %1: %2")
                                           .arg(privateValue(accountID()), privateValue(error.description()));
        throw;
    }
}

orvane::Task<OAuthToken> YahooAuthenticator::authorize()
{
    // One value serves both the address and the launcher, which takes only a redirect carrying it.
    // A second generateState() call for either would leave the sign-in waiting.
    const QString state = oauth::generateState();
    const QUrl url = oauth::yahooAuthorizationURL(clientID(), state);
    try {
        // The scheme waited for must be the one YahooOAuthConfig::redirectURI() begins with;
        // change both together.
        const QUrl callback = co_await launchYahooWebAuth(url, AppConstants::bundleIdentifier(), state);
        const QString code = oauth::yahooAuthorizationCode(callback);
        // The redirect_uri repeats the one in the authorization address, because the server
        // compares the two before it accepts the code.
        const net::HTTPResponse response =
            co_await postTokenForm(refreshEndpoint(), {{QStringLiteral("code"), code},
                                                       {QStringLiteral("redirect_uri"), YahooOAuthConfig::redirectURI()},
                                                       {QStringLiteral("grant_type"), QStringLiteral("authorization_code")}});
        // Checked before parsing, so a refused exchange is reported as such and not as an
        // undecodable token.
        validateTokenAnswer(response, QStringLiteral("Yahoo token exchange"));
        const OAuthToken token = parseTokenAnswer(response.body);
        setCurrentTokenValue(token);
        co_await storeToken(token);
        // Reached only once the token is stored; a failed store goes to the handler below and is
        // recorded as authFailure.
        audit(SecurityAuditEventType::authSuccess, QStringLiteral("Yahoo OAuth authorized"));
        co_return token;
    } catch (...) {
        // Catches everything after the address was built, from a cancelled browser page to a
        // failed store, and rethrows the same exception after recording it.
        audit(SecurityAuditEventType::authFailure,
              QStringLiteral("Yahoo OAuth failed: ") + errorDescription(std::current_exception()));
        throw;
    }
}

orvane::Task<> YahooAuthenticator::revokeAndClear()
{
    co_await clearHere(QStringLiteral("Yahoo token revoked"));
}

} // namespace orvane
