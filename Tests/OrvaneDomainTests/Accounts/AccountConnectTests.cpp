#include "ProcessStores.h"
#include "AccountTestSupport.h"
#include "AwaitTask.h"
#include "LogRecorder.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"

#include "OrvaneData/Store/DatabaseManager.h"
#include "OrvaneDomain/Accounts/AccountManager.h"
#include "OrvaneDomain/Sync/SyncEngines.h"
#include "OrvaneDomain/Repository/MessageRepository.h"

#include "OrvaneCore/Logging/Log.h"
#include "OrvaneCore/Security/KeychainManager.h"
#include "OrvaneNetwork/Pool/ConnectionPool.h"
#include "OrvaneNetwork/Timing/ManualContinuousClock.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>

using namespace orvane;
using namespace orvane::test;
using namespace std::chrono_literals;

Q_DECLARE_METATYPE(std::optional<qint64>)

namespace {

std::exception_ptr transient() { return errorOf(MailProviderError::connectionFailed("imap.example.org", 993, "refused")); }
std::exception_ptr expired() { return errorOf(MailProviderError::tokenExpired()); }

// One manager over scripted providers, a recording pass and a hand-moved clock.
struct Fixture {
    TestEnvironment environment;
    std::shared_ptr<net::ManualContinuousClock> clock = std::make_shared<net::ManualContinuousClock>();
    ProviderScript script;
    std::shared_ptr<RecordingPass::Shared> passes = std::make_shared<RecordingPass::Shared>();
    std::unique_ptr<AccountManager> manager;
    QStringList states;

    explicit Fixture(std::shared_ptr<ConnectionPool> pool = nullptr,
                     std::function<orvane::Task<bool>(Account)> serverAnswers = {})
    {
        KeychainManager::resetFallbackStorageForTesting();
        AccountManager::Services services;
        services.clock = clock;
        services.createProvider = script.factory();
        services.serverAnswers = std::move(serverAnswers);
        manager = std::make_unique<AccountManager>(DatabaseManager::shared(), test::processRepository().changes(),
                                                   std::move(pool), std::move(services));
        installSyncEngines(*manager);
        manager->setSyncPass(std::make_unique<RecordingPass>(passes));
        QObject::connect(manager.get(), &AccountManager::syncStatusesChanged, [this]() {
            states.append(toString(manager->syncStatuses().value(QStringLiteral("a1")).state()));
        });
        manager->replaceAccounts(QList<Account>{testAccount(QStringLiteral("a1")), testAccount(QStringLiteral("a2"), 1)});
    }
    ~Fixture()
    {
        if (manager)
            awaitTask(manager->shutdown());
    }

    AccountSyncStatus status(const QString &id = QStringLiteral("a1")) const { return manager->syncStatuses().value(id); }
    bool needsAuth(const QString &id = QStringLiteral("a1")) const { return manager->accountsNeedingAuth().contains(id); }

    void connectThroughWaits(const Account &account) { test::connectThroughWaits(*manager, *clock, account); }
};

} // namespace

