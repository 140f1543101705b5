/*
 * Drives the accounts settings view model and the sign-in password prompt against a running
 * Dovecot server and a gnome-keyring daemon on its own session bus. The server, bus, keyring and
 * secret store are set up once for the class, while the app state is built anew for each case and
 * torn down in cleanup. Actions go in through the view models, and results are read back from the
 * database, the keyring, the account registry, the account manager and the server's log. What a
 * case leaves in the server or keyring would reach the next one, so seed and cleanup clear both.
 */
#include "ProcessViewServices.h"
#include "AppStateEngines.h"
#include "AwaitTask.h"
#include "DovecotProvider.h"
#include "KeyringSession.h"
#include "RepositoryFixture.h"
#include "TestRegistry.h"
#include "TestServers.h"

#include "OrvaneCore/Security/KeychainManager.h"
#include "OrvaneCore/Settings/UserDefaults.h"
#include "OrvaneDomain/AccountSetup/AccountRegistry.h"
#include "OrvaneDomain/App/AppState.h"
#include "OrvaneNetwork/IMAP/IMAPProvider.h"
#include "OrvaneUI/AccountSetup/AccountsSettingsViewModel.h"
#include "OrvaneUI/AccountSetup/SignInPasswordPromptModel.h"
#include "Platform/Secrets/SecretServiceStore.h"

#include <QFile>
#include <QTest>

using namespace orvane;
using namespace orvane::test;
using namespace Qt::StringLiterals;

namespace {

// The number goes into both the subject and the Message-ID, so plainMessage(1) and plainMessage(2)
// are distinct messages, with note-1 and note-2 as the local parts of their ids. The date is the
// same for each.
QByteArray plainMessage(int number)
{
    return "From: Anna <anna@example.org>\r\nTo: alice@example.org\r\nSubject: Note " + QByteArray::number(number)
        + "\r\nMessage-ID: <note-" + QByteArray::number(number)
        + "@example.org>\r\nDate: Tue, 14 Nov 2023 09:10:00 +0100\r\n\r\nHello.\r\n";
}

} // namespace

// The accounts page over Dovecot's alice, driven through the real account
// manager, gnome-keyring (on a private bus) and the encrypted database.
class AccountsSettingsDovecotTests : public RepositoryTestCase {
    Q_OBJECT

    DovecotServer m_server;
    // Declared before the keyring, which is given this bus's address: members are destroyed in
    // reverse order, so the daemon goes before its bus.
    std::optional<ProcessSessionBus> m_bus;
    std::optional<KeyringDaemon> m_keyring;
    // The store that was installed before this class ran, put back by tearDownClass.
    std::shared_ptr<SecretStore> m_previousStore;
    std::unique_ptr<test::DesktopState> m_state;
    // Set only by addAlice, and null in cases that let the manager make its own provider. Sharing
    // ownership here lets a case inspect the provider after the manager has let go of it.
    std::shared_ptr<imap::IMAPProvider> m_provider;

    // Looks the item up with the secret tool and not through KeychainManager, so a check does not
    // rest on the code under test. A nonzero result of the tool reads as no item. Trimming drops a
    // trailing newline, so this suits only secrets without spaces at either end.
    std::optional<QByteArray> secret(const QString &key) const
    {
        QByteArray output;
        if (m_keyring->secretTool({u"lookup"_s, u"service"_s, u"com.orvane.keychain"_s, u"account"_s, key}, {},
                                  &output)
            != 0)
            return std::nullopt;
        return output.trimmed();
    }

    // alice stored, in the registry, her engine connected in the manager.
    Account addAlice()
    {
        Account alice = db->addAccount(u"alice"_s);
        db->execute(u"UPDATE accounts SET oauthTokenID = 'com.orvane.keychain.imap.alice', email = "
                    "'alice@example.org' WHERE id = 'alice'"_s);
        // The SQL above changes the row, not this copy, so the same two values are set by hand to
        // keep the returned account equal to the stored one.
        alice.email = u"alice@example.org"_s;
        alice.oauthTokenID = u"com.orvane.keychain.imap.alice"_s;
        AccountRegistry::backupAccount(alice);
        m_provider = dovecotProvider(m_server, u"alice"_s, u"alice"_s);
        awaitTask(m_provider->connect());
        m_state->accountManager().replaceAccounts({alice});
        // The manager and m_provider now share one connected provider.
        m_state->accountManager().adoptProvider(u"alice"_s, m_provider);
        awaitTask(m_state->loadAccounts());
        return alice;
    }

