/*
 * Tests the add-account sheet from the provider choice through the form and the connection attempt
 * to its result. The sheet gets a scripted coordinator that records its calls and answers with a
 * prepared account or error, optionally after a pause on a clock the tests move by hand. The
 * script and the clock are shared pointers, so a running flow keeps them after the sheet or its
 * coordinator is gone. Results are seen in three places: the sheet's own step and texts, the list
 * of accounts told to the presenter, and the notice and selection in the application state. The
 * last test puts the main window's model around the sheet.
 */
#include "ProcessViewServices.h"
#include "AppStateEngines.h"
#include "RepositoryFixture.h"
#include "TestRegistry.h"

#include "OrvaneCore/Async/Async.h"
#include "OrvaneCore/Consent/EULAManager.h"
#include "OrvaneCore/Desktop/LinkHandler.h"
#include "OrvaneCore/Foundation/NotificationCenter.h"
#include "OrvaneCore/Notifications/NotificationNames.h"
#include "OrvaneCore/Settings/UserDefaults.h"
#include "OrvaneDomain/AccountSetup/AccountSetupCoordinator.h"
#include "OrvaneDomain/App/AppState.h"
#include "OrvaneNetwork/Timing/ManualContinuousClock.h"
#include "OrvaneUI/AccountSetup/AddAccountViewModel.h"
#include "OrvaneUI/AccountSetup/ProviderRowModel.h"
#include "OrvaneUI/MainWindow/MainWindowModel.h"
#include "OrvaneUI/Onboarding/OnboardingViewModel.h"
#include "OrvaneUI/Sidebar/SidebarViewModel.h"

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QTest>

using namespace orvane;
using namespace orvane::test;
using namespace Qt::StringLiterals;
using Step = AddAccountViewModel::Step;

namespace {

// Gives Google and Microsoft a client ID, which turns their browser sign-in on. Yahoo stays
// without one, and no Microsoft tenant is set.
ProviderCredentials configured()
{
    ProviderCredentials credentials;
    credentials.gmailClientID = u"gmail-client"_s;
    credentials.graphClientID = u"graph-client"_s;
    return credentials;
}

// What the scripted coordinator answers: an account or an error, after a
// pause on the test's clock (none: at once).
struct Script {
    // Has to be set whenever error is null, since answer() dereferences it without a check.
    std::optional<Account> account;
    // Wins over the account when both are set, so a test can make an attempt fail and then clear
    // this for the retry.
    std::exception_ptr error;
    // At zero the answer comes without suspending, so a whole attempt can be over when the call
    // that started it returns. Many tests rely on that and check the result at once.
    std::chrono::milliseconds delay{0};
    // One name per coordinator call, in order: "gmail", "graph" or "imap".
    QStringList calls;
    // What the password form handed over, one entry per IMAP attempt.
    QList<IMAPCredentials> credentials;
};

// Takes both pointers by value, so the coroutine's frame owns them and can sleep on after the
// coordinator is destroyed. Error and account are read after the pause: a change to the script
// during the sleep still counts.
orvane::Task<Account> answer(std::shared_ptr<Script> script, std::shared_ptr<net::ManualContinuousClock> clock)
{
    if (script->delay.count() > 0)
        co_await clock->sleep(script->delay);
    if (script->error)
        std::rethrow_exception(script->error);
    co_return *script->account;
}

// Replaces the three ways of adding an account, so no test signs in or connects to a mail server.
// The base class still gets a real manager and its connection pool, with empty provider
// credentials.
class ScriptedCoordinator : public AccountSetupCoordinator {
public:
    ScriptedCoordinator(AccountManager &manager, std::shared_ptr<Script> script,
                        std::shared_ptr<net::ManualContinuousClock> clock)
        : AccountSetupCoordinator(manager, manager.connectionPool(), ProviderCredentials()),
          m_script(std::move(script)), m_clock(std::move(clock))
    {
    }
    orvane::Task<Account> addGmailAccount(AccountOwner, AccountTier) override { return call(u"gmail"_s); }
    orvane::Task<Account> addMicrosoftGraphAccount(AccountOwner, AccountTier) override { return call(u"graph"_s); }
    orvane::Task<Account> addIMAPAccount(IMAPCredentials credentials) override
    {
        // Recorded before the answer begins, so a test can look at the form's values while the
        // attempt is still pending.
        m_script->credentials.append(credentials);
        return call(u"imap"_s);
    }

private:
    // Not a coroutine itself: the name is logged straight away and the task of answer() is passed
    // on.
    orvane::Task<Account> call(const QString &name)
    {
        m_script->calls.append(name);
        return answer(m_script, m_clock);
    }
    std::shared_ptr<Script> m_script;
    std::shared_ptr<net::ManualContinuousClock> m_clock;
};

// An account with the same address and IMAP host that fillForm() types. The provider can be
// changed for tests that look at it.
Account newAccount(EmailProvider provider = EmailProvider::imap)
{
    return Account{.email = u"alice@example.org"_s,
                   .displayName = u"Alice"_s,
                   .provider = provider,
                   .imapHost = u"127.0.0.1"_s,
                   .imapPort = 143,
                   .smtpHost = u"127.0.0.1"_s,
                   .smtpPort = 587};
}

} // namespace

// The sheet's state, step machine and texts, and its connect flows against a
// scripted coordinator on a manual clock. The state object reads a real
// migrated database, which the flows refresh after a success.
class AddAccountViewModelTests : public RepositoryTestCase {
    Q_OBJECT

    std::unique_ptr<test::DesktopState> state;
    std::shared_ptr<net::ManualContinuousClock> clock;
    std::shared_ptr<Script> script;
    // The accounts the presenter was told of, in order. Empty means that no attempt has reported a
    // success.
    QList<Account> told;
    // Given to the sheets as the home folder in place of the user's own.
    QTemporaryDir home;

