/*
 * Builds IMAP providers through MailProviderFactory and connects them to a Dovecot server that
 * initTestCase starts once for the class. The recipe options set there hand the server's CA
 * certificates to the IMAP providers the factory makes. Each test stores a password first, then
 * has the factory build a provider for the same account and connects it.
 */
#include "AwaitTask.h"
#include "LogRecorder.h"
#include "StoredSecrets.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"
#include "TestServers.h"

#include "OrvaneCore/Mail/MailProviderError.h"
#include "OrvaneCore/Security/KeychainManager.h"
#include "OrvaneDomain/Accounts/MailProviderFactory.h"
#include "OrvaneNetwork/IMAP/IMAPProvider.h"

#include <QTest>

using namespace orvane;
using namespace orvane::test;
using namespace Qt::StringLiterals;

// An engine from the factory for an account on a plain IMAP port upgrades
// with STARTTLS before it signs in, against a real Dovecot.
class ProviderFactoryDovecotTests : public QObject {
    Q_OBJECT

    DovecotServer m_server;
    std::unique_ptr<TestEnvironment> m_environment;

    // Reads host and port from the running server, so call it only after initTestCase has started
    // that server. Both tests store the password under a key that ends in this id; change the two
    // together.
    Account account() const
    {
        return Account{.id = u"alice-acc"_s,
                       .email = u"alice"_s,
                       .displayName = u"alice"_s,
                       .provider = EmailProvider::imap,
                       .imapHost = m_server.host(),
                       .imapPort = m_server.imapPort(),
                       .smtpHost = m_server.host(),
                       .smtpPort = 587};
    }

private Q_SLOTS:
    void initTestCase()
    {
        QString error;
        QVERIFY2(m_server.start(&error), qPrintable(error));
        m_environment = std::make_unique<TestEnvironment>();
        KeychainManager::resetFallbackStorageForTesting();
        ProviderRecipeOptions options;
        const QList<QSslCertificate> authorities = m_server.caCertificates();
        // The list is captured by value because the callback outlives this method. The cast passes
        // over providers that are not IMAP.
        options.configureProvider = [authorities](MailProvider &provider) {
            if (auto *imap = dynamic_cast<imap::IMAPProvider *>(&provider))
                imap->setExtraCaCertificates(authorities);
        };
        MailProviderFactory::setRecipeOptions(options);
    }
    void cleanupTestCase()
    {
        // The options sit behind a static setter and would otherwise outlast this class.
        MailProviderFactory::setRecipeOptions({});
        m_environment.reset();
    }

    void plainPortSignsInOnlyAfterSTARTTLS()
    {
        // 993 is the port for TLS from the first byte, where STARTTLS has no place.
        QVERIFY(m_server.imapPort() != 993);
        storeSecret(u"com.orvane.keychain.imap.alice-acc"_s,
                                                 m_server.password(u"alice"_s));
        LogRecorder log;
        const std::shared_ptr<MailProvider> provider = awaitTask(MailProviderFactory::makeProvider(account()));
        // Making the provider does not sign in; connect() does.
        QVERIFY(!provider->isConnected());
        awaitTask(provider->connect());
        QVERIFY(provider->isConnected());
        QCOMPARE(log.count(u"STARTTLS completed"_s), 1);
        const QList<MailFolder> folders = awaitTask(provider->listFolders());
        QVERIFY(std::any_of(folders.begin(), folders.end(),
                            [](const MailFolder &folder) { return folder.fullPath == u"INBOX"_s; }));
        awaitTask(provider->disconnect());
    }

    void wrongPasswordIsRefused()
    {
        // Only the secret differs from the test above, so the refusal comes from the password.
        storeSecret(u"com.orvane.keychain.imap.alice-acc"_s, u"not it"_s);
        const std::shared_ptr<MailProvider> provider = awaitTask(MailProviderFactory::makeProvider(account()));
        ORV_AWAIT_THROWS(provider->connect(), MailProviderError);
        QVERIFY(!provider->isConnected());
    }
};

ORVANE_TEST_CLASS(ProviderFactoryDovecotTests)
#include "ProviderFactoryDovecotTests.moc"
