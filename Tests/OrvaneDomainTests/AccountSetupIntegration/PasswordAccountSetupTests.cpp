#include "AccountSetupFixture.h"
#include "LogRecorder.h"
#include "TestRegistry.h"

#include "OrvaneDomain/Accounts/AccountProviderRecipes.h"

#include <QTest>

using namespace orvane;
using namespace orvane::test;
using namespace Qt::StringLiterals;

// Password accounts added against Dovecot and aiosmtpd, the password in
// gnome-keyring, the row in the encrypted database.
class PasswordAccountSetupTests : public AccountSetupTestCase {
    Q_OBJECT

    std::unique_ptr<AccountSetupCoordinator> coordinator(bool trusted = true)
    {
        return std::make_unique<AccountSetupCoordinator>(*manager, pool, ProviderCredentials(), setupServices(trusted));
    }

    qint64 accountRows() { return db->integer(u"SELECT COUNT(*) FROM accounts"_s); }

    // One message from alice through `engine`; it must reach aiosmtpd.
    void sendsThroughAiosmtpd(MailProvider &engine, const QString &subject)
    {
        const qsizetype before = smtp.receivedMessages().size();
        ComposeDraft draft;
        draft.from = EmailAddress{u"alice@example.org"_s, u"Alice"_s};
        draft.to = {EmailAddress{u"bob@example.org"_s, std::nullopt}};
        draft.subject = subject;
        draft.textBody = u"Sent by a new account."_s;
        ORV_AWAIT(engine.sendMessage(draft));
        QCOMPARE(smtp.receivedMessages().size(), before + 1);
        QVERIFY(smtp.receivedMessages().constLast().contains("Subject: " + subject.toUtf8()));
    }

private Q_SLOTS:
    void addsAPasswordAccount_data()
    {
        QTest::addColumn<bool>("implicitTLS");
        QTest::newRow("implicit TLS") << true;
        QTest::newRow("STARTTLS") << false;
    }

    void addsAPasswordAccount()
    {
        QFETCH(bool, implicitTLS);
        const quint16 port = implicitTLS ? dovecot.imapsPort() : dovecot.imapPort();
        auto setup = coordinator();
        const Account added = ORV_AWAIT(setup->addIMAPAccount(alice(port, implicitTLS)));

        const QString key = u"com.orvane.keychain.imap."_s + added.id;
        QCOMPARE(added.id, added.id.toUpper());
        QCOMPARE(added.displayName, u"alice"_s);
        const std::optional<Row> row =
            db->row(u"SELECT provider, imapPort, smtpPort, oauthTokenID, imapSecurity, smtpSecurity FROM accounts "
                    u"WHERE id = ?"_s,
                    {added.id});
        QVERIFY(row);
        // The connection security the test connected with is the account's.
        QCOMPARE(QStringList({row->text(u"provider"_s), QString::number(row->integer(u"imapPort"_s)),
                              QString::number(row->integer(u"smtpPort"_s)), row->text(u"oauthTokenID"_s),
                              row->text(u"imapSecurity"_s), row->text(u"smtpSecurity"_s)})
                     .join(u'|'),
                 u"imap|%1|%2|%3|%4|starttls"_s.arg(port).arg(smtp.port()).arg(key,
                                                                                 implicitTLS ? u"tls"_s : u"starttls"_s));
        QCOMPARE(secret(key), std::optional(dovecot.password(u"alice"_s).toUtf8()));
        QCOMPARE(registry(), (QVariantMap{{added.id, QVariantMap{{u"email"_s, u"alice"_s}, {u"provider"_s, u"imap"_s}}}}));

        // The engine the setup connected sends through aiosmtpd (STARTTLS).
        const std::shared_ptr<MailProvider> engine = pool->provider(added.id);
        QVERIFY(engine);
        sendsThroughAiosmtpd(*engine, u"First"_s);
    }

    // A refused login and an untrusted certificate store nothing.
    void failedConnectionTestLeavesNothing_data()
    {
        QTest::addColumn<bool>("trusted");
        QTest::addColumn<QString>("password");
        QTest::newRow("wrong password") << true << u"not-her-password"_s;
        QTest::newRow("certificate without its authority") << false << QString();
    }

