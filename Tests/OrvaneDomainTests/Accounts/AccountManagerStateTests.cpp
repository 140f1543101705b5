/*
 * Tests the account manager's own state, without a real sync. Most tests build a manager on the
 * shared database and the process-wide repository changes, call it, and read the result back
 * through its getters, Qt signal spies or awaited tasks. A pass that the test marks by hand stands
 * in for syncing, and observer hooks with preset answers stand in for the rest of the program.
 * Secrets go through the keychain's fallback storage, which is reset before each test, so a token
 * saved in one test cannot satisfy a load in the next.
 */
#include "ProcessStores.h"
#include "AccountHooks.h"
#include "AccountTestSupport.h"
#include "AwaitTask.h"
#include "StoredSecrets.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"

#include "OrvaneData/Store/DatabaseManager.h"
#include "OrvaneDomain/Accounts/AccountManager.h"
#include "OrvaneDomain/Accounts/AccountManagerError.h"
#include "OrvaneDomain/Repository/MessageRepository.h"

#include "OrvaneCore/Security/KeychainError.h"
#include "OrvaneCore/Security/KeychainManager.h"

#include <QSignalSpy>
#include <QTest>

using namespace orvane;
using namespace orvane::test;

// Lets QTest::addColumn and QFETCH carry an exception_ptr, since test data travels through Qt's
// meta-type system.
Q_DECLARE_METATYPE(std::exception_ptr)

namespace {

// A pass whose in-flight marks the test sets by hand.
class MarkingPass : public AccountSyncPass {
public:
    using AccountSyncPass::clearInFlight;
    using AccountSyncPass::markInFlight;
    // Finishes at once and leaves the marks alone, so the in-flight set changes only when the test
    // calls markInFlight or clearInFlight.
    orvane::Task<void> syncAccount(AccountManager &, QString) override { co_return; }
};

} // namespace

// The manager's fields, hooks and statuses: the classification of sign-in
// failures, the notification rules, the one status writer and the stored
// sync tokens.
class AccountManagerStateTests : public QObject {
    Q_OBJECT
    std::unique_ptr<TestEnvironment> m_environment;

private Q_SLOTS:
    void init()
    {
        m_environment = std::make_unique<TestEnvironment>();
        // Both the sync-token test and the broken-JSON steps write secrets, so the storage has to
        // start afresh here and not in cleanup, which an aborted earlier run might not have
        // reached.
        KeychainManager::resetFallbackStorageForTesting();
    }
    void cleanup() { m_environment.reset(); }

    // Each row pairs an error with whether signing in again is the cure. Expired, missing or
    // rejected credentials and two keychain cases count; a timeout, a rate limit, a lost
    // connection and a failed save do not, so those must not ask the user to sign in.
    void authenticationFailureIsTheTypeAndCase_data()
    {
        QTest::addColumn<std::exception_ptr>("error");
        QTest::addColumn<bool>("expected");
        QTest::newRow("token expired") << errorOf(MailProviderError::tokenExpired()) << true;
        QTest::newRow("authentication required") << errorOf(MailProviderError::authenticationRequired()) << true;
        // A rejected refresh is an authentication failure, while the failed refresh further down,
        // with a timeout, is not: two neighbouring cases of one error type get opposite answers.
        QTest::newRow("refresh rejected")
            << errorOf(MailProviderError::tokenRefreshRejected("google", "invalid_grant", "revoked")) << true;
        QTest::newRow("keychain item not found") << errorOf(KeychainError::itemNotFound()) << true;
        QTest::newRow("keychain acl invalidated") << errorOf(KeychainError::aclInvalidated(-25293)) << true;
        QTest::newRow("refresh failed") << errorOf(MailProviderError::tokenRefreshFailed("timeout")) << false;
        QTest::newRow("rate limited") << errorOf(MailProviderError::rateLimited(30)) << false;
        QTest::newRow("not connected") << errorOf(MailProviderError::notConnected()) << false;
        QTest::newRow("keychain save failed") << errorOf(KeychainError::saveFailed(-1)) << false;
        // The wording speaks of authentication but the type is a generic one. A classifier that
        // searched the message text would wrongly answer true here.
        QTest::newRow("other type saying authentication")
            << errorOf(GenericError(QStringLiteral("Authentication is required."))) << false;
    }
    void authenticationFailureIsTheTypeAndCase()
    {
        QFETCH(std::exception_ptr, error);
        QFETCH(bool, expected);
        QCOMPARE(AccountManager::isAuthenticationFailure(error), expected);
    }

