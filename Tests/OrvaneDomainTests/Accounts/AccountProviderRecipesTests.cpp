/*
 * Tests how an account record is turned into a mail engine. Each test fills in an account, stores
 * a password where one is needed, calls the recipe with options that carry fixed credentials and a
 * recording authenticator factory, and inspects the engine it gets back. The factory notes the
 * arguments of each request and hands out authenticators that count their calls, so tests can tell
 * which sign-in was chosen and who used it. Passwords are read from and copied between keychain
 * items, so that storage is reset before each test.
 */
#include "AccountTestSupport.h"
#include "AwaitTask.h"
#include "LogRecorder.h"
#include "StoredSecrets.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"

#include "OrvaneDomain/Accounts/AccountProviderRecipes.h"
#include "OrvaneDomain/Accounts/OAuthAuthenticators.h"

#include "OrvaneCore/Logging/Log.h"
#include "OrvaneCore/Providers/GraphOAuthConfig.h"
#include "OrvaneCore/Security/KeychainManager.h"
#include "OrvaneNetwork/Graph/GraphProvider.h"
#include "OrvaneNetwork/IMAP/IMAPProvider.h"
#include "OrvaneNetwork/SMTP/SMTPProvider.h"

#include <QTest>

using namespace orvane;
using namespace orvane::test;

// Lets the account kind be a column of the test data.
Q_DECLARE_METATYPE(orvane::EmailProvider)

namespace {

// Stands in for an OAuth sign-in. The token is made from the kind, so a test can see which factory
// method produced it, and the counter shows whether it was asked at all.
class CountingAuthenticator : public OAuthAccessTokenSource {
public:
    explicit CountingAuthenticator(QString kind) : kind(std::move(kind)) {}
    orvane::Task<QString> validAccessToken() override
    {
        ++calls;
        co_return kind + QStringLiteral("-token");
    }
    QString kind;
    int calls = 0;
};

// Takes the place of the real sign-in factory. All three overrides end in record, which notes the
// arguments before handing out an authenticator.
class RecordingAuthenticators : public OAuthAuthenticatorFactory {
public:
    struct Built {
        QString kind;
        QStringList arguments;
        // Shared with the engine that received it, so a test can read the call count after the
        // engine has asked for tokens.
        std::shared_ptr<CountingAuthenticator> authenticator;
    };
    std::shared_ptr<OAuthAccessTokenSource> gmail(QString clientID, QString accountID,
                                                  std::optional<QString> keychainKey) override
    {
        // A missing key is written as a visible word, so it cannot be confused with an empty one
        // and the list keeps its length.
        return record(QStringLiteral("gmail"), {clientID, accountID, keychainKey.value_or(QStringLiteral("<none>"))});
    }
    std::shared_ptr<OAuthAccessTokenSource> graph(QString clientID, QString tenantID, QString accountID,
                                                  std::optional<QString> keychainKey, QStringList scopes) override
    {
        // The first four places are fixed and the scopes follow, however many there are, so a
        // comparison also checks their order.
        return record(QStringLiteral("graph"), QStringList{clientID, tenantID, accountID,
                                                           keychainKey.value_or(QStringLiteral("<none>"))} + scopes);
    }
    std::shared_ptr<OAuthAccessTokenSource> yahoo(QString clientID, QString clientSecret, QString accountID,
                                                  std::optional<QString> keychainKey) override
    {
        return record(QStringLiteral("yahoo"),
                      {clientID, clientSecret, accountID, keychainKey.value_or(QStringLiteral("<none>"))});
    }
    std::shared_ptr<OAuthAccessTokenSource> record(QString kind, QStringList arguments)
    {
        // Made anew for each request and never reused; the test on sharing relies on this to count
        // authenticators per engine.
        auto authenticator = std::make_shared<CountingAuthenticator>(kind);
        built.append({kind, arguments, authenticator});
        return authenticator;
    }
    QList<Built> built;
};

// The Yahoo secret is always filled in, while the client ID is empty unless given. That lets a
// test show that the ID alone decides between OAuth and password.
ProviderCredentials credentials(QString yahooClientID = {})
{
    ProviderCredentials value;
    value.gmailClientID = QStringLiteral("gmail-client");
    value.graphClientID = QStringLiteral("graph-client");
    value.graphTenantID = QStringLiteral("tenant");
    value.yahooClientID = std::move(yahooClientID);
    value.yahooClientSecret = QStringLiteral("yahoo-secret");
    return value;
}

// Gives null when the engine is of another type, so a test can check the pointer before using it.
std::shared_ptr<imap::IMAPProvider> asIMAP(const std::shared_ptr<MailProvider> &provider)
{
    return std::dynamic_pointer_cast<imap::IMAPProvider>(provider);
}

} // namespace

