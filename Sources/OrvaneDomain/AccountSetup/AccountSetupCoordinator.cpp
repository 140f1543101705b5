#include "OrvaneDomain/AccountSetup/AccountSetupCoordinator.h"

#include "OrvaneDomain/AccountSetup/AccountRegistry.h"
#include "OrvaneDomain/AccountSetup/AccountSetupLog.h"
#include "OrvaneDomain/Accounts/AccountManager.h"
#include "OrvaneDomain/Actions/BootTimeClock.h"

#include "OrvaneCore/App/AppConstants.h"
#include "OrvaneCore/Security/KeychainManager.h"
#include "OrvaneData/Database/DatabaseConnection.h"
#include "OrvaneData/Store/DatabaseManager.h"
#include "OrvaneData/Records/RecordStore.h"
#include "OrvaneNetwork/IMAP/IMAPProvider.h"
#include "OrvaneNetwork/Pool/ConnectionPool.h"
#include "OrvaneNetwork/Pool/ConnectionPoolCapacityError.h"
#include "OrvaneNetwork/SMTP/SMTPProvider.h"

#include <QUuid>

namespace orvane {

namespace accountSetup {

QString newAccountID() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(); }

void logUnhandled(const QString &description)
{
    qCCritical(lcAccountSetup).noquote() << QStringLiteral("Unhandled error in AccountSetupCoordinator: %1").arg(description);
}

orvane::Task<> disconnectQuietly(std::shared_ptr<MailProvider> provider)
{
    try {
        co_await provider->disconnect();
    } catch (...) {
    }
}

Account newAccount(QString id, QString email, QString displayName, EmailProvider kind, const Servers &servers,
                   QString keychainKey, AccountOwner owner, AccountTier tier)
{
    return Account{.id = std::move(id),
                   .email = std::move(email),
                   .displayName = std::move(displayName),
                   .provider = kind,
                   .imapHost = servers.imapHost,
                   .imapPort = servers.imapPort,
                   .smtpHost = servers.smtpHost,
                   .smtpPort = servers.smtpPort,
                   .oauthTokenID = std::move(keychainKey),
                   .lastSyncedAt = std::nullopt,
                   .owner = owner,
                   .tier = tier};
}

} // namespace accountSetup

using namespace accountSetup;

AccountSetupCoordinator::AccountSetupCoordinator(AccountManager &accountManager,
                                                 std::shared_ptr<ConnectionPool> connectionPool,
                                                 std::optional<ProviderCredentials> credentials,
                                                 AccountSetupServices services)
    : m_accountManager(&accountManager), m_database(accountManager.database()),
      m_connectionPool(connectionPool ? std::move(connectionPool) : accountManager.connectionPool()),
      m_credentials(credentials ? std::move(*credentials) : ProviderCredentials::load()),
      m_services(std::move(services))
{
}

AccountSetupCoordinator::~AccountSetupCoordinator() = default;

QString AccountSetupCoordinator::keychainKey(const QString &provider, const QString &accountID)
{
    return AppConstants::keychainService() + QLatin1Char('.') + provider + QLatin1Char('.') + accountID;
}

EmailProvider AccountSetupCoordinator::resolveEmailProvider(const QString &host, const QString &email)
{
    const QString lowered = host.toLower();
    if (lowered.contains(QLatin1String("yahoo")))
        return EmailProvider::yahoo;
    // iCloud's mail servers are named under mail.me.com.
    if (lowered.contains(QLatin1String("icloud")) || lowered.contains(QLatin1String("mail.me.com")))
        return EmailProvider::icloud;
    if (lowered.contains(QLatin1String("gmail")))
        return EmailProvider::gmail;
    if (lowered.contains(QLatin1String("outlook")) || lowered.contains(QLatin1String("office365")))
        return EmailProvider::outlook;
    const QString domain = email.mid(email.lastIndexOf(u'@') + 1);
    if (const std::optional<WellKnownProvider> entry = WellKnownProvider::providerForDomain(domain)) {
        for (const EmailProvider kind :
             {EmailProvider::gmail, EmailProvider::outlook, EmailProvider::yahoo, EmailProvider::icloud}) {
            if (entry->id == toString(kind))
                return kind;
        }
    }
    return EmailProvider::imap;
}