    void notificationRulesOfTrackedFields()
    {
        // A type without equality notifies on every assignment.
        int tableChanges = 0;
        // The second template argument, false, switches off the comparison with the old value.
        // Assigning the table its own contents on the next lines therefore still counts as one
        // change.
        Observed<QHash<QString, int>, false> table;
        table.setOnChange([&tableChanges]() { ++tableChanges; });
        table = *table;
        QCOMPARE(tableChanges, 1);
        // Equal assignment of a set does not; an in-place insert always does.
        int setChanges = 0;
        Observed<QSet<QString>> set;
        set.setOnChange([&setChanges]() { ++setChanges; });
        // The set is already empty, so assigning an empty set compares equal and the counter stays
        // at 0.
        set = QSet<QString>();
        QCOMPARE(setChanges, 0);
        set.insert(QStringLiteral("a1"));
        // The second insert adds nothing to the set, yet it notifies: the count goes 0, 1, 2. A
        // listener must therefore not take a notification as proof of a difference.
        set.insert(QStringLiteral("a1"));
        QCOMPARE(setChanges, 2);

        AccountManager manager(DatabaseManager::shared(), test::processRepository().changes());
        QVERIFY(manager.syncInFlight().isEmpty());
        // The installed pass owns the in-flight set; the manager reads it
        // and announces its changes as its own tracked field.
        auto owned = std::make_unique<MarkingPass>();
        // The reference is taken before ownership moves to the manager. Moving a unique_ptr leaves
        // the object where it is, so the reference stays valid as long as the manager keeps this
        // pass.
        MarkingPass &pass = *owned;
        manager.setSyncPass(std::move(owned));
        // The spies are created after the pass is installed, so the counts below cover only the
        // marks and not anything the installation may announce.
        QSignalSpy inFlight(&manager, &AccountManager::syncInFlightChanged);
        QSignalSpy tracked(&manager, &AccountManager::trackedFieldChanged);
        QSignalSpy priorities(&manager, &AccountManager::priorityBodyFetchIDsChanged);
        // A second pass of a running account is refused, and tells nobody.
        QVERIFY(pass.markInFlight(QStringLiteral("a1")));
        // The refusal is reported by the return value alone; the signal count checked below is
        // still 1 after two calls.
        QVERIFY(!pass.markInFlight(QStringLiteral("a1")));
        QCOMPARE(manager.syncInFlight(), QSet<QString>{QStringLiteral("a1")});
        QCOMPARE(inFlight.count(), 1);
        pass.clearInFlight(QStringLiteral("a1"));
        QVERIFY(manager.syncInFlight().isEmpty());
        QCOMPARE(inFlight.count(), 2);
        // One general signal accompanies each specific one: index 0 belongs to the mark and index
        // 1 to the clear. Its first argument is the field's name, which listeners can use to tell
        // the fields apart.
        QCOMPARE(tracked.count(), 2);
        QCOMPARE(tracked.at(1).at(0).toString(), QStringLiteral("syncInFlight"));

        // The list names m1 twice, but the result is a set of two ids.
        manager.setVisibleMessageIDs({QStringLiteral("m1"), QStringLiteral("m2"), QStringLiteral("m1")});
        QCOMPARE(manager.priorityBodyFetchIDs(), (QSet<QString>{QStringLiteral("m1"), QStringLiteral("m2")}));
        // The same two ids in another order form an equal set, so no signal follows and the count
        // stays at 1. Scrolling that only reorders the visible ids thus causes no new work for
        // listeners.
        manager.setVisibleMessageIDs({QStringLiteral("m2"), QStringLiteral("m1")});
        QCOMPARE(priorities.count(), 1);
        // An empty list replaces the earlier ids instead of being ignored, which is the second
        // real change and the second signal.
        manager.setVisibleMessageIDs({});
        QVERIFY(manager.priorityBodyFetchIDs().isEmpty());
        QCOMPARE(priorities.count(), 2);
    }

    void newManagerStartsEmptyWithItsDefaults()
    {
        AccountManager manager(DatabaseManager::shared(), test::processRepository().changes());
        QVERIFY(manager.accounts().isEmpty() && manager.syncStatuses().isEmpty() && manager.providers().isEmpty());
        QVERIFY(!manager.periodicSyncTask().has_value() && !manager.hasSyncWakeup());
        // Compared with a default-constructed coordinator, so a new manager must not alter the
        // lifecycle mode by itself.
        QVERIFY(manager.syncCoordinator() == SyncCoordinator());
        QCOMPARE(AccountManager::bodyFetchInFlightPollAttempts, 3);
        QCOMPARE(AccountManager::bodyFetchInFlightPollInterval, std::chrono::milliseconds(300));
        QVERIFY(manager.connectionPool());
        // 400'000'000 nanoseconds are 400 ms.
        QCOMPARE(AccountManager::uiRefreshIntervalNanos, quint64(400'000'000));
    }

