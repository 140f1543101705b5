#pragma once

#include "OrvaneCore/Async/AsyncResult.h"
#include "OrvaneCore/Async/Task.h"
#include "OrvaneCore/Mail/OAuthAccessTokenSource.h"
#include "OrvaneCore/Mail/OAuthToken.h"
#include "OrvaneCore/Security/SecurityAuditEntry.h"
#include "OrvaneNetwork/HTTP/EphemeralHTTPSession.h"

#include <QLoggingCategory>
#include <QMap>
#include <QNetworkRequest>
#include <QObject>
#include <QString>
#include <QUrl>

#include <exception>
#include <memory>
#include <optional>

namespace orvane {

class KeychainManager;
class SecurityAuditLog;

// Where an authenticator keeps its account's token and records its events;
// none: the process-wide ones.
struct OAuthAuthenticatorServices {
    KeychainManager *keychain = nullptr;
    SecurityAuditLog *auditLog = nullptr;
};

// The token side of one account's OAuth sign-in: the token in memory and in
// the secret store (item `keychainKey()`, the token's compact JSON), valid
// access tokens on demand, renewed with the refresh token when 300 seconds
// or fewer are left, and revocation. Lives on the thread that created it and
// is called only there; hold it in a shared_ptr (a refresh under way keeps
// it alive until the refresh ends).
//
// At most one refresh runs at a time: a call that needs one while another is
// under way joins it and gets the same token or the same error. A refresh
// that was started before revokeAndClear() stores nothing and its callers
// get authenticationRequired.
//
// Tokens are never logged; account ids only in their private form.
class OAuthAuthenticator : public QObject,
                           public OAuthAccessTokenSource,
                           public std::enable_shared_from_this<OAuthAuthenticator> {
    Q_OBJECT
public:
    ~OAuthAuthenticator() override;

    const QString &clientID() const { return m_clientID; }
    const QString &accountID() const { return m_accountID; }
    // The override given at construction, unchanged (also when empty), else
    // "com.orvane.keychain.<kind>.<accountID>".
    QString keychainKey() const;

    // An access token that does not expire within 300 s. Throws
    // MailProviderError (see the refresh) or the store's error.
    orvane::Task<QString> validAccessToken() override;
    // Marks the token due, here and in the store: a token the service
    // refuses before our clock says it expires (a clock that was off when
    // it was issued, a token withdrawn early) would be refused again, also
    // when a reconnect's new authenticator reads the stored copy.
    orvane::Task<> accessTokenRefused(QString accessToken) override;
    // Refreshes whether or not the token is due; answers the new token.
    orvane::Task<OAuthToken> forceRefresh();
    // A token in memory or a readable stored one.
    orvane::Task<bool> hasStoredToken();
    // Forgets the token here and in the store (Google is asked to revoke the
    // grant first). Throws only when the stored item cannot be deleted.
    virtual orvane::Task<> revokeAndClear() = 0;

protected:
    OAuthAuthenticator(QString clientID, QString accountID, std::optional<QString> keychainKey,
                       OAuthAuthenticatorServices services);

    // What differs between the providers.
    virtual QString provider() const = 0;     // "Gmail" / "Graph"
    virtual QString itemKind() const = 0;     // "gmail" / "graph"
    virtual const QLoggingCategory &log() const = 0;
    virtual QUrl refreshEndpoint() const = 0; // throws tokenRefreshFailed
    virtual QString refreshContext() const = 0;
    virtual QString refreshedLogText() const = 0;
    // Throws when the token cannot serve the mail engines at all.
    virtual void checkUsable(const OAuthToken &) const {}
    virtual OAuthToken parseTokenAnswer(const QByteArray &body) = 0;
    // A form POST to a token endpoint: its headers (Yahoo adds its client's
    // Basic credentials) and the refresh grant's fields.
    virtual QNetworkRequest tokenRequest(const QUrl &endpoint) const;
    virtual QMap<QString, QString> refreshFields(const QString &refreshToken) const;
    // Throws what a token answer that is not a success means.
    virtual void validateTokenAnswer(const net::HTTPResponse &response, const QString &context) const;
    // Thrown by a refresh of a token that has no refresh token.
    [[noreturn]] virtual void throwNoRefreshToken() const;
    // Stores a refreshed token; a failure is logged and the token kept in
    // memory (Yahoo's callers are told).
    virtual orvane::Task<> storeRefreshedToken(OAuthToken token);

    // The stored token; none when there is no item. Throws the store's
    // error otherwise, KeychainError locked included.
    orvane::Task<std::optional<OAuthToken>> loadToken();
    virtual orvane::Task<> storeToken(OAuthToken token);
    orvane::Task<> deleteToken();
    // Sends a form POST through tokenRequest() and answers whatever came.
    orvane::Task<net::HTTPResponse> postTokenForm(QUrl endpoint, QMap<QString, QString> fields);
    // A new sign-in's token gets the refresh token already held for the
    // account (in memory or stored) when its answer carried none, so the
    // account does not need yet another sign-in an hour later.
    orvane::Task<OAuthToken> keepingRefreshToken(OAuthToken token);

    // Ends any refresh under way as far as this object is concerned: what it
    // brings back is neither kept nor stored.
    void forgetRunningRefresh();
    // Revocation without a request to the provider: forgets the token here
    // and in the store, then audits `auditDetail`.
    orvane::Task<> clearHere(QString auditDetail);
    void clearCurrentToken() { m_currentToken.reset(); }
    void setCurrentTokenValue(OAuthToken token) { m_currentToken = std::move(token); }
    const std::optional<OAuthToken> &currentToken() const { return m_currentToken; }
    void audit(SecurityAuditEventType event, const QString &detail);
    net::EphemeralHTTPSession &session();

private:
    struct RefreshFlight;

    // Throws providerSpecific "client_not_configured" for an empty client id.
    void requireClient() const;
    orvane::Task<OAuthToken> refreshAccessToken(OAuthToken token);
    static orvane::Task<> runFlight(std::shared_ptr<OAuthAuthenticator> self, OAuthAuthenticator *target,
                                    std::shared_ptr<RefreshFlight> flight, OAuthToken token, quint64 generation);
    orvane::Task<OAuthToken> refreshOnce(OAuthToken token, quint64 generation);

    KeychainManager &keychain() const;

    const QString m_clientID;
    const QString m_accountID;
    const std::optional<QString> m_keychainKeyOverride;
    const OAuthAuthenticatorServices m_services;
    std::unique_ptr<net::EphemeralHTTPSession> m_session;
    std::optional<OAuthToken> m_currentToken;
    std::shared_ptr<RefreshFlight> m_refreshTask;
    // Raised by every revocation; a refresh started under an older value
    // keeps nothing it brings back.
    quint64 m_generation = 0;
};

// A Google account's sign-in. Public client: no client secret anywhere.
class GmailAuthenticator final : public OAuthAuthenticator {
    Q_OBJECT
public:
    GmailAuthenticator(QString clientID, QString accountID, std::optional<QString> keychainKey,
                       OAuthAuthenticatorServices services = {});