QString AccountSetupCoordinator::displayNameFromAddress(const QString &email)
{
    const qsizetype at = email.indexOf(u'@');
    return at < 0 ? email : email.left(at);
}

void AccountSetupCoordinator::requireRoomForAccount() const
{
    const int limit = AppConstants::Limits::maxAccountsSupported;
    if (m_accountManager && m_accountManager->accounts().size() >= limit)
        throw AccountSetupError::maxAccountsReached(limit);
}

void AccountSetupCoordinator::configure(MailProvider &provider) const
{
    if (m_services.configureProvider)
        m_services.configureProvider(provider);
}

KeychainManager &AccountSetupCoordinator::keychain() const
{
    return m_services.keychain ? *m_services.keychain : KeychainManager::shared();
}

// MARK: - Save and register

namespace {

// Undoes a save whose later step failed: the row, the registry entry, and
// the pool entry when there is one. Each undo is attempted whatever the
// others did; a failed row delete is logged.
orvane::Task<> rollBack(DatabaseManager &database, std::shared_ptr<ConnectionPool> pool, Account account,
                        bool pooled)
{
    try {
        co_await database.write([id = account.id](DatabaseConnection &db) {
            db.execute(QStringLiteral("DELETE FROM accounts WHERE id = ?"), {id});
        });
    } catch (...) {
        qCCritical(lcAccountSetup).noquote() << QStringLiteral("Rollback failed for %1: %2")
                                                    .arg(privateValue(account.email),
                                                         errorDescription(std::current_exception()));
    }
    AccountRegistry::remove(account.id);
    if (pooled)
        co_await pool->unregister(account.id);
}

} // namespace

orvane::Task<> AccountSetupCoordinator::saveAccountAndRegister(Account account, std::shared_ptr<MailProvider> provider,
                                                               ConnectionEntry::ProviderType poolType)
{
    DatabaseManager &db = m_database;
    bool alreadyListed = false;
    try {
        alreadyListed = co_await db.write([account](DatabaseConnection &connection) {
            // One address is one account (the table keeps addresses unique):
            // the user is told so, not the refused statement.
            if (connection.fetchOne(QStringLiteral("SELECT 1 FROM accounts WHERE email = ?"), {account.email}))
                return true;
            records::insert(connection, account);
            return false;
        });
    } catch (...) {
        const QString description = errorDescription(std::current_exception());
        logUnhandled(description);
        throw AccountSetupError::accountSaveFailed(description);
    }
    if (alreadyListed) {
        const QString description = QStringLiteral("An account for %1 is already set up.").arg(account.email);
        logUnhandled(description);
        throw AccountSetupError::accountSaveFailed(description);
    }

    AccountRegistry::backupAccount(account);

    bool pooled = false;
    std::optional<QString> poolFailure;
    try {
        co_await m_connectionPool->registerProvider(provider, account.id, poolType);
        pooled = true;
    } catch (const ConnectionPoolCapacityError &full) {
        // Room in the pool is not a condition of the account: the account
        // manager runs accounts the pool refused without an entry, so the
        // setup goes on as it does.
        qCWarning(lcAccountSetup).noquote()
            << QStringLiteral("Connection pool at capacity — %1 stays connected without a pool entry: %2")
                   .arg(privateValue(account.email), full.description());
    } catch (...) {
        poolFailure = errorDescription(std::current_exception());
    }
    if (poolFailure) {
        qCCritical(lcAccountSetup).noquote()
            << QStringLiteral("Pool registration failed for %1 — rolling back account").arg(privateValue(account.email));
        co_await rollBack(db, m_connectionPool, account, false);
        co_await disconnectQuietly(provider);
        throw AccountSetupError::accountSaveFailed(QStringLiteral("Connection pool registration failed: ") +
                                                   *poolFailure);
    }

    std::optional<QString> refusal;
    if (!m_accountManager) {
        refusal = QStringLiteral("The account list is no longer available.");
    } else {
        try {
            co_await m_accountManager->addAccount(account);
        } catch (...) {
            refusal = errorDescription(std::current_exception());
        }
    }
    if (refusal) {
        // A saved account the manager refused would appear at the next start
        // anyway, over the limit the user was just told about.
        qCCritical(lcAccountSetup).noquote() << QStringLiteral("AccountManager.addAccount failed for %1: %2 — rolling back account")
                                                    .arg(privateValue(account.email), *refusal);
        co_await rollBack(db, m_connectionPool, account, pooled);
        co_await disconnectQuietly(provider);
        throw AccountSetupError::accountSaveFailed(*refusal);
    }
}

