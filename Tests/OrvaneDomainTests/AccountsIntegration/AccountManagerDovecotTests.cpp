#include "ProcessStores.h"
#include "../Accounts/AccountTestSupport.h"
#include "AwaitTask.h"
#include "LogRecorder.h"
#include "StoredSecrets.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"
#include "TestServers.h"

#include "OrvaneData/Store/DatabaseManager.h"
#include "OrvaneDomain/Accounts/AccountManager.h"
#include "OrvaneDomain/Accounts/AccountManagerError.h"
#include "OrvaneDomain/Sync/SyncEngines.h"
#include "OrvaneDomain/Repository/MessageRepository.h"

#include "OrvaneCore/Logging/Log.h"
#include "OrvaneCore/Security/KeychainManager.h"
#include "OrvaneCore/Security/SecurityAuditLog.h"
#include "OrvaneCore/Settings/UserDefaults.h"
#include "OrvaneNetwork/IMAP/IMAPProvider.h"
#include "OrvaneNetwork/Pool/ConnectionPool.h"
#include "OrvaneNetwork/Timing/ManualContinuousClock.h"

#include <QFile>
#include <QTcpServer>
#include <QTest>

using namespace orvane;
using namespace orvane::test;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

QByteArray message(const QByteArray &subject)
{
    return "From: Anna <anna@example.org>\r\nTo: alice@example.org\r\nSubject: " + subject + "\r\nMessage-ID: <" +
           subject + "@example.org>\r\nDate: Tue, 14 Nov 2023 09:12:45 +0100\r\n\r\nHello Alice.\r\n";
}

// A pass that really asks the server: a delta sync through the account's
// provider, keeping the token in memory, one pass per account at a time.
class DovecotPass : public AccountSyncPass {
public:
    struct Shared : PassGate {
        int passes = 0;
        QStringList subjects;
    };
    explicit DovecotPass(std::shared_ptr<Shared> shared) : m_shared(std::move(shared)) {}

    orvane::Task<void> syncAccount(AccountManager &manager, QString accountID) override
    {
        std::shared_ptr<Shared> shared = m_shared;
        std::shared_ptr<MailProvider> provider = manager.providerFor(accountID);
        if (!provider || !markInFlight(accountID))
            co_return;
        std::optional<SyncToken> token;
        if (manager.syncTokens().contains(accountID))
            token = manager.syncTokens().value(accountID);
        try {
            const SyncDelta delta = co_await provider->syncDelta(token);
            for (const MessageEnvelope &envelope : delta.newMessages) {
                const QString subject = envelope.subject.value_or(QString());
                if (!shared->subjects.contains(subject))
                    shared->subjects.append(subject);
            }
            if (delta.nextToken)
                manager.rememberSyncToken(accountID, *delta.nextToken);
        } catch (...) {
        }
        // Held after fetching, like a pass still writing what it fetched.
        co_await shared->passThrough();
        ++shared->passes;
        clearInFlight(accountID);
    }

private:
    std::shared_ptr<Shared> m_shared;
};

} // namespace

// The account manager with the real IMAP engine against Dovecot: the retry
// chain, stored passwords, IDLE push starting passes, the periodic loop and
// the account list's audit trail.
class AccountManagerDovecotTests : public QObject {
    Q_OBJECT
    DovecotServer m_server;
    std::unique_ptr<TestEnvironment> m_environment;
    std::shared_ptr<net::ManualContinuousClock> m_clock;
    std::unique_ptr<UserDefaults> m_settings;
    std::shared_ptr<DovecotPass::Shared> m_passes;
    std::unique_ptr<SecurityAuditLog> m_audit;
    std::shared_ptr<imap::IMAPBodyFetchScheduler> m_bodyFetches;
    std::unique_ptr<AccountManager> m_manager;
    // Whether the engines trust the fixture's own certificate authority.
    bool m_trustFixture = true;

    Account alice(quint16 port = 0) const { return user(QStringLiteral("alice"), port); }

    Account user(const QString &name, quint16 port = 0) const
    {
        Account account{.id = QStringLiteral("acct-") + name,
                        .email = name,
                        .displayName = name.left(1).toUpper() + name.mid(1),
                        .provider = EmailProvider::imap,
                        .imapHost = m_server.host(),
                        .imapPort = port ? port : m_server.imapPort(),
                        .smtpHost = m_server.host(),
                        .smtpPort = 587};
        return account;
    }

    void storePassword(const QString &key, const QString &name = QStringLiteral("alice"))
    {
        storeSecret(key, m_server.password(name));
    }

