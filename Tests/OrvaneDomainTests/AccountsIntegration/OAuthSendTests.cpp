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

// An Outlook account reached over SMTP with XOAUTH2: its token is renewed at
// the stand-in Microsoft endpoint, then the message goes out through
// aiosmtpd with the renewed token.
class OAuthSendTests : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void outlookAccountSendsAfterOneRefresh()
    {
        TestEnvironment env;
        KeychainManager::resetFallbackStorageForTesting();
        SmtpServer smtp;
        OAuthStub stub;
        QString error;
        QVERIFY2(smtp.start(&error), qPrintable(error));
        QVERIFY2(stub.start({{}, {u"M.outlook-grant"_s}, smtp.oauthToken()}, &error), qPrintable(error));
        ProviderEndpoints::setCurrent(stub.endpoints());

        // The stored token has 120 s left: too little to be handed out.
        const QDateTime now = QDateTime::currentDateTimeUtc();
        ORV_AWAIT(KeychainManager::shared().save(
            u"com.orvane.keychain.graph.O1"_s,
            OAuthToken{u"stale-token"_s, u"M.outlook-grant"_s, u"Bearer"_s, now.addSecs(120), {}, now}));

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
        const std::shared_ptr<MailProvider> provider = ORV_AWAIT(providerRecipes::createProvider(account, options));

        ComposeDraft draft;
        draft.from = EmailAddress{u"alice@example.com"_s, u"Alice"_s};
        draft.to = {EmailAddress{u"bob@example.org"_s, std::nullopt}};
        draft.subject = u"Renewed"_s;
        draft.textBody = u"Sent with a renewed token."_s;
        ORV_AWAIT(provider->sendMessage(draft));
        ProviderEndpoints::setCurrent(std::nullopt);

        QCOMPARE(smtp.receivedMessages().size(), 1);
        QFile record(QDir(smtp.messagesDir()).filePath(u"1.json"_s));
        QVERIFY(record.open(QIODevice::ReadOnly));
        QCOMPARE(QJsonDocument::fromJson(record.readAll()).object().value(u"authMechanism"_s).toString(), u"XOAUTH2"_s);
        QCOMPARE(stub.requests(u"/common/oauth2/v2.0/token"_s).size(), 1);
        QCOMPARE(stub.requests().size(), 1);
        KeychainManager::resetFallbackStorageForTesting();
    }
};

ORVANE_TEST_CLASS(OAuthSendTests)
#include "OAuthSendTests.moc"
