#include "AwaitTask.h"
#include "OAuthStub.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"
#include "TestServers.h"

#include "OrvaneCore/Mail/MailProvider.h"
#include "OrvaneCore/Providers/ProviderEndpoints.h"
#include "OrvaneCore/Security/KeychainManager.h"
#include "OrvaneDomain/Accounts/AccountProviderRecipes.h"
#include "OrvaneDomain/Accounts/OAuthAuthenticators.h"
#include "OrvaneNetwork/IMAP/IMAPProvider.h"
#include "OrvaneNetwork/SMTP/SMTPProvider.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using namespace orvane;
using namespace orvane::test;
using namespace Qt::StringLiterals;

// An Outlook account reached over SMTP with XOAUTH2 through aiosmtpd, its
// token renewed at the stand-in Microsoft endpoint.
class OAuthSendTests : public QObject {
    Q_OBJECT

    // aiosmtpd, and the stand-in endpoint whose refresh issues the token
    // that aiosmtpd takes.
    struct Servers {
        TestEnvironment env;
        SmtpServer smtp;
        OAuthStub stub;
        QString error;

        bool start()
        {
            if (!smtp.start(&error) || !stub.start({{}, {u"M.outlook-grant"_s}, smtp.oauthToken()}, &error))
                return false;
            ProviderEndpoints::setCurrent(stub.endpoints());
            return true;
        }
    };

    // The account O1's engine, its stored token `stored` with `secondsLeft`
    // to live; the stub's refresh issues the token the SMTP server takes.
    static std::shared_ptr<MailProvider> outlookEngine(const SmtpServer &smtp, const QString &stored,
                                                       qint64 secondsLeft)
    {
        const QDateTime now = QDateTime::currentDateTimeUtc();
        ORV_AWAIT(KeychainManager::shared().save(
            u"com.orvane.keychain.graph.O1"_s,
            OAuthToken{stored, u"M.outlook-grant"_s, u"Bearer"_s, now.addSecs(secondsLeft), {}, now}));

        ProviderCredentials credentials;
        credentials.graphClientID = u"stub-azure-client"_s;
        credentials.graphTenantID = u"common"_s;
        ProviderRecipeOptions options;
        options.credentials = credentials;
        options.authenticators = makeOAuthAuthenticatorFactory();
        const QList<QSslCertificate> authority = smtp.caCertificates();
        options.configureProvider = [authority](MailProvider &provider) {
            if (auto *imap = dynamic_cast<imap::IMAPProvider *>(&provider))
                imap->smtpProvider()->setExtraCaCertificates(authority);
        };
        const Account account{.id = u"O1"_s,
                              .email = smtp.user(),
                              .displayName = u"Alice"_s,
                              .provider = EmailProvider::outlook,
                              .imapHost = smtp.host(),
                              .imapPort = 993,
                              .smtpHost = smtp.host(),
                              .smtpPort = smtp.port()};
        return ORV_AWAIT(providerRecipes::createProvider(account, options));
    }

    static ComposeDraft renewedDraft()
    {
        ComposeDraft draft;
        draft.from = EmailAddress{u"alice@example.com"_s, u"Alice"_s};
        draft.to = {EmailAddress{u"bob@example.org"_s, std::nullopt}};
        draft.subject = u"Renewed"_s;
        draft.textBody = u"Sent with a renewed token."_s;
        return draft;
    }

private Q_SLOTS:
    void init() { KeychainManager::resetFallbackStorageForTesting(); }
    void cleanup()
    {
        ProviderEndpoints::setCurrent(std::nullopt);
        KeychainManager::resetFallbackStorageForTesting();
    }

    // The stored token has 120 s left: too little to be handed out, so it
    // is renewed before the message goes out.
    void outlookAccountSendsAfterOneRefresh()
    {
        Servers servers;
        QVERIFY2(servers.start(), qPrintable(servers.error));
        const SmtpServer &smtp = servers.smtp;
        const OAuthStub &stub = servers.stub;

        ORV_AWAIT(outlookEngine(smtp, u"stale-token"_s, 120)->sendMessage(renewedDraft()));

        QCOMPARE(smtp.receivedMessages().size(), 1);
        QFile record(QDir(smtp.messagesDir()).filePath(u"1.json"_s));
        QVERIFY(record.open(QIODevice::ReadOnly));
        QCOMPARE(QJsonDocument::fromJson(record.readAll()).object().value(u"authMechanism"_s).toString(), u"XOAUTH2"_s);
        QCOMPARE(stub.requests(u"/common/oauth2/v2.0/token"_s).size(), 1);
        QCOMPARE(stub.requests().size(), 1);
    }

    // The server refuses a token our clock still holds good for 50 minutes
    // (withdrawn early, or a clock that was off when it was issued): its
    // error challenge is answered, the token renewed once, and the message
    // goes out instead of failing for good.
    void aTokenTheServerRefusesIsRenewedOnce()
    {
        Servers servers;
        QVERIFY2(servers.start(), qPrintable(servers.error));
        const SmtpServer &smtp = servers.smtp;
        const OAuthStub &stub = servers.stub;

        QString failure;
        try {
            ORV_AWAIT(outlookEngine(smtp, u"withdrawn-token"_s, 3000)->sendMessage(renewedDraft()));
        } catch (const OrvaneError &error) {
            failure = error.description();
        }
        QVERIFY2(failure.isEmpty(), qPrintable(failure));

        QCOMPARE(smtp.receivedMessages().size(), 1);
        QCOMPARE(stub.requests(u"/common/oauth2/v2.0/token"_s).size(), 1);
        // What is stored now is the renewed token, not the refused one.
        const OAuthToken kept =
            ORV_AWAIT(KeychainManager::shared().loadObject<OAuthToken>(u"com.orvane.keychain.graph.O1"_s));
        QCOMPARE(kept.accessToken, smtp.oauthToken());
    }
};

ORVANE_TEST_CLASS(OAuthSendTests)
#include "OAuthSendTests.moc"
