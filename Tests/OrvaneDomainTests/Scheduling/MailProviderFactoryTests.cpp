/*
 * Builds mail providers through the factory and checks which credentials, TLS mode and sign-in
 * path they end up with. Each test gets a new environment, a client file path inside it and a new
 * sign-in recorder, while secrets are stored under the item names the factory looks up. Recipe
 * options and the override live in the factory between calls, so cleanup clears both before the
 * environment goes. Factory errors travel through awaitTask to the caller, where the tests catch
 * them.
 */
#include "AwaitTask.h"
#include "StoredSecrets.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"

#include "OrvaneCore/Mail/MailProviderError.h"
#include "OrvaneCore/Security/KeychainManager.h"
#include "OrvaneDomain/Accounts/MailProviderFactory.h"
#include "OrvaneNetwork/IMAP/IMAPProvider.h"
#include "OrvaneNetwork/SMTP/SMTPProvider.h"

#include <QFile>
#include <QTest>

using namespace orvane;
using namespace orvane::test;
using namespace Qt::StringLiterals;

namespace {

// Completes at once with a constant, so building an OAuth account needs no real sign-in.
class FixedToken : public OAuthAccessTokenSource {
public:
    orvane::Task<QString> validAccessToken() override { co_return u"token"_s; }
};

// Records the Yahoo sign-ins built; the other kinds are not asked for here.
class YahooSignIns : public OAuthAuthenticatorFactory {
public:
    std::shared_ptr<OAuthAccessTokenSource> gmail(QString, QString, std::optional<QString>) override
    {
        return std::make_shared<FixedToken>();
    }
    std::shared_ptr<OAuthAccessTokenSource> graph(QString, QString, QString, std::optional<QString>,
                                                  QStringList) override
    {
        return std::make_shared<FixedToken>();
    }
    std::shared_ptr<OAuthAccessTokenSource> yahoo(QString clientID, QString clientSecret, QString,
                                                  std::optional<QString>) override
    {
        // Joining id and secret lets one string comparison prove that both values from the client
        // file arrived here.
        built.append(clientID + u'/' + clientSecret);
        return std::make_shared<FixedToken>();
    }
    // Gains one entry per yahoo() call, so an unchanged size shows that a later build took another
    // path.
    QStringList built;
};

// The designated initializers must stay in the order in which Account declares its fields. Tests
// rely on the defaults: 143 and 587 are the ports for which TLS from the start is expected to be
// off.
Account account(const QString &id, EmailProvider kind = EmailProvider::imap)
{
    return Account{.id = id,
                   .email = id + u"@example.org"_s,
                   .displayName = id,
                   .provider = kind,
                   .imapHost = u"imap.example.org"_s,
                   .imapPort = 143,
                   .smtpHost = u"smtp.example.org"_s,
                   .smtpPort = 587};
}

// The cast yields null if the factory returns some other kind of provider. A factory error is not
// caught here and reaches the calling test.
std::shared_ptr<imap::IMAPProvider> build(const Account &account)
{
    return std::dynamic_pointer_cast<imap::IMAPProvider>(awaitTask(MailProviderFactory::makeProvider(account)));
}

} // namespace

// The factory's own contract over the shared recipes: the override, the
// password left where it was found, the client configuration read afresh.
class MailProviderFactoryTests : public QObject {
    Q_OBJECT

    std::unique_ptr<TestEnvironment> environment;
    // Shared with the recipe options, so a test can read what the factory asked for after the
    // build.
    std::shared_ptr<YahooSignIns> signIns;