// How each kind of account becomes an engine: hosts, TLS, sign-in and the
// stored password with its former item name.
class AccountProviderRecipesTests : public QObject {
    Q_OBJECT
    std::unique_ptr<TestEnvironment> m_environment;
    // Created anew in init, so the list of built authenticators starts at index 0 in each test.
    std::shared_ptr<RecordingAuthenticators> m_authenticators;

    // Options made within one test share the same recording factory, so several engines add to one
    // list. No Graph builder is set here; tests that need one add it.
    ProviderRecipeOptions options(QString yahooClientID = {})
    {
        ProviderRecipeOptions value;
        value.authenticators = m_authenticators;
        value.credentials = credentials(std::move(yahooClientID));
        return value;
    }

    static void storePassword(const QString &key, const QString &password)
    {
        storeSecret(key, password);
    }

private Q_SLOTS:
    void init()
    {
        m_environment = std::make_unique<TestEnvironment>();
        KeychainManager::resetFallbackStorageForTesting();
        m_authenticators = std::make_shared<RecordingAuthenticators>();
        // Turned on for the tests that count log lines and turned off again in cleanup, so the
        // setting does not reach other test classes.
        logging::setDebugLoggingEnabled(true);
    }
    void cleanup()
    {
        logging::setDebugLoggingEnabled(false);
        m_environment.reset();
    }

    // TLS from the first byte follows from the port: 993 for IMAP and 465 for SMTP have it, while
    // 143, 587 and 25 do not.
    void endpointsAndTLSByKind_data()
    {
        QTest::addColumn<EmailProvider>("kind");
        // The record's ports are wider than a real port number, so the input columns are 64-bit
        // while the expected ones are plain ints.
        QTest::addColumn<qint64>("imapPort");
        QTest::addColumn<qint64>("smtpPort");
        QTest::addColumn<QString>("expectedIMAPHost");
        QTest::addColumn<int>("expectedIMAPPort");
        QTest::addColumn<bool>("imapTLS");
        QTest::addColumn<QString>("expectedSMTPHost");
        QTest::addColumn<int>("expectedSMTPPort");
        QTest::addColumn<bool>("smtpTLS");
        QTest::addColumn<bool>("oauth");
        const QString imapHost = QStringLiteral("imap.example.org");
        const QString smtpHost = QStringLiteral("smtp.example.org");
        const QString gImap = QStringLiteral("imap.gmail.com");
        const QString gSmtp = QStringLiteral("smtp.gmail.com");
        QTest::newRow("imap 993/465") << EmailProvider::imap << qint64(993) << qint64(465) << imapHost << 993 << true
                                      << smtpHost << 465 << true << false;
        QTest::newRow("imap 143/587") << EmailProvider::imap << qint64(143) << qint64(587) << imapHost << 143 << false
                                      << smtpHost << 587 << false << false;
        QTest::newRow("icloud 993/25") << EmailProvider::icloud << qint64(993) << qint64(25) << imapHost << 993 << true
                                       << smtpHost << 25 << false << false;
        // The record asks for 143 and 25, yet the engine uses Gmail's own hosts with 993 and 587.
        // A wrong port in a Gmail record therefore has no effect.
        QTest::newRow("gmail ignores the record") << EmailProvider::gmail << qint64(143) << qint64(25) << gImap << 993
                                                  << true << gSmtp << 587 << false << true;
        // Hosts and ports come from the record, as for plain IMAP, but the sign-in is OAuth.
        QTest::newRow("outlook over IMAP") << EmailProvider::outlook << qint64(993) << qint64(587) << imapHost << 993
                                           << true << smtpHost << 587 << false << true;
    }
    void endpointsAndTLSByKind()
    {
        QFETCH(EmailProvider, kind);
        QFETCH(qint64, imapPort);
        QFETCH(qint64, smtpPort);
        Account account = testAccount(QStringLiteral("a1"), 0, true, kind);
        account.imapPort = imapPort;
        account.smtpPort = smtpPort;
        // Stored for the OAuth rows too, so those rows also show that an available password does
        // not displace the token sign-in.
        storePassword(providerRecipes::canonicalPasswordKey(account.id), QStringLiteral("s3cret"));

        auto engine = asIMAP(awaitTask(providerRecipes::createProvider(account, options())));
        QVERIFY(engine);
        QTEST(engine->host(), "expectedIMAPHost");
        // The cast is needed because QTEST compares only values of exactly the column's type, here
        // int.
        QTEST(int(engine->port()), "expectedIMAPPort");
        QTEST(engine->useTLS(), "imapTLS");
        QCOMPARE(engine->username(), account.email);
        QVERIFY(engine->smtpProvider());
        QTEST(engine->smtpProvider()->host(), "expectedSMTPHost");
        QTEST(int(engine->smtpProvider()->port()), "expectedSMTPPort");
        QTEST(engine->smtpProvider()->useTLS(), "smtpTLS");
        QFETCH(bool, oauth);
        if (oauth) {
            // Both halves are checked, since the IMAP and SMTP sides hold separate sign-in methods
            // and a mismatch would let an account read mail but not send it.
            QVERIFY(engine->authMethod().kind == imap::IMAPProvider::IMAPAuthMethod::Kind::oauth2);
            QVERIFY(std::holds_alternative<SMTPAuthMethod::XOAuth2>(engine->smtpProvider()->authMethod().value()));
        } else {
            QCOMPARE(engine->authMethod().password, QStringLiteral("s3cret"));
            // std::get throws if the method is not the plain one, so a wrong choice fails here and
            // not at the field comparisons.
            const auto &plain = std::get<SMTPAuthMethod::Plain>(engine->smtpProvider()->authMethod().value());
            QCOMPARE(plain.username, account.email);
            QCOMPARE(plain.password, QStringLiteral("s3cret"));
        }
    }