// MARK: - Password accounts

orvane::Task<Account> AccountSetupCoordinator::addIMAPAccount(IMAPCredentials credentials)
{
    qCInfo(lcAccountSetup).noquote()
        << QStringLiteral("Starting IMAP account setup for %1").arg(privateValue(credentials.email));
    requireRoomForAccount();
    const QString id = newAccountID();
    const EmailProvider kind = resolveEmailProvider(credentials.imapHost, credentials.email);

    const ConnectionSecurity imapSecurity =
        credentials.imapSecurity.value_or(connectionsecurity::forIMAPPort(credentials.imapPort));
    const ConnectionSecurity smtpSecurity =
        credentials.smtpSecurity.value_or(connectionsecurity::forSMTPPort(credentials.smtpPort));
    const QString login = credentials.userName.isEmpty() ? credentials.email : credentials.userName;
    auto smtp = SMTPProvider::create(credentials.smtpHost, credentials.smtpPort, smtpSecurity,
                                     SMTPAuthMethod::plain(login, credentials.password));
    auto engine = std::make_shared<imap::IMAPProvider>(
        id, credentials.imapHost, credentials.imapPort, imapSecurity, login,
        imap::IMAPProvider::IMAPAuthMethod::withPassword(credentials.password), std::move(smtp));
    configure(*engine);

    co_await testConnection(engine, credentials.imapHost, credentials.imapPort, false);

    const QString key = keychainKey(QStringLiteral("imap"), id);
    std::optional<QString> storeFailure;
    try {
        co_await keychain().save(key, credentials.password, std::nullopt);
    } catch (...) {
        storeFailure = errorDescription(std::current_exception());
    }
    if (storeFailure) {
        logUnhandled(*storeFailure);
        co_await disconnectQuietly(engine);
        throw AccountSetupError::keychainStoreFailed(*storeFailure);
    }

    Account account = newAccount(
        id, credentials.email,
        credentials.displayName.isEmpty() ? displayNameFromAddress(credentials.email) : credentials.displayName, kind,
        {credentials.imapHost, credentials.imapPort, credentials.smtpHost, credentials.smtpPort}, key,
        credentials.owner, credentials.tier);
    account.imapSecurity = imapSecurity;
    account.smtpSecurity = smtpSecurity;
    if (login != credentials.email)
        account.userName = login;
    std::exception_ptr saveFailure;
    try {
        co_await saveAccountAndRegister(account, engine, ConnectionEntry::ProviderType::imap);
    } catch (...) {
        saveFailure = std::current_exception();
    }
    if (saveFailure) {
        // The save undid the account; its password must not stay behind in
        // the secret store under an id that names nothing.
        try {
            co_await keychain().deleteItem(key, std::nullopt);
        } catch (...) {
        }
        std::rethrow_exception(saveFailure);
    }
    qCInfo(lcAccountSetup).noquote()
        << QStringLiteral("IMAP account setup complete: %1").arg(privateValue(credentials.email));
    co_return account;
}

orvane::Task<Account> AccountSetupCoordinator::addWellKnownAccount(WellKnownProvider provider, QString email,
                                                                   QString password, QString displayName,
                                                                   AccountOwner owner, AccountTier tier)
{
    co_return co_await addIMAPAccount(IMAPCredentials{.email = std::move(email),
                                                      .password = std::move(password),
                                                      .displayName = std::move(displayName),
                                                      .imapHost = provider.imapHost,
                                                      .imapPort = provider.imapPort,
                                                      .smtpHost = provider.smtpHost,
                                                      .smtpPort = provider.smtpPort,
                                                      .imapSecurity = provider.useTLS ? ConnectionSecurity::tls
                                                                                      : ConnectionSecurity::startTLS,
                                                      .owner = owner,
                                                      .tier = tier});
}

} // namespace orvane