    // Builds a sheet on the current state, clock and script. The presenter's callback writes to
    // this test object and not to the sheet, so a report can still arrive after the sheet was
    // destroyed.
    std::unique_ptr<AddAccountViewModel> sheet(std::optional<ProviderCredentials> credentials = configured())
    {
        AddAccountViewModel::Services services;
        services.clock = clock;
        services.credentials = std::move(credentials);
        services.homeFolder = home.path();
        // The captures copy the shared pointers, so the factory keeps using the script and clock
        // it was made with even if seed() replaces the members.
        services.coordinator = [script = script, clock = clock](AccountManager &manager) {
            return std::make_unique<ScriptedCoordinator>(manager, script, clock);
        };
        return std::make_unique<AddAccountViewModel>(
            test::processViewServices(*state), [this](const Account &account) { told.append(account); }, std::move(services));
    }

    // Fills what connecting needs and leaves the ports at 993 and 587. The provider choice comes
    // first because it clears the server fields and would wipe a host typed before it.
    void fillForm(AddAccountViewModel &vm)
    {
        vm.chooseOtherIMAPServer();
        vm.setEmail(u"alice@example.org"_s);
        vm.setPassword(u"secret"_s);
        vm.setImapHost(u"127.0.0.1"_s);
    }

    // Sets up a fresh state, clock and script, with a plain account as the answer, so nothing one
    // test scripted reaches the next.
    void seed() override
    {
        state = std::make_unique<test::DesktopState>(desktopAccountManager(), processStore());
        // Lets an attempt go straight to the coordinator. The start-up test sets this back to
        // false to see the waiting.
        state->setIsBootstrapComplete(true);
        clock = std::make_shared<net::ManualContinuousClock>();
        script = std::make_shared<Script>();
        script->account = newAccount();
        told.clear();
    }

    void tearDownClass() override { state.reset(); }

private Q_SLOTS:
    // --- Ports --------------------------------------------------------------------

    void portReadingAndTLS_data()
    {
        // For each text: what readPort() returns, the IMAP port that is sent, and whether that
        // port means TLS. Text that is no port is sent as 993 and therefore with TLS.
        QTest::addColumn<QString>("text");
        QTest::addColumn<std::optional<quint16>>("read");
        QTest::addColumn<quint16>("imapPort");
        QTest::addColumn<bool>("tls");
        const std::optional<quint16> none;
        QTest::newRow("993") << u"993"_s << std::optional<quint16>(993) << quint16(993) << true;
        // A plus sign and leading zeros are accepted; both this row and the next give 993.
        QTest::newRow("+993") << u"+993"_s << std::optional<quint16>(993) << quint16(993) << true;
        QTest::newRow("0993") << u"0993"_s << std::optional<quint16>(993) << quint16(993) << true;
        QTest::newRow("143") << u"143"_s << std::optional<quint16>(143) << quint16(143) << false;
        // Implicit TLS on 465 would be forgotten at the first reconnect.
        QTest::newRow("465") << u"465"_s << std::optional<quint16>(465) << quint16(465) << false;
        // Minus zero is a valid 0 and is kept, so it does not turn into the default. -5 in the
        // next row has no unsigned value and does.
        QTest::newRow("-0") << u"-0"_s << std::optional<quint16>(0) << quint16(0) << false;
        QTest::newRow("-5") << u"-5"_s << none << quint16(993) << true;
        QTest::newRow("70000") << u"70000"_s << none << quint16(993) << true;
        // The largest number 16 bits can hold. 70000 in the row above does not fit and counts as
        // unreadable; it is not cut down.
        QTest::newRow("65535") << u"65535"_s << std::optional<quint16>(65535) << quint16(65535) << false;
        // Blanks are not trimmed, so even one in front makes the text unreadable.
        QTest::newRow("leading space") << u" 993"_s << none << quint16(993) << true;
        QTest::newRow("empty") << QString() << none << quint16(993) << true;
        QTest::newRow("sign alone") << u"+"_s << none << quint16(993) << true;
        QTest::newRow("letters") << u"99a"_s << none << quint16(993) << true;
    }

    void portReadingAndTLS()
    {
        QFETCH(QString, text);
        QFETCH(std::optional<quint16>, read);
        QFETCH(quint16, imapPort);
        QFETCH(bool, tls);
        QVERIFY(AddAccountViewModel::readPort(text) == read);
        auto vm = sheet();
        fillForm(*vm);
        // The host is already filled in, so the text of the port is the one thing that varies
        // between rows.
        vm->setImapPort(text);
        // The SMTP port falls back on its own default and never moves TLS.
        vm->setSmtpPort(text);
        const IMAPCredentials credentials = vm->imapCredentials();
        QCOMPARE(credentials.imapPort, imapPort);
        QCOMPARE(credentials.imapSecurity, std::optional(tls ? ConnectionSecurity::tls : ConnectionSecurity::startTLS));
        // An unreadable text splits here: "70000" in both fields gives IMAP port 993 but SMTP port
        // 587.
        QCOMPARE(credentials.smtpPort, read.value_or(587));
    }

