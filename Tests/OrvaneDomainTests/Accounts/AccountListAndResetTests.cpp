/*
 * Checks the account manager from start-up to shutdown: list order and limits, background
 * connects, sync-all and token resets with their row clean-up. Each test builds a ListFixture,
 * which wires a real AccountManager to a manual clock, a provider script and a recording sync
 * pass, then drives it through its public calls and reads the result back from the manager, the
 * log and the recorders. Awaited calls run through awaitTask, while background work is polled with
 * QTRY macros. The DatabaseManager, the message repository and the keychain fallback store are
 * shared by the whole process, so tests that need rows open their own database file first and
 * close it at the end.
 */
#include "AccountTestSupport.h"
#include "AwaitTask.h"
#include "HeldWriter.h"
#include "LogRecorder.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"
#include "ProcessStores.h"

#include "OrvaneDomain/Accounts/AccountManager.h"
#include "OrvaneDomain/Accounts/AccountManagerError.h"
#include "OrvaneDomain/Repository/MessageRepository.h"
#include "OrvaneDomain/Sync/SyncEngines.h"

#include "OrvaneCore/Logging/Log.h"
#include "OrvaneCore/Security/KeychainManager.h"
#include "OrvaneCore/Security/SecurityAuditLog.h"
#include "OrvaneData/Database/DatabaseConnection.h"
#include "OrvaneData/Store/DatabaseManager.h"
#include "OrvaneData/Records/Message.h"
#include "OrvaneData/Records/RecordStore.h"
#include "OrvaneNetwork/Pool/ConnectionPool.h"
#include "OrvaneNetwork/Timing/ManualContinuousClock.h"

#include <QTest>

using namespace orvane;
using namespace orvane::test;
using namespace std::chrono_literals;

namespace {

// The manager is declared last, so it is destroyed first, while the audit log and removal list it
// points to still exist. The environment is declared first and so outlives the other members.
struct ListFixture {
    TestEnvironment environment;
    std::shared_ptr<net::ManualContinuousClock> clock = std::make_shared<net::ManualContinuousClock>();
    ProviderScript script;
    std::shared_ptr<RecordingPass::Shared> passes = std::make_shared<RecordingPass::Shared>();
    SecurityAuditLog audit;
    QStringList registryRemovals;
    std::unique_ptr<AccountManager> manager;

    ListFixture()
    {
        // The fallback storage is not part of the fixture, so it is reset here to keep one test
        // from reading sync tokens saved by another.
        KeychainManager::resetFallbackStorageForTesting();
        AccountManager::Services services;
        services.clock = clock;
        services.createProvider = script.factory();
        services.auditLog = &audit;
        // The callback holds this fixture's address and writes into it. The declared destructor
        // and the unique_ptr member rule out moves and copies, so that address holds for the
        // fixture's life.
        services.removeFromRegistry = [this](QString id) { registryRemovals.append(id); };
        // The manager gets the shared database object, not a file. A test can therefore call
        // openDatabase after building the fixture and the same manager will use the new file.
        manager = std::make_unique<AccountManager>(DatabaseManager::shared(), test::processRepository().changes(),
                                                   nullptr, std::move(services));
        installSyncEngines(*manager);
        // Set after installSyncEngines, so nothing installed there can replace the recording pass
        // that the tests count runs with.
        manager->setSyncPass(std::make_unique<RecordingPass>(passes));
    }
    ~ListFixture()
    {
        // The pointer is null when a test has already destroyed the manager itself. Otherwise
        // shutdown is awaited here, before the manager and the objects it uses go away.
        if (manager)
            awaitTask(manager->shutdown());
    }