    void failedConnectionTestLeavesNothing()
    {
        QFETCH(bool, trusted);
        QFETCH(QString, password);
        auto setup = coordinator(trusted);
        const QString failure = awaitFailure(setup->addIMAPAccount(alice(dovecot.imapsPort(), true, password)));
        QVERIFY2(failure.startsWith(u"Could not connect to 127.0.0.1:%1 \u2014 "_s.arg(dovecot.imapsPort())),
                 qPrintable(failure));
        QCOMPARE(accountRows(), 0);
        QVERIFY(registry().isEmpty());
        QByteArray listed;
        keyring->secretTool({u"search"_s, u"--all"_s, u"service"_s, u"com.orvane.keychain"_s}, {}, &listed);
        QVERIFY2(!listed.contains("keychain.imap."), listed.constData());
    }

    // Both setups pass the limit check at 49 accounts; the manager takes one
    // and the other is undone whole.
    // The same address again, on the same server or another one, is refused
    // in words the user can act on, and the second setup leaves nothing.
    void anAddressAlreadySetUpIsRefused()
    {
        auto setup = coordinator();
        const Account first = ORV_AWAIT(setup->addIMAPAccount(alice(dovecot.imapsPort(), true)));
        QCOMPARE(awaitFailure(setup->addIMAPAccount(alice(dovecot.imapPort(), false))),
                 u"Failed to save account: An account for alice is already set up."_s);
        QCOMPARE(accountRows(), 1);
        QCOMPARE(registry().keys(), QStringList{first.id});
        QCOMPARE(pool->registeredAccountIDs(), QStringList{first.id});
        QCOMPARE(manager->accounts().size(), 1);
        QByteArray listed;
        keyring->secretTool({u"search"_s, u"--all"_s, u"service"_s, u"com.orvane.keychain"_s}, {}, &listed);
        QCOMPARE(listed.count("keychain.imap."), 1);
    }

    void twoSetupsRacingForTheLastPlace()
    {
        fillManager(49);
        auto setup = coordinator();
        std::optional<Account> added[2];
        QString failures[2];
        int finished = 0;
        auto run = [&](int index) -> orvane::Task<> {
            try {
                // Two mailboxes: one address is one account.
                added[index] = co_await setup->addIMAPAccount(
                    alice(dovecot.imapPort(), false, QString(), index == 0 ? u"alice"_s : u"bob"_s));
            } catch (const OrvaneError &error) {
                failures[index] = error.description();
            }
            ++finished;
        };
        orvane::Task<> first = run(0);
        orvane::Task<> second = run(1);
        QTRY_COMPARE_WITH_TIMEOUT(finished, 2, 60000);
        QCOMPARE(int(added[0].has_value()) + int(added[1].has_value()), 1);
        const int lost = added[0] ? 1 : 0;
        QCOMPARE(failures[lost], u"Failed to save account: Orvane supports up to 50 accounts."_s);
        const Account won = added[0] ? *added[0] : *added[1];
        QCOMPARE(accountRows(), 1);
        QCOMPARE(registry().keys(), QStringList{won.id});
        QCOMPARE(manager->accounts().size(), 50);
        QCOMPARE(pool->registeredAccountIDs(), QStringList{won.id});
        QByteArray listed;
        keyring->secretTool({u"search"_s, u"--all"_s, u"service"_s, u"com.orvane.keychain"_s}, {}, &listed);
        QCOMPARE(listed.count("keychain.imap."), 1);
    }

    // A pool without room takes nothing from the setup: the account is added,
    // runs without a pool entry and syncs.
    void aFullPoolStillAddsTheAccount()
    {
        startManager(1);
        ORV_AWAIT(pool->registerProvider(std::make_shared<FakeProvider>(u"other"_s), u"other"_s,
                                         ConnectionEntry::ProviderType::imap));
        QVERIFY(dovecot.deliver(u"alice"_s, u"INBOX"_s,
                                "From: Anna <anna@example.org>\r\nTo: alice@example.org\r\nSubject: Welcome\r\n"
                                "Message-ID: <welcome@example.org>\r\n\r\nHello.\r\n"));
        LogRecorder log;
        auto setup = coordinator();
        const Account added = ORV_AWAIT(setup->addIMAPAccount(alice(dovecot.imapPort(), false)));
        QCOMPARE(log.countIn(u"com.orvane.app.AccountSetupCoordinator"_s, u"Connection pool at capacity"_s), 1);
        QVERIFY(!pool->entry(added.id));
        QTRY_VERIFY_WITH_TIMEOUT(manager->providers().contains(added.id), 30000);
        const SyncDelta delta = ORV_AWAIT(manager->providerFor(added.id)->syncDelta(std::nullopt));
        QStringList subjects;
        for (const MessageEnvelope &envelope : delta.newMessages)
            subjects.append(envelope.subject.value_or(QString()));
        QVERIFY2(subjects.contains(u"Welcome"_s), qPrintable(subjects.join(u", "_s)));
    }

