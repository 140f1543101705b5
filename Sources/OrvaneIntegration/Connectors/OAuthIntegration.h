#pragma once

#include "OrvaneCore/Foundation/OrvaneError.h"

#include <QString>
#include <QStringList>
#include <QUrl>

#include <cstdint>
#include <optional>

namespace orvane {

// A service the OAuth integration manager signs in to (a connected service,
// not a mail account): its endpoints, its client and what it asks for.
class OAuthIntegrationConfig {
public:
    virtual ~OAuthIntegrationConfig() = default;
    // Key of the manager's maps and suffix of the secret-store service.
    virtual QString serviceID() const = 0;
    virtual QString displayName() const = 0;
    virtual QUrl authorizationURL() const = 0;
    virtual QUrl tokenURL() const = 0;
    virtual QString clientID() const = 0;
    virtual QString clientSecret() const = 0;
    // Joined with "," into "scope".
    virtual QStringList scopes() const = 0;
    // The scheme whose redirect ends the sign-in.
    virtual QString callbackScheme() const = 0;
    virtual QString redirectURI() const = 0;
};

enum class OAuthConnectionState { disconnected, authenticating, connected, error };
QString toString(OAuthConnectionState state);
// Exactly the four raw values; none for any other text.
std::optional<OAuthConnectionState> oauthConnectionStateFromString(const QString &text);

class OAuthError : public OrvaneError {
public:
    enum class Kind {
        tokenExchangeFailed,
        keychainStoreFailed,
        noCodeInCallback,
        stateMismatch,
        refreshFailed,
        invalidTokenResponse,
        sessionStartFailed,
    };

    static OAuthError tokenExchangeFailed(QString message) { return {Kind::tokenExchangeFailed, std::move(message)}; }
    static OAuthError keychainStoreFailed(int32_t status) { return {Kind::keychainStoreFailed, {}, status}; }
    static OAuthError noCodeInCallback() { return {Kind::noCodeInCallback}; }
    static OAuthError stateMismatch() { return {Kind::stateMismatch}; }
    static OAuthError refreshFailed() { return {Kind::refreshFailed}; }
    static OAuthError invalidTokenResponse() { return {Kind::invalidTokenResponse}; }
    static OAuthError sessionStartFailed() { return {Kind::sessionStartFailed}; }

    Kind kind() const { return m_kind; }
    QString description() const override;

private:
    OAuthError(Kind kind, QString message = {}, int32_t status = 0)
        : m_kind(kind), m_message(std::move(message)), m_status(status)
    {
    }

    Kind m_kind;
    QString m_message;
    int32_t m_status;
};

} // namespace orvane