    // Joins id and stored sort order, such as "a:1", so one comparison checks both the position in
    // the list and the number kept with the account.
    QStringList order() const
    {
        QStringList ids;
        for (const Account &account : manager->accounts())
            ids.append(account.id + u':' + QString::number(account.sortOrder));
        return ids;
    }
};

QByteArray testKey()
{
    return QByteArrayLiteral("x'5DD29CA851E7B56E4697B0E1F08507293D761A05CE4D1B628663F411A8086D90'");
}

// The shared database, opened afresh on a file of the fixture's own.
DatabaseManager &openDatabase(ListFixture &f, const QString &file)
{
    auto &database = DatabaseManager::shared();
    // The shared object may still be open on an earlier file, so it is closed before the new path
    // and key are set, and initialize then opens that file.
    database.close();
    database.configureForTesting(f.environment.root() + u'/' + file, testKey());
    awaitTask(database.initialize());
    return database;
}

// Builds a message with just the fields the reset clean-up is tested on. A nullopt leaves the
// server UID or Message-ID absent, which is a different case from a blank string.
Message row(const QString &accountID, std::optional<QString> uid, std::optional<QString> messageID)
{
    Message message;
    message.accountID = accountID;
    message.fromAddress = QStringLiteral("sender@example.org");
    message.providerUID = std::move(uid);
    message.messageIDRfc5322 = std::move(messageID);
    return message;
}

} // namespace

