#include "OrvaneNetwork/OAuth/OAuthAuthenticator.h"

#include "OrvaneCore/App/AppConstants.h"
#include "OrvaneCore/Async/Async.h"
#include "OrvaneCore/Logging/Log.h"
#include "OrvaneCore/Foundation/OrvaneError.h"
#include "OrvaneCore/Mail/MailProviderError.h"
#include "OrvaneCore/Providers/GraphOAuthConfig.h"
#include "OrvaneCore/Providers/ProviderCredentials.h"
#include "OrvaneCore/Providers/ProviderEndpoints.h"
#include "OrvaneCore/Security/KeychainManager.h"
#include "OrvaneCore/Security/SecurityAuditLog.h"
#include "OrvaneNetwork/OAuth/FormEncoding.h"
#include "OrvaneNetwork/OAuth/GmailOAuthConfig.h"
#include "OrvaneNetwork/OAuth/TokenEndpoint.h"

#include <QNetworkRequest>
#include <QSslCertificate>

namespace orvane {

namespace {

ORVANE_LOG_CATEGORY(lcGmailAuthenticator, "GmailAuthenticator")
ORVANE_LOG_CATEGORY(lcGraphAuthenticator, "GraphAuthenticator")

using namespace std::chrono_literals;

// Token endpoints get the platform's usual minute of silence; the whole
// exchange is bounded too, so a server that trickles bytes cannot hold every
// caller of the refresh for ever.
constexpr net::EphemeralHTTPSession::Timeouts tokenRequestTimeouts{60s, 300s};

// A refresh is due when 300 seconds or fewer are left.
constexpr double refreshMargin = 300;

QNetworkRequest formPost(const QUrl &url)
{
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form-urlencoded"));
    return request;
}

} // namespace

// One refresh and everybody waiting for it. Each waiter has its own result,
// completed with the same token or the same exception object.
struct OAuthAuthenticator::RefreshFlight {
    bool done = false;
    std::optional<OAuthToken> token;
    std::exception_ptr error;
    QList<AsyncResult<OAuthToken>> waiters;

    AsyncResult<OAuthToken> join()
    {
        AsyncResult<OAuthToken> result;
        if (done)
            complete(result);
        else
            waiters.append(result);
        return result;
    }