    void statusIsReplacedWholeAndFollowsTheRecord()
    {
        AccountManager manager(DatabaseManager::shared(), test::processRepository().changes());
        Account account = testAccount(QStringLiteral("a1"));
        const QDateTime earlier(QDate(2026, 1, 5), QTime(8, 0), Qt::UTC);
        account.lastSyncedAt = earlier;
        manager.replaceAccounts(QList<Account>{account, testAccount(QStringLiteral("a2"), 1)});

        // An id with no account record gets no status. Without this rule, a late write for an
        // account already removed would bring back an entry that nothing else refers to.
        manager.updateSyncStatus(QStringLiteral("nobody"), SyncState::error, std::nullopt, QStringLiteral("x"));
        QVERIFY(!manager.syncStatuses().contains(QStringLiteral("nobody")));

        // The last argument asks for a new sign-in. It is stored with the error text in the same
        // status, and the manager's lastError is read from there.
        manager.updateSyncStatus(QStringLiteral("a1"), SyncState::error, std::nullopt, QStringLiteral("Boom."), true);
        AccountSyncStatus status = manager.syncStatuses().value(QStringLiteral("a1"));
        QCOMPARE(status.email(), account.email);
        QCOMPARE(status.error(), QStringLiteral("Boom."));
        QVERIFY(status.requiresReauth());
        QCOMPARE(manager.lastError(), QStringLiteral("Boom."));
        QVERIFY(!manager.isAnySyncing());

        // The record's time changes; the status keeps the old one until the next write.
        manager.recordSyncSuccess(QStringLiteral("a1"), QDateTime(QDate(2026, 2, 1), QTime(8, 0), Qt::UTC));
        QCOMPARE(manager.syncStatuses().value(QStringLiteral("a1")).lastSyncedAt(), earlier);

        // This call gives neither an error nor a sign-in flag, and both disappear from the status.
        // A caller that wants to keep them has to pass them again, because a write merges nothing
        // from the previous status.
        manager.updateSyncStatus(QStringLiteral("a1"), SyncState::syncing, 0.0);
        status = manager.syncStatuses().value(QStringLiteral("a1"));
        QCOMPARE(status.error(), std::nullopt);
        QVERIFY(!status.requiresReauth());
        QCOMPARE(status.progress(), 0.0);
        // Only this second write copies the record's new time into the status, which until now
        // still showed January.
        QCOMPARE(status.lastSyncedAt(), QDateTime(QDate(2026, 2, 1), QTime(8, 0), Qt::UTC));
        QVERIFY(manager.isAnySyncing());
        // The sole error was a1's and the write above dropped it, so the manager has none left to
        // report.
        QCOMPARE(manager.lastError(), std::nullopt);

        // The first error in account order, whichever was written last.
        manager.updateSyncStatus(QStringLiteral("a2"), SyncState::error, std::nullopt, QStringLiteral("Second."));
        manager.updateSyncStatus(QStringLiteral("a1"), SyncState::error, std::nullopt, QStringLiteral("First."));
        QCOMPARE(manager.lastError(), QStringLiteral("First."));
    }

    void syncTokensLiveInTheSecretStore()
    {
        AccountManager manager(DatabaseManager::shared(), test::processRepository().changes());
        QCOMPARE(AccountManager::syncTokenKey(QStringLiteral("5F2C")), QStringLiteral("com.orvane.app.syncToken.5F2C"));
        // The time carries 250 ms on purpose: the loaded token must equal the saved one, so a
        // format that stored whole seconds would fail the comparison below.
        const SyncToken token{QStringLiteral("uid:{\"INBOX\":42}"),
                              QDateTime(QDate(2026, 3, 1), QTime(12, 0, 0, 250), Qt::UTC)};
        awaitTask(manager.saveSyncToken(token, QStringLiteral("a1")));
        QCOMPARE(awaitTask(manager.loadSyncToken(QStringLiteral("a1"))), token);
        // A second manager (the other program) reads the same item.
        AccountManager other(DatabaseManager::shared(), test::processRepository().changes());
        QCOMPARE(awaitTask(other.loadSyncToken(QStringLiteral("a1"))), token);

        awaitTask(manager.removeSyncToken(QStringLiteral("a1")));
        QCOMPARE(awaitTask(manager.loadSyncToken(QStringLiteral("a1"))), std::nullopt);
        // Removing a token that is already gone must complete without throwing, so callers need
        // not check first.
        awaitTask(manager.removeSyncToken(QStringLiteral("a1")));

        // Broken JSON loads as absent and stays until a new token replaces it.
        const QString key = AccountManager::syncTokenKey(QStringLiteral("a2"));
        // The object is never closed, so it cannot be parsed. The load answers with no token
        // instead of throwing, and the next comparison shows that it neither deletes nor rewrites
        // the item.
        storeSecret(key, QStringLiteral("{\"value\": 3"));
        QCOMPARE(awaitTask(manager.loadSyncToken(QStringLiteral("a2"))), std::nullopt);
        QCOMPARE(storedSecret(key), QStringLiteral("{\"value\": 3"));
        // This text is valid JSON but has only a value and no time, so it is no complete token and
        // also loads as absent.
        storeSecret(key, QStringLiteral("{\"value\": \"x\"}"));
        QCOMPARE(awaitTask(manager.loadSyncToken(QStringLiteral("a2"))), std::nullopt);
        awaitTask(manager.saveSyncToken(token, QStringLiteral("a2")));
        QCOMPARE(awaitTask(manager.loadSyncToken(QStringLiteral("a2"))), token);
    }