    void oauthSidesShareOneAuthenticatorPerEngine()
    {
        Account account = testAccount(QStringLiteral("g1"), 0, true, EmailProvider::gmail);
        // For an OAuth account this field names the keychain item of the token, and it arrives as
        // the factory's third argument.
        account.oauthTokenID = QStringLiteral("gmail-token-item");
        auto first = asIMAP(awaitTask(providerRecipes::createProvider(account, options())));
        auto second = asIMAP(awaitTask(providerRecipes::createProvider(account, options())));
        // Two engines with an IMAP and an SMTP side each make four sides, but only two
        // authenticators.
        QCOMPARE(m_authenticators->built.size(), 2);
        QCOMPARE(m_authenticators->built[0].arguments,
                 (QStringList{QStringLiteral("gmail-client"), QStringLiteral("g1"), QStringLiteral("gmail-token-item")}));

        QCOMPARE(awaitTask(first->authMethod().accessToken()), QStringLiteral("gmail-token"));
        const auto &smtp = std::get<SMTPAuthMethod::XOAuth2>(first->smtpProvider()->authMethod().value());
        QCOMPARE(smtp.email, account.email);
        QCOMPARE(awaitTask(smtp.accessToken()), QStringLiteral("gmail-token"));
        // Both sides of the first engine asked its authenticator; the second's was not touched.
        QCOMPARE(m_authenticators->built[0].authenticator->calls, 2);
        QCOMPARE(m_authenticators->built[1].authenticator->calls, 0);
        QVERIFY(second);
    }

    void yahooSignsInByClientIDOnly()
    {
        const Account account = testAccount(QStringLiteral("y1"), 0, true, EmailProvider::yahoo);
        storePassword(providerRecipes::canonicalPasswordKey(account.id), QStringLiteral("app-password"));
        // The options hold a Yahoo secret but no client ID, so the stored password is used and the
        // factory is not asked.
        auto withPassword = asIMAP(awaitTask(providerRecipes::createProvider(account, options())));
        QVERIFY(withPassword->authMethod().kind == imap::IMAPProvider::IMAPAuthMethod::Kind::password);
        QVERIFY(m_authenticators->built.isEmpty());

        auto withOAuth = asIMAP(awaitTask(providerRecipes::createProvider(account, options(QStringLiteral("yahoo-client")))));
        // The password is still stored, yet the client ID now takes precedence.
        QVERIFY(withOAuth->authMethod().kind == imap::IMAPProvider::IMAPAuthMethod::Kind::oauth2);
        // QList::value returns an empty entry when the index is missing, so a failure shows up as
        // a failed comparison instead of an out-of-range access.
        QCOMPARE(m_authenticators->built.value(0).arguments,
                 (QStringList{QStringLiteral("yahoo-client"), QStringLiteral("yahoo-secret"), QStringLiteral("y1"),
                              QStringLiteral("<none>")}));
    }