// Connecting an account: the retry chain, the one silent re-authentication,
// the pool's refusal, one chain per account, and the lightweight connect.
class AccountConnectTests : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init() { logging::setDebugLoggingEnabled(true); }
    void cleanup() { logging::setDebugLoggingEnabled(false); }

    void firstAttemptConnectsSyncsAndRegisters()
    {
        Fixture f;
        LogRecorder log;
        awaitTask(f.manager->connectAccount(testAccount(QStringLiteral("a1"))));
        QCOMPARE(f.states, (QStringList{QStringLiteral("syncing"), QStringLiteral("idle")}));
        QCOMPARE(f.passes->runs, QStringList{QStringLiteral("a1")});
        QCOMPARE(log.count(QStringLiteral("Connected account a1@example.org")), 1);
        QCOMPARE(f.manager->providerFor(QStringLiteral("a1")), std::shared_ptr<MailProvider>(f.script.built.value(0)));
        QVERIFY(f.manager->connectionPool()->registeredAccountIDs().contains(QStringLiteral("a1")));
        QVERIFY(!f.manager->providerFor(QStringLiteral("nobody")));
        QVERIFY(f.clock->requestedSleeps().isEmpty());
    }

    void transientFailuresRetryAfterThreeThenSixSeconds()
    {
        Fixture f;
        f.script.steps = {{transient(), {}}, {transient(), {}}, {}};
        LogRecorder log;
        f.connectThroughWaits(testAccount(QStringLiteral("a1")));
        QCOMPARE(f.clock->requestedSleeps(), (QList<net::ContinuousClock::Duration>{3s, 6s}));
        QCOMPARE(log.count(QStringLiteral("CONNECT FAILED for a1@example.org (attempt 1/3): MailProviderError.connectionFailed(")), 1);
        QCOMPARE(log.count(QStringLiteral("(attempt 2/3)")), 1);
        QCOMPARE(log.count(QStringLiteral("Retrying connection for a1@example.org in 3.000000s...")), 1);
        QCOMPARE(log.count(QStringLiteral("Retrying connection for a1@example.org in 6.000000s...")), 1);
        QVERIFY(!f.states.contains(QStringLiteral("error")));
        QVERIFY(f.status().state() == SyncState::idle);
        QCOMPARE(f.passes->runs.size(), 1);
        QCOMPARE(f.manager->providerFor(QStringLiteral("a1")), std::shared_ptr<MailProvider>(f.script.built.value(2)));
    }

    void thirdTransientFailureIsFinal()
    {
        Fixture f;
        f.script.fallback = {transient(), {}};
        LogRecorder log;
        f.connectThroughWaits(testAccount(QStringLiteral("a1")));
        QCOMPARE(f.script.buildCalls, 3);
        // The chain's two waits, then the account's own wait for its next connect.
        QCOMPARE(f.clock->requestedSleeps(), (QList<net::ContinuousClock::Duration>{3s, 6s, 15s}));
        QCOMPARE(log.count(QStringLiteral("(attempt 3/3)")), 1);
        QVERIFY(f.status().state() == SyncState::error);
        QCOMPARE(f.status().error(), MailProviderError::connectionFailed("imap.example.org", 993, "refused").description());
        QVERIFY(!f.status().requiresReauth());
        QVERIFY(!f.needsAuth());
        QVERIFY(f.passes->runs.isEmpty());
    }

    void rateLimitWaits_data()
    {
        QTest::addColumn<std::optional<qint64>>("retryAfter");
        QTest::addColumn<qint64>("waitSeconds");
        QTest::addColumn<bool>("rateLine");
        QTest::addColumn<bool>("capLine");
        QTest::newRow("120 s is capped") << std::optional<qint64>(120) << qint64(60) << true << true;
        QTest::newRow("60 s exactly") << std::optional<qint64>(60) << qint64(60) << true << false;
        QTest::newRow("0 s") << std::optional<qint64>(0) << qint64(0) << true << false;
        QTest::newRow("no value") << std::optional<qint64>() << qint64(3) << false << false;
    }
    void rateLimitWaits()
    {
        QFETCH(std::optional<qint64>, retryAfter);
        QFETCH(qint64, waitSeconds);
        Fixture f;
        f.script.steps = {{errorOf(MailProviderError::rateLimited(retryAfter)), {}}, {}};
        LogRecorder log;
        f.connectThroughWaits(testAccount(QStringLiteral("a1")));
        QCOMPARE(f.clock->requestedSleeps(), QList<net::ContinuousClock::Duration>{std::chrono::seconds(waitSeconds)});
        QTEST(log.count(QStringLiteral("Rate limited for a1@example.org — waiting %1s (Retry-After)").arg(retryAfter.value_or(-1))) == 1,
              "rateLine");
        QTEST(log.count(QStringLiteral("Capping reconnect delay for a1@example.org at 60s (requested 120s)")) == 1, "capLine");
        QVERIFY(f.status().state() == SyncState::idle);
    }

    void authenticationFailureGetsOneSilentAttempt()
    {
        {
            Fixture f;
            f.script.steps = {{expired(), {}}, {}};
            LogRecorder log;
            awaitTask(f.manager->connectAccount(testAccount(QStringLiteral("a1"))));
            QVERIFY(f.clock->requestedSleeps().isEmpty());
            QCOMPARE(log.count(QStringLiteral("Auth error for a1@example.org — attempting silent reconnect before showing banner")), 1);
            QVERIFY(f.status().state() == SyncState::idle);
            QVERIFY(!f.needsAuth());
            QCOMPARE(f.passes->runs.size(), 1);
        }
        {
            Fixture f;
            f.script.fallback = {expired(), {}};
            LogRecorder log;
            awaitTask(f.manager->connectAccount(testAccount(QStringLiteral("a1"))));
            QCOMPARE(f.script.buildCalls, 2);
            QCOMPARE(log.count(QStringLiteral("(attempt 3/3)")), 1);
            QCOMPARE(log.count(QStringLiteral("Account a1@example.org needs re-authentication (hard revocation)")), 1);
            QCOMPARE(log.count(QStringLiteral("Silent reconnect failed for a1@example.org — showing auth banner")), 1);
            QVERIFY(f.status().state() == SyncState::error);
            QCOMPARE(f.status().error(), AccountManager::authenticationExpiredText());
            QVERIFY(f.status().requiresReauth());
            QVERIFY(f.needsAuth());
        }
        {
            // A transient failure of the silent attempt still ends as a needed
            // sign-in, which waits for the user: no wait of the chain, and
            // the account's own reconnect is called off.
            Fixture f;
            f.script.steps = {{expired(), {}}, {transient(), {}}};
            awaitTask(f.manager->connectAccount(testAccount(QStringLiteral("a1"))));
            QCOMPARE(f.clock->requestedSleeps(), QList<net::ContinuousClock::Duration>{15s});
            QTRY_COMPARE(f.clock->sleeperCount(), 0);
            QCOMPARE(f.status().error(), AccountManager::authenticationExpiredText());
            QVERIFY(f.needsAuth());
        }
    }

    void hardRevocationSkipsTheSilentAttempt()
    {
        Fixture f;
        f.script.steps = {{errorOf(MailProviderError::tokenRefreshRejected("google", "invalid_grant", "revoked")), {}}};
        LogRecorder log;
        awaitTask(f.manager->connectAccount(testAccount(QStringLiteral("a1"))));
        QCOMPARE(f.script.buildCalls, 1);
        QVERIFY(!log.contains(QStringLiteral("attempting silent reconnect")));
        QCOMPARE(log.count(QStringLiteral("needs re-authentication (hard revocation)")), 1);
        QVERIFY(f.needsAuth());
        QVERIFY(f.status().requiresReauth());
    }

    void poolRefusalLeavesTheAccountConnectedAndSynced()
    {
        ConnectionPoolConfig config = ConnectionPoolConfig::defaultConfig();
        config.maxConnectionsPerProvider = 1;
        Fixture f(ConnectionPool::create(config));
        awaitTask(f.manager->connectAccount(testAccount(QStringLiteral("a2"), 1)));
        LogRecorder log;
        awaitTask(f.manager->connectAccount(testAccount(QStringLiteral("a1"))));
        QCOMPARE(f.script.buildCalls, 2);
        QVERIFY(!log.contains(QStringLiteral("CONNECT FAILED")));
        QCOMPARE(log.count(QStringLiteral("Connection pool at capacity — a1@example.org stays connected without a pool entry")), 1);
        QVERIFY(f.status().state() == SyncState::idle);
        QVERIFY(f.manager->providerFor(QStringLiteral("a1")));
        QCOMPARE(f.manager->connectionPool()->registeredAccountIDs(), QStringList{QStringLiteral("a2")});
        QCOMPARE(f.passes->runs, (QStringList{QStringLiteral("a2"), QStringLiteral("a1")}));
    }

    void oneChainPerAccountAndReplacedProvidersAreClosed()
    {
        Fixture f;
        AsyncResult<void> gate;
        f.script.nextGate = gate;
        orvane::Task<> first = f.manager->connectAccount(testAccount(QStringLiteral("a1")));
        orvane::Task<> second = f.manager->connectAccount(testAccount(QStringLiteral("a1")));
        orvane::Task<std::shared_ptr<MailProvider>> light = f.manager->connectProviderOnly(testAccount(QStringLiteral("a1")));
        gate.setValue();
        awaitTask(std::move(first));
        awaitTask(std::move(second));
        QCOMPARE(awaitTask(std::move(light)), std::shared_ptr<MailProvider>(f.script.built.value(0)));
        QCOMPARE(f.script.buildCalls, 1);
        QCOMPARE(f.passes->runs.size(), 1);

        // A later full connect replaces the provider and closes the old one.
        awaitTask(f.manager->reconnectAccount(QStringLiteral("a1")));
        QCOMPARE(f.script.built.value(0)->disconnectCalls, 1);
        QVERIFY(!f.script.built.value(0)->connected);
        QCOMPARE(f.manager->providerFor(QStringLiteral("a1")), std::shared_ptr<MailProvider>(f.script.built.value(1)));
    }

    void shutdownStopsAChainWaitingToRetry()
    {
        Fixture f;
        f.script.steps = {{transient(), {}}};
        bool done = false;
        orvane::Task<> chain = [](AccountManager *m, bool *flag) -> orvane::Task<> {
            co_await m->connectAccount(testAccount(QStringLiteral("a1")));
            *flag = true;
        }(f.manager.get(), &done);
        QTRY_COMPARE(f.clock->sleeperCount(), 1);
        awaitTask(f.manager->shutdown());
        QTRY_VERIFY(done);
        awaitTask(std::move(chain));
        QCOMPARE(f.script.buildCalls, 1);
        QVERIFY(!f.manager->providerFor(QStringLiteral("a1")));
        QVERIFY(f.status().state() != SyncState::error);

        // A chain whose connect returns after shutdown closes what it opened.
        AsyncResult<void> gate;
        f.script.nextGate = gate;
        awaitTask(f.manager->initialize(f.manager->accounts()));
        QTRY_COMPARE(f.script.buildCalls, 3);
        awaitTask(f.manager->shutdown());
        gate.setValue();
        QTRY_COMPARE(f.script.built.value(1)->disconnectCalls, 1);
        QVERIFY(!f.manager->providerFor(QStringLiteral("a1")));
    }

    // The manager shut down and destroyed while an engine is still being
    // built (its password read from the keychain): the build's return
    // touches nothing of the manager, and the engine is closed, never stored.
    // A server that stays away is neither asked again and again nor left
    // alone until the periodic pass: after a connect that failed (its three
    // tries used up) the account connects again by itself once its wait is
    // over, twice as long after each failure, up to five minutes, and what
    // connects by itself meanwhile (passes, body fetches, a change on its
    // way to the server) waits for that. The connect that succeeds ends the
    // waits and is announced; the user's reconnect goes at once; a disabled
    // account is left alone.
    // A server that comes back is in use within a look of its return, not
    // at the end of a wait that has grown to minutes: while the account
    // waits it looks whether its server takes a TCP connection, and the
    // first look that finds it back, once a look or a refused connect found
    // it away, ends the wait.
    // A server whose port stays open while its connects fail (frozen, its
    // TLS broken) never ends a wait early, so it is not asked more often.
    void aServerThatIsBackEndsTheWait()
    {
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost));
        const quint16 port = server.serverPort();
        Account a1 = testAccount(QStringLiteral("a1"));
        a1.imapHost = QStringLiteral("127.0.0.1");
        a1.imapPort = port;
        const QString id = a1.id;

        // Its port open, its connects failing: looks every five seconds,
        // and the connect goes only when the wait is over.
        {
            Fixture f(nullptr, &AccountManager::incomingServerAnswers);
            f.manager->replaceAccounts(QList<Account>{a1});
            f.script.fallback = {transient(), {}};
            f.connectThroughWaits(a1);
            const int failed = f.script.buildCalls;
            const net::ContinuousClock::Instant waitEnds = *f.manager->nextConnectAllowedAt(id);
            while (f.clock->now() < waitEnds - AccountManager::serverLookInterval) {
                QTRY_COMPARE(f.clock->sleeperCount(), 1);
                QCOMPARE(f.clock->requestedSleeps().constLast(),
                         net::ContinuousClock::Duration(AccountManager::serverLookInterval));
                f.clock->advanceToNextDeadline();
                QCOMPARE(f.script.buildCalls, failed);
            }
            QTRY_COMPARE(f.clock->sleeperCount(), 1);
            f.clock->advanceToNextDeadline();
            QTRY_VERIFY(f.script.buildCalls > failed);
            QVERIFY(f.clock->now() >= waitEnds);
        }

        // Away, then back: connected at the first look after its return.
        server.close();
        {
            Fixture f(nullptr, &AccountManager::incomingServerAnswers);
            f.manager->replaceAccounts(QList<Account>{a1});
            QSignalSpy connected(f.manager.get(), &AccountManager::accountConnected);
            LogRecorder log;
            f.script.fallback = {transient(), {}};
            f.connectThroughWaits(a1);
            const int failed = f.script.buildCalls;
            const net::ContinuousClock::Instant waitEnds = *f.manager->nextConnectAllowedAt(id);
            QTRY_COMPARE(f.clock->sleeperCount(), 1);
            f.clock->advanceToNextDeadline();
            QTRY_COMPARE(f.clock->sleeperCount(), 1);
            QCOMPARE(f.script.buildCalls, failed);

            QVERIFY2(server.listen(QHostAddress::LocalHost, port), qPrintable(server.errorString()));
            f.script.fallback = {};
            f.clock->advanceToNextDeadline();
            QTRY_COMPARE(connected.count(), 1);
            QVERIFY(f.clock->now() < waitEnds);
            QCOMPARE(f.script.buildCalls, failed + 1);
            QCOMPARE(log.count(QStringLiteral("The server of a1@example.org takes connections again")), 1);
            QTRY_VERIFY(f.status().state() == SyncState::idle);
            QCOMPARE(f.manager->nextConnectAllowedAt(id), std::nullopt);
            QTRY_COMPARE(f.clock->sleeperCount(), 0);
        }

        // Its connects refused, and back before the first look: the refusal
        // found it away, so the first look ends the wait with no time gone.
        {
            Fixture f(nullptr, &AccountManager::incomingServerAnswers);
            f.manager->replaceAccounts(QList<Account>{a1});
            QSignalSpy connected(f.manager.get(), &AccountManager::accountConnected);
            LogRecorder log;
            const ProviderScript::Step refused{
                errorOf(MailProviderError::unreachable(a1.imapHost, port, "Connection refused")), {}};
            f.script.steps = {refused, refused, refused};
            f.connectThroughWaits(a1);
            const net::ContinuousClock::Instant failedAt = f.clock->now();
            QTRY_COMPARE(connected.count(), 1);
            QCOMPARE(f.clock->now(), failedAt);
            QCOMPARE(f.script.buildCalls, 4);
            QCOMPARE(log.count(QStringLiteral("The server of a1@example.org takes connections again")), 1);
            QTRY_VERIFY(f.status().state() == SyncState::idle);
            QTRY_COMPARE(f.clock->sleeperCount(), 0);
        }
    }

    void connectsBackOffWhileTheServerStaysAway()
    {
        Fixture f;
        f.script.fallback = {transient(), {}};
        const Account a1 = testAccount(QStringLiteral("a1"));
        const QString id = a1.id;
        QSignalSpy connected(f.manager.get(), &AccountManager::accountConnected);
        const auto untilNext = [&f, &id]() -> std::optional<qint64> {
            const std::optional<net::ContinuousClock::Instant> next = f.manager->nextConnectAllowedAt(id);
            if (!next)
                return std::nullopt;
            return std::chrono::duration_cast<std::chrono::seconds>(*next - f.clock->now()).count();
        };
        // Moves the clock to the end of the wait, then through the waits of
        // the chain that follows until it has made `tries` tries.
        const auto runOwnReconnect = [&f](int tries) {
            const int before = f.script.buildCalls;
            QTRY_COMPARE(f.clock->sleeperCount(), 1);
            f.clock->advanceToNextDeadline();
            for (;;) {
                QTRY_VERIFY(f.clock->sleeperCount() > 0 || f.script.buildCalls == before + tries);
                if (f.script.buildCalls == before + tries)
                    return;
                f.clock->advanceToNextDeadline();
            }
        };
        f.connectThroughWaits(a1);
        QList<qint64> waits;
        for (int round = 0; round < 7; ++round) {
            const std::optional<qint64> wait = untilNext();
            QVERIFY(wait);
            waits.append(*wait);
            const int before = f.script.buildCalls;
            QVERIFY(!awaitTask(f.manager->connectProviderOnly(a1)));
            awaitTask(f.manager->connectAccount(a1));
            QCOMPARE(f.script.buildCalls, before);
            runOwnReconnect(3);
            if (QTest::currentTestFailed())
                return;
            QTRY_VERIFY(untilNext().has_value());
        }
        QCOMPARE(waits, (QList<qint64>{15, 30, 60, 120, 240, 300, 300}));
        QCOMPARE(f.script.buildCalls, 3 * 8);
        QVERIFY(f.status().state() == SyncState::error);
        QCOMPARE(connected.count(), 0);

        // The server is back: the next own reconnect connects, syncs and
        // ends the waits; nothing more is tried.
        f.script.fallback = {};
        runOwnReconnect(1);
        if (QTest::currentTestFailed())
            return;
        QTRY_COMPARE(connected.count(), 1);
        QCOMPARE(connected.first().first().toString(), id);
        QTRY_VERIFY(f.status().state() == SyncState::idle);
        QCOMPARE(f.passes->runs, QStringList{id});
        QCOMPARE(untilNext(), std::nullopt);
        QTRY_COMPARE(f.clock->sleeperCount(), 0);

        // The next failure waits the first wait again; the user's reconnect
        // does not wait for it.
        awaitTask(f.manager->disconnectAccount(id));
        f.script.fallback = {transient(), {}};
        f.connectThroughWaits(a1);
        QCOMPARE(untilNext(), std::optional<qint64>(15));
        f.script.fallback = {};
        const int before = f.script.buildCalls;
        awaitTask(f.manager->reconnectAccount(id, {a1}));
        QCOMPARE(f.script.buildCalls, before + 1);
        QVERIFY(f.status().state() == SyncState::idle);
        QCOMPARE(connected.count(), 2);
        QTRY_COMPARE(f.clock->sleeperCount(), 0);

        // Disabled while it waits: its wait ends with no connect.
        awaitTask(f.manager->disconnectAccount(id));
        f.script.fallback = {transient(), {}};
        f.connectThroughWaits(a1);
        Account disabled = a1;
        disabled.isEnabled = false;
        awaitTask(f.manager->updateAccount(disabled));
        QTRY_COMPARE(f.clock->sleeperCount(), 0);
        const int whenDisabled = f.script.buildCalls;
        f.clock->advance(10min);
        QCOMPARE(f.script.buildCalls, whenDisabled);
    }

    void destroyedWhileAnEngineIsBuilt()
    {
        Fixture f;
        AsyncResult<void> gate;
        f.script.buildGate = gate;
        orvane::Task<> chain = f.manager->connectAccount(testAccount(QStringLiteral("a1")));
        QTRY_COMPARE(f.script.buildCalls, 1);
        awaitTask(f.manager->shutdown());
        f.manager.reset();
        gate.setValue();
        awaitTask(std::move(chain));
        QCOMPARE(f.script.built.size(), 1);
        QVERIFY(!f.script.built.value(0)->connected);
        QVERIFY(f.passes->runs.isEmpty());
    }

    void lightweightConnect()
    {
        Fixture f;
        LogRecorder log;
        // No password: none, and the account needs a sign-in; a network failure: none only.
        f.script.steps = {{{}, errorOf(MailProviderError::authenticationRequired())}, {transient(), {}}};
        QVERIFY(!awaitTask(f.manager->connectProviderOnly(testAccount(QStringLiteral("a1")))));
        QVERIFY(f.needsAuth());
        QVERIFY(!awaitTask(f.manager->connectProviderOnly(testAccount(QStringLiteral("a2"), 1))));
        QVERIFY(!f.needsAuth(QStringLiteral("a2")));
        QCOMPARE(log.count(QStringLiteral("connectProviderOnly: failed for a2@example.org: ")), 1);
        QVERIFY(f.states.isEmpty());

        std::shared_ptr<MailProvider> connected = awaitTask(f.manager->connectProviderOnly(testAccount(QStringLiteral("a1"))));
        QVERIFY(connected);
        QVERIFY(!f.needsAuth());
        QVERIFY(f.status().state() == SyncState::idle);
        QCOMPARE(log.count(QStringLiteral("connectProviderOnly: connected a1@example.org for on-demand body fetch")), 1);
        QVERIFY(f.manager->connectionPool()->entry(QStringLiteral("a1"))->providerType == ConnectionEntry::ProviderType::imap);
        QVERIFY(f.passes->runs.isEmpty());

        // A stored engine comes back as it is, even unhealthy, with nothing logged.
        f.script.built.last()->healthy = false;
        log.clear();
        QCOMPARE(awaitTask(f.manager->connectProviderOnly(testAccount(QStringLiteral("a1")))), connected);
        QVERIFY(log.entries().isEmpty());
        QCOMPARE(f.script.buildCalls, 3);
    }

    void disconnectForgetsTheAccountsEngine()
    {
        Fixture f;
        awaitTask(f.manager->connectAccount(testAccount(QStringLiteral("a1"))));
        f.script.built.value(0)->disconnectError = errorOf(MailProviderError::timeout());
        LogRecorder log;
        awaitTask(f.manager->disconnectAccount(QStringLiteral("a1")));
        QCOMPARE(log.count(QStringLiteral("Disconnect failed for a1: ")), 1);
        QVERIFY(!f.manager->providerFor(QStringLiteral("a1")));
        QVERIFY(f.manager->connectionPool()->registeredAccountIDs().isEmpty());
        QVERIFY(f.status().state() == SyncState::disabled);

        // Without an engine, and reconnecting with a disabled record: stays disabled.
        Account disabled = testAccount(QStringLiteral("a2"), 1, false);
        awaitTask(f.manager->reconnectAccount(QStringLiteral("a2"), {disabled}));
        QVERIFY(f.status(QStringLiteral("a2")).state() == SyncState::disabled);
        QCOMPARE(f.script.buildCalls, 1);
        awaitTask(f.manager->reconnectAccount(QStringLiteral("a1"), {}));
        QVERIFY(f.status().state() == SyncState::disabled);
    }

    void providerRemovedDuringTheFirstPass()
    {
        Fixture f;
        f.passes->hold();
        LogRecorder log;
        orvane::Task<> chain = f.manager->connectAccount(testAccount(QStringLiteral("a1")));
        QTRY_COMPARE(f.passes->runs.size(), 1);
        f.manager->forgetProvider(QStringLiteral("a1"));
        f.passes->release();
        awaitTask(std::move(chain));
        QCOMPARE(log.count(QStringLiteral("Provider for a1@example.org removed during initial sync — skipping IDLE/watch")), 1);
        QVERIFY(f.manager->idleTasks().isEmpty());
    }
};

ORVANE_TEST_CLASS(AccountConnectTests)
#include "AccountConnectTests.moc"
