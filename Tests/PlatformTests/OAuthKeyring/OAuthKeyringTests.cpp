#include "AwaitTask.h"
#include "KeyringSession.h"
#include "OAuthStub.h"
#include "ProcessIntegrationServices.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"

#include "OrvaneCore/Mail/JsonCodec.h"
#include "OrvaneCore/Providers/ProviderEndpoints.h"
#include "OrvaneCore/Security/KeychainManager.h"
#include "OrvaneCore/Desktop/LinkHandler.h"
#include "OrvaneCore/Security/SecurityAuditLog.h"
#include "OrvaneDomain/Accounts/AccountManager.h"
#include "OrvaneDomain/Accounts/AccountProviderRecipes.h"
#include "OrvaneIntegration/Connectors/OAuthIntegrationManager.h"
#include "OrvaneIntegration/Connectors/Todoist.h"
#include "OrvaneNetwork/OAuth/GmailOAuthConfig.h"
#include "OrvaneNetwork/OAuth/OAuthAuthenticator.h"
#include "OrvaneNetwork/OAuth/WebAuthSession.h"
#include "Platform/Secrets/SecretServiceStore.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using namespace orvane;
using namespace orvane::test;
using namespace Qt::StringLiterals;
using platform::SecretServiceStore;

// The token item as both programs share it, in gnome-keyring: written by
// another program, read, refreshed and removed by an authenticator, and
// looked at with secret-tool.
class OAuthKeyringTests : public QObject {
    Q_OBJECT

    std::unique_ptr<ProcessSessionBus> m_session;

    // A gnome-keyring of its own on the test's bus, as the program's store.
    struct KeyringStore {
        TestEnvironment env;
        std::optional<KeyringDaemon> daemon;

        bool start(const QString &busAddress)
        {
            env.setEnv("ORVANE_TESTING", "0");
            daemon.emplace(busAddress);
            if (!daemon->ok())
                return false;
            SecretServiceStore::disconnectForTesting();
            KeychainManager::installSecretStore(std::make_shared<SecretServiceStore>());
            return true;
        }
    };

private Q_SLOTS:
    void initTestCase()
    {
        m_session = std::make_unique<ProcessSessionBus>();
        QVERIFY2(m_session->bus().ok(), qPrintable(m_session->bus().error()));
    }

    void cleanupTestCase()
    {
        KeychainManager::installSecretStore(nullptr);
        m_session.reset();
    }

    void tokenItemInTheKeyring()
    {
        KeyringStore store;
        QVERIFY2(store.start(m_session->bus().address()), qPrintable(store.daemon->error()));
        const KeyringDaemon &keyring = *store.daemon;
        OAuthStub stub;
        QString error;
        QVERIFY2(stub.start({{u"1//keyring-grant"_s}, {}, {}}, &error), qPrintable(error));
        ProviderEndpoints::setCurrent(stub.endpoints());
        SecurityAuditLog audit;

        const QString key = u"com.orvane.keychain.gmail.A1"_s;
        const auto secretTool = [&](const QString &verb, const QByteArray &input, QByteArray *output) {
            QStringList arguments{verb};
            if (verb == u"store"_s)
                arguments << u"--label=token"_s;
            return keyring.secretTool(arguments + QStringList{u"service"_s, u"com.orvane.keychain"_s, u"account"_s, key},
                                      input, output);
        };

        // Another program wrote it: issued 2025-01-01, expiring within 300 s.
        const double expiring =
            json::secondsSinceReferenceDate(QDateTime::currentDateTimeUtc().addSecs(100));
        const QByteArray planted =
            QStringLiteral("{\"accessToken\":\"old\",\"refreshToken\":\"1//keyring-grant\",\"tokenType\":\"Bearer\","
                           "\"expiresAt\":%1,\"scopes\":[\"https://mail.google.com/\"],\"issuedAt\":757382400}")
                .arg(expiring, 0, 'f', 3)
                .toUtf8();
        QCOMPARE(secretTool(u"store"_s, planted, nullptr), 0);

        auto gmail = std::make_shared<GmailAuthenticator>(u"stub-client"_s, u"A1"_s, std::nullopt,
                                                          OAuthAuthenticatorServices{nullptr, &audit});
        QVERIFY(ORV_AWAIT(gmail->hasStoredToken()));
        const QString fresh = ORV_AWAIT(gmail->validAccessToken());
        QVERIFY(fresh != u"old"_s);

        QByteArray stored;
        QCOMPARE(secretTool(u"lookup"_s, {}, &stored), 0);
        QVERIFY2(!stored.contains(' ') && !stored.contains('\n'), stored.constData());
        const QJsonObject item = QJsonDocument::fromJson(stored).object();
        QCOMPARE(item.value(u"accessToken"_s).toString(), fresh);
        QCOMPARE(item.value(u"refreshToken"_s).toString(), u"1//keyring-grant"_s);
        QVERIFY(item.value(u"issuedAt"_s).isDouble());
        QVERIFY(item.value(u"issuedAt"_s).toDouble() > 757382400);
        QVERIFY(item.value(u"expiresAt"_s).toDouble() > expiring);

        // An instant written as text makes the item unreadable.
        QCOMPARE(secretTool(u"store"_s, QByteArray(stored).replace("\"expiresAt\":", "\"expiresAt\":\"2030\",\"x\":"),
                            nullptr),
                 0);
        auto other = std::make_shared<GmailAuthenticator>(u"stub-client"_s, u"A1"_s, std::nullopt,
                                                          OAuthAuthenticatorServices{nullptr, &audit});
        QVERIFY(!ORV_AWAIT(other->hasStoredToken()));

        // Signing out removes the item.
        ORV_AWAIT(gmail->revokeAndClear());
        QVERIFY(secretTool(u"lookup"_s, {}, nullptr) != 0);
        QCOMPARE(stub.requests(u"/revoke"_s).size(), 1);
        ProviderEndpoints::setCurrent(std::nullopt);
    }

