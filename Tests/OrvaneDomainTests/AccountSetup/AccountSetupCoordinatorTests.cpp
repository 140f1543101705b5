/*
 * Checks account setup against fake mail engines, a hand-moved clock and a real database. seed()
 * builds a pool with one place per provider kind and a fresh manager, and coordinator() hands both
 * to an OpenCoordinator, so a test can run a setup step and then look for its traces in the
 * manager, the pool, the accounts table and the registry. The data-driven slots pin the texts and
 * the pure helpers, while the others wait for tasks with ORV_AWAIT, awaitFailure or a polled flag.
 * Time passes only when a test advances m_clock, which manager and coordinator share.
 */
#include "ProcessStores.h"
#include "AccountTestSupport.h"
#include "AwaitTask.h"
#include "LogRecorder.h"
#include "RepositoryFixture.h"
#include "TestRegistry.h"
#include "TestServers.h"

#include "OrvaneData/Store/DatabaseManager.h"
#include "OrvaneDomain/AccountSetup/AccountRegistry.h"
#include "OrvaneDomain/AccountSetup/AccountSetupCoordinator.h"
#include "OrvaneDomain/Accounts/AccountManager.h"
#include "OrvaneDomain/Sync/SyncEngines.h"
#include "OrvaneDomain/Repository/MessageRepository.h"

#include "OrvaneCore/Mail/MailProviderError.h"
#include "OrvaneCore/Security/KeychainManager.h"
#include "OrvaneCore/Settings/UserDefaults.h"
#include "OrvaneNetwork/Pool/ConnectionPool.h"
#include "OrvaneNetwork/Timing/ManualContinuousClock.h"

#include <QTest>

using namespace orvane;
using namespace orvane::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// Reaches the steps the add operations share, with engines the test makes.
class OpenCoordinator : public AccountSetupCoordinator {
public:
    using AccountSetupCoordinator::AccountSetupCoordinator;
    using AccountSetupCoordinator::raceConnect;
    using AccountSetupCoordinator::saveAccountAndRegister;
};

// A login that hangs until the engine is disconnected.
class HangingProvider : public FakeProvider {
public:
    using FakeProvider::FakeProvider;
    orvane::Task<> disconnect() override
    {
        // Failing the gate is what ends a connect still waiting on it. Without this the connect
        // would stay suspended after the disconnect, and a race that waits for its end would never
        // report. An engine without a gate skips the step.
        if (connectGate)
            connectGate->setError(std::make_exception_ptr(MailProviderError::notConnected()));
        // The base still has to run, because the timeout test reads disconnectCalls and nothing in
        // this override counts the call.
        co_await FakeProvider::disconnect();
    }
};

Account prepared(const QString &id)
{
    return Account{.id = id,
                   .email = id + u"@example.org"_s,
                   .displayName = id,
                   .provider = EmailProvider::imap,
                   .imapHost = u"127.0.0.1"_s,
                   .imapPort = 993,
                   .smtpHost = u"127.0.0.1"_s,
                   .smtpPort = 465,
                   .oauthTokenID = AccountSetupCoordinator::keychainKey(u"imap"_s, id)};
}

} // namespace

// The shared parts of account setup: its sentences, the kind a password
// account gets, the login race, and the save-and-register sequence over a
// real database with its undo.
class AccountSetupCoordinatorTests : public RepositoryTestCase {
    Q_OBJECT

    std::shared_ptr<ConnectionPool> m_pool;
    // Survives from one seed() to the next, which shuts it down before putting a new one in its
    // place.
    std::unique_ptr<AccountManager> m_manager;
    // Besides moving time, its sleeperCount() tells a test whether a timer has been set yet.
    std::shared_ptr<net::ManualContinuousClock> m_clock;
    ProviderScript m_script;

    // Takes whatever manager and pool are current, so ask for it after seed() has built them.
    // Default credentials are enough, as no test in this class starts an OAuth sign-in.
    std::unique_ptr<OpenCoordinator> coordinator()
    {
        AccountSetupServices services;
        services.clock = m_clock;
        return std::make_unique<OpenCoordinator>(*m_manager, m_pool, ProviderCredentials(), services);
    }