    // The security of each server follows its port until the user picks
    // one; the pick then stands whatever the port, and a new provider
    // choice starts from the ports again.
    void securityFollowsThePortUntilChosen()
    {
        auto vm = sheet();
        fillForm(*vm);
        QCOMPARE(AddAccountViewModel::securityOptions(), (QStringList{u"TLS"_s, u"STARTTLS"_s, u"None"_s}));
        // Reads the security from the credentials that would be sent, not from the index the form
        // shows, so both are checked separately.
        const auto chosen = [&] {
            const IMAPCredentials credentials = vm->imapCredentials();
            return QList<std::optional<ConnectionSecurity>>{credentials.imapSecurity, credentials.smtpSecurity};
        };
        using S = ConnectionSecurity;
        vm->setImapPort(u"993"_s);
        // For SMTP port 465 means TLS, unlike the IMAP field, where the same number gives
        // STARTTLS.
        vm->setSmtpPort(u"465"_s);
        QCOMPARE(chosen(), (QList<std::optional<S>>{S::tls, S::tls}));
        vm->setImapPort(u"1143"_s);
        vm->setSmtpPort(u"2525"_s);
        QCOMPARE(chosen(), (QList<std::optional<S>>{S::startTLS, S::startTLS}));
        // Index 1 is STARTTLS in securityOptions(): the form shows the derived value even though
        // nothing was picked.
        QCOMPARE(vm->imapSecurityIndex(), 1);
        QCOMPARE(vm->smtpSecurityIndex(), 1);

        QSignalSpy changed(vm.get(), &AddAccountViewModel::fieldsChanged);
        vm->setImapSecurityIndex(0);
        vm->setSmtpSecurityIndex(2);
        // There are three options, so 7 is out of range and ignored, and the next call repeats the
        // current pick. Four calls therefore give two change signals.
        vm->setSmtpSecurityIndex(7);
        vm->setSmtpSecurityIndex(2);
        QCOMPARE(changed.size(), 2);
        vm->setImapPort(u"143"_s);
        // Port 143 alone would mean STARTTLS, but the picked TLS stands. SMTP keeps its pick of no
        // encryption.
        QCOMPARE(chosen(), (QList<std::optional<S>>{S::tls, S::none}));
        QCOMPARE(vm->imapSecurityIndex(), 0);
        QCOMPARE(vm->smtpSecurityIndex(), 2);

        vm->chooseOtherIMAPServer();
        // Both picks are dropped and the ports are back at 993 and 587, which give TLS and
        // STARTTLS.
        QCOMPARE(chosen(), (QList<std::optional<S>>{S::tls, S::startTLS}));

        // Picking the security the port suggests is a choice too: TLS picked
        // on 993 stays TLS on a port whose rule is STARTTLS, and STARTTLS
        // picked on 587 stays STARTTLS on 465.
        vm->setImapSecurityIndex(0);
        vm->setSmtpSecurityIndex(1);
        vm->setImapPort(u"17993"_s);
        vm->setSmtpPort(u"465"_s);
        QCOMPARE(chosen(), (QList<std::optional<S>>{S::tls, S::startTLS}));
        QCOMPARE(vm->imapSecurityIndex(), 0);
        QCOMPARE(vm->smtpSecurityIndex(), 1);
    }

    // --- The provider choice ------------------------------------------------------

    void rowsFollowTheClientConfiguration_data()
    {
        QTest::addColumn<QString>("gmail");
        QTest::addColumn<QString>("yahoo");
        QTest::addColumn<bool>("banner");
        QTest::addColumn<bool>("gmailConfigured");
        // The banner is for a build with no client ID whatsoever; one of them is enough to hide
        // it.
        QTest::newRow("nothing configured") << QString() << QString() << true << false;
        // Yahoo's ID hides the banner yet changes no row: the Yahoo row looks the same in all
        // three cases.
        QTest::newRow("only Yahoo") << QString() << u"yahoo-client"_s << false << false;
        QTest::newRow("Google") << u"gmail-client"_s << QString() << false << true;
    }

    void rowsFollowTheClientConfiguration()
    {
        QFETCH(QString, gmail);
        QFETCH(QString, yahoo);
        QFETCH(bool, banner);
        QFETCH(bool, gmailConfigured);
        ProviderCredentials credentials;
        credentials.gmailClientID = gmail;
        credentials.yahooClientID = yahoo;
        auto vm = sheet(credentials);
        QCOMPARE(vm->showsOAuthBanner(), banner);

        QStringList shown;
        // Flattens each row to one text: the name, the detail in round brackets if the row is not
        // configured, the badge in square ones. A divider becomes "-". One comparison then covers
        // order, grouping and labels.
        for (const ProviderRowModel::Row &row : vm->providerRows().rows()) {
            shown.append(row.kind == ProviderRowModel::Kind::divider
                             ? u"-"_s
                             : row.name + (row.configured ? QString() : u" ("_s + row.detail + u")"_s) +
                                   (row.badge.isEmpty() ? QString() : u" ["_s + row.badge + u"]"_s));
        }
        const QString gmailRow = gmailConfigured ? u"Gmail [OAuth]"_s : u"Gmail (Not configured) [OAuth]"_s;
        QCOMPARE(shown, (QStringList{gmailRow, u"Outlook / Microsoft 365 (Not configured) [OAuth]"_s,
                                     u"Yahoo Mail"_s, u"-"_s, u"iCloud Mail"_s, u"AOL Mail"_s, u"Fastmail"_s,
                                     u"ProtonMail Bridge"_s, u"Zoho Mail"_s, u"-"_s, u"Import from Thunderbird"_s,
                                     u"Other IMAP Server"_s}));

        // A row without its client does nothing.
        vm->selectProvider(u"outlook"_s);
        // The sheet stays where it was, with nothing selected and no call to the coordinator.
        QCOMPARE(vm->step(), Step::chooseProvider);
        QVERIFY(!vm->selectedProvider());
        QVERIFY(script->calls.isEmpty());
    }