    void graphAccountsUseTheGraphEngineAndNoPassword()
    {
        const Account account = testAccount(QStringLiteral("m1"), 0, true, EmailProvider::outlookGraph);
        ProviderRecipeOptions recipe = options();
        QStringList built;
        auto graphEngine = std::make_shared<FakeProvider>(account.id);
        // The builder captures local variables by reference, which holds because each task using
        // it is awaited before this test ends.
        recipe.graphProvider = [&](QString accountID, std::shared_ptr<OAuthAccessTokenSource> authenticator,
                                   std::optional<QString> sharedMailbox) -> std::shared_ptr<MailProvider> {
            // The text records which arguments arrived: "m1 signed" means an authenticator was
            // passed and no shared mailbox was named.
            built.append(accountID + (authenticator ? QStringLiteral(" signed") : QString()) +
                         (sharedMailbox ? QStringLiteral(" shared") : QString()));
            return graphEngine;
        };
        LogRecorder log;
        // The very engine made by the builder comes back, not a wrapper around it.
        QCOMPARE(awaitTask(providerRecipes::createProvider(account, recipe)), std::shared_ptr<MailProvider>(graphEngine));
        QCOMPARE(built, QStringList{QStringLiteral("m1 signed")});
        QCOMPARE(m_authenticators->built.value(0).arguments,
                 (QStringList{QStringLiteral("graph-client"), QStringLiteral("tenant"), QStringLiteral("m1"),
                              QStringLiteral("<none>")} +
                  GraphOAuthConfig::graphScopes()));
        // No password was stored for this account, so looking for one would have left a complaint
        // in the log.
        QVERIFY(!log.contains(QStringLiteral("Keychain password")));

        // Without the Graph engine or the OAuth sign-in, building fails clearly.
        ORV_AWAIT_THROWS(providerRecipes::createProvider(account, options()), MailProviderError);
        // Only the credentials are named, so the authenticator factory stays unset and a Gmail
        // account has no way to sign in.
        ORV_AWAIT_THROWS(providerRecipes::createProvider(testAccount(QStringLiteral("g2"), 0, true, EmailProvider::gmail),
                                                         ProviderRecipeOptions{.credentials = credentials()}),
                         MailProviderError);
    }

    // What both programs install: an unconnected Graph engine on the
    // account's own mailbox.
    void theProgramsGraphBuilderMakesTheGraphEngine()
    {
        const Account account = testAccount(QStringLiteral("m2"), 0, true, EmailProvider::outlookGraph);
        ProviderRecipeOptions recipe = options();
        recipe.graphProvider = makeGraphProviderBuilder();
        const std::shared_ptr<MailProvider> engine = awaitTask(providerRecipes::createProvider(account, recipe));
        // A plain pointer for inspection; the shared pointer above owns the engine and must stay
        // alive until the last check.
        auto *graph = dynamic_cast<GraphProvider *>(engine.get());
        QVERIFY(graph);
        QCOMPARE(graph->accountID(), account.id);
        QVERIFY(!graph->isConnected());
        // The /me prefix addresses the signed-in user's own mailbox, as no shared mailbox was
        // given.
        QCOMPARE(graph->mailboxPath(QStringLiteral("/mailFolders")), QStringLiteral("/me/mailFolders"));
    }

