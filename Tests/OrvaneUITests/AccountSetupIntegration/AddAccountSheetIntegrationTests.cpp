/*
 * Runs the add-account view model against local mail servers and an OAuth stub, then checks the
 * step it reaches, the database, the keyring and the application state. seed() must run before
 * sheet(), because it builds the state the model works on and points the process-wide provider
 * endpoints at the local servers. A test then types a form or picks a provider, and waits for
 * step() to change because connecting is asynchronous. Finished accounts come back through a
 * callback that fills m_told, which outlives the model under test.
 */
#include "AppStateEngines.h"
#include "ProcessViewServices.h"
#include "AccountSetupFixture.h"
#include "OAuthStub.h"
#include "TestRegistry.h"

#include "OrvaneCore/Desktop/LinkHandler.h"
#include "OrvaneCore/Providers/ProviderEndpoints.h"
#include "OrvaneDomain/App/AppState.h"
#include "OrvaneNetwork/OAuth/WebAuthSession.h"
#include "OrvaneUI/AccountSetup/AddAccountViewModel.h"

#include <QFile>
#include <QTest>

using namespace orvane;
using namespace orvane::test;
using namespace Qt::StringLiterals;

// The add-account sheet's flows through the real coordinator: Dovecot and
// aiosmtpd, gnome-keyring, the encrypted database, and the OAuth stand-in
// for Google's and Microsoft's sign-in (its browser an in-process opener).
class AddAccountSheetIntegrationTests : public AccountSetupTestCase {
    Q_OBJECT

    OAuthStub m_oauth;
    // Holds an unowned pointer to the fixture's account manager, so it has to be reset before that
    // manager is replaced or destroyed.
    std::unique_ptr<test::DesktopState> m_state;
    // Accounts reported by the sheet's callback, in order of arrival. Tests take the generated
    // account id from here.
    QList<Account> m_told;
    // An empty directory passed as the home folder, so the sheet is not given the home of whoever
    // runs the tests.
    QTemporaryDir m_home;

    // Replaces the browser for the whole process: a sign-in URL goes to the stub, and the callback
    // URL the stub produces goes to the shared router. Returning true reports the link as opened.
    // The opener captures this object, so tearDownServers() has to remove it again.
    void setUpServers() override
    {
        QString error;
        OAuthStub::Grants grants;
        grants.accessToken = u"issued-access-token"_s;
        QVERIFY2(m_oauth.start(grants, &error), qPrintable(error));
        LinkHandler::setReportingOpener([this](const QUrl &url) {
            m_oauth.browse(url, [](const QUrl &callback) { WebAuthCallbackRouter::shared().offer(callback); });
            return true;
        });
    }

    // The state goes first because it points into the fixture. The opener and the endpoints are
    // process-wide; left in place, they would reach the test classes that run afterwards, and the
    // opener would refer to a destroyed object.
    void tearDownServers() override
    {
        m_state.reset();
        LinkHandler::setReportingOpener(nullptr);
        ProviderEndpoints::setCurrent(std::nullopt);
    }

    // Points Dovecot's token check at the stub that issued the token, and gives it the stub's CA
    // for the TLS connection.
    QStringList dovecotArguments() const override
    {
        return {u"--oauth2-introspect"_s, m_oauth.base() + u"/introspect"_s, u"--oauth2-ca"_s, m_oauth.caPath()};
    }

    // Drops the old state before the base class reseeds, since that state refers to the fixture's
    // manager without owning it.
    void seed() override
    {
        m_state.reset();
        AccountSetupTestCase::seed();
        // The stub is shared by the tests and microsoftConsentRequired() changes its mode, so the
        // mode is put back for each test.
        m_oauth.setMode(u"normal"_s);
        m_oauth.setFile(u"user"_s, "alice@example.org");
        m_oauth.setFile(u"claims.json"_s, R"({"email": "alice@example.org"})");
        ProviderEndpoints endpoints = m_oauth.endpoints();
        endpoints.caFile = m_oauth.caPath();
        // Gmail's mail hosts are redirected to the local servers' TLS ports. The CA file set just
        // above is what lets their certificates be verified.
        endpoints.gmailIMAP = {dovecot.host(), dovecot.imapsPort()};
        endpoints.gmailSMTP = {smtp.host(), smtp.tlsPort()};
        ProviderEndpoints::setCurrent(endpoints);
        // The state drives the fixture's manager, which outlives it.
        m_state = std::make_unique<test::DesktopState>(std::shared_ptr<AccountManager>(manager.get(), [](AccountManager *) {}),
                                             test::processStore());
        m_state->setIsBootstrapComplete(true);
        // The list is a member of the test object and would otherwise still hold the previous
        // test's accounts, upsetting the size checks.
        m_told.clear();
    }