    void choosingAProviderFillsOnlyTheServers()
    {
        auto vm = sheet();
        QCOMPARE(vm->subtitle(), u"Choose your email provider to get started."_s);
        vm->chooseOtherIMAPServer();
        vm->setEmail(u"someone@fastmail.com"_s);
        vm->setPassword(u"pw"_s);
        vm->setDisplayName(u"Some One"_s);
        vm->setImapHost(u"mine.example"_s);
        vm->setSmtpPort(u"2525"_s);
        // Index 3 is Corporate in ownerOptions(); it has to survive the change of provider below.
        vm->setOwnerIndex(3);
        QCOMPARE(vm->subtitle(), u"Enter your account details."_s);
        QVERIFY(vm->setupNote().isEmpty());
        // Returns to the provider list and keeps what was typed, which the next choice then
        // replaces in part.
        vm->back();

        vm->selectProvider(u"fastmail"_s);
        QCOMPARE(vm->step(), Step::credentials);
        QCOMPARE(vm->subtitle(), u"Fastmail"_s);
        // The typed host and port 2525 give way to Fastmail's own servers and its SMTP port 465.
        QCOMPARE(QStringList({vm->imapHost(), vm->imapPort(), vm->smtpHost(), vm->smtpPort()}),
                 (QStringList{WellKnownProvider::fastmail().imapHost, u"993"_s, WellKnownProvider::fastmail().smtpHost,
                              u"465"_s}));
        // Address, password and name belong to the user and not to the provider, so they stay.
        QCOMPARE(QStringList({vm->email(), vm->password(), vm->displayName()}),
                 (QStringList{u"someone@fastmail.com"_s, u"pw"_s, u"Some One"_s}));
        QVERIFY(vm->selectedOwner() == AccountOwner::corporate);
        QVERIFY(vm->setupNote().startsWith(u"Use an App Password"_s));

        // Yahoo takes the password road with its own servers.
        vm->back();
        vm->selectProvider(u"yahoo"_s);
        QCOMPARE(vm->step(), Step::credentials);
        QCOMPARE(vm->imapHost(), WellKnownProvider::yahoo().imapHost);
        // No browser sign-in was started: Yahoo leads to the form although no Yahoo client ID is
        // configured.
        QVERIFY(script->calls.isEmpty());

        vm->back();
        vm->chooseOtherIMAPServer();
        QVERIFY(!vm->selectedProvider());
        // Choosing the other server empties both hosts and brings the default ports back, so no
        // Yahoo value remains.
        QCOMPARE(QStringList({vm->imapHost(), vm->imapPort(), vm->smtpHost(), vm->smtpPort()}),
                 (QStringList{QString(), u"993"_s, QString(), u"587"_s}));
        // Without a selected provider there is no name to put in, so the text speaks of a server.
        QCOMPARE(vm->connectingText(), u"Connecting to server\u2026"_s);
    }

    void autofillNeverOverwritesATypedHost_data()
    {
        // An empty preset means the form for another server. The provider and host columns hold
        // what is expected after the autofill.
        QTest::addColumn<QString>("preset");
        QTest::addColumn<QString>("typedHost");
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("provider");
        QTest::addColumn<QString>("host");
        const QString fastmail = WellKnownProvider::fastmail().imapHost;
        const QString icloud = WellKnownProvider::icloud().imapHost;
        // With no host yet, the domain after the @ picks the provider and fills its servers.
        QTest::newRow("empty host") << QString() << QString() << u"someone@fastmail.com"_s << u"fastmail"_s << fastmail;
        QTest::newRow("typed host") << QString() << u"mine.example"_s << u"someone@fastmail.com"_s << QString()
                                    << u"mine.example"_s;
        // The iCloud host came from the earlier choice and was not typed, so a recognised domain
        // may replace it.
        QTest::newRow("the last choice's host") << u"icloud"_s << QString() << u"someone@fastmail.com"_s
                                                << u"fastmail"_s << fastmail;
        // example.org belongs to no known provider, so the iCloud choice and its host are left
        // alone.
        QTest::newRow("unknown domain") << u"icloud"_s << QString() << u"someone@example.org"_s << u"icloud"_s
                                        << icloud;
        // The domain is empty here and matches nothing; the form stays as it was.
        QTest::newRow("ends in @") << QString() << QString() << u"someone@"_s << QString() << QString();
        // Without an @ the whole text is taken as the domain, so "fastmail.com" still finds
        // Fastmail.
        QTest::newRow("no @") << QString() << QString() << u"fastmail.com"_s << u"fastmail"_s << fastmail;
    }

    void autofillNeverOverwritesATypedHost()
    {
        QFETCH(QString, preset);
        QFETCH(QString, typedHost);
        QFETCH(QString, email);
        QFETCH(QString, provider);
        QFETCH(QString, host);
        auto vm = sheet();
        if (preset.isEmpty())
            vm->chooseOtherIMAPServer();
        else
            vm->selectProvider(preset);
        // Typed after the choice of provider, which would otherwise have cleared it again.
        if (!typedHost.isEmpty())
            vm->setImapHost(typedHost);
        vm->setEmail(email);
        vm->autofillServerSettings();
        QCOMPARE(vm->selectedProviderID(), provider);
        QCOMPARE(vm->imapHost(), host);
        QCOMPARE(vm->email(), email);
        QCOMPARE(vm->step(), Step::credentials);
    }

    void connectNeedsAddressPasswordAndHost_data()
    {
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("host");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("all three") << u"a@b"_s << u"p"_s << u"h"_s << true;
        // The test is for empty fields only: a single blank counts as filled in, with no trimming.
        QTest::newRow("blanks count") << u" "_s << u" "_s << u" "_s << true;
        QTest::newRow("no address") << QString() << u"p"_s << u"h"_s << false;
        QTest::newRow("no password") << u"a@b"_s << QString() << u"h"_s << false;
        QTest::newRow("no host") << u"a@b"_s << u"p"_s << QString() << false;
    }