// Start-up and shutdown, the account list operations, sync-all and the token
// resets with their row clean-up.
class AccountListAndResetTests : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs init before each test function and cleanup after it, so the process-wide debug
    // switch is on during a test and off again between tests.
    void init() { logging::setDebugLoggingEnabled(true); }
    void cleanup() { logging::setDebugLoggingEnabled(false); }

    void initializeSortsMarksAndConnectsInTheBackground()
    {
        ListFixture f;
        LogRecorder log;
        AsyncResult<void> gate;
        // The gate keeps a connect pending until setValue is called below, which lets the test
        // look at the state between initialize returning and the accounts being connected.
        f.script.nextGate = gate;
        // The accounts go in unsorted on purpose. Sorting by sort order gives off, a, b, c, with
        // the disabled account kept in the list.
        awaitTask(f.manager->initialize({testAccount(QStringLiteral("c"), 3), testAccount(QStringLiteral("a"), 1),
                                         testAccount(QStringLiteral("off"), 0, false), testAccount(QStringLiteral("b"), 2)}));
        QCOMPARE(f.order(), (QStringList{QStringLiteral("off:0"), QStringLiteral("a:1"), QStringLiteral("b:2"),
                                         QStringLiteral("c:3")}));
        // Four accounts give three statuses, because initialize makes no status entry for the
        // disabled one. Switching an account off later through updateAccount does leave a disabled
        // status, as updateAndReorder checks.
        QCOMPARE(f.manager->syncStatuses().size(), 3);
        QVERIFY(!f.manager->syncStatuses().contains(QStringLiteral("off")));
        QCOMPARE(log.count(QStringLiteral("AccountManager initialized with 4 accounts (connections in background)")), 1);
        QVERIFY(f.manager->periodicSyncTask().has_value());
        // Returned while the first connect still waits.
        QVERIFY(!f.manager->providers().contains(QStringLiteral("a")));
        // Providers are built in sort order and before the gate opens, so building does not wait
        // for an earlier connect to finish. Other tests rely on this order when they pick a
        // provider by index from built.
        QStringList built;
        for (const auto &provider : f.script.built)
            built.append(provider->accountID());
        QCOMPARE(built, (QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}));
        gate.setValue();
        QTRY_COMPARE(f.manager->providers().size(), 3);

        // The pool's reconnect callback runs a pass of that account.
        const qsizetype before = f.passes->runs.size();
        awaitTask(f.manager->connectionPool()->onProviderReconnected(QStringLiteral("b")));
        QCOMPARE(f.passes->runs.size(), before + 1);
        QCOMPARE(f.passes->runs.last(), QStringLiteral("b"));
    }

    void shutdownDrainsDisconnectsAndStops()
    {
        ListFixture f;
        awaitTask(f.manager->initialize({testAccount(QStringLiteral("a"), 0), testAccount(QStringLiteral("b"), 1)}));
        QTRY_COMPARE(f.manager->providers().size(), 2);
        // Index 0 is account "a", the first by sort order. Its disconnect will fail, and the
        // checks below show that the failure is logged and that "b" is still disconnected once.
        f.script.built.value(0)->disconnectError = errorOf(MailProviderError::timeout());
        // A body fetch that ignores cancellation holds shutdown for at most 3 s.
        AsyncResult<void> never;
        f.manager->bodyFetches().setHistoryFetch(QStringLiteral("a"), AccountTaskHandle::start(
                                                                  [never](CancellationToken) -> orvane::Task<> { co_await never; },
                                                                  QStringLiteral("test")));
        LogRecorder log;
        bool done = false;
        // The lambda takes the manager and the flag as parameters, not captures. The closure is a
        // temporary that dies at the end of this statement, whereas parameters are copied into the
        // coroutine frame and stay valid after it suspends.
        orvane::Task<> stopping = [](AccountManager *m, bool *flag) -> orvane::Task<> {
            co_await m->shutdown();
            *flag = true;
        }(f.manager.get(), &done);
        // The manual clock moves when the test advances it. Waiting for a sleeper first matters,
        // since a wait that began after the advance would count its 3 s from the later time and
        // not end.
        QTRY_VERIFY(f.clock->sleeperCount() > 0);
        QVERIFY(!done);
        f.clock->advance(3s);
        QTRY_VERIFY(done);
        awaitTask(std::move(stopping));
        // Checks the length of the wait itself: a shorter limit would also have ended after the 3
        // s advance.
        QVERIFY(f.clock->requestedSleeps().contains(net::ContinuousClock::Duration(3s)));
        QCOMPARE(log.count(QStringLiteral("Shutdown disconnect failed for a: ")), 1);
        QCOMPARE(f.script.built.value(1)->disconnectCalls, 1);
        QVERIFY(f.manager->providers().isEmpty() && f.manager->bodyFetchTasks().isEmpty());
        QVERIFY(!f.manager->periodicSyncTask().has_value() && !f.manager->hasSyncWakeup());
        QVERIFY(f.manager->connectionPool()->registeredAccountIDs().isEmpty());
        QCOMPARE(log.count(QStringLiteral("AccountManager shut down")), 1);
        // Lets the fetch that ignored cancellation run to its end, now that shutdown has been
        // shown to return without it.
        never.setValue();

        // Never initialised: nothing to stop, still logged.
        Fixture fresh;
        LogRecorder freshLog;
        awaitTask(fresh.manager->shutdown());
        QCOMPARE(freshLog.count(QStringLiteral("AccountManager shut down")), 1);
    }

    void addAccountLimitsAndOrder()
    {
        ListFixture f;
        QList<Account> full;
        // Starts with 49 disabled accounts, x0 to x48, one below the limit of 50. Being disabled,
        // they need no provider, so buildCalls can be checked against zero below.
        for (int i = 0; i < 49; ++i)
            full.append(testAccount(QStringLiteral("x%1").arg(i), i, false));
        f.manager->replaceAccounts(full);
        LogRecorder log;
        awaitTask(f.manager->addAccount(testAccount(QStringLiteral("new"), 99, false)));
        QCOMPARE(f.manager->accounts().size(), 50);
        // The sort order of 99 passed in is not kept. The new account gets the number of accounts
        // listed before it, here 49.
        QCOMPARE(f.manager->accounts().last().sortOrder, 49);
        QCOMPARE(log.count(QStringLiteral("Added account new@example.org")), 1);
        const QList<SecurityAuditEntry> added = f.audit.entries(SecurityAuditEventType::accountAdded);
        QCOMPARE(added.size(), 1);
        QCOMPARE(added.first().detail, QStringLiteral("Account added: new@example.org"));
        QCOMPARE(added.first().accountID, QStringLiteral("new"));
        QVERIFY(f.script.buildCalls == 0);

        // The 51st, even with a listed id, is refused for the limit.
        try {
            // The id x1 is already listed, so this call breaks two rules at once. The limit
            // message shows that the limit is checked before the duplicate id.
            awaitTask(f.manager->addAccount(testAccount(QStringLiteral("x1"))));
            QFAIL("accepted a 51st account");
        } catch (const AccountManagerError &error) {
            QCOMPARE(error.description(), QStringLiteral("Orvane supports up to 50 accounts."));
        }
        QCOMPARE(f.manager->accounts().size(), 50);

        ListFixture g;
        // The gap between 0 and 5 tells two numbering rules apart: the count of accounts gives 2
        // for the next one, while the highest order plus one would give 6.
        g.manager->replaceAccounts(QList<Account>{testAccount(QStringLiteral("a"), 0), testAccount(QStringLiteral("b"), 5)});
        Account duplicate = testAccount(QStringLiteral("a"));
        duplicate.email = QStringLiteral("other@example.org");
        // What makes a duplicate is the id, not the address. "a" with another address is refused,
        // while "c" with the address of "a" is accepted just below.
        ORV_AWAIT_THROWS(g.manager->addAccount(duplicate), AccountManagerError);
        Account sameAddress = testAccount(QStringLiteral("c"), 40);
        sameAddress.email = QStringLiteral("a@example.org");
        awaitTask(g.manager->addAccount(sameAddress));
        // "c" asked for 40 and got 2, the count before it was added, and the list is sorted again,
        // so it lands between "a" and "b" and not at the end.
        QCOMPARE(g.order(), (QStringList{QStringLiteral("a:0"), QStringLiteral("c:2"), QStringLiteral("b:5")}));
        // Enabled: connected in the background.
        QTRY_VERIFY(g.manager->providerFor(QStringLiteral("c")));
        QCOMPARE(g.passes->runs, QStringList{QStringLiteral("c")});
    }

    void removeAccountClearsEverything()
    {
        ListFixture f;
        awaitTask(f.manager->initialize({testAccount(QStringLiteral("a"), 0), testAccount(QStringLiteral("b"), 1)}));
        QTRY_COMPARE(f.manager->providers().size(), 2);
        // A token lives in two places: the copy in memory seen through syncTokens() and the saved
        // one read by loadSyncToken(). Both are filled here so that removal can be shown to clear
        // both.
        f.manager->rememberSyncToken(QStringLiteral("a"), SyncToken{QStringLiteral("uid:{}")});
        awaitTask(f.manager->saveSyncToken(SyncToken{QStringLiteral("uid:{}")}, QStringLiteral("a")));
        AccountTaskHandle backfill = AccountTaskHandle::start(
            [](CancellationToken) -> orvane::Task<> { co_return; }, QStringLiteral("test"));
        f.manager->setBackfillTask(QStringLiteral("a"), backfill);
        // The provider of "a" will fail to disconnect. Removal must log this and carry on, or an
        // unreachable server would keep an account from being removed.
        f.script.built.value(0)->disconnectError = errorOf(MailProviderError::timeout());
        f.manager->updateSyncStatus(QStringLiteral("a"), SyncState::error, std::nullopt, QStringLiteral("Broken."));
        QCOMPARE(f.manager->lastError(), QStringLiteral("Broken."));

        LogRecorder log;
        // An unknown id throws. The single registry removal checked below shows that the refused
        // call did not reach that step.
        ORV_AWAIT_THROWS(f.manager->removeAccount(QStringLiteral("zz")), AccountManagerError);
        awaitTask(f.manager->removeAccount(QStringLiteral("a")));
        QCOMPARE(log.count(QStringLiteral("Disconnect failed during removal of a: "), QtCriticalMsg), 1);
        QCOMPARE(log.count(QStringLiteral("Removed account a@example.org")), 1);
        // "b" keeps its sort order of 1: removal leaves a gap and does not renumber the remaining
        // accounts.
        QCOMPARE(f.order(), QStringList{QStringLiteral("b:1")});
        // The removed account's error no longer stands for all accounts.
        QCOMPARE(f.manager->lastError(), std::nullopt);
        QVERIFY(!f.manager->providers().contains(QStringLiteral("a")) && !f.manager->syncStatuses().contains(QStringLiteral("a")));
        QVERIFY(!f.manager->syncTokens().contains(QStringLiteral("a")) && !f.manager->backfillTasks().contains(QStringLiteral("a")));
        // The backfill body returns at once, so it may have finished before removal got to cancel
        // it. Either state is right.
        QVERIFY(backfill.isCancelled() || backfill.isFinished());
        QCOMPARE(awaitTask(f.manager->loadSyncToken(QStringLiteral("a"))), std::nullopt);
        QCOMPARE(f.manager->connectionPool()->registeredAccountIDs(), QStringList{QStringLiteral("b")});
        QCOMPARE(f.registryRemovals, QStringList{QStringLiteral("a")});
        QCOMPARE(f.audit.entries(SecurityAuditEventType::accountRemoved).value(0).detail,
                 QStringLiteral("Account removed: a@example.org"));
    }

    void updateAndReorder()
    {
        ListFixture f;
        f.manager->replaceAccounts(QList<Account>{testAccount(QStringLiteral("A"), 0, false), testAccount(QStringLiteral("B"), 1),
                                             testAccount(QStringLiteral("C"), 2)});
        // Listed ids get their index as sort order, so C becomes 0 and A becomes 1. B is not
        // listed and keeps its old 1, which ties with A, and A stays ahead of it.
        f.manager->reorderAccounts({QStringLiteral("C"), QStringLiteral("A")});
        QCOMPARE(f.order(), (QStringList{QStringLiteral("C:0"), QStringLiteral("A:1"), QStringLiteral("B:1")}));
        // An empty list assigns no index, so the order and the numbers stay as they were.
        f.manager->reorderAccounts({});
        QCOMPARE(f.order(), (QStringList{QStringLiteral("C:0"), QStringLiteral("A:1"), QStringLiteral("B:1")}));

        ORV_AWAIT_THROWS(f.manager->updateAccount(testAccount(QStringLiteral("nope"))), AccountManagerError);
        // Enabling returns once the connection attempt has ended.
        awaitTask(f.manager->updateAccount(testAccount(QStringLiteral("A"), 1)));
        QVERIFY(f.manager->providerFor(QStringLiteral("A")));
        // Another host alone touches nothing.
        Account moved = testAccount(QStringLiteral("A"), 1);
        moved.imapHost = QStringLiteral("imap2.example.org");
        awaitTask(f.manager->updateAccount(moved));
        // The one build is from enabling A. Neither replaceAccounts, with B and C enabled, nor the
        // change of host built a provider.
        QCOMPARE(f.script.buildCalls, 1);
        // Index 1 is A, since C now comes first. The new host is stored even though the live
        // connection is left alone.
        QCOMPARE(f.manager->accounts().value(1).imapHost, QStringLiteral("imap2.example.org"));
        // Disabling disconnects.
        awaitTask(f.manager->updateAccount(testAccount(QStringLiteral("A"), 1, false)));
        QVERIFY(!f.manager->providerFor(QStringLiteral("A")));
        QVERIFY(f.manager->syncStatuses().value(QStringLiteral("A")).state() == SyncState::disabled);
    }

    void syncAllRunsFiveAtATime()
    {
        ListFixture f;
        QList<Account> list;
        for (int i = 0; i < 7; ++i)
            list.append(testAccount(QStringLiteral("s%1").arg(i), i));
        list.append(testAccount(QStringLiteral("off"), 7, false));
        f.manager->replaceAccounts(list);
        // Passes that start now stay running until release, so the number started at once shows
        // the limit: five of the seven enabled accounts, with two waiting.
        f.passes->hold();
        orvane::Task<> all = f.manager->syncAllAccounts();
        QTRY_COMPARE(f.passes->runs.size(), 5);
        QCOMPARE(f.passes->running, 5);
        f.passes->release();
        awaitTask(std::move(all));
        QCOMPARE(f.passes->runs.size(), 7);
        // The peak covers the time after release as well, so the last two passes did not push the
        // number running above five.
        QCOMPARE(f.passes->mostRunning, 5);
        QVERIFY(!f.passes->runs.contains(QStringLiteral("off")));

        ListFixture none;
        // With no accounts the task must still complete, or this await would not come back with a
        // result.
        awaitTask(none.manager->syncAllAccounts());
        QVERIFY(none.passes->runs.isEmpty());
    }

    // The manager answers the repository's identities, the default first.
    void identitiesComeFromTheRepository()
    {
        ListFixture f;
        auto &database = openDatabase(f, QStringLiteral("identities.sqlite"));
        awaitTask(database.write([](DatabaseConnection &db) { records::insert(db, testAccount(QStringLiteral("a"), 0)); }));
        auto &store = test::processRepository().accounts();
        // The data sets three possible orders apart. Saved order and id order would both put i1
        // before i2, but the result is i3, i2, i1: the default first despite its late address,
        // then b@ before z@.
        for (const auto &[id, address, isDefault] : {std::tuple{"i1", "z@example.org", false},
                                                      std::tuple{"i2", "b@example.org", false},
                                                      std::tuple{"i3", "y@example.org", true}}) {
            SendIdentity identity;
            identity.id = QString::fromLatin1(id);
            identity.accountID = QStringLiteral("a");
            identity.fromAddress = QString::fromLatin1(address);
            identity.isDefault = isDefault;
            awaitTask(store.saveIdentity(identity));
        }
        QStringList order;
        for (const SendIdentity &identity : awaitTask(f.manager->identities(QStringLiteral("a"))))
            order.append(identity.id);
        QCOMPARE(order, (QStringList{"i3", "i2", "i1"}));
        // An unknown account gives an empty list, not an error.
        QVERIFY(awaitTask(f.manager->identities(QStringLiteral("nobody"))).isEmpty());
        database.close();
    }

    void resetsWaitForTheRunningPassAndCleanRows()
    {
        ListFixture f;
        auto &database = openDatabase(f, QStringLiteral("accounts.sqlite"));
        const QList<Account> list{testAccount(QStringLiteral("a"), 0), testAccount(QStringLiteral("off"), 1, false)};
        awaitTask(database.write([list](DatabaseConnection &db) {
            for (const Account &account : list)
                records::insert(db, account);
            // "gone" has a row in the database but is left out of the list given to the manager,
            // so it stands for an account the manager no longer knows.
            records::insert(db, testAccount(QStringLiteral("gone"), 2));
            for (const QString &id : {QStringLiteral("a"), QStringLiteral("off"), QStringLiteral("gone")}) {
                // Of these five rows a clean-up removes the first three: no identifiers, blank
                // identifiers, and a UID that is not a number with no Message-ID. The numeric UID
                // 42 and the row with a Message-ID stay, since a new sync can match them.
                records::insert(db, row(id, std::nullopt, std::nullopt));
                records::insert(db, row(id, QStringLiteral(" "), QStringLiteral(" ")));
                records::insert(db, row(id, QStringLiteral("12a"), std::nullopt));
                records::insert(db, row(id, QStringLiteral("42"), std::nullopt));
                records::insert(db, row(id, std::nullopt, QStringLiteral("<m@example.org>")));
            }
            // Mail read in from a file: no server copy to match it again, and
            // no other copy of it anywhere, so a reset must leave it.
            Message imported = row(QStringLiteral("a"), std::nullopt, std::nullopt);
            imported.folderPath = QStringLiteral("Imported");
            imported.labels = {QStringLiteral("IMPORTED")};
            records::insert(db, imported);
        }));
        const auto count = [&database](const QString &id) {
            return awaitTask(database.read([id](DatabaseConnection &db) {
                // COUNT(*) returns one row even when nothing matches, so the result can be
                // dereferenced without a check.
                return *db.fetchInteger(QStringLiteral("SELECT COUNT(*) FROM messages WHERE accountID = ?"), {DatabaseValue(id)});
            }));
        };
        f.manager->replaceAccounts(list);
        for (const Account &account : list) {
            f.manager->rememberSyncToken(account.id, SyncToken{QStringLiteral("uid:{\"INBOX\":9}")});
            awaitTask(f.manager->saveSyncToken(SyncToken{QStringLiteral("uid:{\"INBOX\":9}")}, account.id));
        }

        // A pass is running for "a": the reset waits for it, then starts over.
        f.passes->hold();
        orvane::Task<> first = f.manager->syncAccount(QStringLiteral("a"));
        orvane::Task<> reset = f.manager->resetSyncToken(QStringLiteral("a"));
        // Runs the event loop once, so a reset that failed to wait would get its chance to drop
        // the token before the next check.
        QTest::qWait(0);
        QVERIFY(f.manager->syncTokens().contains(QStringLiteral("a")));
        f.passes->release();
        awaitTask(std::move(first));
        awaitTask(std::move(reset));
        // The first run is the held pass and the second is the reset's own. The recording pass
        // stores no new token, so the token is still absent afterwards.
        QCOMPARE(f.passes->runs, (QStringList{QStringLiteral("a"), QStringLiteral("a")}));
        QVERIFY(!f.manager->syncTokens().contains(QStringLiteral("a")));
        QCOMPARE(awaitTask(f.manager->loadSyncToken(QStringLiteral("a"))), std::nullopt);
        // "a" began with six rows, the five common ones and the imported mail. Three are removed,
        // which leaves UID 42, the Message-ID row and the import, while "off" keeps its five.
        QCOMPARE(count(QStringLiteral("a")), 3);
        QCOMPARE(count(QStringLiteral("off")), 5);

        // Resetting all: the disabled account keeps its token and its rows; the
        // account no longer listed loses its unmatchable rows.
        awaitTask(f.manager->resetAllSyncTokens());
        QVERIFY(f.manager->syncTokens().contains(QStringLiteral("off")));
        QVERIFY(awaitTask(f.manager->loadSyncToken(QStringLiteral("off"))).has_value());
        QCOMPARE(count(QStringLiteral("off")), 5);
        // The five rows of "gone" drop to the two that can be matched, so the clean-up is not
        // limited to accounts in the manager's list.
        QCOMPARE(count(QStringLiteral("gone")), 2);
        // One more run than before: "a" is synced again, and the disabled "off" is not.
        QCOMPARE(f.passes->runs.size(), 3);
        database.close();

        // Without a database the reset still syncs.
        awaitTask(f.manager->resetSyncToken(QStringLiteral("a")));
        QCOMPARE(f.passes->runs.size(), 4);
    }

    // The manager destroyed while a reset's row clean-up is written: the
    // write's return touches nothing of the manager.
    void destroyedWhileAResetCleansRows()
    {
        ListFixture f;
        auto &database = openDatabase(f, QStringLiteral("reset.sqlite"));
        // The clean-up's write waits behind a held one.
        HeldWriter writer(database);
        // No enabled account: the reset goes straight to the clean-up.
        f.manager->replaceAccounts({testAccount(QStringLiteral("off"), 0, false)});
        orvane::Task<> reset = f.manager->resetAllSyncTokens();
        // Confirms that the reset is suspended at this point. Had it already finished, destroying
        // the manager next would test nothing.
        QVERIFY(!reset.isReady());
        // Destroys the manager without a shutdown while its coroutine is still suspended. The task
        // is held by the test, so it can be resumed by the release and awaited afterwards.
        f.manager.reset();
        writer.release();
        awaitTask(std::move(reset));
        // No pass ran, neither before the clean-up, as no account is enabled, nor after the write
        // came back.
        QCOMPARE(f.passes->runs.size(), 0);
        database.close();
    }
};

// The Q_OBJECT class is defined in a .cpp file, so moc's output has to be included below, after
// the class, for its meta-object code to be compiled in.
ORVANE_TEST_CLASS(AccountListAndResetTests)
#include "AccountListAndResetTests.moc"