    // Both client ids are filled in so that choosing Gmail or Outlook can start a sign-in. The
    // sheet and its coordinator are given the same values.
    ProviderCredentials credentials() const
    {
        ProviderCredentials configured;
        configured.gmailClientID = OAuthStub::googleClient();
        configured.graphClientID = OAuthStub::microsoftClient();
        return configured;
    }

    // Builds a fresh model for one test. It refers to m_state and this object, so it must not
    // outlive the test.
    std::unique_ptr<AddAccountViewModel> sheet()
    {
        AddAccountViewModel::Services services;
        services.clock = clock;
        services.credentials = credentials();
        services.homeFolder = m_home.path();
        // The factory ignores the manager it is handed and uses the fixture's own, together with
        // the fixture's pool and services. Accounts are therefore written where accountRows() and
        // the SQL checks look for them.
        services.coordinator = [this](AccountManager &) {
            return std::make_unique<AccountSetupCoordinator>(*manager, pool, credentials(), setupServices());
        };
        return std::make_unique<AddAccountViewModel>(
            test::processViewServices(*m_state), [this](const Account &account) { m_told.append(account); }, std::move(services));
    }

    // Fills the form for a server entered by hand, using the plain ports and not the TLS ones that
    // seed() gives to Gmail. The address is the bare login "alice", so the created account's email
    // is also "alice".
    void typeAlice(AddAccountViewModel &vm, const QString &password)
    {
        vm.chooseOtherIMAPServer();
        vm.setEmail(u"alice"_s);
        vm.setPassword(password);
        vm.setImapHost(dovecot.host());
        vm.setImapPort(QString::number(dovecot.imapPort()));
        vm.setSmtpHost(smtp.host());
        vm.setSmtpPort(QString::number(smtp.port()));
    }

    // Counts the whole table, so zero shows that a failed attempt left no row behind, whatever its
    // id.
    qint64 accountRows() { return db->integer(u"SELECT COUNT(*) FROM accounts"_s); }

private Q_SLOTS:
    // Over STARTTLS on both sides: the account is saved, listed and synced.
    void passwordAccountAdded()
    {
        auto vm = sheet();
        typeAlice(*vm, dovecot.password(u"alice"_s));
        vm->connectAccount();
        // Checked without waiting: the text must already be set when connectAccount() returns.
        QCOMPARE(vm->connectingText(), u"Connecting to server\u2026"_s);
        QTRY_COMPARE(vm->step(), AddAccountViewModel::Step::result);
        QVERIFY2(vm->hasCreatedAccount(), qPrintable(vm->errorMessageText()));
        QCOMPARE(vm->createdEmail(), u"alice"_s);
        QCOMPARE(vm->createdProviderLabel(), u"Imap"_s);
        QCOMPARE(m_told.size(), 1);
        // The id is generated during setup, so the callback's copy is the key for finding the
        // database row and the keyring item below.
        const QString id = m_told.first().id;
        QCOMPARE(db->integer(u"SELECT imapPort FROM accounts WHERE id = ?"_s, {id}), qint64(dovecot.imapPort()));
        QCOMPARE(secret(u"com.orvane.keychain.imap."_s + id), std::optional(dovecot.password(u"alice"_s).toUtf8()));
        // Listed and synchronised before the sheet stops working.
        QTRY_VERIFY(!vm->isWorking());
        QCOMPARE(m_state->accounts().size(), 1);
        QCOMPARE(m_state->accounts().first().id, id);
        // Tested before value(id) is read, because value() returns a default entry for a missing
        // key and the next check could pass on that.
        QVERIFY(m_state->syncStatusPerAccount().contains(id));
        QVERIFY(!m_state->syncStatusPerAccount().value(id).isSyncing());
        QVERIFY(!m_state->transientError());
    }

