#pragma once

#include "OrvaneDomain/AccountSetup/AccountSetupError.h"
#include "OrvaneDomain/AccountSetup/ReauthenticationCoordinator.h"

#include "OrvaneCore/Async/Task.h"
#include "OrvaneCore/Mail/ConnectionEntry.h"
#include "OrvaneCore/Providers/ProviderCredentials.h"
#include "OrvaneCore/Providers/WellKnownProvider.h"
#include "OrvaneData/Records/Account.h"
#include "OrvaneNetwork/OAuth/OAuthAuthenticator.h"
#include "OrvaneNetwork/Timing/ContinuousClock.h"

#include <QPointer>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace orvane {

class AccountManager;
class ConnectionPool;
class DatabaseManager;
class KeychainManager;
class MailProvider;
class SecurityAuditLog;

// What the user typed to add an account that signs in with a password (or an
// app password) over IMAP and SMTP. `userName` is the login on both servers,
// the address when empty; an empty `displayName` is made from the address.
// The connection security of each server and the user name are stored with
// the account.
struct IMAPCredentials {
    QString email;
    QString password;
    QString displayName;
    QString imapHost;
    quint16 imapPort = 0;
    QString smtpHost;
    quint16 smtpPort = 0;
    // None: what the port suggests (TLS on 993 and 465, else STARTTLS).
    std::optional<ConnectionSecurity> imapSecurity;
    std::optional<ConnectionSecurity> smtpSecurity;
    AccountOwner owner = AccountOwner::personal;
    AccountTier tier = AccountTier::primary;
    QString userName;
};

// What the coordinator works with besides the manager and the pool; every
// member has the production default when left empty.
struct AccountSetupServices {
    // The clock of the Google login's 45-second race. None: BootTimeClock,
    // which keeps counting while the computer sleeps.
    std::shared_ptr<net::ContinuousClock> clock;
    // Where passwords and tokens go. None: KeychainManager::shared().
    KeychainManager *keychain = nullptr;
    // Where the sign-ins record their outcome. None: SecurityAuditLog::shared().
    SecurityAuditLog *auditLog = nullptr;
    // Last touch on every engine built, before it connects (tests trust
    // their own servers' certificate authority here).
    std::function<void(MailProvider &)> configureProvider;
};

// Turns a request to add a mail account, or to sign in to one again, into a
// working account: the OAuth sign-in or the IMAP login test, the signed-in
// address, the connected engine, then one save-and-register sequence (row,
// account registry, connection pool, account manager).
//
// Keeps no state of its own between calls, so calls may interleave at their
// awaits. Main thread.
//
// No path deletes or revokes a token that a successful sign-in stored: a
// later failure leaves it under the key made from the unsaved account id.
class AccountSetupCoordinator : public ReauthenticationCoordinator {
public:
    // The longest the IMAP login of a new Google account may take before it
    // is abandoned.
    static constexpr std::chrono::seconds connectionTestTimeout{45};

    // `credentials` none: ProviderCredentials::load(), read now. The rows go
    // to the account manager's store.
    AccountSetupCoordinator(AccountManager &accountManager, std::shared_ptr<ConnectionPool> connectionPool,
                            std::optional<ProviderCredentials> credentials = std::nullopt,
                            AccountSetupServices services = {});
    ~AccountSetupCoordinator() override;

    const ProviderCredentials &credentials() const { return m_credentials; }

    // Each answers the saved account or throws AccountSetupError (the save
    // step's accountSaveFailed, or the Gmail profile lookup's own errors,
    // reach the caller unchanged).
    virtual orvane::Task<Account> addGmailAccount(AccountOwner owner = AccountOwner::personal,
                                                  AccountTier tier = AccountTier::primary);
    virtual orvane::Task<Account> addMicrosoftAccount(AccountOwner owner = AccountOwner::personal,
                                                      AccountTier tier = AccountTier::primary);
    virtual orvane::Task<Account> addMicrosoftGraphAccount(AccountOwner owner = AccountOwner::personal,
                                                           AccountTier tier = AccountTier::primary);
    virtual orvane::Task<Account> addIMAPAccount(IMAPCredentials credentials);
    // The catalogue entry's servers with the given password; exactly as
    // addIMAPAccount, whatever sign-in the entry names.
    virtual orvane::Task<Account> addWellKnownAccount(WellKnownProvider provider, QString email, QString password,
                                                      QString displayName = {},
                                                      AccountOwner owner = AccountOwner::personal,
                                                      AccountTier tier = AccountTier::primary);

