/*
 * Brings up the servers, secret store, manager and clock for account setup tests that talk to real
 * servers, and offers helpers to fill the manager and read back secrets and the registry.
 * setUpClass() starts a suite's own servers, then Dovecot, SMTP and the keyring, and installs the
 * keyring as the secret store. seed() then clears the registry and the stored secrets and calls
 * startManager(), which replaces pool and manager together. tearDownClass() stops the manager and
 * puts the earlier store and environment variable back.
 */
#pragma once

#include "ProcessStores.h"
#include "AccountTestSupport.h"
#include "AwaitTask.h"
#include "KeyringSession.h"
#include "RepositoryFixture.h"
#include "TestServers.h"

#include "OrvaneData/Store/DatabaseManager.h"
#include "OrvaneDomain/AccountSetup/AccountRegistry.h"
#include "OrvaneDomain/AccountSetup/AccountSetupCoordinator.h"
#include "OrvaneDomain/Accounts/AccountManager.h"
#include "OrvaneDomain/Sync/SyncEngines.h"
#include "OrvaneDomain/Repository/MessageRepository.h"

#include "OrvaneCore/Security/KeychainManager.h"
#include "OrvaneCore/Security/SecurityAuditLog.h"
#include "OrvaneCore/Settings/UserDefaults.h"
#include "OrvaneNetwork/IMAP/IMAPProvider.h"
#include "OrvaneNetwork/Pool/ConnectionPool.h"
#include "OrvaneNetwork/SMTP/SMTPProvider.h"
#include "OrvaneNetwork/Timing/ManualContinuousClock.h"
#include "Platform/Secrets/SecretServiceStore.h"

#include <QVariantMap>

#include <memory>
#include <optional>

namespace orvane::test {

// What every account setup suite against real servers starts from: Dovecot
// and aiosmtpd, gnome-keyring as the secret store (on a private session
// bus), a migrated encrypted database, and an account manager over its pool
// whose engines trust the servers' authority.
class AccountSetupTestCase : public RepositoryTestCase {
protected:
    DovecotServer dovecot;
    SmtpServer smtp;
    // One session bus and keyring for the whole process: GLib keeps its
    // first session connection.
    static KeyringDaemon &sharedKeyring()
    {
        // Statics are destroyed in reverse order, so the daemon goes before the bus whose address
        // it was given.
        static ProcessSessionBus bus;
        static KeyringDaemon daemon(bus.bus().address());
        return daemon;
    }
    // Not owned: it points at the shared daemon and is null before setUpClass() and after
    // tearDownClass().
    KeyringDaemon *keyring = nullptr;
    // The manager and the setup services get this as a raw pointer, so it must outlive them.
    std::unique_ptr<SecurityAuditLog> audit;
    std::shared_ptr<SecretStore> previousStore;
    // Empty means the variable was not set at all, which teardown answers by unsetting it instead
    // of writing an empty value.
    std::optional<QByteArray> savedTesting;
    std::shared_ptr<ConnectionPool> pool;
    std::unique_ptr<AccountManager> manager;
    std::shared_ptr<net::ManualContinuousClock> clock;

    // Trust in both servers' authority, and the short retry pause of tests.
    std::function<void(MailProvider &)> trusting() const
    {
        // Copied into the returned function, which therefore does not need the fixture to stay
        // alive.
        const QList<QSslCertificate> authority = dovecot.caCertificates() + smtp.caCertificates();
        return [authority](MailProvider &provider) {
            // Engines of other kinds, such as Graph, give a null pointer here and are left as they
            // are.
            if (auto *imap = dynamic_cast<imap::IMAPProvider *>(&provider)) {
                imap->setExtraCaCertificates(authority);
                if (imap->smtpProvider())
                    imap->smtpProvider()->setExtraCaCertificates(authority);
                imap::IMAPProvider::Timing timing;
                timing.retryDelay = std::chrono::milliseconds(10);
                imap->setTiming(timing);
            }
        };
    }

    // With trusted set to false the engines are not told of the servers' authority.
    AccountSetupServices setupServices(bool trusted = true) const
    {
        AccountSetupServices services;
        services.clock = clock;
        services.auditLog = audit.get();
        if (trusted)
            services.configureProvider = trusting();
        return services;
    }

    // Builds the manager over a pool with this many entries per kind.
    void startManager(int perKind = 3, std::optional<ProviderCredentials> credentials = ProviderCredentials())
    {
        // Stopping the old manager first lets a test call this again with another limit, such as
        // startManager(1). A coordinator made earlier still refers to the old manager, so make a
        // new one afterwards.
        stopManager();
        ConnectionPoolConfig config = ConnectionPoolConfig::defaultConfig();
        config.maxConnectionsPerProvider = perKind;
        pool = ConnectionPool::create(config);
        AccountManager::Services services;
        services.clock = clock;
        services.auditLog = audit.get();
        services.recipes.credentials = std::move(credentials);
        services.recipes.configureProvider = trusting();
        manager = std::make_unique<AccountManager>(DatabaseManager::shared(), test::processRepository().changes(),
                                                   pool, std::move(services));
        installSyncEngines(*manager);
    }

