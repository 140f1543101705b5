#include "ProcessViewServices.h"
#include "AppStateEngines.h"
#include "RepositoryFixture.h"
#include "TestRegistry.h"

#include "OrvaneCore/Async/Async.h"
#include "OrvaneCore/Consent/EULAManager.h"
#include "OrvaneCore/Foundation/NotificationCenter.h"
#include "OrvaneCore/Notifications/NotificationNames.h"
#include "OrvaneCore/Settings/UserDefaults.h"
#include "OrvaneDomain/App/AppState.h"
#include "OrvaneUI/AccountSetup/AccountsSettingsViewModel.h"
#include "OrvaneUI/AccountSetup/AddAccountViewModel.h"
#include "OrvaneUI/AccountSetup/ImportableAccountModel.h"
#include "OrvaneUI/MainWindow/MainWindowModel.h"
#include "OrvaneUI/Sidebar/SidebarViewModel.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace orvane;
using namespace orvane::test;
using namespace Qt::StringLiterals;
using Step = AddAccountViewModel::Step;

namespace {

void place(const QString &path, const QByteArray &bytes)
{
    QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

const QByteArray profilesIni = "[Profile0]\nName=default\nIsRelative=1\nPath=p.default\nDefault=1\n";

// A Thunderbird profile with an IMAP account holding three messages (one
// body line starts with ">From ") and a POP account with none stored.
void placeTwoAccounts(const QString &home)
{
    const QString profile = home + u"/.thunderbird/p.default"_s;
    place(home + u"/.thunderbird/profiles.ini"_s, profilesIni);
    place(profile + u"/prefs.js"_s,
          "user_pref(\"mail.accountmanager.accounts\", \"account1,account2\");\n"
          "user_pref(\"mail.account.account1.identities\", \"id1\");\n"
          "user_pref(\"mail.account.account1.server\", \"server1\");\n"
          "user_pref(\"mail.identity.id1.useremail\", \"Alice@Example.org\");\n"
          "user_pref(\"mail.identity.id1.fullName\", \"Alice Doe\");\n"
          "user_pref(\"mail.server.server1.type\", \"imap\");\n"
          "user_pref(\"mail.server.server1.hostname\", \"imap.example.org\");\n"
          "user_pref(\"mail.server.server1.directory-rel\", \"[ProfD]ImapMail/imap.example.org\");\n"
          "user_pref(\"mail.account.account2.server\", \"server2\");\n"
          "user_pref(\"mail.server.server2.type\", \"pop3\");\n"
          "user_pref(\"mail.server.server2.userName\", \"bob@pop.example.net\");\n"
          "user_pref(\"mail.server.server2.hostname\", \"pop.example.net\");\n"
          "user_pref(\"mail.server.server2.directory-rel\", \"[ProfD]Mail/pop.example.net\");\n");
    place(profile + u"/ImapMail/imap.example.org/INBOX"_s,
          "From a Sat Jan  1 00:00:00 2000\nSubject: one\n\n>From the body\n\n"
          "From b Sat Jan  1 00:00:00 2000\nSubject: two\n\nhi\n"
          "From c Sat Jan  1 00:00:00 2000\nSubject: three\n\nhi\n");
    QVERIFY(QDir().mkpath(profile + u"/Mail/pop.example.net"_s));
}

} // namespace

// The import row of the add-account sheet over a home folder the test
// makes: discovery, the import sheet's rows, and the import into a real
// migrated database.
class MailImportTests : public RepositoryTestCase {
    Q_OBJECT

    std::unique_ptr<test::DesktopState> state;
    QList<Account> told;
    std::unique_ptr<QTemporaryDir> home;

    std::unique_ptr<AddAccountViewModel> sheet()
    {
        AddAccountViewModel::Services services;
        services.credentials = ProviderCredentials();
        services.homeFolder = home->path();
        return std::make_unique<AddAccountViewModel>(
            test::processViewServices(*state), [this](const Account &account) { told.append(account); }, std::move(services));
    }

