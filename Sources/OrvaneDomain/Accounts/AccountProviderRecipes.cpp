#include "OrvaneDomain/Accounts/AccountProviderRecipes.h"

#include "OrvaneDomain/Accounts/AccountManagerLog.h"

#include "OrvaneCore/App/AppConstants.h"
#include "OrvaneCore/Mail/MailProviderError.h"
#include "OrvaneCore/Providers/GraphOAuthConfig.h"
#include "OrvaneCore/Providers/ProviderEndpoints.h"
#include "OrvaneCore/Security/KeychainManager.h"
#include "OrvaneNetwork/IMAP/IMAPProvider.h"
#include "OrvaneNetwork/SMTP/SMTPProvider.h"

namespace orvane::providerRecipes {

QString gmailIMAPHost() { return ProviderEndpoints::current().gmailIMAP.host; }

quint16 gmailIMAPPort() { return ProviderEndpoints::current().gmailIMAP.port; }

const QString &gmailSMTPHost()
{
    static const QString host = QStringLiteral("smtp.gmail.com");
    return host;
}

QString canonicalPasswordKey(const QString &accountID)
{
    return AppConstants::keychainService() + QStringLiteral(".imap.") + accountID;
}

QString legacyPasswordKey(const QString &accountID) { return QStringLiteral("account-password-") + accountID; }

QString passwordKey(const Account &account)
{
    return account.oauthTokenID ? *account.oauthTokenID : canonicalPasswordKey(account.id);
}

ConnectionEntry::ProviderType poolProviderType(EmailProvider provider)
{
    return provider == EmailProvider::outlookGraph ? ConnectionEntry::ProviderType::graph
                                                   : ConnectionEntry::ProviderType::imap;
}

bool usesIMAPEngine(EmailProvider provider) { return provider != EmailProvider::outlookGraph; }

quint16 portNumber(qint64 port, const QString &host)
{
    if (port < 0 || port > 65535) {
        throw MailProviderError::providerSpecific(
            QStringLiteral("AccountManager"), QStringLiteral("invalid_port"),
            QStringLiteral("The port %1 stored for %2 is not a valid port number.").arg(port).arg(host));
    }
    return quint16(port);
}

namespace {

KeychainManager &recipeKeychain(const ProviderRecipeOptions &options)
{
    return options.keychain ? *options.keychain : KeychainManager::shared();
}

// Any failure to read counts as "not found".
// The stored text; none when it cannot be read, except from a locked store,
// which may well hold it: its error is thrown, so the account waits for the
// store to be unlocked instead of asking for its password again.
orvane::Task<std::optional<QString>> readItem(KeychainManager &keychain, QString key)
{
    try {
        co_return co_await keychain.loadString(std::move(key), std::nullopt);
    } catch (const KeychainError &error) {
        if (error.errorCase() == KeychainError::Case::locked)
            throw;
    } catch (...) {
    }
    co_return std::nullopt;
}

std::shared_ptr<OAuthAuthenticatorFactory> requireAuthenticators(const ProviderRecipeOptions &options)
{
    if (!options.authenticators) {
        throw MailProviderError::providerSpecific(QStringLiteral("AccountManager"), QStringLiteral("oauth_unavailable"),
                                                  QStringLiteral("OAuth sign-in is not available in this build."));
    }
    return options.authenticators;
}

// The IMAP and SMTP sides each get their own callback, both on the one
// authenticator, so they share its token state and its refresh.
std::function<orvane::Task<QString>()> tokenCallback(std::shared_ptr<OAuthAccessTokenSource> authenticator)
{
    return [authenticator]() -> orvane::Task<QString> { co_return co_await authenticator->validAccessToken(); };
}

std::function<orvane::Task<>(QString)> refusalCallback(std::shared_ptr<OAuthAccessTokenSource> authenticator)
{
    return [authenticator](QString token) -> orvane::Task<> { co_await authenticator->accessTokenRefused(token); };
}

struct Endpoints {
    QString imapHost;
    quint16 imapPort = 0;
    ConnectionSecurity imapSecurity = ConnectionSecurity::tls;
    QString smtpHost;
    quint16 smtpPort = 0;
    ConnectionSecurity smtpSecurity = ConnectionSecurity::tls;
};

Endpoints storedEndpoints(const Account &account)
{
    return {account.imapHost,
            portNumber(account.imapPort, account.imapHost),
            account.effectiveIMAPSecurity(),
            account.smtpHost,
            portNumber(account.smtpPort, account.smtpHost),
            account.effectiveSMTPSecurity()};
}

// `login` is the IMAP user name: the address for OAuth, the account's
// login name for a password.
std::shared_ptr<MailProvider> imapEngine(const Account &account, const Endpoints &endpoints, const QString &login,
                                         imap::IMAPProvider::IMAPAuthMethod imapAuth, SMTPAuthMethod smtpAuth)
{
    auto smtp = SMTPProvider::create(endpoints.smtpHost, endpoints.smtpPort, endpoints.smtpSecurity, std::move(smtpAuth));
    return std::make_shared<imap::IMAPProvider>(account.id, endpoints.imapHost, endpoints.imapPort,
                                                endpoints.imapSecurity, login, std::move(imapAuth), std::move(smtp));
}

std::shared_ptr<MailProvider> oauthIMAPEngine(const Account &account, const Endpoints &endpoints,
                                              std::shared_ptr<OAuthAccessTokenSource> authenticator)
{
    return imapEngine(account, endpoints, account.email,
                      imap::IMAPProvider::IMAPAuthMethod::oauth2(account.email, tokenCallback(authenticator),
                                                                 refusalCallback(authenticator)),
                      SMTPAuthMethod::xoauth2(account.email, tokenCallback(authenticator),
                                              refusalCallback(authenticator)));
}

} // namespace

orvane::Task<QString> loadStoredPassword(Account account, ProviderRecipeOptions options)
{
    KeychainManager &keychain = recipeKeychain(options);
    const QString key = passwordKey(account);
    if (const std::optional<QString> password = co_await readItem(keychain, key))
        co_return *password;
    if (const std::optional<QString> legacy = co_await readItem(keychain, legacyPasswordKey(account.id))) {
        if (options.migrateLegacyPassword) {
            bool stored = true;
            try {
                co_await keychain.save(key, *legacy, std::nullopt);
            } catch (...) {
                stored = false;
            }
            if (stored) {
                qCInfo(lcAccountManager).noquote()
                    << QStringLiteral("Migrated IMAP password for %1 to canonical key").arg(privateValue(account.email));
            }
        }
        co_return *legacy;
    }
    qCCritical(lcAccountManager).noquote()
        << QStringLiteral("Keychain password not found for %1").arg(privateValue(account.email));
    throw MailProviderError::authenticationRequired();
}

orvane::Task<std::shared_ptr<MailProvider>> createProvider(Account account, ProviderRecipeOptions options)
{
    const ProviderCredentials credentials = options.credentials ? *options.credentials : ProviderCredentials::load();
    std::shared_ptr<MailProvider> engine;
    // A password account keeps the kind its server suggests (a Gmail or
    // Yahoo host, say) but signs in with the password saved under the
    // password item's name, never through the kind's OAuth sign-in.
    const bool savedWithPassword =
        usesIMAPEngine(account.provider) && account.oauthTokenID == canonicalPasswordKey(account.id);
    switch (savedWithPassword ? EmailProvider::imap : account.provider) {
    case EmailProvider::gmail: {
        auto authenticator = requireAuthenticators(options)->gmail(credentials.gmailClientID, account.id,
                                                                   account.oauthTokenID);
        const Endpoints google{gmailIMAPHost(), gmailIMAPPort(), ConnectionSecurity::tls, gmailSMTPHost(), gmailSMTPPort,
                               ConnectionSecurity::startTLS};
        engine = oauthIMAPEngine(account, google, std::move(authenticator));
        break;
    }
    case EmailProvider::outlook: {
        const Endpoints endpoints = storedEndpoints(account);
        auto authenticator = requireAuthenticators(options)->graph(credentials.graphClientID,
                                                                   credentials.graphTenantID, account.id,
                                                                   account.oauthTokenID, GraphOAuthConfig::imapScopes());
        engine = oauthIMAPEngine(account, endpoints, std::move(authenticator));
        break;
    }
    case EmailProvider::outlookGraph: {
        auto authenticator = requireAuthenticators(options)->graph(credentials.graphClientID,
                                                                   credentials.graphTenantID, account.id,
                                                                   account.oauthTokenID, GraphOAuthConfig::graphScopes());
        if (!options.graphProvider) {
            throw MailProviderError::providerSpecific(QStringLiteral("AccountManager"),
                                                      QStringLiteral("graph_unavailable"),
                                                      QStringLiteral("Microsoft Graph is not available in this build."));
        }
        engine = options.graphProvider(account.id, std::move(authenticator), std::nullopt);
        break;
    }
    case EmailProvider::yahoo:
        if (!credentials.yahooClientID.isEmpty()) {
            const Endpoints endpoints = storedEndpoints(account);
            auto authenticator = requireAuthenticators(options)->yahoo(
                credentials.yahooClientID, credentials.yahooClientSecret, account.id, account.oauthTokenID);
            engine = oauthIMAPEngine(account, endpoints, std::move(authenticator));
            break;
        }
        [[fallthrough]];
    case EmailProvider::imap:
    case EmailProvider::icloud: {
        const QString password = co_await loadStoredPassword(account, options);
        const Endpoints endpoints = storedEndpoints(account);
        engine = imapEngine(account, endpoints, account.loginName(),
                            imap::IMAPProvider::IMAPAuthMethod::withPassword(password),
                            SMTPAuthMethod::plain(account.loginName(), password));
        break;
    }
    }
    if (engine && options.configureProvider)
        options.configureProvider(*engine);
    co_return engine;
}

} // namespace orvane::providerRecipes