    void stopManager()
    {
        // Does nothing harmful without a manager, as on the first startManager(). Posted work is
        // settled between shutdown and reset, while the object still exists.
        if (manager)
            awaitTask(manager->shutdown());
        settlePostedWork();
        manager.reset();
    }

    // The manager already runs `count` disabled accounts.
    void fillManager(int count)
    {
        QList<Account> accounts;
        for (int index = 0; index < count; ++index) {
            // Accounts differ in id, address and sort order: fillManager(2) gives held-0 and
            // held-1.
            accounts.append(Account{.id = QStringLiteral("held-%1").arg(index),
                                    .email = QStringLiteral("held%1@example.org").arg(index),
                                    .displayName = QStringLiteral("Held"),
                                    .provider = EmailProvider::imap,
                                    .imapHost = QStringLiteral("127.0.0.1"),
                                    .imapPort = 993,
                                    .smtpHost = QStringLiteral("127.0.0.1"),
                                    .smtpPort = 465,
                                    .isEnabled = false,
                                    .sortOrder = index});
        }
        manager->replaceAccounts(accounts);
    }

    // secret-tool's answer for the item, none when it finds none.
    std::optional<QByteArray> secret(const QString &key) const
    {
        // Asks through a separate program, so the answer shows what reached the keyring and not
        // what KeychainManager reports about itself.
        QByteArray output;
        if (keyring->secretTool({QStringLiteral("lookup"), QStringLiteral("service"),
                                 QStringLiteral("com.orvane.keychain"), QStringLiteral("account"), key},
                                {}, &output) != 0)
            return std::nullopt;
        // Trimming drops a line end, but also any white space at the edges of the secret itself.
        return output.trimmed();
    }

    QVariantMap registry() const
    {
        // An absent registry gives an empty map. The keys are account ids.
        return UserDefaults::standard().object(AccountRegistry::registryKey()).value_or(QVariant()).toMap();
    }

    // An empty password stands for the server's own password of that user, so a refused login
    // needs a wrong password that is not empty. useTLS set to false means STARTTLS, not an
    // unencrypted connection.
    IMAPCredentials alice(quint16 imapPort, bool useTLS, const QString &password = QString(),
                          const QString &user = QStringLiteral("alice")) const
    {
        return IMAPCredentials{.email = user,
                               .password = password.isEmpty() ? dovecot.password(user) : password,
                               .displayName = {},
                               .imapHost = dovecot.host(),
                               .imapPort = imapPort,
                               .smtpHost = smtp.host(),
                               .smtpPort = smtp.port(),
                               .imapSecurity = useTLS ? ConnectionSecurity::tls : ConnectionSecurity::startTLS};
    }

    void setUpClass() override
    {
        // Must come before Dovecot starts, because dovecotArguments() may name the address of a
        // server started here.
        setUpServers();
        QString error;
        QVERIFY2(dovecot.start(&error, dovecotArguments()), qPrintable(error));
        QVERIFY2(smtp.start(&error), qPrintable(error));
        keyring = &sharedKeyring();
        QVERIFY2(keyring->ok(), qPrintable(keyring->error()));
        audit = std::make_unique<SecurityAuditLog>();
        audit->initialize();
        if (qEnvironmentVariableIsSet("ORVANE_TESTING"))
            savedTesting = qgetenv("ORVANE_TESTING");
        qputenv("ORVANE_TESTING", "0");
        platform::SecretServiceStore::disconnectForTesting();
        // Read before the next line replaces it, or there would be nothing to restore.
        previousStore = KeychainManager::installedSecretStore();
        KeychainManager::installSecretStore(std::make_shared<platform::SecretServiceStore>());
    }

    void tearDownClass() override
    {
        tearDownServers();
        // Comes before audit.reset(), since the manager still holds the raw pointer until it is
        // gone.
        stopManager();
        KeychainManager::installSecretStore(previousStore);
        platform::SecretServiceStore::disconnectForTesting();
        if (savedTesting)
            qputenv("ORVANE_TESTING", *savedTesting);
        else
            qunsetenv("ORVANE_TESTING");
        keyring = nullptr;
        audit.reset();
    }

    void seed() override
    {
        UserDefaults::standard().remove(AccountRegistry::registryKey());
        // Only the service is named, so the clearing is not limited to one account's key.
        keyring->secretTool({QStringLiteral("clear"), QStringLiteral("service"), QStringLiteral("com.orvane.keychain")});
        // A new clock has to exist before startManager(), which hands it to the manager.
        clock = std::make_shared<net::ManualContinuousClock>();
        startManager();
    }

    // A suite's own servers, started before Dovecot, and Dovecot's options.
    virtual void setUpServers() {}
    // Called at the start of tearDownClass(), while the manager is still there.
    virtual void tearDownServers() {}
    virtual QStringList dovecotArguments() const { return {}; }
};

} // namespace orvane::test