    // The manager already runs `count` disabled accounts.
    void fillManager(int count)
    {
        QList<Account> accounts;
        for (int index = 0; index < count; ++index) {
            Account account = prepared(u"held-%1"_s.arg(index));
            // Disabled accounts still count towards the limit: after fillManager(50) the next
            // account is refused.
            account.isEnabled = false;
            account.sortOrder = index;
            accounts.append(account);
        }
        m_manager->replaceAccounts(accounts);
    }

    // Looks in the manager's list, whereas rows() looks in the table. The save tests ask both,
    // because an account could reach one and not the other.
    bool managerHolds(const QString &id) const
    {
        return std::any_of(m_manager->accounts().cbegin(), m_manager->accounts().cend(),
                           [&](const Account &account) { return account.id == id; });
    }

    // A count rather than a yes or no, so a row written twice would fail the comparison with 1.
    qint64 rows(const QString &id) { return db->integer(u"SELECT COUNT(*) FROM accounts WHERE id = ?"_s, {id}); }

protected:
    void seed() override
    {
        // The registry is kept in the user defaults, outside the database, so it needs clearing of
        // its own. An entry left by an earlier test would turn up in missingAccounts({}).
        UserDefaults::standard().remove(AccountRegistry::registryKey());
        KeychainManager::resetFallbackStorageForTesting();
        m_clock = std::make_shared<net::ManualContinuousClock>();
        ConnectionPoolConfig config = ConnectionPoolConfig::defaultConfig();
        // One place per provider kind lets a single registered fake fill the pool, which
        // fullPoolStillAddsTheAccount() relies on.
        config.maxConnectionsPerProvider = 1;
        m_pool = ConnectionPool::create(config);
        m_script = {};
        AccountManager::Services services;
        services.clock = m_clock;
        // Engines the manager makes by itself come from the script, which was reset above so that
        // nothing scripted by an earlier test carries over.
        services.createProvider = m_script.factory();
        // There is no manager on the first run. Later the old one must finish its shutdown here,
        // because the assignment below destroys it.
        if (m_manager)
            awaitTask(m_manager->shutdown());
        m_manager = std::make_unique<AccountManager>(DatabaseManager::shared(), test::processRepository().changes(),
                                                     m_pool, std::move(services));
        // Goes with every new manager, since the engines are installed on the object and not kept
        // elsewhere in this class.
        installSyncEngines(*m_manager);
    }

    void tearDownClass() override
    {
        // The order matters: the shutdown is awaited, posted work then runs while the manager
        // still exists, and only after that is it destroyed.
        if (m_manager)
            awaitTask(m_manager->shutdown());
        settlePostedWork();
        m_manager.reset();
    }

private Q_SLOTS:
    void sentences_data()
    {
        // The index joins each sentence to the error at the same place in the list in sentences(),
        // so the two lists must be extended and reordered together.
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("sentence");
        const QStringList sentences{
            u"Provider outlook_graph is not yet supported."_s,
            u"Gmail credentials are not configured. See Setup Instructions in Accounts settings."_s,
            u"Authentication failed: Bad token"_s,
            u"Could not connect to imap.example.org:993 \u2014 Refused"_s,
            u"Failed to save account: Disk full"_s,
            u"Failed to store credentials securely: Locked"_s,
            u"Orvane supports up to 50 accounts."_s,
            u"Your organization (contoso) requires admin approval for Orvane. You can connect via IMAP/SMTP instead."_s,
            u"Account setup was cancelled."_s,
        };
        for (int index = 0; index < sentences.size(); ++index)
            QTest::newRow(qPrintable(QString::number(index))) << index << sentences[index];
    }

    void sentences()
    {
        QFETCH(int, index);
        QFETCH(QString, sentence);
        const QList<AccountSetupError> errors{
            AccountSetupError::providerNotSupported(EmailProvider::outlookGraph),
            AccountSetupError::credentialsNotConfigured(u"Gmail"_s),
            AccountSetupError::authenticationFailed(u"Bad token"_s),
            AccountSetupError::connectionTestFailed(u"imap.example.org"_s, 993, u"Refused"_s),
            AccountSetupError::accountSaveFailed(u"Disk full"_s),
            AccountSetupError::keychainStoreFailed(u"Locked"_s),
            AccountSetupError::maxAccountsReached(50),
            AccountSetupError::adminConsentRequired(u"contoso"_s),
            AccountSetupError::cancelled(),
        };
        QCOMPARE(errors[index].description(), sentence);
        // Only index 7, adminConsentRequired, may carry the flag; the other eight rows check that
        // it stays off.
        QCOMPARE(errors[index].isAdminConsentRequired(), index == 7);
    }