    // A manager anew that trusts Dovecot's authority and retries at once,
    // and alice stored as a password account over TLS that logs in by her
    // user name; without a password item she is as an import leaves her.
    Account restartWithAliceOverTLS(std::optional<QString> passwordKey)
    {
        // Captured by value in the closure below, which may be called after this function has
        // returned.
        const QList<QSslCertificate> authority = m_server.caCertificates();
        // The assignment below builds the new state before it destroys the old one, so the old
        // manager is shut down first and the two never work at the same time.
        awaitTask(m_state->accountManager().shutdown());
        m_state = std::make_unique<test::DesktopState>(desktopAccountManager([authority](MailProvider &provider) {
            // A provider of another type is left as it is.
            if (auto *imap = dynamic_cast<imap::IMAPProvider *>(&provider)) {
                imap->setExtraCaCertificates(authority);
                imap::IMAPProvider::Timing timing;
                // Sign-ins are meant to fail in these cases, and a short delay keeps those
                // failures quick. The other timings keep their defaults.
                timing.retryDelay = std::chrono::milliseconds(10);
                imap->setTiming(timing);
            }
        }), processStore());
        Account alice{.id = u"alice"_s,
                      .email = u"alice@example.org"_s,
                      .displayName = u"Alice"_s,
                      .provider = EmailProvider::imap,
                      .imapHost = m_server.host(),
                      .imapPort = m_server.imapsPort(),
                      .smtpHost = m_server.host(),
                      .smtpPort = closedLoopbackPort(),
                      .oauthTokenID = std::move(passwordKey)};
        alice.imapSecurity = ConnectionSecurity::tls;
        alice.userName = u"alice"_s;
        // This writes the row only. Callers still pass the account to replaceAccounts and call
        // loadAccounts before they use it.
        db->insertRecord(alice);
        return alice;
    }

    // The page works with the services of the current m_state, so it has to be made after
    // restartWithAliceOverTLS, which replaces that state.
    std::unique_ptr<AccountsSettingsViewModel> page()
    {
        auto vm = std::make_unique<AccountsSettingsViewModel>();
        vm->useServices(test::processViewServices(*m_state));
        return vm;
    }

protected:
    void setUpClass() override
    {
        QString error;
        QVERIFY2(m_server.start(&error), qPrintable(error));
        // The bus comes first, because the keyring daemon is started with its address.
        m_bus.emplace();
        m_keyring.emplace(m_bus->bus().address());
        QVERIFY2(m_keyring->ok(), qPrintable(m_keyring->error()));
        qputenv("ORVANE_TESTING", "0");
        // A connection opened earlier in this process would belong to another bus, so it is
        // dropped before the new store is used.
        platform::SecretServiceStore::disconnectForTesting();
        // Has to be read before the next line replaces it, or tearDownClass would put back the
        // wrong store.
        m_previousStore = KeychainManager::installedSecretStore();
        KeychainManager::installSecretStore(std::make_shared<platform::SecretServiceStore>());
    }
    // Undoes setUpClass from the outside in: the old store returns and the connection is dropped
    // while the daemon and the bus are still running, then the daemon ends before its bus.
    void tearDownClass() override
    {
        KeychainManager::installSecretStore(m_previousStore);
        platform::SecretServiceStore::disconnectForTesting();
        m_keyring.reset();
        m_bus.reset();
        qputenv("ORVANE_TESTING", "1");
    }
    void seed() override
    {
        // No account attribute is given, so the items of every account under this service match.
        // The result is ignored, which makes an already empty keyring fine.
        m_keyring->secretTool({u"clear"_s, u"service"_s, u"com.orvane.keychain"_s});
        // The registry is kept in the user defaults, outside the database, so it needs clearing by
        // itself.
        UserDefaults::standard().remove(AccountRegistry::registryKey());
        m_state = std::make_unique<test::DesktopState>(desktopAccountManager(), processStore());
    }

private Q_SLOTS:
    void cleanup()
    {
        // The server is shared by the whole class, and some cases change this password to
        // alice-renewed.
        m_server.setPassword(u"alice"_s, u"alice-password"_s);
        awaitTask(m_state->accountManager().shutdown());
        if (m_provider)
            awaitTask(m_provider->disconnect());
        m_provider.reset();
        // Detached tasks may still use the state, so they have to finish before it is destroyed.
        QVERIFY(drainDetachedTasks());
        m_state.reset();
        // Mail stays on the server between cases. Without this, the three messages of the resync
        // case would still be there for whichever case came next.
        m_server.doveadmAs(u"alice"_s, {u"expunge"_s, u"mailbox"_s, u"INBOX"_s, u"all"_s});
    }