    // A refused login stores nothing and names the server; Try Again goes
    // back to the form as typed, where the right password is all it takes.
    void wrongPassword()
    {
        auto vm = sheet();
        typeAlice(*vm, u"not-her-password"_s);
        vm->connectAccount();
        QTRY_COMPARE(vm->step(), AddAccountViewModel::Step::result);
        QVERIFY(!vm->hasCreatedAccount());
        // The expected text ends at the dash. What follows is the reason for the failure, which is
        // not compared here beyond checking that it does not repeat the password.
        const QString expected = u"Could not connect to %1:%2 \u2014 "_s.arg(dovecot.host()).arg(dovecot.imapPort());
        QVERIFY2(vm->errorMessageText().startsWith(expected), qPrintable(vm->errorMessageText()));
        QVERIFY(!vm->errorMessageText().contains(u"not-her-password"_s));
        QCOMPARE(m_state->transientError().value_or(QString()), vm->errorMessageText());
        QCOMPARE(accountRows(), 0);
        QVERIFY(registry().isEmpty());
        QVERIFY(m_told.isEmpty());
        vm->tryAgain();
        QCOMPARE(vm->step(), AddAccountViewModel::Step::credentials);
        // The rejected password is still in the form too, so the retry below replaces that one
        // field and nothing else.
        QCOMPARE(QStringList({vm->email(), vm->password(), vm->imapHost(), vm->imapPort()}),
                 (QStringList{u"alice"_s, u"not-her-password"_s, dovecot.host(), QString::number(dovecot.imapPort())}));
        vm->setPassword(dovecot.password(u"alice"_s));
        vm->connectAccount();
        QTRY_COMPARE(vm->step(), AddAccountViewModel::Step::result);
        QVERIFY2(vm->hasCreatedAccount(), qPrintable(vm->errorMessageText()));
        QCOMPARE(accountRows(), 1);
    }

    void gmailAccountAdded()
    {
        auto vm = sheet();
        vm->selectProvider(u"gmail"_s);
        QCOMPARE(vm->step(), AddAccountViewModel::Step::connecting);
        QTRY_COMPARE(vm->step(), AddAccountViewModel::Step::result);
        QVERIFY2(vm->hasCreatedAccount(), qPrintable(vm->errorMessageText()));
        QCOMPARE(vm->createdEmail(), u"alice@example.org"_s);
        QCOMPARE(vm->createdProviderLabel(), u"Gmail"_s);
        QCOMPARE(db->integer(u"SELECT COUNT(*) FROM accounts WHERE provider = 'gmail'"_s), 1);
        QTRY_VERIFY(!vm->isWorking());
    }

    // An organisation that wants its administrator's approval: back to the
    // form with Microsoft's servers, no error, nothing stored.
    void microsoftConsentRequired()
    {
        // Has to be set before the provider is selected, as selecting it starts the sign-in at
        // once.
        m_oauth.setMode(u"consent_required"_s);
        auto vm = sheet();
        vm->selectProvider(u"outlook"_s);
        QTRY_COMPARE(vm->step(), AddAccountViewModel::Step::credentials);
        QVERIFY(vm->isAdminConsentFallback());
        QVERIFY(!vm->errorMessage());
        QVERIFY(!vm->isWorking());
        // The fallback form is filled from the well-known Outlook entry: 993 for IMAP and 587 for
        // SMTP.
        QCOMPARE(QStringList({vm->imapHost(), vm->imapPort(), vm->smtpHost(), vm->smtpPort()}),
                 (QStringList{WellKnownProvider::outlookMicrosoft().imapHost, u"993"_s,
                              WellKnownProvider::outlookMicrosoft().smtpHost, u"587"_s}));
        QCOMPARE(accountRows(), 0);
        QVERIFY(!m_state->transientError());
    }

    // Closed while connecting: the account still arrives in the state.
    void closedWhileConnecting()
    {
        auto vm = sheet();
        typeAlice(*vm, dovecot.password(u"alice"_s));
        vm->connectAccount();
        // Destroys the model with the connection still under way. The callback captures the test
        // object and not the model, so it can still be called, and both the callback and the state
        // must receive the same account.
        vm.reset();
        QTRY_COMPARE(m_told.size(), 1);
        QTRY_COMPARE(m_state->accounts().size(), 1);
        QCOMPARE(m_state->accounts().first().id, m_told.first().id);
    }
};

ORVANE_TEST_CLASS(AddAccountSheetIntegrationTests)
#include "AddAccountSheetIntegrationTests.moc"