    void kindFromServerAndAddress_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("email");
        QTest::addColumn<EmailProvider>("kind");
        QTest::newRow("yahoo any case") << u"IMAP.Mail.YaHoo.com"_s << u"a@x.org"_s << EmailProvider::yahoo;
        // The host contains both names, and the row pins that yahoo wins, so the order of the
        // checks in the resolver matters.
        QTest::newRow("yahoo before gmail") << u"gmail.yahoo.example"_s << u"a@x.org"_s << EmailProvider::yahoo;
        QTest::newRow("icloud") << u"imap.mail.me.com"_s << u"a@x.org"_s << EmailProvider::icloud;
        QTest::newRow("gmail host") << u"imap.gmail.com"_s << u"a@x.org"_s << EmailProvider::gmail;
        QTest::newRow("office365") << u"outlook.office365.com"_s << u"a@x.org"_s << EmailProvider::outlook;
        // The host gives no hint here, so the domain of the address decides.
        QTest::newRow("domain outlook") << u"mail.example.net"_s << u"a@hotmail.com"_s << EmailProvider::outlook;
        QTest::newRow("domain other entry") << u"mail.example.net"_s << u"a@fastmail.com"_s << EmailProvider::imap;
        QTest::newRow("no entry") << u"mail.example.net"_s << u"a@example.net"_s << EmailProvider::imap;
        // Without an at sign the whole text is taken as the domain.
        QTest::newRow("no at sign") << u"mail.example.net"_s << u"gmail.com"_s << EmailProvider::gmail;
        // The domain starts after the last at sign. Here that is example.net, and the icloud.com
        // inside the quotes must not count.
        QTest::newRow("last at sign") << u"mail.example.net"_s << u"\"a@icloud.com\"@example.net"_s
                                      << EmailProvider::imap;
    }

    void kindFromServerAndAddress()
    {
        QFETCH(QString, host);
        QFETCH(QString, email);
        QFETCH(EmailProvider, kind);
        // Compared as text so that a failing row shows the names of both kinds.
        QCOMPARE(toString(AccountSetupCoordinator::resolveEmailProvider(host, email)), toString(kind));
    }

    void displayNameAndKey()
    {
        for (const auto &[email, name] : {std::pair{u"ana@example.org"_s, u"ana"_s},
                                          {u"ana@b@example.org"_s, u"ana"_s},
                                          {u"@example.org"_s, QString()},
                                          {u"ana"_s, u"ana"_s}})
            QCOMPARE(AccountSetupCoordinator::displayNameFromAddress(email), name);
        // The id goes into the key unchanged, capitals and hyphen included.
        QCOMPARE(AccountSetupCoordinator::keychainKey(u"imap"_s, u"AB-1"_s), u"com.orvane.keychain.imap.AB-1"_s);
    }

    void microsoftSignInFailures_data()
    {
        // The number picks the exception at that place in the list in microsoftSignInFailures(),
        // so rows and list must stay in step.
        QTest::addColumn<int>("failure");
        QTest::addColumn<QString>("tenant");
        QTest::addColumn<QString>("sentence");
        QTest::newRow("consent, tenant") << 0 << u"common"_s
                                         << u"Your organization (common) requires admin approval for Orvane. You can "
                                            "connect via IMAP/SMTP instead."_s;
        // With no tenant to name, the sentence falls back to the words "your organization" inside
        // the parentheses.
        QTest::newRow("consent, no tenant") << 0 << QString()
                                            << u"Your organization (your organization) requires admin approval for "
                                               "Orvane. You can connect via IMAP/SMTP instead."_s;
        // An auth_error is not taken for missing consent, though it comes from the same provider:
        // the code decides, and the provider's text is kept behind the prefix.
        QTest::newRow("sheet closed") << 1 << u"common"_s << u"Authentication failed: [Graph] auth_error: Closed"_s;
        QTest::newRow("other error") << 2 << u"common"_s << u"Authentication failed: Exchange failed"_s;
    }

    void microsoftSignInFailures()
    {
        QFETCH(int, failure);
        QFETCH(QString, tenant);
        QFETCH(QString, sentence);
        const QList<std::exception_ptr> failures{
            std::make_exception_ptr(
                MailProviderError::providerSpecific(u"Graph"_s, u"admin_consent_required"_s, u"Ask"_s)),
            std::make_exception_ptr(MailProviderError::providerSpecific(u"Graph"_s, u"auth_error"_s, u"Closed"_s)),
            std::make_exception_ptr(GenericError(u"Exchange failed"_s)),
        };
        QCOMPARE(AccountSetupCoordinator::microsoftSignInFailure(failures[failure], tenant).description(), sentence);
    }

    // A login that ends just before the timer wins; one that hangs is ended
    // by disconnecting, and the race reports only after the connect ended.
    void loginRacesTheTimer()
    {
        auto setup = coordinator();
        auto quick = std::make_shared<FakeProvider>(u"A"_s);
        // A gate with no value yet keeps the connect waiting until the test sets one.
        quick->connectGate = AsyncResult<void>();
        bool done = false;
        std::exception_ptr failure;
        // A coroutine lambda keeps its captures in the lambda object, so race, setup, done and
        // failure must outlive both tasks. The provider is a parameter and is copied into the
        // coroutine. done is set last, after failure has been written.
        auto race = [&](std::shared_ptr<MailProvider> provider) -> orvane::Task<> {
            try {
                co_await setup->raceConnect(provider, u"imap.example.org"_s, 993);
            } catch (...) {
                failure = std::current_exception();
            }
            done = true;
        };
        orvane::Task<> first = race(quick);
        // The clock may move only once the timer sleeps on it; an advance made earlier would not
        // count towards the 45 seconds.
        QTRY_COMPARE(m_clock->sleeperCount(), 1);
        // One second short of the limit, so the timer must not have fired when the gate opens.
        m_clock->advance(44s);
        quick->connectGate->setValue();
        QTRY_VERIFY(done);
        QVERIFY(!failure);
        // The losing timer has to leave the clock. If it stayed, the wait for one sleeper in the
        // second half would be met by the old timer.
        QTRY_COMPARE(m_clock->sleeperCount(), 0);

        done = false;
        auto hanging = std::make_shared<HangingProvider>(u"B"_s);
        hanging->connectGate = AsyncResult<void>();
        orvane::Task<> second = race(hanging);
        QTRY_COMPARE(m_clock->sleeperCount(), 1);
        m_clock->advance(45s);
        QTRY_VERIFY(done);
        // This one disconnect is what fails the gate, so a finished gate on the next line shows
        // that the connect had ended before the race reported.
        QCOMPARE(hanging->disconnectCalls, 1);
        QVERIFY(hanging->connectGate->isDone());
        QVERIFY(failure);
        QCOMPARE(errorDescription(failure),
                 u"Could not connect to imap.example.org:993 \u2014 Connection timed out after 45 seconds"_s);
    }

    void saveRecordsRegistersAndHandsOver()
    {
        auto setup = coordinator();
        auto engine = std::make_shared<FakeProvider>(u"S1"_s);
        ORV_AWAIT(setup->saveAccountAndRegister(prepared(u"S1"_s), engine, ConnectionEntry::ProviderType::imap));
        QCOMPARE(rows(u"S1"_s), 1);
        QVERIFY(m_pool->entry(u"S1"_s));
        QVERIFY(managerHolds(u"S1"_s));
        // Given no known accounts, missingAccounts() returns the address of each registered one,
        // which makes it a way to read the registry.
        QCOMPARE(AccountRegistry::missingAccounts({}), QStringList{u"S1@example.org"_s});
    }

    // Room in the pool is not the account's fault: it runs without an entry.
    void fullPoolStillAddsTheAccount()
    {
        auto setup = coordinator();
        // Takes the only place for the imap kind that seed() allows.
        ORV_AWAIT(m_pool->registerProvider(std::make_shared<FakeProvider>(u"other"_s), u"other"_s,
                                           ConnectionEntry::ProviderType::imap));
        LogRecorder log;
        ORV_AWAIT(setup->saveAccountAndRegister(prepared(u"S2"_s), std::make_shared<FakeProvider>(u"S2"_s),
                                                ConnectionEntry::ProviderType::imap));
        QCOMPARE(rows(u"S2"_s), 1);
        QVERIFY(managerHolds(u"S2"_s));
        QVERIFY(!m_pool->entry(u"S2"_s));
        // The refused place is logged once and not thrown, so the caller sees a normal success.
        QCOMPARE(log.countIn(u"com.orvane.app.AccountSetupCoordinator"_s, u"Connection pool at capacity"_s), 1);
    }

    // The manager's refusal undoes everything, so the account does not
    // reappear at the next start.
    void refusedByTheManagerLeavesNothing()
    {
        fillManager(50);
        auto setup = coordinator();
        auto engine = std::make_shared<FakeProvider>(u"S3"_s);
        // Starts out connected, as after a login, so the undo has a connection to end; the last
        // check expects exactly one disconnect.
        engine->connected = true;
        const QString error = awaitFailure(
            setup->saveAccountAndRegister(prepared(u"S3"_s), engine, ConnectionEntry::ProviderType::graph));
        // The manager's sentence arrives wrapped in the save failure. When the limit is met before
        // connecting, as in fullManagerRefusesBeforeConnecting(), it stands alone.
        QCOMPARE(error, u"Failed to save account: Orvane supports up to 50 accounts."_s);
        QCOMPARE(rows(u"S3"_s), 0);
        QVERIFY(!m_pool->entry(u"S3"_s));
        QVERIFY(AccountRegistry::missingAccounts({}).isEmpty());
        QCOMPARE(engine->disconnectCalls, 1);
    }

    void failedInsertLeavesNothing()
    {
        // SQLite shows a temporary trigger only to the connection that made it, so this works
        // because the coordinator's insert runs on that same connection.
        db->execute(u"CREATE TEMP TRIGGER refuse BEFORE INSERT ON accounts BEGIN SELECT RAISE(ABORT, 'refused by test'); END"_s);
        auto setup = coordinator();
        const QString error = awaitFailure(setup->saveAccountAndRegister(
            prepared(u"S4"_s), std::make_shared<FakeProvider>(u"S4"_s), ConnectionEntry::ProviderType::imap));
        // Dropped before the checks, because a failing check returns from the test at once and
        // would leave the trigger refusing later inserts.
        db->execute(u"DROP TRIGGER refuse"_s);
        QVERIFY2(error.startsWith(u"Failed to save account: "_s), qPrintable(error));
        QVERIFY2(error.contains(u"refused by test"_s), qPrintable(error));
        QCOMPARE(rows(u"S4"_s), 0);
        QVERIFY(AccountRegistry::missingAccounts({}).isEmpty());
        QVERIFY(!m_pool->entry(u"S4"_s));
    }

    // The limit is checked before any server is asked.
    void fullManagerRefusesBeforeConnecting()
    {
        fillManager(50);
        auto setup = coordinator();
        LogRecorder log;
        // Nothing listens on the IMAP port, so an attempted login would end in a connection error
        // instead of the limit's sentence.
        const QString error = awaitFailure(setup->addIMAPAccount(
            IMAPCredentials{u"ana@example.org"_s, u"secret"_s, {}, u"127.0.0.1"_s, closedLoopbackPort(),
                            u"127.0.0.1"_s, 587, ConnectionSecurity::tls, std::nullopt, AccountOwner::personal,
                            AccountTier::primary}));
        QCOMPARE(error, u"Orvane supports up to 50 accounts."_s);
        QCOMPARE(log.count(u"IMAP connect attempt"_s), 0);
    }
};

// The moc output is included below because a Q_OBJECT class defined in a source file needs it in
// the same translation unit.
ORVANE_TEST_CLASS(AccountSetupCoordinatorTests)
#include "AccountSetupCoordinatorTests.moc"