    void seed() override
    {
        state = std::make_unique<test::DesktopState>(desktopAccountManager(), processStore());
        state->setIsBootstrapComplete(true);
        told.clear();
        home = std::make_unique<QTemporaryDir>();
    }

    void tearDownClass() override { state.reset(); }

private Q_SLOTS:
    // Found, listed, imported: the row is written, the sheet shows the
    // result with the summary, the presenter is told and the state reloads.
    void discoveredAccountIsImported()
    {
        placeTwoAccounts(home->path());
        auto vm = sheet();
        vm->startAppleMailDiscovery();
        // Working while the profile is read; a read that the pool finished
        // before the sheet's task looked for it has shown its rows already.
        QVERIFY(vm->isWorking() || vm->showingAppleMailAccounts());
        QTRY_VERIFY(vm->showingAppleMailAccounts());
        QVERIFY(!vm->isWorking());
        QVERIFY(!vm->errorMessage());
        auto *rows = qobject_cast<ImportableAccountModel *>(vm->importableAccountsObject());
        QCOMPARE(rows->count(), 2);
        QCOMPARE(rows->index(0).data(ImportableAccountModel::EmailRole).toString(), u"alice@example.org"_s);
        QCOMPARE(rows->index(0).data(ImportableAccountModel::SummaryRole).toString(),
                 u"IMAP \u2022 3 local messages"_s);
        QCOMPARE(rows->index(1).data(ImportableAccountModel::EmailRole).toString(), u"bob@pop.example.net"_s);

        const QString path = home->path() + u"/.thunderbird/p.default/ImapMail/imap.example.org"_s;
        vm->importAppleMailAccount(0);
        QVERIFY(vm->isWorking() || vm->step() == Step::result);
        QTRY_COMPARE(vm->step(), Step::result);
        QVERIFY(!vm->showingAppleMailAccounts());
        QCOMPARE(vm->createdEmail(), u"alice@example.org"_s);
        QCOMPARE(vm->importSummaryText(),
                 u"Discovered 3 local messages at "_s + path + u". Deep mbox parsing is deferred."_s);
        QCOMPARE(told.size(), 1);
        QCOMPARE(told.first().id, vm->createdAccount()->id);
        QCOMPARE(db->integer(u"SELECT count(*) FROM accounts WHERE email = ?"_s, {u"alice@example.org"_s}), 1);
        QTRY_VERIFY(!vm->isWorking());
        QCOMPARE(state->accounts().size(), 1);
        QCOMPARE(state->accounts().first().imapHost, u"imap.example.org"_s);

        QTRY_COMPARE(runningDetachedTasks(), 0);
    }

    void discoveryOutcomes_data()
    {
        QTest::addColumn<QByteArray>("prefs"); // empty: no Thunderbird folder
        QTest::addColumn<bool>("opens");
        QTest::addColumn<QString>("error");
        QTest::newRow("no Thunderbird")
            << QByteArray() << false
            << u"No Thunderbird accounts found on this computer. If you use Thunderbird, make sure it has at least "
               u"one mail account, then try again."_s;
        QTest::newRow("a profile without mail accounts")
            << "user_pref(\"mail.accountmanager.accounts\", \"account1\");\n"
               "user_pref(\"mail.account.account1.server\", \"server1\");\n"
               "user_pref(\"mail.server.server1.type\", \"rss\");\n"_ba
            << true << QString();
    }
    void discoveryOutcomes()
    {
        QFETCH(QByteArray, prefs);
        QFETCH(bool, opens);
        QFETCH(QString, error);
        if (!prefs.isEmpty()) {
            place(home->path() + u"/.thunderbird/profiles.ini"_s, profilesIni);
            place(home->path() + u"/.thunderbird/p.default/prefs.js"_s, prefs);
        }
        auto vm = sheet();
        vm->startAppleMailDiscovery();
        QTRY_VERIFY(!vm->isWorking());
        QCOMPARE(vm->showingAppleMailAccounts(), opens);
        QCOMPARE(vm->errorMessageText(), error);
        QCOMPARE(vm->appleMailAccounts().size(), 0);
        QCOMPARE(vm->step(), Step::chooseProvider);
    }