    // The interactive sign-in in the system browser (authorization code with
    // PKCE S256): keeps and stores the new token, audits the outcome.
    // `forceConsent` asks Google to show its consent page again ("consent")
    // rather than only the account chooser.
    orvane::Task<OAuthToken> authorize(bool forceConsent = true);

    // Revokes the grant at Google (its refresh token, else its access token),
    // then clears; the audit entry says whether Google confirmed.
    orvane::Task<> revokeAndClear() override;

protected:
    QString provider() const override { return QStringLiteral("Gmail"); }
    QString itemKind() const override { return QStringLiteral("gmail"); }
    const QLoggingCategory &log() const override;
    QUrl refreshEndpoint() const override;
    QString refreshContext() const override { return QStringLiteral("token refresh"); }
    QString refreshedLogText() const override { return QStringLiteral("Token refreshed for account %1"); }
    void checkUsable(const OAuthToken &token) const override;
    OAuthToken parseTokenAnswer(const QByteArray &body) override;

private:
    // The HTTP status of Google's answer; none for an answer that was not HTTP.
    orvane::Task<std::optional<int>> revokeToken(QString token);
    orvane::Task<OAuthToken> exchangeCodeForToken(QString code, QString codeVerifier);
};

// A Microsoft account's sign-in (IMAP/SMTP with XOAUTH2 or Graph).
class GraphAuthenticator final : public OAuthAuthenticator {
    Q_OBJECT
public:
    GraphAuthenticator(QString clientID, QString tenantID, QString accountID, std::optional<QString> keychainKey,
                       QStringList scopes, OAuthAuthenticatorServices services = {});