    // Alice's account started as at launch: its first pass done and its
    // engine's IDLE running; none when it does not get there.
    std::shared_ptr<imap::IMAPProvider> pushing(const Account &account)
    {
        storePassword(QStringLiteral("com.orvane.keychain.imap.acct-alice"));
        awaitTask(m_manager->initialize({account}));
        std::shared_ptr<imap::IMAPProvider> engine;
        const bool started = QTest::qWaitFor([&] {
            engine = std::dynamic_pointer_cast<imap::IMAPProvider>(m_manager->providerFor(account.id));
            return m_passes->passes == 1 && engine && engine->isIdleRunning();
        });
        return started ? engine : nullptr;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QString error;
        QVERIFY2(m_server.start(&error), qPrintable(error));
    }

    void init()
    {
        logging::setDebugLoggingEnabled(true);
        m_environment = std::make_unique<TestEnvironment>();
        KeychainManager::resetFallbackStorageForTesting();
        m_clock = std::make_shared<net::ManualContinuousClock>();
        m_settings = std::make_unique<UserDefaults>(QStringLiteral("accounts-dovecot-test"));
        m_passes = std::make_shared<DovecotPass::Shared>();
        m_audit = std::make_unique<SecurityAuditLog>();
        m_audit->initialize();
        AccountManager::Services services;
        services.clock = m_clock;
        services.dates = std::make_shared<MovableDates>();
        services.settings = m_settings.get();
        services.auditLog = m_audit.get();
        m_bodyFetches = std::make_shared<imap::IMAPBodyFetchScheduler>();
        services.bodyFetchScheduler = m_bodyFetches;
        const QList<QSslCertificate> authority = m_server.caCertificates();
        services.recipes.credentials = ProviderCredentials();
        m_trustFixture = true;
        services.recipes.configureProvider = [this, authority](MailProvider &provider) {
            auto &engine = dynamic_cast<imap::IMAPProvider &>(provider);
            if (m_trustFixture)
                engine.setExtraCaCertificates(authority);
            imap::IMAPProvider::Timing timing;
            timing.retryDelay = 10ms;
            timing.idleBackoffUnit = 1ms;
            engine.setTiming(timing);
        };
        m_manager = std::make_unique<AccountManager>(DatabaseManager::shared(), test::processRepository().changes(),
                                                     nullptr, std::move(services));
        installSyncEngines(*m_manager);
        m_manager->setSyncPass(std::make_unique<DovecotPass>(m_passes));
    }

    void cleanup()
    {
        if (m_manager)
            awaitTask(m_manager->shutdown());
        // The cancelled loops (the pool's health check among them) end on
        // their next turn of the event loop.
        settlePostedWork();
        m_manager.reset();
        m_bodyFetches.reset();
        m_audit.reset();
        m_environment.reset();
        logging::setDebugLoggingEnabled(false);
    }

    void retriesAClosedPortThenGivesUp()
    {
        storePassword(QStringLiteral("com.orvane.keychain.imap.acct-alice"));
        const Account account = alice(closedLoopbackPort());
        m_manager->replaceAccounts(QList<Account>{account});
        LogRecorder log;
        connectThroughWaits(*m_manager, *m_clock, account);
        // The chain's two waits, then the account's wait for its next connect.
        QCOMPARE(m_clock->requestedSleeps(), (QList<net::ContinuousClock::Duration>{3s, 6s, 15s}));
        QCOMPARE(log.count(QStringLiteral("CONNECT FAILED for alice (attempt 1/3)")), 1);
        QCOMPARE(log.count(QStringLiteral("Retrying connection for alice in 3.000000s...")), 1);
        QCOMPARE(log.count(QStringLiteral("Retrying connection for alice in 6.000000s...")), 1);
        QCOMPARE(log.count(QStringLiteral("CONNECT FAILED for alice (attempt 3/3)")), 1);
        const AccountSyncStatus status = m_manager->syncStatuses().value(account.id);
        QVERIFY(status.state() == SyncState::error);
        QVERIFY(!status.requiresReauth());
        QVERIFY(!m_manager->providerFor(account.id));
    }