    // A refused write keeps the import sheet open with the database's text,
    // and leaves no row behind.
    void failingInsertShowsInTheBanner()
    {
        placeTwoAccounts(home->path());
        db->execute(u"CREATE TRIGGER refuseAccounts BEFORE INSERT ON accounts "
                    u"BEGIN SELECT RAISE(ABORT, 'accounts are read-only here'); END"_s);
        auto vm = sheet();
        vm->startAppleMailDiscovery();
        QTRY_VERIFY(vm->showingAppleMailAccounts());
        vm->importAppleMailAccount(1);
        QTRY_VERIFY(!vm->isWorking());
        db->execute(u"DROP TRIGGER refuseAccounts"_s);
        QVERIFY2(vm->errorMessageText().contains(u"accounts are read-only here"_s), qPrintable(vm->errorMessageText()));
        QVERIFY(vm->showingAppleMailAccounts());
        QCOMPARE(vm->step(), Step::chooseProvider);
        QVERIFY(!vm->hasCreatedAccount());
        QVERIFY(told.isEmpty());
        QCOMPARE(db->integer(u"SELECT count(*) FROM accounts"_s), 0);
    }

    // Asked for by the accounts settings tab, the sheet hands the account it
    // adds to the tab, which selects it; the sidebar is not asked.
    void theSettingsTabSelectsWhatItsSheetAdds()
    {
        placeTwoAccounts(home->path());
        test::processEULA().markAccepted(false);
        auto host = std::make_unique<MainWindowModel>(UserDefaults::standard());
        host->useServices(test::processViewServices(*state));
        host->componentComplete();
        host->setAddAccountServices([this] {
            AddAccountViewModel::Services services;
            services.credentials = ProviderCredentials();
            services.homeFolder = home->path();
            return services;
        });
        // An account listed and selected already: the new one replaces it.
        state->setAccounts({db->addAccount(u"carol"_s)});
        AccountsSettingsViewModel tab;
        tab.useServices(test::processViewServices(*state));
        QTRY_COMPARE(tab.selectedAccountID(), u"carol"_s);
        tab.requestAddAccount();
        AddAccountViewModel *vm = host->addAccount();
        QVERIFY(vm);
        QVERIFY(!host->sidebarViewModel()->showAddAccount());
        vm->startAppleMailDiscovery();
        QTRY_VERIFY(vm->showingAppleMailAccounts());
        vm->importAppleMailAccount(1);
        QTRY_VERIFY(vm->hasCreatedAccount());
        QCOMPARE(tab.selectedAccountID(), vm->createdAccount()->id);
        QTRY_VERIFY(!vm->isWorking());
        host->closeAddAccount();

        // The next request, from the menu, is the sidebar's again.
        const QString chosen = tab.selectedAccountID();
        NotificationCenter::defaultCenter().post(QString(orvAddAccountRequested));
        QVERIFY(host->sidebarViewModel()->showAddAccount());
        host->addAccount()->startAppleMailDiscovery();
        QTRY_VERIFY(host->addAccount()->showingAppleMailAccounts());
        host->addAccount()->importAppleMailAccount(0);
        QTRY_VERIFY(host->addAccount()->hasCreatedAccount());
        QCOMPARE(tab.selectedAccountID(), chosen);
        QTRY_VERIFY(!host->addAccount()->isWorking());
        host->closeAddAccount();
        host.reset();
        QTRY_COMPARE(runningDetachedTasks(), 0);
    }
};

ORVANE_TEST_CLASS(MailImportTests)
#include "MailImportTests.moc"