    void removingAnAccountTakesItsRowsSecretsRegistryAndEngine()
    {
        const Account alice = addAlice();
        UserDefaults::standard().set(u"orvane.feature.send_as_identities"_s, true);
        // Although alice is an IMAP account, items under the gmail and yahoo keys are stored for
        // her too, so the case covers every one of these keys and not just the one her row names.
        for (const QString &item : {u"com.orvane.keychain.imap.alice"_s, u"account-password-alice"_s,
                                    u"com.orvane.keychain.gmail.alice"_s, u"com.orvane.keychain.yahoo.alice"_s})
            awaitTask(KeychainManager::shared().save(item, u"secret"_s));
        auto vm = page();
        ORV_AWAIT(vm->addIdentity(alice));
        // The counts of zero after the removal mean something only because the identity, like the
        // provider below, is shown to exist first.
        QCOMPARE(db->integer(u"SELECT count(*) FROM send_identities WHERE accountID = ?"_s, {u"alice"_s}), 1);
        QVERIFY(m_state->accountManager().providerFor(u"alice"_s));

        ORV_AWAIT(vm->removeAccount(u"alice"_s));

        QCOMPARE(db->integer(u"SELECT count(*) FROM accounts WHERE id = ?"_s, {u"alice"_s}), 0);
        QCOMPARE(db->integer(u"SELECT count(*) FROM send_identities WHERE accountID = ?"_s, {u"alice"_s}), 0);
        for (const QString &item : {u"com.orvane.keychain.imap.alice"_s, u"account-password-alice"_s,
                                    u"com.orvane.keychain.gmail.alice"_s, u"com.orvane.keychain.yahoo.alice"_s})
            QVERIFY2(!secret(item), qPrintable(item));
        const QList<RecoverableAccount> registered = AccountRegistry::recoverableAccounts();
        QVERIFY(std::none_of(registered.begin(), registered.end(),
                             [](const RecoverableAccount &entry) { return entry.id == u"alice"_s; }));
        QVERIFY(!m_state->accountManager().providerFor(u"alice"_s));
        QVERIFY(m_state->accountManager().accounts().isEmpty());
        QVERIFY(m_state->accounts().isEmpty());
        QVERIFY(!m_state->transientError());
        // Her session ended at the server.
        auto loggedOut = [&] {
            // Dovecot writes its log in its own time, so the whole file is read again on each
            // poll. A log that cannot be opened counts as not logged out yet.
            QFile log(m_server.workdir() + u"/dovecot.log"_s);
            if (!log.open(QIODevice::ReadOnly))
                return false;
            const QList<QByteArray> lines = log.readAll().split('\n');
            return std::any_of(lines.begin(), lines.end(), [](const QByteArray &line) {
                return line.contains("imap(alice)") && line.contains("Logged out");
            });
        };
        QTRY_VERIFY_WITH_TIMEOUT(loggedOut(), 20000);
        // The manager no longer has the provider, but m_provider keeps it alive, so its closed
        // connection can be checked.
        QVERIFY(m_provider && !m_provider->isConnected());
        // The selection still holds the removed id, so the page has to hide its form because the
        // account is gone and not because nothing is selected.
        QCOMPARE(vm->selectedAccountID(), u"alice"_s);
        QVERIFY(!vm->showsForm());
        QVERIFY(!vm->hasAccounts());
    }

    void aResyncFetchesTheInboxAgain()
    {
        for (int n = 1; n <= 3; ++n)
            QVERIFY(m_server.deliver(u"alice"_s, u"INBOX"_s, plainMessage(n)));
        addAlice();
        auto vm = page();
        // This only raises the question. The test then starts the resync itself, as a confirmed
        // question would.
        vm->requestResync();
        QVERIFY(vm->resyncPending());
        QCOMPARE(vm->resyncMessage(), u"Re-sync alice@example.org? This will re-download all messages."_s);
        ORV_AWAIT(vm->resync(*vm->shownAccount()));
        QCOMPARE(vm->resyncStatus(), u"Re-sync completed for alice@example.org."_s);
        // Exactly three: a lower count means a message was lost, a higher one that the second
        // download doubled some.
        QCOMPARE(db->integer(u"SELECT count(*) FROM messages WHERE accountID = 'alice' AND folderPath = 'INBOX'"_s),
                 3);
    }

    // The password changed on the server, or an imported account that
    // brought none: signing in fails until the new password is typed into
    // the form, which stores it and signs in with it. alice logs in by her
    // user name, not her address.
    void aNewPasswordTypedInTheFormSignsInAgain_data()
    {
        QTest::addColumn<bool>("imported");
        QTest::newRow("password changed on the server") << false;
        QTest::newRow("imported without a password") << true;
    }