    // The connection security stored with the account decides how it
    // connects, whatever the port; a choice that does not fit the server
    // fails at once and says which choice failed, as does a certificate
    // that is not trusted (none of these comes right by trying again).
    void connectsWithTheAccountsConnectionSecurity_data()
    {
        QTest::addColumn<bool>("tlsPort");
        QTest::addColumn<QString>("security"); // as stored; empty: none chosen
        QTest::addColumn<bool>("trusted");
        QTest::addColumn<QString>("failure"); // empty: connects
        QTest::newRow("TLS on a port other than 993") << true << u"tls"_s << true << QString();
        QTest::newRow("STARTTLS chosen") << false << u"starttls"_s << true << QString();
        QTest::newRow("none chosen: STARTTLS by the port") << false << QString() << true << QString();
        QTest::newRow("TLS on the STARTTLS port")
            << false << u"tls"_s << true << u"(connection security: TLS)"_s;
        QTest::newRow("untrusted certificate, STARTTLS")
            << false << u"starttls"_s << false << u"is not trusted"_s;
        QTest::newRow("untrusted certificate, TLS")
            << true << u"tls"_s << false << u"is not trusted"_s;
    }
    void connectsWithTheAccountsConnectionSecurity()
    {
        QFETCH(bool, tlsPort);
        QFETCH(QString, security);
        QFETCH(bool, trusted);
        QFETCH(QString, failure);
        m_trustFixture = trusted;
        storePassword(QStringLiteral("com.orvane.keychain.imap.acct-alice"));
        Account account = alice(tlsPort ? m_server.imapsPort() : m_server.imapPort());
        account.imapSecurity = fromString<ConnectionSecurity>(security);
        m_manager->replaceAccounts(QList<Account>{account});
        LogRecorder log;
        connectThroughWaits(*m_manager, *m_clock, account);
        const AccountSyncStatus status = m_manager->syncStatuses().value(account.id);
        // No try waits for another; a failure leaves only the account's wait
        // for its next connect.
        QCOMPARE(m_clock->requestedSleeps(),
                 failure.isEmpty() ? QList<net::ContinuousClock::Duration>{}
                                   : QList<net::ContinuousClock::Duration>{15s});
        if (failure.isEmpty()) {
            QVERIFY(status.state() == SyncState::idle);
            QCOMPARE(m_passes->passes, 1);
            return;
        }
        QCOMPARE(log.count(QStringLiteral("CONNECT FAILED for alice (attempt 1/3)")), 1);
        QCOMPARE(log.count(QStringLiteral("CONNECT FAILED for alice")), 1);
        QVERIFY(status.state() == SyncState::error);
        QVERIFY(!status.requiresReauth());
        QVERIFY2(status.error().value_or(QString()).contains(failure), qPrintable(status.error().value_or(QString())));
        QVERIFY(!m_manager->providerFor(account.id));
    }

    // A sync pass still under way at the shutdown finds no engine and asks
    // to connect: the stopped manager connects nothing, so no engine or
    // IDLE outlives it (they kept the program from ending for seconds).
    void aStoppedManagerConnectsNothing()
    {
        storePassword(QStringLiteral("com.orvane.keychain.imap.acct-alice"));
        const Account account = alice();
        m_manager->replaceAccounts(QList<Account>{account});
        awaitTask(m_manager->shutdown());
        LogRecorder log;
        awaitTask(m_manager->connectAccount(account));
        settlePostedWork();
        QVERIFY(!m_manager->providerFor(account.id));
        QCOMPARE(log.count(QStringLiteral("Connected account alice")), 0);
        QCOMPARE(log.count(QStringLiteral("IDLE push started for alice")), 0);
        QCOMPARE(m_passes->passes, 0);
        // Started again (a restore's resume), it connects as before.
        awaitTask(m_manager->initialize(QList<Account>{account}));
        connectThroughWaits(*m_manager, *m_clock, account);
        QVERIFY(m_manager->providerFor(account.id));
    }

    void missingPasswordAsksForSignIn()
    {
        const Account account = alice();
        m_manager->replaceAccounts(QList<Account>{account});
        LogRecorder log;
        awaitTask(m_manager->connectAccount(account));
        QVERIFY(log.count(QStringLiteral("Keychain password not found for alice")) >= 1);
        const AccountSyncStatus status = m_manager->syncStatuses().value(account.id);
        QVERIFY(status.state() == SyncState::error);
        QCOMPARE(status.error(), QStringLiteral("Authentication expired — tap to sign in again"));
        QVERIFY(m_manager->accountsNeedingAuth().contains(account.id));
        QVERIFY(m_clock->requestedSleeps().isEmpty());
    }

