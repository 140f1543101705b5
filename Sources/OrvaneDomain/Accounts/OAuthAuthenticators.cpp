#include "OrvaneDomain/Accounts/OAuthAuthenticators.h"

#include "OrvaneCore/Mail/MailProviderError.h"

namespace orvane {

namespace {

class UnavailableTokenSource final : public OAuthAccessTokenSource {
public:
    orvane::Task<QString> validAccessToken() override
    {
        throw MailProviderError::providerSpecific(QStringLiteral("Yahoo"), QStringLiteral("oauth_unavailable"),
                                                  QStringLiteral("Yahoo sign-in is not available in this build."));
        co_return QString();
    }
};

class AuthenticatorFactory final : public OAuthAuthenticatorFactory {
public:
    explicit AuthenticatorFactory(OAuthAuthenticatorServices services) : m_services(services) {}

    std::shared_ptr<OAuthAccessTokenSource> gmail(QString clientID, QString accountID,
                                                  std::optional<QString> keychainKey) override
    {
        return std::make_shared<GmailAuthenticator>(std::move(clientID), std::move(accountID), std::move(keychainKey),
                                                    m_services);
    }

    std::shared_ptr<OAuthAccessTokenSource> graph(QString clientID, QString tenantID, QString accountID,
                                                  std::optional<QString> keychainKey, QStringList scopes) override
    {
        return std::make_shared<GraphAuthenticator>(std::move(clientID), std::move(tenantID), std::move(accountID),
                                                    std::move(keychainKey), std::move(scopes), m_services);
    }

    std::shared_ptr<OAuthAccessTokenSource> yahoo(QString, QString, QString, std::optional<QString>) override
    {
        return std::make_shared<UnavailableTokenSource>();
    }

private:
    const OAuthAuthenticatorServices m_services;
};

} // namespace

std::shared_ptr<OAuthAuthenticatorFactory> makeOAuthAuthenticatorFactory(OAuthAuthenticatorServices services)
{
    return std::make_shared<AuthenticatorFactory>(services);
}

} // namespace orvane
