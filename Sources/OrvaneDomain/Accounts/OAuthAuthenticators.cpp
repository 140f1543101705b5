#include "OrvaneDomain/Accounts/OAuthAuthenticators.h"

#include "OrvaneNetwork/Graph/GraphProvider.h"

namespace orvane {

namespace {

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

    std::shared_ptr<OAuthAccessTokenSource> yahoo(QString clientID, QString clientSecret, QString accountID,
                                                  std::optional<QString> keychainKey) override
    {
        return std::make_shared<YahooAuthenticator>(std::move(clientID), std::move(clientSecret), std::move(accountID),
                                                    std::move(keychainKey), m_services);
    }

private:
    const OAuthAuthenticatorServices m_services;
};

} // namespace

std::shared_ptr<OAuthAuthenticatorFactory> makeOAuthAuthenticatorFactory(OAuthAuthenticatorServices services)
{
    return std::make_shared<AuthenticatorFactory>(services);
}

GraphProviderBuilder makeGraphProviderBuilder()
{
    return [](QString accountID, std::shared_ptr<OAuthAccessTokenSource> authenticator,
              std::optional<QString> sharedMailbox) -> std::shared_ptr<MailProvider> {
        return std::make_shared<GraphProvider>(std::move(accountID), std::move(authenticator),
                                               std::move(sharedMailbox));
    };
}

ProviderRecipeOptions programRecipeOptions()
{
    ProviderRecipeOptions options;
    options.authenticators = makeOAuthAuthenticatorFactory();
    options.graphProvider = makeGraphProviderBuilder();
    return options;
}

} // namespace orvane
