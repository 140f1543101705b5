#pragma once

#include "OrvaneCore/Async/Task.h"
#include "OrvaneCore/Mail/OAuthToken.h"
#include "OrvaneIntegration/Connectors/OAuthIntegration.h"

#include <QByteArray>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <memory>
#include <optional>

namespace orvane {

class KeychainManager;
class WebAuthCallbackRouter;

// Signs the program in to connected services through the OAuth 2.0
// authorization code: the service's page opens in the user's browser, its
// redirect comes back through the callback router, the code is exchanged at
// the token endpoint and the token kept in the secret store under the service
// "com.orvane.integration.<id>", account "oauth_token". Publishes each
// service's connection state and last error sentence. Main thread.
// What a sign-in goes through; both outlive the manager.
struct OAuthIntegrationServices {
    // Where each service's token is kept.
    KeychainManager &keychain;
    // The browser page and the redirect that comes back from it.
    WebAuthCallbackRouter &callbacks;
};

class OAuthIntegrationManager final : public QObject {
    Q_OBJECT
    // Service id -> the raw value of its OAuthConnectionState.
    Q_PROPERTY(QVariantMap connectionStates READ connectionStates WRITE setConnectionStates NOTIFY
                   connectionStatesChanged)
    // Service id -> the sentence of its last failure.
    Q_PROPERTY(QVariantMap errors READ errors NOTIFY errorsChanged)
public:
    explicit OAuthIntegrationManager(OAuthIntegrationServices services, QObject *parent = nullptr);

    static QString keychainServicePrefix() { return QStringLiteral("com.orvane.integration."); }

    QVariantMap connectionStates() const { return m_connectionStates; }
    void setConnectionStates(const QVariantMap &states);
    QVariantMap errors() const { return m_errors; }
    std::optional<OAuthConnectionState> connectionState(const QString &serviceID) const;
    std::optional<QString> error(const QString &serviceID) const;

    // The whole sign-in; a failure is in both maps before it is thrown.
    orvane::Task<> authenticate(std::shared_ptr<const OAuthIntegrationConfig> config);
    // Forgets the token; nothing is sent to the service.
    orvane::Task<> disconnect(QString serviceID);
    // Each service's state from its stored token. The store is read off the
    // event loop, so the window never waits on it.
    orvane::Task<> loadInitialStates(QStringList serviceIDs);
    // The stored access token, refreshed first once it has expired (with a
    // configuration and a refresh token); none otherwise. Never throws.
    orvane::Task<std::optional<QString>> accessToken(QString serviceID,
                                                     std::shared_ptr<const OAuthIntegrationConfig> config);

    // The token answer of a code exchange or a refresh. Throws OAuthError or
    // the JSON parser's error.
    static OAuthToken parseTokenResponse(const QByteArray &data, const std::optional<QString> &existingRefreshToken);

Q_SIGNALS:
    void connectionStatesChanged();
    void errorsChanged();

private:
    orvane::Task<QString> requestAuthorizationCode(std::shared_ptr<const OAuthIntegrationConfig> config);
    orvane::Task<OAuthToken> exchangeCodeForToken(std::shared_ptr<const OAuthIntegrationConfig> config, QString code);
    orvane::Task<OAuthToken> refreshAccessToken(std::shared_ptr<const OAuthIntegrationConfig> config,
                                                QString refreshToken);
    static orvane::Task<> storeToken(KeychainManager &keychain, OAuthToken token, QString serviceID);
    static orvane::Task<std::optional<OAuthToken>> loadToken(KeychainManager &keychain, QString serviceID);
    static orvane::Task<> deleteToken(KeychainManager &keychain, QString serviceID);

    void setState(const QString &serviceID, OAuthConnectionState state);
    void setError(const QString &serviceID, std::optional<QString> sentence);

    const OAuthIntegrationServices m_services;
    QVariantMap m_connectionStates;
    QVariantMap m_errors;
};

} // namespace orvane