    // A locked keyring still holds the account's token or password: the
    // account waits for it to be unlocked and is not sent to sign in again
    // (an OAuth sign-in could not even store its token in a locked keyring).
    void aLockedKeyringAsksForNoNewSignIn()
    {
        KeyringStore store;
        QVERIFY2(store.start(m_session->bus().address()), qPrintable(store.daemon->error()));
        const KeyringDaemon &keyring = *store.daemon;
        const QDateTime now = QDateTime::currentDateTimeUtc();
        ORV_AWAIT(KeychainManager::shared().save(
            u"com.orvane.keychain.gmail.L1"_s,
            OAuthToken{u"at"_s, u"1//grant"_s, u"Bearer"_s, now.addSecs(3600), {u"https://mail.google.com/"_s}, now}));
        ORV_AWAIT(KeychainManager::shared().save(u"com.orvane.keychain.imap.L2"_s, u"password"_s));
        QVERIFY(keyring.lockCollection());

        // The sentence of the failure, and whether the account manager reads
        // it as one that needs a new sign-in.
        const auto outcome = [](auto task) -> std::pair<QString, bool> {
            try {
                awaitTask(std::move(task));
            } catch (const std::exception &error) {
                return {errorDescription(error), AccountManager::isAuthenticationFailure(error)};
            }
            return {};
        };
        SecurityAuditLog audit;
        auto gmail = std::make_shared<GmailAuthenticator>(u"stub-client"_s, u"L1"_s, std::nullopt,
                                                          OAuthAuthenticatorServices{nullptr, &audit});
        const auto [tokenFailure, tokenAsksSignIn] = outcome(gmail->validAccessToken());
        QVERIFY2(tokenFailure.contains(u"locked"_s), qPrintable(tokenFailure));
        QVERIFY2(!tokenAsksSignIn, qPrintable(tokenFailure));

        const Account account{.id = u"L2"_s, .email = u"bob@example.org"_s, .provider = EmailProvider::imap};
        const auto [passwordFailure, passwordAsksSignIn] =
            outcome(providerRecipes::loadStoredPassword(account, ProviderRecipeOptions{}));
        QVERIFY2(passwordFailure.contains(u"locked"_s), qPrintable(passwordFailure));
        QVERIFY2(!passwordAsksSignIn, qPrintable(passwordFailure));
    }

    // A connected service's token: its own service, account "oauth_token".
    void integrationTokenInTheKeyring()
    {
        KeyringStore store;
        QVERIFY2(store.start(m_session->bus().address()), qPrintable(store.daemon->error()));
        const KeyringDaemon &keyring = *store.daemon;
        OAuthStub stub;
        QString error;
        QVERIFY2(stub.start({}, &error), qPrintable(error));
        ProviderEndpoints::setCurrent(stub.endpoints());
        LinkHandler::setReportingOpener([&stub](const QUrl &url) {
            stub.browse(url, [](const QUrl &callback) { WebAuthCallbackRouter::shared().offer(callback); });
            return true;
        });

        OAuthIntegrationManager manager(processSignInServices());
        ORV_AWAIT(manager.authenticate(TodoistOAuthConfig::make(OAuthStub::todoistClient(), OAuthStub::todoistSecret())));
        LinkHandler::setReportingOpener(nullptr);
        const QStringList item{u"service"_s, u"com.orvane.integration.todoist"_s, u"account"_s, u"oauth_token"_s};
        QByteArray stored;
        QCOMPARE(keyring.secretTool(QStringList{u"lookup"_s} + item, {}, &stored), 0);
        const QJsonObject token = QJsonDocument::fromJson(stored).object();
        QCOMPARE(token.value(u"tokenType"_s).toString(), u"Bearer"_s);
        // Todoist's token, answered without a lifetime or a refresh token,
        // lasts until it is revoked.
        QVERIFY(token.value(u"expiresAt"_s).toDouble() - token.value(u"issuedAt"_s).toDouble() > 1e10);
        QVERIFY(!token.contains(u"refreshToken"_s));

        // A second manager (the next start) finds it.
        OAuthIntegrationManager next(processSignInServices());
        ORV_AWAIT(next.loadInitialStates({u"todoist"_s}));
        QCOMPARE(next.connectionStates().value(u"todoist"_s).toString(), u"connected"_s);
        ORV_AWAIT(next.disconnect(u"todoist"_s));
        QVERIFY(keyring.secretTool(QStringList{u"lookup"_s} + item, {}, nullptr) != 0);
        ProviderEndpoints::setCurrent(std::nullopt);
    }
};

ORVANE_TEST_CLASS(OAuthKeyringTests)
#include "OAuthKeyringTests.moc"