    // ReauthenticationCoordinator. The new sign-in replaces the account's
    // token only when it signed in to `email` (compared without regard to
    // case); another mailbox fails with authenticationFailed and leaves the
    // old token where it was.
    orvane::Task<> reauthenticateGmail(QString accountID, QString email,
                                       std::optional<QString> keychainKey) override;
    orvane::Task<> reauthenticateMicrosoft(QString accountID, QString email, std::optional<QString> keychainKey,
                                           bool useGraphScopes) override;

    // The secret-store item of a new account's secret:
    // "com.orvane.keychain.<provider>.<accountID>", unescaped.
    static QString keychainKey(const QString &provider, const QString &accountID);
    // The kind a password account is stored with, from its IMAP host and
    // else its address's domain; never outlookGraph.
    static EmailProvider resolveEmailProvider(const QString &host, const QString &email);
    // The address up to its first "@" (all of it without one).
    static QString displayNameFromAddress(const QString &email);
    // What a failed Microsoft sign-in of an add operation is reported as:
    // the administrator's consent (naming `tenant`, "your organization"
    // when empty) or authenticationFailed with the failure's sentence.
    static AccountSetupError microsoftSignInFailure(const std::exception_ptr &failure, const QString &tenant);

protected:
    // Row, registry entry, pool registration, account manager, in that
    // order. Throws accountSaveFailed only, having undone what it did.
    virtual orvane::Task<> saveAccountAndRegister(Account account, std::shared_ptr<MailProvider> provider,
                                                  ConnectionEntry::ProviderType poolType);
    // The Gmail profile's address, asked with `accessToken`.
    virtual orvane::Task<QString> fetchGmailEmail(QString accessToken);
    // The connect of a new Google account against the 45-second timer on
    // the services' clock. When the timer wins, the engine is disconnected
    // and the call ends once the connect has ended.
    orvane::Task<> raceConnect(std::shared_ptr<MailProvider> provider, QString host, quint16 port);

private:
    // maxAccountsReached once the manager holds as many accounts as it may.
    void requireRoomForAccount() const;
    void configure(MailProvider &provider) const;
    KeychainManager &keychain() const;
    OAuthAuthenticatorServices authenticationServices() const { return {m_services.keychain, m_services.auditLog}; }
    // IMAP engine with its SMTP engine, both signing in with OAuth tokens
    // of `authenticator`.
    std::shared_ptr<MailProvider> oauthIMAPEngine(const QString &accountID, const QString &email,
                                                  const QString &imapHost, quint16 imapPort, bool imapTLS,
                                                  const QString &smtpHost, quint16 smtpPort,
                                                  std::shared_ptr<OAuthAccessTokenSource> authenticator) const;
    // Connects the new engine (against the 45-second timer when `raced`);
    // a failure is logged and thrown as connectionTestFailed naming the
    // server.
    orvane::Task<> testConnection(std::shared_ptr<MailProvider> engine, QString host, quint16 port, bool raced);
    // The start both kinds of Microsoft account share: the client check,
    // the new account's id and key, and the sign-in with `scopes`, its
    // failures mapped to AccountSetupError. `kind` names the setup in logs.
    struct MicrosoftSignIn {
        QString accountID;
        QString keychainKey;
        std::shared_ptr<GraphAuthenticator> authenticator;
    };
    orvane::Task<MicrosoftSignIn> signInNewMicrosoftAccount(QString kind, QStringList scopes);
    // Moves a re-authentication's token from `temporaryKey` to `key` when
    // `signedIn` is `expected`; otherwise drops it and throws.
    orvane::Task<> adoptReauthenticatedToken(QString temporaryKey, QString key, std::optional<QString> signedIn,
                                             QString expected);

    QPointer<AccountManager> m_accountManager;
    DatabaseManager &m_database;
    std::shared_ptr<ConnectionPool> m_connectionPool;
    const ProviderCredentials m_credentials;
    const AccountSetupServices m_services;
};

} // namespace orvane