    // A server whose login is a user name, not the address: without the user
    // name the address is refused; with it the setup logs in to both
    // servers, the address stays the account's, and the user name is stored
    // and used again by the engine built from the stored account.
    void aUserNameOtherThanTheAddressIsTheLogin()
    {
        IMAPCredentials typed = alice(dovecot.imapPort(), false);
        typed.email = u"alice@example.org"_s;
        auto setup = coordinator();
        const QString refused = awaitFailure(setup->addIMAPAccount(typed));
        QVERIFY2(refused.startsWith(u"Could not connect to "_s), qPrintable(refused));
        QCOMPARE(accountRows(), 0);

        typed.userName = u"alice"_s;
        const Account added = ORV_AWAIT(setup->addIMAPAccount(typed));
        QCOMPARE(added.email, u"alice@example.org"_s);
        const std::optional<Row> row = db->row(u"SELECT email, userName FROM accounts WHERE id = ?"_s, {added.id});
        QVERIFY(row);
        QCOMPARE(row->text(u"email"_s) + u'|' + row->text(u"userName"_s), u"alice@example.org|alice"_s);

        QVERIFY(pool->provider(added.id));
        sendsThroughAiosmtpd(*pool->provider(added.id), u"From a user name"_s);

        ProviderRecipeOptions options;
        options.credentials = ProviderCredentials();
        options.configureProvider = trusting();
        const std::shared_ptr<MailProvider> rebuilt = ORV_AWAIT(providerRecipes::createProvider(added, options));
        ORV_AWAIT(rebuilt->connect());
        QVERIFY(rebuilt->isConnected());
        ORV_AWAIT(rebuilt->disconnect());
    }

    // A password account keeps the kind of a provider's host or address,
    // and still signs in with its password; so does a rebuilt Yahoo entry.
    void passwordAccountsOfProviderKindsUseTheirPassword_data()
    {
        QTest::addColumn<EmailProvider>("kind");
        QTest::newRow("gmail") << EmailProvider::gmail;
        QTest::newRow("rebuilt yahoo") << EmailProvider::yahoo;
    }

    void passwordAccountsOfProviderKindsUseTheirPassword()
    {
        QFETCH(EmailProvider, kind);
        Account account = RecoverableAccount{u"K1"_s, u"alice"_s, kind}.makeAccount();
        account.imapHost = dovecot.host();
        account.imapPort = dovecot.imapPort();
        account.smtpHost = smtp.host();
        account.smtpPort = smtp.port();
        if (kind == EmailProvider::gmail)
            account.oauthTokenID = AccountSetupCoordinator::keychainKey(u"imap"_s, u"K1"_s);
        QCOMPARE(account.oauthTokenID, std::optional(u"com.orvane.keychain.imap.K1"_s));
        ORV_AWAIT(KeychainManager::shared().save(*account.oauthTokenID, dovecot.password(u"alice"_s)));

        // OAuth is configured but unavailable: taking that road would fail.
        ProviderRecipeOptions options;
        ProviderCredentials credentials;
        credentials.gmailClientID = u"configured"_s;
        credentials.yahooClientID = u"configured"_s;
        options.credentials = credentials;
        options.configureProvider = trusting();
        const std::shared_ptr<MailProvider> engine = ORV_AWAIT(providerRecipes::createProvider(account, options));
        ORV_AWAIT(engine->connect());
        QVERIFY(engine->isConnected());
        ORV_AWAIT(engine->disconnect());
        ORV_AWAIT(KeychainManager::shared().deleteItem(*account.oauthTokenID));
    }
};

ORVANE_TEST_CLASS(PasswordAccountSetupTests)
#include "PasswordAccountSetupTests.moc"