    void connectNeedsAddressPasswordAndHost()
    {
        QFETCH(QString, email);
        QFETCH(QString, password);
        QFETCH(QString, host);
        QFETCH(bool, enabled);
        auto vm = sheet();
        vm->chooseOtherIMAPServer();
        vm->setEmail(email);
        vm->setPassword(password);
        vm->setImapHost(host);
        QCOMPARE(vm->connectEnabled(), enabled);
        vm->connectAccount();
        // Connecting checks the fields by itself and does not rely on a disabled button: with one
        // missing, the coordinator is not called.
        QCOMPARE(script->calls, enabled ? QStringList{u"imap"_s} : QStringList());
    }

    void heightsFollowTheStep()
    {
        QCOMPARE(AddAccountViewModel::sheetHeight(Step::chooseProvider), 460);
        QCOMPARE(AddAccountViewModel::sheetHeight(Step::credentials), 540);
        QCOMPARE(AddAccountViewModel::sheetHeight(Step::connecting), 260);
        QCOMPARE(AddAccountViewModel::sheetHeight(Step::result), 300);
        // A letter after an underscore is raised as well, not just the first one; the owner names
        // below have the same shape.
        QCOMPARE(AddAccountViewModel::capitalised(u"outlook_graph"_s), u"Outlook_Graph"_s);
        QCOMPARE(AddAccountViewModel::ownerOptions(),
                 (QStringList{u"Personal"_s, u"Clinic_Kmr"_s, u"Clinic_Tjd"_s, u"Corporate"_s, u"Family"_s}));
    }

    // Where a certificate goes to be trusted, by the tools the system has; a
    // folder without its tool (or none) gets the advice without a place.
    void certificateAdviceNamesTheSystemsStore_data()
    {
        QTest::addColumn<QStringList>("folders");
        QTest::addColumn<QStringList>("tools");
        QTest::addColumn<QString>("place");
        QTest::addColumn<QString>("command");
        // Paths have no leading slash so that they can be created below a temporary root. The
        // expected place is written with one, as it is on the real system.
        QTest::newRow("Debian") << QStringList{u"usr/local/share/ca-certificates"_s}
                                << QStringList{u"usr/sbin/update-ca-certificates"_s}
                                << u"/usr/local/share/ca-certificates"_s << u"sudo update-ca-certificates"_s;
        QTest::newRow("Fedora") << QStringList{u"etc/pki/ca-trust/source/anchors"_s}
                                << QStringList{u"usr/bin/update-ca-trust"_s} << u"/etc/pki/ca-trust/source/anchors"_s
                                << u"sudo update-ca-trust"_s;
        QTest::newRow("folder without its tool")
            << QStringList{u"usr/local/share/ca-certificates"_s} << QStringList{} << QString() << QString();
    }