    void legacyPasswordIsCopiedAndTheAccountSyncs()
    {
        storePassword(QStringLiteral("account-password-acct-alice"));
        QVERIFY(m_server.deliver("alice", "INBOX", message("legacy-one")));
        const Account account = alice();
        m_manager->replaceAccounts(QList<Account>{account});
        LogRecorder log;
        awaitTask(m_manager->connectAccount(account));
        QCOMPARE(log.count(QStringLiteral("Migrated IMAP password for alice to canonical key")), 1);
        QCOMPARE(storedSecret(QStringLiteral("com.orvane.keychain.imap.acct-alice")),
                 m_server.password("alice"));
        QVERIFY(m_manager->syncStatuses().value(account.id).state() == SyncState::idle);
        QCOMPARE(m_passes->passes, 1);
        QVERIFY(m_passes->subjects.contains(QStringLiteral("legacy-one")));
        QCOMPARE(log.count(QStringLiteral("IDLE push started for alice")), 1);
    }

    // The per-server and total limits of body fetches hold across accounts
    // only while every account's engine asks the one scheduler the manager
    // was handed.
    void everyAccountsEngineFetchesUnderTheHandedScheduler()
    {
        QList<Account> accounts;
        for (const QString &name : {QStringLiteral("alice"), QStringLiteral("bob")}) {
            storePassword(QStringLiteral("com.orvane.keychain.imap.acct-") + name, name);
            accounts.append(user(name));
        }
        m_manager->replaceAccounts(accounts);
        for (const Account &account : accounts) {
            awaitTask(m_manager->connectAccount(account));
            auto engine = std::dynamic_pointer_cast<imap::IMAPProvider>(m_manager->providerFor(account.id));
            QVERIFY(engine);
            QCOMPARE(engine->scheduler().get(), m_bodyFetches.get());
        }
        QCOMPARE(&m_manager->bodyFetchScheduler(), m_bodyFetches.get());
    }

    void idlePushStartsPassesAndThePeriodicCycleSkipsHealthyPush()
    {
        const Account account = alice();
        const std::shared_ptr<imap::IMAPProvider> engine = pushing(account);
        QVERIFY(engine);

        QVERIFY(m_server.deliver("alice", "INBOX", message("pushed-one")));
        QTRY_VERIFY(m_passes->subjects.contains(QStringLiteral("pushed-one")));

        // A change announced while a pass runs (after it fetched) is not lost:
        // one more pass follows the running one.
        LogRecorder idleLog;
        m_passes->hold();
        QVERIFY(m_server.deliver("alice", "INBOX", message("pushed-two")));
        QTRY_VERIFY(m_passes->waiting.size() == 1);
        QVERIFY(m_passes->subjects.contains(QStringLiteral("pushed-two")));
        QVERIFY(m_server.deliver("alice", "INBOX", message("pushed-three")));
        QTRY_VERIFY(idleLog.count(QStringLiteral("IDLE change reported for acct-alice")) >= 2);
        QVERIFY(!m_passes->subjects.contains(QStringLiteral("pushed-three")));
        m_passes->release();
        QTRY_VERIFY(m_passes->subjects.contains(QStringLiteral("pushed-three")));

        // The periodic cycle leaves an account alone while its push runs,
        // but still starts the body pass: bodies whose fetch failed must not
        // wait for the next new mail ...
        LogRecorder log;
        const int before = m_passes->passes;
        QVERIFY(!m_manager->coordinatorTask().has_value());
        awaitTask(m_manager->runPeriodicSyncCycle());
        QCOMPARE(log.count(QStringLiteral("Skipping periodic sync for alice — IDLE active")), 1);
        QCOMPARE(m_passes->passes, before);
        QTRY_COMPARE(log.count(QStringLiteral("Coordinator: starting for 1 accounts")), 1);
        QTRY_COMPARE(log.count(QStringLiteral("Coordinator: all INBOX passes complete")), 1);
        // ... but only while push has started a pass lately: push watches
        // INBOX alone, and the other folders' changes come with a pass.
        m_clock->advance(std::chrono::seconds(200));
        awaitTask(m_manager->runPeriodicSyncCycle());
        QCOMPARE(m_passes->passes, before + 1);
        QVERIFY(engine->isIdleRunning());
        // ... and syncs it once the engine's IDLE loop has stopped.
        engine->stopIdle();
        awaitTask(m_manager->runPeriodicSyncCycle());
        QCOMPARE(m_passes->passes, before + 2);

        // The pool's health check reconnected the engine: a pass, and push again.
        awaitTask(m_manager->connectionPool()->onProviderReconnected(account.id));
        QCOMPARE(m_passes->passes, before + 3);
        QTRY_VERIFY(engine->isIdleRunning());
        QVERIFY(m_server.deliver("alice", "INBOX", message("pushed-after-reconnect")));
        QTRY_VERIFY(m_passes->subjects.contains(QStringLiteral("pushed-after-reconnect")));
    }