    // Must write to the same path that init() puts in ORVANE_OAUTH_CLIENTS_PATH. Truncating lets a
    // shorter text fully replace a longer one, and the file is closed on return, before the
    // factory reads it.
    void writeClients(const QByteArray &json)
    {
        QFile file(environment->root() + u"/oauth-clients.json"_s);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(json);
    }

private Q_SLOTS:
    // Qt Test runs this before each test function and each data row. The environment comes first
    // because the client path is derived from its root; the client file itself is not written
    // here.
    void init()
    {
        environment = std::make_unique<TestEnvironment>();
        environment->setEnv("ORVANE_OAUTH_CLIENTS_PATH", (environment->root() + u"/oauth-clients.json"_s).toUtf8());
        KeychainManager::resetFallbackStorageForTesting();
        signIns = std::make_shared<YahooSignIns>();
        ProviderRecipeOptions options;
        options.authenticators = signIns;
        options.migrateLegacyPassword = true; // the factory never moves a password regardless
        MailProviderFactory::setRecipeOptions(options);
    }
    // Runs after failed tests too, so an override or a set of options cannot leak into the next
    // one. Clearing the override is a task and has to be awaited.
    void cleanup()
    {
        awaitTask(MailProviderFactory::setOverrideFactory({}));
        MailProviderFactory::setRecipeOptions({});
        environment.reset();
    }

    void passwordLookup_data()
    {
        QTest::addColumn<std::optional<QString>>("oauthTokenID");
        QTest::addColumn<QVariantMap>("items");
        QTest::addColumn<QString>("password"); // empty: authenticationRequired
        // The rows describe a lookup order: the item named by oauthTokenID if there is one,
        // otherwise the canonical name, and then the former name.
        const QString canonical = u"com.orvane.keychain.imap.p"_s;
        const QString legacy = u"account-password-p"_s;
        QTest::newRow("canonical name") << std::optional<QString>() << QVariantMap{{canonical, u"one"_s}}
                                        << u"one"_s;
        QTest::newRow("named item, canonical not read")
            << std::optional<QString>(u"item-x"_s) << QVariantMap{{u"item-x"_s, u"named"_s}, {canonical, u"no"_s}}
            << u"named"_s;
        // A named item that is missing does not fall back to the canonical one: "no" is stored
        // there, yet "old" is expected.
        QTest::newRow("named item missing: former name")
            << std::optional<QString>(u"item-x"_s) << QVariantMap{{canonical, u"no"_s}, {legacy, u"old"_s}}
            << u"old"_s;
        QTest::newRow("former name only") << std::optional<QString>() << QVariantMap{{legacy, u"old"_s}} << u"old"_s;
        QTest::newRow("nothing stored") << std::optional<QString>() << QVariantMap{} << QString();
    }

    void passwordLookup()
    {
        QFETCH(std::optional<QString>, oauthTokenID);
        QFETCH(QVariantMap, items);
        QFETCH(QString, password);
        for (auto it = items.cbegin(); it != items.cend(); ++it)
            storeSecret(it.key(), it.value().toString());
        Account record = account(u"p"_s);
        record.oauthTokenID = oauthTokenID;
        // An empty expectation selects the failure branch, which returns early because there is no
        // engine to inspect.
        if (password.isEmpty()) {
            try {
                awaitTask(MailProviderFactory::makeProvider(record));
                QFAIL("built without a password");
            } catch (const MailProviderError &error) {
                QCOMPARE(error.kind(), MailProviderError::Kind::authenticationRequired);
                QCOMPARE(error.description(), u"Authentication is required."_s);
            }
            return;
        }
        const auto engine = build(record);
        QVERIFY(engine);
        QCOMPARE(engine->authMethod().password, password);
        // IMAP and SMTP must carry the same password. std::get throws if the SMTP method is not
        // Plain, and value() throws if none is set, so either case fails the test.
        const auto &plain = std::get<SMTPAuthMethod::Plain>(engine->smtpProvider()->authMethod().value());
        QCOMPARE(plain.password, password);
        // Whatever was found stays where it was; nothing new is written.
        for (auto it = items.cbegin(); it != items.cend(); ++it)
            QCOMPARE(storedSecret(it.key()), std::optional<QString>(it.value().toString()));
        // Covers the row with only the former name: "old" is used but not copied to the canonical
        // name, even with migrateLegacyPassword switched on. Rows that stored a canonical item are
        // covered by the loop above.
        if (!oauthTokenID && !items.contains(u"com.orvane.keychain.imap.p"_s))
            QCOMPARE(storedSecret(u"com.orvane.keychain.imap.p"_s), std::nullopt);
    }