    void finish()
    {
        done = true;
        for (const AsyncResult<OAuthToken> &waiter : std::exchange(waiters, {}))
            complete(waiter);
    }

private:
    void complete(const AsyncResult<OAuthToken> &result) const
    {
        if (error)
            result.setError(error);
        else
            result.setValue(*token);
    }
};

OAuthAuthenticator::OAuthAuthenticator(QString clientID, QString accountID, std::optional<QString> keychainKey,
                                       OAuthAuthenticatorServices services)
    : m_clientID(std::move(clientID)),
      m_accountID(std::move(accountID)),
      m_keychainKeyOverride(std::move(keychainKey)),
      m_services(services)
{
}

OAuthAuthenticator::~OAuthAuthenticator() = default;

QString OAuthAuthenticator::keychainKey() const
{
    if (m_keychainKeyOverride)
        return *m_keychainKeyOverride;
    return AppConstants::keychainService() + QLatin1Char('.') + itemKind() + QLatin1Char('.') + m_accountID;
}

KeychainManager &OAuthAuthenticator::keychain() const
{
    return m_services.keychain ? *m_services.keychain : KeychainManager::shared();
}

void OAuthAuthenticator::audit(SecurityAuditEventType event, const QString &detail)
{
    SecurityAuditLog &log = m_services.auditLog ? *m_services.auditLog : SecurityAuditLog::shared();
    log.log(event, detail, m_accountID);
}

net::EphemeralHTTPSession &OAuthAuthenticator::session()
{
    if (!m_session) {
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        const QString caFile = ProviderEndpoints::current().caFile;
        if (!caFile.isEmpty())
            tls.addCaCertificates(QSslCertificate::fromPath(caFile, QSsl::Pem));
        m_session = std::make_unique<net::EphemeralHTTPSession>(tokenRequestTimeouts, tls);
    }
    return *m_session;
}

void OAuthAuthenticator::requireClient() const
{
    if (m_clientID.isEmpty()) {
        throw MailProviderError::providerSpecific(provider(), QStringLiteral("client_not_configured"),
                                                  QStringLiteral("No OAuth client is configured. Add its client_id to ")
                                                      + ProviderCredentials::configFilePath() + QLatin1Char('.'));
    }
}

orvane::Task<std::optional<OAuthToken>> OAuthAuthenticator::loadToken()
{
    try {
        co_return co_await keychain().loadObject<OAuthToken>(keychainKey(), std::nullopt);
    } catch (const KeychainError &error) {
        // A locked store may well hold the token: read as absent, the
        // account would be sent to sign in again (and the new token could
        // not be stored either). Its own error lets the caller try again
        // once the store is unlocked.
        if (error.errorCase() != KeychainError::Case::itemNotFound)
            throw;
    }
    qCCritical(log()).noquote() << QStringLiteral("%1 token not found in keychain for %2")
                                       .arg(provider(), privateValue(m_accountID));
    co_return std::nullopt;
}

orvane::Task<> OAuthAuthenticator::storeToken(OAuthToken token)
{
    co_await keychain().save(keychainKey(), std::move(token), std::nullopt);
}

orvane::Task<> OAuthAuthenticator::deleteToken()
{
    co_await keychain().deleteItem(keychainKey(), std::nullopt);
}

orvane::Task<bool> OAuthAuthenticator::hasStoredToken()
{
    if (m_currentToken)
        co_return true;
    try {
        co_return (co_await loadToken()).has_value();
    } catch (...) {
        co_return false;
    }
}

orvane::Task<QString> OAuthAuthenticator::validAccessToken()
{
    requireClient();
    if (!m_currentToken) {
        std::optional<OAuthToken> stored;
        try {
            stored = co_await loadToken();
        } catch (const KeychainError &error) {
            if (error.errorCase() == KeychainError::Case::aclInvalidated) {
                qCCritical(log()).noquote() << QStringLiteral("%1 keychain ACL invalidated for %2")
                                                   .arg(provider(), privateValue(m_accountID));
                throw MailProviderError::tokenRefreshFailed(
                    QStringLiteral("Keychain ACL invalidated — code signature changed"));
            }
            qCCritical(log()).noquote() << QStringLiteral("Keychain load failed for %1: %2")
                                               .arg(privateValue(m_accountID), error.description());
            throw;
        } catch (const OrvaneError &error) {
            qCCritical(log()).noquote() << QStringLiteral("Keychain load failed for %1: %2")
                                               .arg(privateValue(m_accountID), error.description());
            throw;
        }
        // Another call may have filled it meanwhile; the later read wins.
        if (stored)
            m_currentToken = std::move(stored);
    }
    if (!m_currentToken)
        throw MailProviderError::authenticationRequired();

    const OAuthToken token = *m_currentToken;
    checkUsable(token);
    if (token.expiresWithin(refreshMargin))
        co_return (co_await refreshAccessToken(token)).accessToken;
    co_return token.accessToken;
}

orvane::Task<> OAuthAuthenticator::accessTokenRefused(QString accessToken)
{
    // Only the token that was refused: a refresh may have replaced it since.
    if (!m_currentToken || m_currentToken->accessToken != accessToken || m_currentToken->expiresWithin(refreshMargin))
        co_return;
    OAuthToken due = *m_currentToken;
    due.expiresAt = QDateTime::currentDateTimeUtc();
    m_currentToken = due;
    qCWarning(log()).noquote() << QStringLiteral("%1 refused the access token of %2 before its expiry — renewing it")
                                      .arg(provider(), privateValue(m_accountID));
    try {
        co_await storeToken(std::move(due));
    } catch (const std::exception &error) {
        qCCritical(log()).noquote() << QStringLiteral("Failed to persist refused %1 token for %2: %3")
                                           .arg(provider(), privateValue(m_accountID), errorDescription(error));
    }
}

orvane::Task<OAuthToken> OAuthAuthenticator::forceRefresh()
{
    requireClient();
    std::optional<OAuthToken> stored;
    try {
        stored = co_await loadToken();
    } catch (...) {
    }
    std::optional<OAuthToken> token = m_currentToken ? m_currentToken : stored;
    if (!token)
        throw MailProviderError::authenticationRequired();
    co_return co_await refreshAccessToken(*token);
}

orvane::Task<OAuthToken> OAuthAuthenticator::refreshAccessToken(OAuthToken token)
{
    if (m_refreshTask)
        co_return co_await m_refreshTask->join();

    // The handle is in place before anything suspends, so every call from
    // here on joins this refresh.
    const auto flight = std::make_shared<RefreshFlight>();
    m_refreshTask = flight;
    const AsyncResult<OAuthToken> mine = flight->join();
    detach(runFlight(weak_from_this().lock(), this, flight, std::move(token), m_generation),
           QStringLiteral("OAuth token refresh"));
    std::exception_ptr error;
    std::optional<OAuthToken> result;
    try {
        result = co_await mine;
    } catch (...) {
        error = std::current_exception();
    }
    // Only while it is still ours: a revocation may have dropped it and a
    // newer refresh taken its place.
    if (m_refreshTask == flight)
        m_refreshTask.reset();
    if (error)
        std::rethrow_exception(error);
    co_return std::move(*result);
}

orvane::Task<> OAuthAuthenticator::runFlight(std::shared_ptr<OAuthAuthenticator> self, OAuthAuthenticator *target,
                                             std::shared_ptr<RefreshFlight> flight, OAuthToken token,
                                             quint64 generation)
{
    // `self` keeps a shared-owned authenticator alive until the refresh ends.
    Q_UNUSED(self);
    try {
        flight->token = co_await target->refreshOnce(std::move(token), generation);
    } catch (...) {
        // Revoked meanwhile: whatever the server said about the old grant,
        // what its callers need now is a new sign-in.
        flight->error = generation == target->m_generation
            ? std::current_exception()
            : std::make_exception_ptr(MailProviderError::authenticationRequired());
    }
    flight->finish();
}

orvane::Task<> OAuthAuthenticator::clearHere(QString auditDetail)
{
    forgetRunningRefresh();
    co_await deleteToken();
    clearCurrentToken();
    forgetRunningRefresh();
    audit(SecurityAuditEventType::tokenRevoke, auditDetail);
}

void OAuthAuthenticator::forgetRunningRefresh()
{
    ++m_generation;
    m_refreshTask.reset();
}

orvane::Task<OAuthToken> OAuthAuthenticator::refreshOnce(OAuthToken token, quint64 generation)
{
    requireClient();
    if (!token.refreshToken)
        throwNoRefreshToken();
    const QUrl endpoint = refreshEndpoint();
    const net::HTTPResponse response = co_await postTokenForm(endpoint, refreshFields(*token.refreshToken));
    validateTokenAnswer(response, refreshContext());
    OAuthToken fresh = parseTokenAnswer(response.body);
    if (generation != m_generation)
        throw MailProviderError::authenticationRequired();
    if (!fresh.refreshToken)
        fresh.refreshToken = token.refreshToken;

    // In memory first: a call arriving during the write gets it at once.
    m_currentToken = fresh;
    co_await storeRefreshedToken(fresh);
    if (generation != m_generation) {
        // Revoked while the write was under way; the revocation's deletion
        // comes after this write in the store's order and clears both.
        throw MailProviderError::authenticationRequired();
    }
    qCInfo(log()).noquote() << refreshedLogText().arg(privateValue(m_accountID));
    audit(SecurityAuditEventType::tokenRefresh, provider() + QStringLiteral(" token refreshed"));
    co_return fresh;
}

QNetworkRequest OAuthAuthenticator::tokenRequest(const QUrl &endpoint) const
{
    return formPost(endpoint);
}

QMap<QString, QString> OAuthAuthenticator::refreshFields(const QString &refreshToken) const
{
    return {{QStringLiteral("client_id"), m_clientID},
            {QStringLiteral("refresh_token"), refreshToken},
            {QStringLiteral("grant_type"), QStringLiteral("refresh_token")}};
}

void OAuthAuthenticator::validateTokenAnswer(const net::HTTPResponse &response, const QString &context) const
{
    oauth::validateHTTPResponse(response, context, provider());
}

void OAuthAuthenticator::throwNoRefreshToken() const
{
    // Nothing can renew this grant: only a new sign-in can.
    qCCritical(log()).noquote() << QStringLiteral("No refresh token available for %1").arg(privateValue(m_accountID));
    throw MailProviderError::authenticationRequired();
}

orvane::Task<> OAuthAuthenticator::storeRefreshedToken(OAuthToken token)
{
    try {
        co_await storeToken(std::move(token));
    } catch (const std::exception &error) {
        qCCritical(log()).noquote() << QStringLiteral("Failed to persist refreshed %1 token for %2: %3")
                                           .arg(provider(), privateValue(m_accountID), errorDescription(error));
    }
}

orvane::Task<net::HTTPResponse> OAuthAuthenticator::postTokenForm(QUrl endpoint, QMap<QString, QString> fields)
{
    co_return co_await session().send(QByteArrayLiteral("POST"), tokenRequest(endpoint), oauth::urlEncodedData(fields));
}

orvane::Task<OAuthToken> OAuthAuthenticator::keepingRefreshToken(OAuthToken token)
{
    if (token.refreshToken)
        co_return token;
    if (m_currentToken && m_currentToken->refreshToken) {
        token.refreshToken = m_currentToken->refreshToken;
        co_return token;
    }
    try {
        if (const std::optional<OAuthToken> stored = co_await loadToken())
            token.refreshToken = stored->refreshToken;
    } catch (...) {
        // An unreadable item holds nothing to keep.
    }
    co_return token;
}

// ---- Google ---------------------------------------------------------------

GmailAuthenticator::GmailAuthenticator(QString clientID, QString accountID, std::optional<QString> keychainKey,
                                       OAuthAuthenticatorServices services)
    : OAuthAuthenticator(std::move(clientID), std::move(accountID), std::move(keychainKey), services)
{
}

const QLoggingCategory &GmailAuthenticator::log() const
{
    return lcGmailAuthenticator();
}

QUrl GmailAuthenticator::refreshEndpoint() const
{
    const std::optional<QUrl> url = GmailOAuthConfig::tokenEndpoint();
    if (!url)
        throw MailProviderError::tokenRefreshFailed(QStringLiteral("Invalid Gmail OAuth token endpoint configuration"));
    return *url;
}

void GmailAuthenticator::checkUsable(const OAuthToken &token) const
{
    const QString &fullMail = GmailOAuthConfig::fullMailScope();
    if (token.scopes.isEmpty() || token.scopes.contains(fullMail))
        return;
    qCCritical(log()).noquote() << QStringLiteral("Gmail token for %1 lacks IMAP scope — prompting re-auth")
                                       .arg(privateValue(accountID()));
    throw MailProviderError::tokenRefreshRejected(
        QStringLiteral("Gmail"), QStringLiteral("scope_mismatch"),
        QStringLiteral("Token lacks ") + fullMail + QStringLiteral(" scope — re-authorize to use IMAP"));
}

OAuthToken GmailAuthenticator::parseTokenAnswer(const QByteArray &body)
{
    try {
        return oauth::parseTokenResponse(body, GmailOAuthConfig::scopes(),
                                         QStringLiteral("Failed to decode token response: "))
            .token;
    } catch (const MailProviderError &error) {
        qCCritical(log()).noquote() << QStringLiteral("Unhandled error in GmailAuthenticator: %1").arg(error.detail());
        throw;
    }
}

orvane::Task<std::optional<int>> GmailAuthenticator::revokeToken(QString token)
{
    const std::optional<QUrl> url = GmailOAuthConfig::revokeEndpoint();
    if (!url)
        throw MailProviderError::invalidResponse(QStringLiteral("Invalid Gmail OAuth revoke endpoint configuration"));
    const net::HTTPResponse response = co_await session().send(
        QByteArrayLiteral("POST"), formPost(*url), oauth::urlEncodedData({{QStringLiteral("token"), token}}));
    if (response.statusCode && *response.statusCode >= 500)
        qCCritical(log()).noquote() << QStringLiteral("Token revocation returned %1").arg(*response.statusCode);
    co_return response.statusCode;
}

orvane::Task<> GmailAuthenticator::revokeAndClear()
{
    // From here on a refresh already under way keeps nothing.
    forgetRunningRefresh();
    std::optional<OAuthToken> stored;
    try {
        stored = co_await loadToken();
    } catch (...) {
    }
    const std::optional<OAuthToken> token = currentToken() ? currentToken() : stored;

    QString detail = QStringLiteral("Gmail token revoked");
    if (token) {
        // Revoking the refresh token ends the whole grant; an access token
        // that has expired would be refused and leave the grant alive.
        const QString value = token->refreshToken.value_or(token->accessToken);
        const QString failed = QStringLiteral("Gmail token revoked locally; Google revocation failed: ");
        try {
            const std::optional<int> status = co_await revokeToken(value);
            if (!status)
                detail = failed + QStringLiteral("no HTTP answer");
            else if (*status < 200 || *status >= 300)
                detail = failed + QString::number(*status);
        } catch (const OrvaneError &error) {
            detail = failed + error.description();
        } catch (const std::exception &error) {
            detail = failed + QString::fromLocal8Bit(error.what());
        }
    }
    co_await deleteToken();
    clearCurrentToken();
    forgetRunningRefresh();
    audit(SecurityAuditEventType::tokenRevoke, detail);
}

// ---- Microsoft --------------------------------------------------------------

GraphAuthenticator::GraphAuthenticator(QString clientID, QString tenantID, QString accountID,
                                       std::optional<QString> keychainKey, QStringList scopes,
                                       OAuthAuthenticatorServices services)
    : OAuthAuthenticator(std::move(clientID), std::move(accountID), std::move(keychainKey), services),
      m_tenantID(std::move(tenantID)),
      m_scopes(std::move(scopes))
{
}

const QLoggingCategory &GraphAuthenticator::log() const
{
    return lcGraphAuthenticator();
}

QUrl GraphAuthenticator::refreshEndpoint() const
{
    const QString text = GraphOAuthConfig::authorityBase() + QLatin1Char('/') + m_tenantID + GraphOAuthConfig::tokenPath();
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        throw MailProviderError::tokenRefreshFailed(QStringLiteral("Invalid token endpoint URL: ") + text);
    return url;
}

OAuthToken GraphAuthenticator::parseTokenAnswer(const QByteArray &body)
{
    oauth::TokenAnswer answer;
    try {
        answer = oauth::parseTokenResponse(body, m_scopes, QStringLiteral("Failed to decode Graph token response: "));
    } catch (const MailProviderError &error) {
        qCCritical(log()).noquote() << QStringLiteral("Unhandled error in GraphAuthenticator: %1").arg(error.detail());
        throw;
    }
    m_lastIDToken = answer.idToken;
    qCInfo(log()).noquote() << QStringLiteral("Graph token response: id_token=%1 scope=%2")
                                   .arg(answer.idToken ? QStringLiteral("present") : QStringLiteral("NIL"),
                                        answer.scope.value_or(QStringLiteral("nil")));
    return answer.token;
}

orvane::Task<> GraphAuthenticator::revokeAndClear()
{
    co_await clearHere(QStringLiteral("Graph token revoked"));
}

} // namespace orvane