    void errorSentences()
    {
        QCOMPARE(AccountManagerError::maxAccountsReached(50).description(), QStringLiteral("Orvane supports up to 50 accounts."));
        QCOMPARE(AccountManagerError::accountAlreadyExists(QStringLiteral("a@example.org")).description(),
                 QStringLiteral("An account for a@example.org already exists."));
        QCOMPARE(AccountManagerError::accountNotFound(QStringLiteral("a1")).description(), QStringLiteral("Account a1 not found."));
        QCOMPARE(AccountManagerError::providerNotAvailable(QStringLiteral("a1")).description(),
                 QStringLiteral("Provider for account a1 is not available."));
    }

    void observersAreCalledInTurnAndAnswerInOrder()
    {
        AccountManager manager(DatabaseManager::shared(), test::processRepository().changes());
        // Nobody listening: nothing to tell, no answers.
        QCOMPARE(awaitTask(manager.askUnreadCounts()), (QHash<QString, int>()));
        QCOMPARE(awaitTask(manager.askCurrentViewedAccount()), std::nullopt);
        awaitTask(manager.announceAccountSynced(QStringLiteral("a1")));

        QStringList calls;
        // Holds the first observer suspended until the test sets it. The hook captures a copy, and
        // setting the original still releases it, so copies share one state.
        AsyncResult<void> release;
        const std::shared_ptr<test::HookObserver> first = test::observe(manager);
        // A coroutine lambda reads its captures from the closure, not from its own frame. The
        // closure is kept in the observer's field, so that observer must outlive the suspended
        // call.
        first->onAccountSynced = [&calls, release](QString id) -> orvane::Task<> {
            co_await release;
            calls.append(QStringLiteral("first ") + id);
        };
        first->unread = {{QStringLiteral("a1"), 2}};
        const std::shared_ptr<test::HookObserver> second = test::observe(manager);
        second->onAccountSynced = [&calls](QString id) -> orvane::Task<> {
            calls.append(QStringLiteral("second ") + id);
            co_return;
        };
        second->unread = {{QStringLiteral("a1"), 5}, {QStringLiteral("a2"), 1}};
        second->viewed = QStringLiteral("a2");
        // Adding one twice keeps one entry.
        manager.addObserver(first);
        QCOMPARE(manager.observers().size(), 2);

        // The second hears only once the first has returned.
        orvane::Task<> running = manager.announceAccountSynced(QStringLiteral("a1"));
        // The second hook waits for nothing, so had it been started alongside the first, its entry
        // would already be here.
        QVERIFY(calls.isEmpty());
        release.setValue();
        awaitTask(std::move(running));
        QCOMPARE(calls, (QStringList{QStringLiteral("first a1"), QStringLiteral("second a1")}));

        // Both observers answer for a1, with 2 and 5; the earlier observer's 2 stands and the
        // numbers are not added up. Only the second knows a2, so its 1 is taken.
        QCOMPARE(awaitTask(manager.askUnreadCounts()),
                 (QHash<QString, int>{{QStringLiteral("a1"), 2}, {QStringLiteral("a2"), 1}}));
        // The first observer names no viewed account, so the question passes on to the second.
        QCOMPARE(awaitTask(manager.askCurrentViewedAccount()), std::optional<QString>(QStringLiteral("a2")));
    }
};

// The class uses Q_OBJECT inside a source file, so its generated moc code must be included at the
// end, after the full class definition.
ORVANE_TEST_CLASS(AccountManagerStateTests)
#include "AccountManagerStateTests.moc"