    const QString &tenantID() const { return m_tenantID; }
    const QStringList &scopes() const { return m_scopes; }
    // The ID token of the last token answer read; none when it had none.
    const std::optional<QString> &lastIDToken() const { return m_lastIDToken; }
    // Puts a token in memory only; the store keeps what it has.
    void setCurrentToken(OAuthToken token) { setCurrentTokenValue(std::move(token)); }
    void storePKCEVerifier(QString verifier) { m_codeVerifier = std::move(verifier); }

    // Microsoft has no revocation endpoint: clears what this machine holds.
    orvane::Task<> revokeAndClear() override;

    // The interactive sign-in in the system browser (authorization code with
    // PKCE S256): keeps and stores the new token; a refused consent of the
    // tenant's administrator ends with "admin_consent_required".
    orvane::Task<OAuthToken> authorize();

    // The signed-in address read from the last ID token, else from the
    // access token when it is a JSON Web Token; none without either.
    std::optional<QString> authorizedEmail() const;
    static std::optional<QString> extractEmail(const QString &idToken);
    struct GraphUser {
        QString email;
        std::optional<QString> displayName;
    };
    // Graph's /me ("mail", else "userPrincipalName"). Throws what
    // validAccessToken() or the transport throw; none for any other answer.
    orvane::Task<std::optional<GraphUser>> fetchEmailFromGraphMe();
    // The OpenID Connect user-info endpoint with the token held now (neither
    // refreshed nor checked); none for any failure.
    orvane::Task<std::optional<QString>> fetchEmailFromUserInfo();

protected:
    QString provider() const override { return QStringLiteral("Graph"); }
    QString itemKind() const override { return QStringLiteral("graph"); }
    const QLoggingCategory &log() const override;
    QUrl refreshEndpoint() const override;
    QString refreshContext() const override { return QStringLiteral("Graph token refresh"); }
    QString refreshedLogText() const override { return QStringLiteral("Graph token refreshed for account %1"); }
    OAuthToken parseTokenAnswer(const QByteArray &body) override;

private:
    orvane::Task<OAuthToken> exchangeCodeForToken(QString code);

    const QString m_tenantID;
    const QStringList m_scopes;
    std::optional<QString> m_codeVerifier;
    std::optional<QString> m_lastIDToken;
};

// A Yahoo account's sign-in. Confidential client: the secret goes only into
// the Basic credentials of requests to Yahoo's token endpoint. Yahoo's
// revoked grant (400 "invalid_grant") is a refused refresh; its other OAuth
// errors are server errors.
class YahooAuthenticator final : public OAuthAuthenticator {
    Q_OBJECT
public:
    YahooAuthenticator(QString clientID, QString clientSecret, QString accountID, std::optional<QString> keychainKey,
                       OAuthAuthenticatorServices services = {});

    // The interactive sign-in in the system browser; keeps and stores the new
    // token, audits the outcome.
    orvane::Task<OAuthToken> authorize();
    // Yahoo has no revocation request: clears what this machine holds.
    orvane::Task<> revokeAndClear() override;

protected:
    QString provider() const override { return QStringLiteral("Yahoo"); }
    QString itemKind() const override { return QStringLiteral("yahoo"); }
    const QLoggingCategory &log() const override;
    QUrl refreshEndpoint() const override;
    QString refreshContext() const override { return QStringLiteral("Yahoo token refresh"); }
    QString refreshedLogText() const override { return QStringLiteral("Yahoo token refreshed for account %1"); }
    OAuthToken parseTokenAnswer(const QByteArray &body) override;
    QNetworkRequest tokenRequest(const QUrl &endpoint) const override;
    QMap<QString, QString> refreshFields(const QString &refreshToken) const override;
    void validateTokenAnswer(const net::HTTPResponse &response, const QString &context) const override;
    [[noreturn]] void throwNoRefreshToken() const override;
    orvane::Task<> storeRefreshedToken(OAuthToken token) override;
    orvane::Task<> storeToken(OAuthToken token) override;

private:
    const QString m_clientSecret;
};

} // namespace orvane
