#pragma once

#include "OrvaneCore/Async/Task.h"
#include "OrvaneCore/Mail/ConnectionEntry.h"
#include "OrvaneCore/Mail/OAuthAccessTokenSource.h"
#include "OrvaneCore/Providers/ProviderCredentials.h"
#include "OrvaneData/Records/Account.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace orvane {

class KeychainManager;
class MailProvider;

// Builds the sign-in objects of the OAuth services. Building touches neither
// the network nor the secret store. `keychainKey` none means the sign-in's
// default item name.
class OAuthAuthenticatorFactory {
public:
    virtual ~OAuthAuthenticatorFactory() = default;
    virtual std::shared_ptr<OAuthAccessTokenSource> gmail(QString clientID, QString accountID,
                                                          std::optional<QString> keychainKey) = 0;
    virtual std::shared_ptr<OAuthAccessTokenSource> graph(QString clientID, QString tenantID, QString accountID,
                                                          std::optional<QString> keychainKey, QStringList scopes) = 0;
    virtual std::shared_ptr<OAuthAccessTokenSource> yahoo(QString clientID, QString clientSecret, QString accountID,
                                                          std::optional<QString> keychainKey) = 0;
};

// Builds the unconnected Microsoft Graph engine of an account; none for the
// shared mailbox means the signed-in user's own.
using GraphProviderBuilder = std::function<std::shared_ptr<MailProvider>(
    QString accountID, std::shared_ptr<OAuthAccessTokenSource> authenticator, std::optional<QString> sharedMailbox)>;

// What building a provider needs besides the account record.
struct ProviderRecipeOptions {
    // The sign-in objects of OAuth accounts; without it an OAuth account
    // cannot be built (MailProviderError providerSpecific "oauth_unavailable").
    std::shared_ptr<OAuthAuthenticatorFactory> authenticators;
    // The Graph engine; without it an outlookGraph account cannot be built
    // ("graph_unavailable").
    GraphProviderBuilder graphProvider;
    // The OAuth client configuration; none reads ProviderCredentials::load()
    // afresh for every provider built.
    std::optional<ProviderCredentials> credentials;
    // None: KeychainManager::shared().
    KeychainManager *keychain = nullptr;
    // Copy a password found only under its former item name to the current
    // name (and log that it did).
    bool migrateLegacyPassword = true;
    // Last touch on every engine built, before it is handed out (tests trust
    // their own server's certificate authority here).
    std::function<void(MailProvider &)> configureProvider;
};

// How each kind of account is reached: the engine, its hosts, TLS, the way it
// authenticates and the stored password. Free of any account manager, so the
// provider factory and the manager build engines alike.
namespace providerRecipes {

// Google's servers; Gmail accounts ignore the hosts stored in the record.
// The IMAP server is ProviderEndpoints' (a test points it at its own).
QString gmailIMAPHost();
quint16 gmailIMAPPort();
const QString &gmailSMTPHost();
inline constexpr quint16 gmailSMTPPort = 587;

// The secret-store item of an account's IMAP/SMTP password: the record's
// oauthTokenID when it has one, else the canonical name.
QString canonicalPasswordKey(const QString &accountID);
QString legacyPasswordKey(const QString &accountID);
QString passwordKey(const Account &account);

// The pool's provider type of a kind: graph for outlookGraph, imap otherwise.
ConnectionEntry::ProviderType poolProviderType(EmailProvider provider);
// Every kind but outlookGraph runs on the IMAP engine and can push.
bool usesIMAPEngine(EmailProvider provider);

// A stored port as a port number; a value outside 0..65535 throws a
// MailProviderError (providerSpecific "invalid_port") instead of truncating.
quint16 portNumber(qint64 port, const QString &host);

// The account's password: under passwordKey(), else under the legacy name
// (copied to passwordKey() when migrateLegacyPassword is set). Throws
// MailProviderError::authenticationRequired when neither item is there, and
// KeychainError locked when the store is locked.
orvane::Task<QString> loadStoredPassword(Account account, ProviderRecipeOptions options);

// A new, unconnected engine for the account; fails only as loadStoredPassword
// does, for an unusable port, or when an OAuth or Graph builder is missing.
orvane::Task<std::shared_ptr<MailProvider>> createProvider(Account account, ProviderRecipeOptions options);

} // namespace providerRecipes

} // namespace orvane