    void plainPortsMeanSTARTTLSAndEveryCallBuildsAnew()
    {
        storeSecret(u"com.orvane.keychain.imap.p"_s, u"pw"_s);
        const auto first = build(account(u"p"_s));
        const auto second = build(account(u"p"_s));
        QVERIFY(first && second && first != second);
        QVERIFY(first->smtpProvider() != second->smtpProvider());
        QVERIFY(!first->useTLS());
        QVERIFY(!first->smtpProvider()->useTLS());

        Account outOfRange = account(u"p"_s);
        // Port numbers end at 65535. The password for this account is stored, so a missing one
        // cannot be the cause of the error.
        outOfRange.smtpPort = 70000;
        ORV_AWAIT_THROWS(MailProviderFactory::makeProvider(outOfRange), MailProviderError);
    }

    void yahooSecretComesFromTheClientFileEachCall()
    {
        writeClients(R"({"yahoo": {"client_id": "y-id", "client_secret": "y-secret"}})");
        const auto viaOAuth = build(account(u"y"_s, EmailProvider::yahoo));
        QVERIFY(viaOAuth->authMethod().kind == imap::IMAPProvider::IMAPAuthMethod::Kind::oauth2);
        QCOMPARE(signIns->built, QStringList{u"y-id/y-secret"_s});

        // Read again on the next call: without a Yahoo client it is a
        // password account.
        writeClients("{}");
        // Stored only now, so the first build could not have used it; the second finds it under
        // the name ending in the account id.
        storeSecret(u"com.orvane.keychain.imap.y"_s, u"app-password"_s);
        const auto viaPassword = build(account(u"y"_s, EmailProvider::yahoo));
        QCOMPARE(viaPassword->authMethod().password, u"app-password"_s);
        QCOMPARE(signIns->built.size(), 1);
    }

    void overrideAnswersEveryCall()
    {
        auto made = std::make_shared<imap::IMAPProvider>(u"o"_s, u"h"_s, 993, true, u"u"_s,
                                                         imap::IMAPProvider::IMAPAuthMethod::withPassword(u"x"_s),
                                                         nullptr);
        int calls = 0;
        // The factory keeps this callable between calls, and it refers to made and calls by
        // reference, so it must be replaced before those locals go out of scope.
        awaitTask(MailProviderFactory::setOverrideFactory(
            [&](Account) -> orvane::Task<std::shared_ptr<MailProvider>> {
                ++calls;
                co_return made;
            }));
        // No password, an OAuth kind without sign-ins: the override answers.
        MailProviderFactory::setRecipeOptions({});
        QCOMPARE(awaitTask(MailProviderFactory::makeProvider(account(u"none"_s))), std::shared_ptr<MailProvider>(made));
        QCOMPARE(awaitTask(MailProviderFactory::makeProvider(account(u"g"_s, EmailProvider::gmail))),
                 std::shared_ptr<MailProvider>(made));
        QCOMPARE(calls, 2);

        // With no co_return or co_await in its body this lambda is an ordinary function, so it
        // throws when called instead of storing the error in a task. The caller has to see the
        // same MailProviderError either way.
        awaitTask(MailProviderFactory::setOverrideFactory([](Account) -> orvane::Task<std::shared_ptr<MailProvider>> {
            throw MailProviderError::notConnected();
        }));
        ORV_AWAIT_THROWS(MailProviderFactory::makeProvider(account(u"none"_s)), MailProviderError);

        // An empty override hands control back to the recipes, which fail here because no password
        // is stored for this account.
        awaitTask(MailProviderFactory::setOverrideFactory({}));
        try {
            awaitTask(MailProviderFactory::makeProvider(account(u"none"_s)));
            QFAIL("the recipes built an account without a password");
        } catch (const MailProviderError &error) {
            QCOMPARE(error.kind(), MailProviderError::Kind::authenticationRequired);
        }
    }
};

ORVANE_TEST_CLASS(MailProviderFactoryTests)
#include "MailProviderFactoryTests.moc"