    void storedPasswordAndItsFormerName()
    {
        Account account = testAccount(QStringLiteral("p1"));
        const QString legacy = providerRecipes::legacyPasswordKey(account.id);
        QCOMPARE(legacy, QStringLiteral("account-password-p1"));
        QCOMPARE(providerRecipes::canonicalPasswordKey(account.id), QStringLiteral("com.orvane.keychain.imap.p1"));
        // The trailing space belongs to the password. It must survive both the load and the copy,
        // so neither may trim.
        storePassword(legacy, QStringLiteral("old secret "));

        LogRecorder log;
        // The canonical item does not exist yet, so the load falls back to the former name and
        // then writes the value under the new one.
        QCOMPARE(awaitTask(providerRecipes::loadStoredPassword(account, options())), QStringLiteral("old secret "));
        QCOMPARE(storedSecret(providerRecipes::canonicalPasswordKey(account.id)),
                 QStringLiteral("old secret "));
        QCOMPARE(log.count(QStringLiteral("Migrated IMAP password for p1@example.org to canonical key")), 1);
        QCOMPARE(awaitTask(providerRecipes::loadStoredPassword(account, options())), QStringLiteral("old secret "));
        // Still 1 after the second load: the canonical item is now found first and nothing is
        // copied again.
        QCOMPARE(log.count(QStringLiteral("Migrated IMAP password")), 1);
        // Migration copies and does not move, so a program that still reads the former name keeps
        // working.
        QCOMPARE(storedSecret(legacy), QStringLiteral("old secret "));

        // A record naming its item reads and migrates to that name.
        account.id = QStringLiteral("p2");
        // For a password account the same field names the password's item and takes the place of
        // the canonical name.
        account.oauthTokenID = QStringLiteral("custom-item");
        storePassword(providerRecipes::legacyPasswordKey(account.id), QStringLiteral("two"));
        QCOMPARE(awaitTask(providerRecipes::loadStoredPassword(account, options())), QStringLiteral("two"));
        QCOMPARE(storedSecret(QStringLiteral("custom-item")), QStringLiteral("two"));
        // The copy went to the named item alone; a second one under the canonical name would go
        // stale at the next password change.
        QCOMPARE(storedSecret(providerRecipes::canonicalPasswordKey(account.id)), std::nullopt);

        // Without migration the former item is used and nothing is written.
        account.id = QStringLiteral("p3");
        // Cleared so that the canonical name applies again; otherwise "custom-item" from the step
        // before would be found and the fallback never reached.
        account.oauthTokenID.reset();
        storePassword(providerRecipes::legacyPasswordKey(account.id), QStringLiteral("three"));
        ProviderRecipeOptions noCopy = options();
        noCopy.migrateLegacyPassword = false;
        QCOMPARE(awaitTask(providerRecipes::loadStoredPassword(account, noCopy)), QStringLiteral("three"));
        QCOMPARE(storedSecret(providerRecipes::canonicalPasswordKey(account.id)), std::nullopt);

        // Neither item: the error line and authenticationRequired, nothing written.
        account.id = QStringLiteral("p4");
        // Caught by hand because the kind of error is checked as well as its type.
        try {
            awaitTask(providerRecipes::createProvider(account, options()));
            QFAIL("built without a password");
        } catch (const MailProviderError &error) {
            QCOMPARE(error.kind(), MailProviderError::Kind::authenticationRequired);
        }
        // Only the id was changed between the steps, so the log line still shows the address of p1
        // although the account is now p4.
        QCOMPARE(log.count(QStringLiteral("Keychain password not found for p1@example.org"), QtCriticalMsg), 1);
        QCOMPARE(storedSecret(providerRecipes::canonicalPasswordKey(account.id)), std::nullopt);
    }

    void portsOutsideTheRangeAreRefused()
    {
        Account account = testAccount(QStringLiteral("x1"));
        // A missing password also throws MailProviderError, so one is stored to leave the port as
        // the only reason to fail.
        storePassword(providerRecipes::canonicalPasswordKey(account.id), QStringLiteral("pw"));
        // 65536 is the first value past the range. Cut to 16 bits, 66529 would become 993, so
        // narrowing the number before checking it would accept a wrong port unnoticed.
        for (const qint64 port : {qint64(-1), qint64(65536), qint64(66529)}) {
            account.imapPort = port;
            ORV_AWAIT_THROWS(providerRecipes::createProvider(account, options()), MailProviderError);
        }
        // The highest valid port is accepted and returned unchanged, which fixes the upper bound
        // between 65535 and 65536.
        QCOMPARE(providerRecipes::portNumber(65535, QStringLiteral("h")), quint16(65535));
        // Gmail goes into the connection pool as an IMAP entry, because the pool type follows the
        // engine used and not the service; Graph accounts have their own type.
        QVERIFY(providerRecipes::poolProviderType(EmailProvider::gmail) == ConnectionEntry::ProviderType::imap);
        QVERIFY(providerRecipes::poolProviderType(EmailProvider::outlookGraph) == ConnectionEntry::ProviderType::graph);
    }
};

ORVANE_TEST_CLASS(AccountProviderRecipesTests)
#include "AccountProviderRecipesTests.moc"