    void aNewPasswordTypedInTheFormSignsInAgain()
    {
        QFETCH(bool, imported);
        const QString key = u"com.orvane.keychain.imap.alice"_s;
        const Account alice = restartWithAliceOverTLS(imported ? std::nullopt : std::optional(key));
        if (!imported)
            awaitTask(KeychainManager::shared().save(key, m_server.password(u"alice"_s)));
        // Comes after the save above, which stores the password the server still had. In the other
        // order the keyring would hold the new one and the sign-in would not fail.
        QVERIFY(m_server.setPassword(u"alice"_s, u"alice-renewed"_s));
        AccountManager &manager = m_state->accountManager();
        manager.replaceAccounts({alice});
        awaitTask(m_state->loadAccounts());
        awaitTask(manager.reconnectAccount(u"alice"_s));
        // Either outcome of a failed sign-in is accepted: no provider at all, or one that is not
        // connected.
        QVERIFY(!manager.providerFor(u"alice"_s) || !manager.providerFor(u"alice"_s)->isConnected());

        auto vm = page();
        vm->select(u"alice"_s);
        QVERIFY(vm->shownSignsInWithPassword());
        ORV_AWAIT(vm->storePassword(*vm->shownAccount(), u"alice-renewed"_s));
        QCOMPARE(vm->passwordStatus(), u"Password saved. Signed in."_s);
        QVERIFY(!vm->passwordSaving());
        QCOMPARE(secret(key), std::optional<QByteArray>("alice-renewed"));
        // In the imported run the row started without a key, so this shows that storePassword
        // wrote it. In the other run the key was there from the start and has to be unchanged.
        QCOMPARE(db->row(u"SELECT oauthTokenID FROM accounts WHERE id = 'alice'"_s)->text(u"oauthTokenID"_s), key);
        QVERIFY(manager.providerFor(u"alice"_s) && manager.providerFor(u"alice"_s)->isConnected());
        QCOMPARE(vm->authState(u"alice"_s), u"Authenticated"_s);
    }

    // An imported account brings no password: its first failed sign-in asks
    // for one by the account's address; a refused one keeps the question
    // with the server's reason, and the right one is stored and signs in.
    void anImportedAccountsFailedSignInAsksForItsPassword()
    {
        const Account alice = restartWithAliceOverTLS(std::nullopt);
        AccountManager &manager = m_state->accountManager();
        manager.replaceAccounts({alice});
        awaitTask(m_state->loadAccounts());
        SignInPasswordPromptModel prompt;
        // Attached before the failure, so this model has to notice it as it happens.
        prompt.useServices(test::processViewServices(*m_state));
        QVERIFY(!prompt.asking());

        awaitTask(manager.reconnectAccount(u"alice"_s));
        QTRY_VERIFY(prompt.asking());
        QCOMPARE(prompt.accountEmail(), u"alice@example.org"_s);

        prompt.submit(u"not-her-password"_s);
        // The wording shows that the refused password was stored before the sign-in was tried. The
        // reason after the colon is not compared.
        QTRY_VERIFY(!prompt.saving() && prompt.status().startsWith(u"Password saved, but signing in failed: "_s));
        QVERIFY(prompt.asking());

        prompt.submit(m_server.password(u"alice"_s));
        QTRY_VERIFY(!prompt.asking());
        const QString key = u"com.orvane.keychain.imap.alice"_s;
        // The right password has replaced the refused one under the same key.
        QCOMPARE(secret(key), std::optional<QByteArray>(m_server.password(u"alice"_s).toUtf8()));
        QVERIFY(manager.providerFor(u"alice"_s) && manager.providerFor(u"alice"_s)->isConnected());

        // Asked again after a later failure, and signed in another way (the
        // accounts settings' form) meanwhile: the question goes away.
        SignInPasswordPromptModel later;
        QVERIFY(m_server.setPassword(u"alice"_s, u"alice-renewed"_s));
        awaitTask(manager.reconnectAccount(u"alice"_s));
        // Attached only after the failed reconnect, unlike the first model, so it has to find a
        // question that is already pending.
        later.useServices(test::processViewServices(*m_state));
        QTRY_VERIFY(later.asking());
        auto vm = page();
        vm->select(u"alice"_s);
        ORV_AWAIT(vm->storePassword(*vm->shownAccount(), u"alice-renewed"_s));
        QCOMPARE(vm->passwordStatus(), u"Password saved. Signed in."_s);
        QTRY_VERIFY(!later.asking());
    }

    // Runs last: the collection stays locked.
    void aLockedKeyringCountsAsNoItem()
    {
        Account alice = db->addAccount(u"alice"_s);
        awaitTask(m_state->loadAccounts());
        awaitTask(KeychainManager::shared().save(u"account-password-alice"_s, u"secret"_s));
        auto vm = page();
        // The first result shows that the item is found while the keyring is open. After the lock
        // the item is still stored, so only the lock can account for the second result.
        ORV_AWAIT(vm->refreshAuthState(alice));
        QCOMPARE(vm->authState(u"alice"_s), u"Authenticated"_s);
        QVERIFY(m_keyring->lockCollection());
        ORV_AWAIT(vm->refreshAuthState(alice));
        QCOMPARE(vm->authState(u"alice"_s), u"Not Configured"_s);
    }
};

ORVANE_TEST_CLASS(AccountsSettingsDovecotTests)
#include "AccountsSettingsDovecotTests.moc"