    void certificateAdviceNamesTheSystemsStore()
    {
        QFETCH(QStringList, folders);
        QFETCH(QStringList, tools);
        QFETCH(QString, place);
        QFETCH(QString, command);
        // Stands in for the file system's root, so the result does not depend on the tools of the
        // machine the test runs on.
        QTemporaryDir root;
        for (const QString &folder : folders)
            QVERIFY(QDir(root.path()).mkpath(folder));
        for (const QString &tool : tools) {
            // The tool is an empty file with the owner's execute permission; its content plays no
            // part.
            QVERIFY(QDir(root.path()).mkpath(QFileInfo(tool).path()));
            QFile file(root.filePath(tool));
            QVERIFY(file.open(QIODevice::WriteOnly));
            QVERIFY(file.setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner));
        }
        const QString advice = AddAccountViewModel::certificateTrustAdvice(u"mail.example.org"_s, 993, root.path());
        QVERIFY2(advice.contains(u"openssl s_client -connect mail.example.org:993 "_s), qPrintable(advice));
        QVERIFY2(advice.contains(u"the fingerprint above matches"_s), qPrintable(advice));
        // An empty place means the advice may not contain a command to install the certificate,
        // though the openssl line and the fingerprint hint remain.
        if (place.isEmpty()) {
            QVERIFY2(!advice.contains(u"sudo "_s), qPrintable(advice));
        } else {
            QVERIFY2(advice.contains(u"sudo cp server.crt "_s + place + u'/'), qPrintable(advice));
            // The command has a line of its own, so it can be copied whole.
            QVERIFY2(advice.contains(u'\n' + command + u'\n'), qPrintable(advice));
        }
    }

    // --- The flows ----------------------------------------------------------------

    // The form as typed reaches the coordinator; the sheet shows the account
    // before the presenter is told, and stays busy until the state caught up.
    void passwordAccountAdded()
    {
        auto vm = sheet();
        fillForm(*vm);
        // The name and the SMTP host are left empty to see that they are passed on empty, with no
        // value derived from the address or the IMAP host.
        vm->setDisplayName(QString());
        vm->setImapPort(u"143"_s);
        vm->setSmtpHost(QString());
        // Index 2 is the monitoring tier, checked below in what was sent.
        vm->setTierIndex(2);
        vm->setUserName(u"alice"_s);
        // Holds the attempt open on the manual clock, so the connecting step can be examined
        // before the answer comes.
        script->delay = std::chrono::milliseconds(5);
        vm->connectAccount();
        QCOMPARE(vm->step(), Step::connecting);
        QVERIFY(vm->isWorking());
        QCOMPARE(script->credentials.size(), 1);
        // A copy, so the checks do not depend on the script's list.
        const IMAPCredentials sent = script->credentials.first();
        QCOMPARE(QStringList({sent.email, sent.password, sent.displayName, sent.imapHost, sent.smtpHost, sent.userName}),
                 (QStringList{u"alice@example.org"_s, u"secret"_s, QString(), u"127.0.0.1"_s, QString(), u"alice"_s}));
        QCOMPARE(sent.imapPort, quint16(143));
        QCOMPARE(sent.imapSecurity, std::optional(ConnectionSecurity::startTLS));
        QVERIFY(sent.tier == AccountTier::monitoring);

        // Exactly the scripted pause: this ends the sleep and lets the account through.
        clock->advance(std::chrono::milliseconds(5));
        QTRY_COMPARE(told.size(), 1);
        // Checked without waiting: by the time the presenter has been told, the sheet already
        // shows the result.
        QCOMPARE(vm->step(), Step::result);
        QCOMPARE(vm->subtitle(), u"Your account is ready."_s);
        QCOMPARE(vm->createdEmail(), u"alice@example.org"_s);
        QCOMPARE(vm->createdProviderLabel(), u"Imap"_s);
        // Needs a wait of its own, because the busy flag falls only after the state has been
        // refreshed.
        QTRY_VERIFY(!vm->isWorking());
        QVERIFY(!vm->errorMessage());
    }

    void outcomesOfAFailedAttempt_data()
    {
        QTest::addColumn<QString>("provider");
        QTest::addColumn<std::exception_ptr>("error");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("transient");
        // Built as an exception pointer so that rows with different exception types can share one
        // column.
        const auto refused = std::make_exception_ptr(
            AccountSetupError::connectionTestFailed(u"127.0.0.1"_s, 143, u"Authentication failed."_s));
        QTest::newRow("IMAP refused") << QString() << refused
                                      << u"Could not connect to 127.0.0.1:143 \u2014 Authentication failed."_s << true;
        // On the password road a cancellation is treated like other errors: it has its general
        // description and also appears as the window's notice.
        QTest::newRow("IMAP cancelled") << QString() << std::make_exception_ptr(CancellationError())
                                        << errorDescription(std::make_exception_ptr(CancellationError())) << true;
        // In a browser sign-in the cancellation has its own text and puts no notice on the window.
        QTest::newRow("Gmail cancelled") << u"gmail"_s << std::make_exception_ptr(CancellationError())
                                         << u"Setup was cancelled."_s << false;
        QTest::newRow("Gmail refused")
            << u"gmail"_s << std::make_exception_ptr(AccountSetupError::authenticationFailed(u"denied"_s))
            << u"Authentication failed: denied"_s << true;
    }

    void outcomesOfAFailedAttempt()
    {
        QFETCH(QString, provider);
        QFETCH(std::exception_ptr, error);
        QFETCH(QString, message);
        QFETCH(bool, transient);
        script->error = error;
        auto vm = sheet();
        // An empty provider column means the password form; otherwise selecting the provider
        // starts the sign-in right away.
        if (provider.isEmpty()) {
            fillForm(*vm);
            vm->setUserName(u"alice"_s);
            vm->setImapPort(u"17993"_s);
            vm->setSmtpHost(u"smtp.example.org"_s);
            vm->setSmtpPort(u"2525"_s);
            // Both picks differ from what ports 17993 and 2525 suggest, which is STARTTLS, so a
            // retry that fell back to the ports would be noticed.
            vm->setImapSecurityIndex(0);
            vm->setSmtpSecurityIndex(2);
            vm->connectAccount();
        } else {
            vm->selectProvider(provider);
        }
        // No wait is needed: the script has no pause, so the attempt has failed before the call
        // returned.
        QCOMPARE(vm->step(), Step::result);
        QCOMPARE(vm->errorMessageText(), message);
        QVERIFY(vm->errorMessage());
        QCOMPARE(vm->subtitle(), u"Something went wrong."_s);
        QVERIFY(!vm->isWorking());
        // The placeholder makes a missing notice comparable as text and readable in a failure
        // message.
        QCOMPARE(state->transientError().value_or(u"(none)"_s), transient ? message : u"(none)"_s);
        QVERIFY(told.isEmpty());

        // Try Again keeps what was typed. A failed form goes back to the
        // form with every field and choice as it was; a failed sign-in in
        // the browser to the providers.
        const auto fields = [&] {
            return QStringList{vm->email(),    vm->password(),  vm->userName(), vm->imapHost(),
                               vm->imapPort(), vm->smtpHost(),  vm->smtpPort(),
                               QString::number(vm->imapSecurityIndex()), QString::number(vm->smtpSecurityIndex())};
        };
        // Taken after the failure and before the retry, so the comparison below isolates what
        // tryAgain() does.
        const QStringList typed = fields();
        vm->tryAgain();
        QCOMPARE(vm->step(), provider.isEmpty() ? Step::credentials : Step::chooseProvider);
        QVERIFY(!vm->errorMessage());
        QCOMPARE(fields(), typed);

        // The next attempt succeeds: the failure the sheet put on the
        // window goes with it.
        script->error = nullptr;
        if (provider.isEmpty())
            vm->connectAccount();
        else
            vm->selectProvider(provider);
        QTRY_COMPARE(told.size(), 1);
        // The notice of the first failure is gone; for the cancelled sign-in there was none to
        // remove.
        QCOMPARE(state->transientError().value_or(u"(none)"_s), u"(none)"_s);
    }

    // Another notice that took the failure's place stays after a success.
    void aSuccessLeavesAnotherNotice()
    {
        script->error = std::make_exception_ptr(
            AccountSetupError::connectionTestFailed(u"127.0.0.1"_s, 993, u"the certificate is not trusted"_s));
        auto vm = sheet();
        fillForm(*vm);
        vm->connectAccount();
        QTRY_VERIFY(vm->errorMessage());
        // Overwrites the notice the failed attempt left, as another part of the window could while
        // the sheet is open.
        state->setTransientError(u"Could not save account name."_s);
        vm->tryAgain();
        script->error = nullptr;
        vm->connectAccount();
        QTRY_COMPARE(told.size(), 1);
        // A success removes the sheet's own failure notice and must not clear whatever text
        // happens to be there.
        QCOMPARE(state->transientError().value_or(u"(none)"_s), u"Could not save account name."_s);
    }

    void adminConsentOffersThePasswordRoad()
    {
        // The error for an organisation whose administrator has to approve the application first.
        script->error = std::make_exception_ptr(AccountSetupError::adminConsentRequired(u"contoso"_s));
        auto vm = sheet();
        vm->selectProvider(u"outlook"_s);
        QCOMPARE(script->calls, QStringList{u"graph"_s});
        // Skips the result step: the sheet goes straight to the form, without an error in the
        // sheet or on the window.
        QCOMPARE(vm->step(), Step::credentials);
        QVERIFY(vm->isAdminConsentFallback());
        QVERIFY(!vm->isWorking());
        QVERIFY(!vm->errorMessage());
        QVERIFY(!state->transientError());
        QCOMPARE(vm->selectedProviderID(), u"outlook"_s);
        // Outlook's servers are filled in, so the user only has to add an address and a password.
        QCOMPARE(QStringList({vm->imapHost(), vm->imapPort(), vm->smtpHost(), vm->smtpPort()}),
                 (QStringList{WellKnownProvider::outlookMicrosoft().imapHost, u"993"_s,
                              WellKnownProvider::outlookMicrosoft().smtpHost, u"587"_s}));

        // The link, opened and copied.
        QList<QUrl> opened;
        // Catches the link so that no browser opens. The lambda refers to a local list, so it is
        // taken out again right after the call.
        LinkHandler::setReportingOpener([&](const QUrl &url) {
            opened.append(url);
            return true;
        });
        vm->openAdminConsentPage();
        LinkHandler::setReportingOpener(nullptr);
        QCOMPARE(opened.size(), 1);
        // Fully encoded, so that the blanks between the scopes show as %20 in the comparison
        // below.
        const QString link = opened.first().toString(QUrl::FullyEncoded);
        // With no tenant configured, the path uses "common" in its place.
        QVERIFY2(link.contains(u"/common/adminconsent?client_id=graph-client&redirect_uri=msauth.com.orvane.app://auth"_s),
                 qPrintable(link));
        QVERIFY(link.endsWith(u"scope=Mail.ReadWrite%20Mail.Send%20MailboxSettings.Read%20User.Read"_s));
        vm->copyAdminConsentLink();
        // The copied text begins with a request to the administrator, then the same link on the
        // next line.
        QCOMPARE(QGuiApplication::clipboard()->text(), u"Please approve Orvane for our organization:\n"_s + link);

        // A failed password attempt from here keeps the box through Try Again.
        script->error = std::make_exception_ptr(AccountSetupError::connectionTestFailed(u"h"_s, 993, u"no"_s));
        vm->setEmail(u"alice@contoso.com"_s);
        vm->setPassword(u"pw"_s);
        vm->connectAccount();
        QCOMPARE(vm->step(), Step::result);
        vm->tryAgain();
        QVERIFY(vm->isAdminConsentFallback());
        vm->selectProvider(u"zoho"_s);
        // Selecting another provider does not end the fallback; going back to the provider list
        // does.
        QVERIFY(vm->isAdminConsentFallback());
        vm->back();
        QVERIFY(!vm->isAdminConsentFallback());
    }

    void consentLinkUsesTheConfiguredTenant()
    {
        ProviderCredentials credentials = configured();
        credentials.graphTenantID = u"contoso-tenant"_s;
        auto vm = sheet(credentials);
        // The configured tenant takes the place of "common" in the path.
        QVERIFY(vm->adminConsentURL()->path().endsWith(u"/contoso-tenant/adminconsent"_s));
        // A tenant with blanks gives no usable link. Opening the page then shows an error text in
        // the sheet.
        credentials.graphTenantID = u"not a tenant"_s;
        vm = sheet(credentials);
        vm->openAdminConsentPage();
        QCOMPARE(vm->errorMessageText(), u"Failed to construct the Microsoft admin consent URL."_s);
    }

    // Start-up: a check, then a pause and a check, at most 100 pauses.
    void theStartUpWait_data()
    {
        // The number of the pause during which start-up finishes. -1 matches no pause, so start-up
        // never finishes.
        QTest::addColumn<int>("completeAfter");
        QTest::addColumn<QString>("bootstrapError");
        QTest::addColumn<QString>("message");
        // The last moment that still counts: the check after the final pause finds start-up
        // complete.
        QTest::newRow("completes during the 100th wait") << 100 << QString() << QString();
        QTest::newRow("never completes") << -1 << QString()
                                         << u"App startup timed out \u2014 please quit and relaunch."_s;
        QTest::newRow("failed start-up")
            << 3 << u"Database failed to initialize: disk I/O error"_s
            << u"App startup failed \u2014 please quit and relaunch. (Database failed to initialize: disk I/O error)"_s;
    }

    void theStartUpWait()
    {
        QFETCH(int, completeAfter);
        QFETCH(QString, bootstrapError);
        QFETCH(QString, message);
        // Undoes what seed() set, so the attempt has to wait before it reaches the coordinator.
        state->setIsBootstrapComplete(false);
        auto vm = sheet();
        fillForm(*vm);
        vm->connectAccount();
        for (int wait = 1; wait <= 100; ++wait) {
            // The clock may move only once the flow is asleep; an advance before that would not
            // wake it and the count of pauses would be off.
            QTRY_COMPARE(clock->sleeperCount(), 1);
            if (wait == completeAfter) {
                // Error and completion are both set before the clock moves, so the check after
                // this pause sees them together.
                if (!bootstrapError.isEmpty())
                    state->setBootstrapError(bootstrapError);
                state->setIsBootstrapComplete(true);
            }
            // One interval at a time ends exactly one pause, which keeps the loop counter equal to
            // the number of sleeps requested so far.
            clock->advance(AddAccountViewModel::startupPollInterval);
            // Resumed: asleep again, or on its way out.
            QTRY_VERIFY(clock->requestedSleeps().size() > wait || vm->step() != Step::connecting);
            // No further sleep was requested, so the flow has left the wait: after pause 3 for the
            // failed start-up, after pause 100 in the other rows.
            if (clock->requestedSleeps().size() == wait)
                break;
        }
        QVERIFY(clock->requestedSleeps().size() <= 100);
        if (message.isEmpty()) {
            QCOMPARE(script->calls, QStringList{u"imap"_s});
            // All 100 pauses were used and the attempt still went through.
            QCOMPARE(clock->requestedSleeps().size(), 100);
        } else {
            // Neither a timeout nor a failed start-up reaches the coordinator.
            QVERIFY(script->calls.isEmpty());
            QCOMPARE(vm->step(), Step::result);
            QCOMPARE(vm->errorMessageText(), message);
        QVERIFY(vm->errorMessage());
            QVERIFY(!vm->isWorking());
        }
    }

    // The presenter hears of the account and the state is refreshed even
    // when the sheet has gone meanwhile.
    void aClosedSheetStillReportsTheAccount()
    {
        script->account = newAccount(EmailProvider::gmail);
        // Keeps the sign-in pending, so the sheet can be destroyed in the middle of it.
        script->delay = std::chrono::milliseconds(50);
        auto vm = sheet();
        vm->selectProvider(u"gmail"_s);
        QCOMPARE(vm->step(), Step::connecting);
        QCOMPARE(vm->connectingText(), u"Connecting to Gmail\u2026"_s);
        // A second choice while the first is running starts nothing.
        vm->selectProvider(u"gmail"_s);
        // Still one entry: the second selection did not reach the coordinator.
        QCOMPARE(script->calls, QStringList{u"gmail"_s});
        // The flow is asleep on the clock at this point and has to finish without the sheet.
        vm.reset();
        clock->advance(std::chrono::milliseconds(50));
        QTRY_COMPARE(told.size(), 1);
        QVERIFY(told.first().provider == EmailProvider::gmail);
    }

    // The window's host makes a fresh sheet for every request and tells
    // whoever asked: the menu's request is the sidebar's, which selects the
    // account; the first-run sheet's request marks it done there.
    void theWindowTellsWhoeverAsked()
    {
        test::processEULA().markAccepted(false);
        auto host = std::make_unique<MainWindowModel>(UserDefaults::standard());
        host->useServices(test::processViewServices(*state));
        host->componentComplete();
        // The host calls this for each new sheet, so the menu's sheet and the first-run sheet both
        // use the test's script and clock.
        host->setAddAccountServices([this] {
            AddAccountViewModel::Services services;
            services.clock = clock;
            services.credentials = configured();
            services.homeFolder = home.path();
            services.coordinator = [script = script, clock = clock](AccountManager &manager) {
                return std::make_unique<ScriptedCoordinator>(manager, script, clock);
            };
            return services;
        });

        // The same notification the menu's request uses; the sidebar reacts to it and the host
        // makes the sheet.
        NotificationCenter::defaultCenter().post(QString(orvAddAccountRequested));
        QVERIFY(host->sidebarViewModel()->showAddAccount());
        AddAccountViewModel *first = host->addAccount();
        QVERIFY(first);
        first->selectProvider(u"gmail"_s);
        // Done at once, as the script has no pause.
        QCOMPARE(first->step(), Step::result);
        // Selecting the new account is how the sidebar, as the one who asked, handles the report.
        QCOMPARE(state->selectedAccountID(), std::optional(script->account->id));
        host->closeAddAccount();
        // Closing removes the sheet and also resets the sidebar's flag, so a later request can
        // show a new one.
        QVERIFY(!host->addAccount());
        QVERIFY(!host->sidebarViewModel()->showAddAccount());

        OnboardingViewModel *onboarding = host->onboarding();
        onboarding->importOrAddAccount();
        QVERIFY(host->addAccount());
        QVERIFY(host->addAccount() != first);
        // The second sheet starts at the provider list and carries nothing over from the first
        // one's result.
        QCOMPARE(host->addAccount()->step(), Step::chooseProvider);
        QVERIFY(!onboarding->didAddAccount());
        // Clears the selection left by the sidebar's request; otherwise the last check could not
        // tell whether this request selected anything.
        state->setSelectedAccountID(std::nullopt);
        script->account = newAccount();
        host->addAccount()->selectProvider(u"gmail"_s);
        QVERIFY(onboarding->didAddAccount());
        // The first-run sheet was the one told this time, so the sidebar's selection does not
        // happen.
        QVERIFY(!state->selectedAccountID());
        host->closeAddAccount();
        QVERIFY(!onboarding->showAddAccountSheet());
        host.reset();
        // Waits until no background flow is left, so none runs on into the next test with this
        // one's state.
        QTRY_COMPARE(runningDetachedTasks(), 0);
    }
};

ORVANE_TEST_CLASS(AddAccountViewModelTests)
#include "AddAccountViewModelTests.moc"