    // A password changed elsewhere: push gives up, the next connect asks the
    // user to sign in again, and until then no cycle offers the refused
    // password again (servers lock out an address, or the account, after a
    // few failed logins).
    void aPasswordChangedOnTheServerIsAskedForAndNotTriedAgain()
    {
        const Account account = alice();
        const std::shared_ptr<imap::IMAPProvider> engine = pushing(account);
        QVERIFY(engine);

        auto refusedLogins = [] {
            return SecurityAuditLog::shared().entries(SecurityAuditLog::EventType::authFailure, 10000).size();
        };
        const qsizetype before = refusedLogins();
        QVERIFY(m_server.setPassword(u"alice"_s, u"changed-elsewhere"_s));
        QCOMPARE(m_server.doveadm({QStringLiteral("kick"), QStringLiteral("alice")}), 0);
        QTRY_VERIFY(!engine->isIdleRunning());
        QVERIFY(!awaitTask(engine->isHealthy()));
        // What the next pass does with an engine found down.
        awaitTask(m_manager->connectAccount(account));
        QVERIFY(m_manager->accountsNeedingAuth().contains(account.id));
        QCOMPARE(m_manager->syncStatuses().value(account.id).error(),
                 QStringLiteral("Authentication expired — tap to sign in again"));

        // Push tried once and gave up at the refusal; the connect tried once
        // and once more as its silent retry.
        const qsizetype asked = refusedLogins();
        QCOMPARE(asked - before, 3);
        for (int cycle = 0; cycle < 3; ++cycle)
            awaitTask(m_manager->runPeriodicSyncCycle());
        QCOMPARE(refusedLogins(), asked);
        QVERIFY(m_manager->accountsNeedingAuth().contains(account.id));
        QCOMPARE(m_manager->syncStatuses().value(account.id).error(),
                 QStringLiteral("Authentication expired — tap to sign in again"));

        // The user's new sign-in connects at once.
        storeSecret(QStringLiteral("com.orvane.keychain.imap.acct-alice"), u"changed-elsewhere"_s);
        m_manager->clearNeedsSignIn(account.id);
        awaitTask(m_manager->reconnectAccount(account.id));
        QVERIFY(m_manager->providerFor(account.id));
        QVERIFY(!m_manager->accountsNeedingAuth().contains(account.id));
        QCOMPARE(refusedLogins(), asked);
    }

    void periodicLoopSyncsOnSchedule()
    {
        storePassword(QStringLiteral("com.orvane.keychain.imap.acct-alice"));
        m_settings->set(AccountManager::checkFrequencyKey(), 1);
        const Account account = alice();
        awaitTask(m_manager->initialize({account}));
        QTRY_COMPARE(m_passes->passes, 1);
        auto engine = std::dynamic_pointer_cast<imap::IMAPProvider>(m_manager->providerFor(account.id));
        QTRY_VERIFY(engine && engine->isIdleRunning());
        engine->stopIdle();
        QVERIFY(m_server.deliver("alice", "INBOX", message("scheduled-one")));
        QTRY_VERIFY(m_clock->requestedSleeps().contains(net::ContinuousClock::Duration(60s)));
        m_clock->advance(60s);
        QTRY_VERIFY(m_passes->subjects.contains(QStringLiteral("scheduled-one")));
        QCOMPARE(m_passes->passes, 2);
    }

    void accountListLimitAndAudit()
    {
        QList<Account> full;
        for (int i = 0; i < 50; ++i) {
            Account account = alice();
            account.id = QStringLiteral("acct-%1").arg(i);
            account.isEnabled = false;
            if (i < 49)
                full.append(account);
            else
                awaitTask(m_manager->addAccount(account));
            if (i == 48)
                m_manager->replaceAccounts(full);
        }
        QCOMPARE(m_manager->accounts().size(), 50);
        Account extra = alice();
        extra.id = QStringLiteral("acct-51");
        try {
            awaitTask(m_manager->addAccount(extra));
            QFAIL("a 51st account was accepted");
        } catch (const AccountManagerError &error) {
            QCOMPARE(error.description(), QStringLiteral("Orvane supports up to 50 accounts."));
        }
        m_audit->close();
        QFile file(SecurityAuditLog::logFileURL());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray lines = file.readAll();
        QVERIFY(lines.contains("\"accountAdded\""));
        QVERIFY(lines.contains("Account added: alice"));
        QVERIFY(lines.contains("acct-49"));
        QVERIFY(!lines.contains("acct-51"));
    }
};

ORVANE_TEST_CLASS(AccountManagerDovecotTests)
#include "AccountManagerDovecotTests.moc"
