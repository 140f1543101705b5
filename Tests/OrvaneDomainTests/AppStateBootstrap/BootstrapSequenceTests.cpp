/*
 * Runs bootstrap() on a state over a database without accounts and checks the order of its steps,
 * its two flags, its log lines and its error texts. seed() makes the recorder first and then the
 * state that uses it; the recorder's event list and the captured log are what the tests compare.
 * Work that goes on after bootstrap() has returned is polled for with QTRY checks. Teardown has an
 * order too: the account manager is shut down while the state still exists, and the recorder is
 * dropped last, once no detached task is running.
 */
#include "AppStateEngines.h"
#include "BootstrapFakes.h"
#include "StdoutCapture.h"
#include "LogRecorder.h"
#include "RepositoryFixture.h"
#include "TestRegistry.h"
#include "ProcessStores.h"

#include "OrvaneCore/Async/Async.h"
#include "OrvaneCore/Logging/Log.h"
#include "OrvaneCore/Security/KeychainManager.h"
#include "OrvaneCore/Settings/UserDefaults.h"
#include "OrvaneDomain/AccountSetup/AccountRegistry.h"
#include "OrvaneDomain/Outbox/OutboxManager.h"
#include "OrvaneNetwork/Timing/ManualContinuousClock.h"

#include <QFile>
#include <QTest>

using namespace orvane;
using namespace orvane::test;
using namespace Qt::StringLiterals;

namespace {

// The raw key the repository fixture opens its database with; reopening
// the file after the failure case needs it again.
const QByteArray kFixtureKey =
    QByteArrayLiteral("x'2DD29CA851E7B56E4697B0E1F08507293D761A05CE4D1B628663F411A8086D99'");

// Fails with the first expected text that does not follow the ones before
// it in `lines` (each matched as a part of a line).
QString firstOutOfOrder(const QStringList &lines, const QStringList &expected)
{
    // Where the search for the next text begins. With lines a, b, c, the expected texts a, c are
    // found at 0 and 2 and the result is empty; for c, a the search for a starts at 3, past the
    // end, so a is returned although it occurs earlier.
    qsizetype from = 0;
    for (const QString &text : expected) {
        qsizetype at = from;
        while (at < lines.size() && !lines[at].contains(text))
            ++at;
        if (at == lines.size())
            return text;
        // One past the match, so a single line cannot satisfy two expected texts.
        from = at + 1;
    }
    return {};
}

QVariantMap unrestorableEntry(const QString &email)
{
    // A kind of service nobody knows: the registry names the account, but
    // no row can be rebuilt from it.
    return {{u"email"_s, email}, {u"provider"_s, u"carrier-pigeon"_s}};
}

} // namespace

// bootstrap() over the encrypted database with no accounts, every service
// it calls replaced by one recorder.
class BootstrapSequenceTests : public RepositoryTestCase {
    Q_OBJECT

    std::unique_ptr<AppState> m_state;
    // Shared with the state's services. The post-bootstrap hook, the subscription load and the
    // watch check hold it weakly and do nothing once it is gone.
    std::shared_ptr<RecordingStartupServices> m_recorder;

protected:
    // Clears what an earlier test may have left in process-wide storage. A leftover registry entry
    // would turn a clean start into one with an error, and a leftover avatar setting would start
    // the enrichment.
    void seed() override
    {
        KeychainManager::resetFallbackStorageForTesting();
        test::resetProcessOutbox();
        UserDefaults &defaults = UserDefaults::standard();
        for (const QString &key : {AccountRegistry::registryKey(), QString(prefkeys::privacyGravatarLookupEnabled),
                                   QString(prefkeys::generalDefaultFolderBehavior)})
            defaults.remove(key);
        m_recorder = std::make_shared<RecordingStartupServices>();
        buildState();
    }

    // A state over the recorder, its waits on `clock` (none: the state's own).
    void buildState(std::shared_ptr<net::ContinuousClock> clock = nullptr)
    {
        // Destroys the old state first; the assignment alone would construct the new one while the
        // old one was still alive.
        m_state.reset();
        m_state = std::make_unique<AppState>(test::desktopAccountManager(), test::processStore(),
                                             test::recordingHooks(m_recorder),
                                             withRecorder(AppState::Collaborators{.clock = std::move(clock)}, m_recorder));
        // Possible only now, as the state needs the recorder's services to be constructed. The
        // pointer clears itself when the state is destroyed, and events recorded after that carry
        // no flag text.
        m_recorder->state = m_state.get();
    }

private Q_SLOTS:
    void cleanup()
    {
        // The manager is reached through the state, so its shutdown is awaited before the state
        // goes. The check is for a test that has already dropped its state.
        if (m_state)
            awaitTask(m_state->accountManager().shutdown());
        m_state.reset();
        // Detached tasks can outlive the state; waiting for none to be left, up to 30 seconds,
        // keeps them from running into the next test.
        QTRY_COMPARE_WITH_TIMEOUT(runningDetachedTasks(), 0, 30000);
        m_recorder.reset();
    }

    void freshStartRunsEveryStepInOrder()
    {
        // Set before the start, because enrichment is launched only if the setting is on when
        // startup reaches its end.
        UserDefaults::standard().set(QString(prefkeys::privacyGravatarLookupEnabled), true);
        LogRecorder log;
        StdoutCapture output;
        awaitTask(m_state->bootstrap());
        const QString printed = output.text();
        QVERIFY2(printed.contains(
                     u"BOOTSTRAP-TRACE: AppState.bootstrap ENTER (isBootstrapComplete=false isBootstrapping=false)\n"_s),
                 qPrintable(printed));
        // Polled for, as enrichment belongs to the work that bootstrap() launches without waiting
        // for it.
        QTRY_VERIFY(m_recorder->events.contains(u"enrichTopContacts [complete]"_s));
        // The recorder stores the limit before it appends the event, so the value is there once
        // the event has been seen.
        QCOMPARE(m_recorder->enrichmentLimit, 50);

        // The services in their order, with the flags each one saw.
        QCOMPARE(m_recorder->events.mid(0, 6),
                 (QStringList{u"loadBlockedSenders [bootstrapping]"_s, u"loadMutedThreads [bootstrapping]"_s,
                              u"loadAliases [bootstrapping]"_s, u"loadSubscriptions [bootstrapping]"_s,
                              u"outbox.start [complete]"_s, u"postBootstrapHandler [complete]"_s}));
        QTRY_VERIFY(m_recorder->events.contains(u"checkExpired [complete]"_s));

        // The milestones, the signpost and the neighbours' own lines in one
        // order.
        QStringList lines;
        for (const LogRecorder::Entry &entry : log.entries())
            lines.append(entry.message);
        // Other lines may stand between the expected ones, so an added log line does no harm here,
        // while moving or rewording a listed one fails.
        const QString missing = firstOutOfOrder(
            lines, {u"BOOTSTRAP-TRACE: AppState.bootstrap ENTER (isBootstrapComplete=false isBootstrapping=false)"_s,
                    u"BOOTSTRAP-TRACE: guard passed"_s, u"Bootstrap begin"_s, u"Bootstrapping Orvane…"_s,
                    u"BOOTSTRAP-TRACE: about to await DatabaseManager.initialize"_s,
                    u"BOOTSTRAP-TRACE: DatabaseManager.initialize returned"_s, u"Bootstrap event \"DB Initialized\""_s,
                    u"BOOTSTRAP-TRACE: stored-message repair launched"_s,
                    u"Bootstrap event \"Sync Handlers Wired\""_s,
                    u"BOOTSTRAP-TRACE: clearStaleTokensIfNeeded returned"_s,
                    u"BOOTSTRAP-TRACE: about to await loadBlockedSenders"_s,
                    u"BOOTSTRAP-TRACE: SubscriptionTracker.loadFromDatabase returned"_s,
                    u"Bootstrap event \"Feature Managers Loaded\""_s, u"Loaded 0 account(s) from database"_s,
                    u"Bootstrap event \"Accounts Loaded\""_s, u"BOOTSTRAP-TRACE: account registry checked"_s,
                    u"BOOTSTRAP-TRACE: default folder preference applied"_s,
                    u"BOOTSTRAP-TRACE: isBootstrapComplete = true"_s, u"BOOTSTRAP-TRACE: isBootstrapping = false"_s,
                    u"BOOTSTRAP-TRACE: permanent sync callback installed"_s,
                    u"AccountManager initialized with 0 accounts"_s, u"BOOTSTRAP-TRACE: outbox started"_s,
                    u"BOOTSTRAP-TRACE: health-information overrides seeded"_s,
                    u"BOOTSTRAP-TRACE: notification observers installed"_s,
                    u"BOOTSTRAP-TRACE: postBootstrapHandler returned"_s, u"Bootstrap end"_s,
                    u"Bootstrap complete — 0 account(s) loaded"_s, u"BOOTSTRAP-TRACE: background work launched"_s});
        QVERIFY2(missing.isEmpty(), qPrintable(u"out of order or missing: "_s + missing));

        // The state answers the account manager from now on.
        AccountManager &manager = m_state->accountManager();
        // Set on the state but asked of the manager below, so the answer can only arrive through
        // the hook that bootstrap() installed.
        m_state->setUnreadCountPerAccount({{u"acct"_s, 2}});
        QCOMPARE(awaitTask(manager.askUnreadCounts()), (QHash<QString, int>{{u"acct"_s, 2}}));
        QVERIFY(!m_state->isBootstrapping());
        QVERIFY(!m_state->bootstrapError());
        QCOMPARE(m_state->selectedFolderPath(), MessageSelection::allInboxesTag());
    }

    void watchForReplyRunsAfterTheFirstSyncThenFiveMinutesAfterEachCheck()
    {
        auto clock = std::make_shared<net::ManualContinuousClock>();
        // Replaces the state from seed(), which was built without this clock.
        buildState(clock);
        awaitTask(m_state->bootstrap());
        QTRY_COMPARE(m_recorder->events.count(u"checkExpired [complete]"_s), 1);
        // A sleeper shows that the loop has finished its first check and begun to wait. Advancing
        // the clock earlier would not count towards that wait.
        QTRY_COMPARE(clock->sleeperCount(), 1);
        clock->advance(std::chrono::seconds(299));
        // Lets a check that came too early show itself; at 299 s there must still be just one.
        settlePostedWork();
        QCOMPARE(m_recorder->events.count(u"checkExpired [complete]"_s), 1);
        // Completes the 300 s, so the second check is due now and the loop then goes back to
        // sleep.
        clock->advance(std::chrono::seconds(1));
        QTRY_COMPARE(m_recorder->events.count(u"checkExpired [complete]"_s), 2);
        QTRY_COMPARE(clock->sleeperCount(), 1);
        QVERIFY(clock->requestedSleeps().contains(std::chrono::seconds(300)));

        // A state that made its own background work ends the loop when it goes.
        awaitTask(m_state->accountManager().shutdown());
        m_state.reset();
        // No sleeper left means that the loop has given up its wait, not merely that its next
        // check is still to come.
        QTRY_COMPARE(clock->sleeperCount(), 0);
        clock->advance(std::chrono::seconds(300));
        settlePostedWork();
        // Matches by name alone: a check recorded after the state's end would carry no flag text,
        // and a search for the "[complete]" form would miss it.
        QCOMPARE(m_recorder->events.filter(u"checkExpired"_s).size(), 2);
    }

    void enrichmentStartsOnlyWhenAvatarLookupIsOnAtTheEnd()
    {
        // Absent counts as off; switching it on afterwards changes nothing.
        awaitTask(m_state->bootstrap());
        // Waits until background work has shown itself; looking for a missing event straight away
        // would pass simply because nothing had run.
        QTRY_VERIFY(m_recorder->events.contains(u"checkExpired [complete]"_s));
        UserDefaults::standard().set(QString(prefkeys::privacyGravatarLookupEnabled), true);
        settlePostedWork();
        QVERIFY(!m_recorder->events.contains(u"enrichTopContacts [complete]"_s));
    }

    void secondCallIsSkippedWhileRunningAndAfterTheEnd()
    {
        // Holds the first call inside its first service, with isBootstrapping set and the later
        // steps not yet reached.
        m_recorder->holdBlockedSenders = AsyncResult<void>();
        LogRecorder log;
        orvane::Task<> first = m_state->bootstrap();
        QTRY_COMPARE(m_recorder->events, QStringList{u"loadBlockedSenders [bootstrapping]"_s});

        // Begins after the first call has printed its entry line, so the text found below comes
        // from the second call.
        StdoutCapture output;
        // Has to return without waiting for the first call. If it joined that run it would never
        // come back, as the hold is released further down.
        awaitTask(m_state->bootstrap());
        QVERIFY(output.text().contains(u"(isBootstrapComplete=false isBootstrapping=true)"_s));
        QCOMPARE(log.count(u"bootstrap() called but already in progress — skipping"_s, QtInfoMsg), 1);
        QCOMPARE(m_recorder->events, QStringList{u"loadBlockedSenders [bootstrapping]"_s});
        QVERIFY(m_state->isBootstrapping());

        m_recorder->holdBlockedSenders->setValue();
        awaitTask(std::move(first));
        QVERIFY(m_state->isBootstrapComplete());
        const QStringList afterFirst = m_recorder->events;
        awaitTask(m_state->bootstrap());
        QCOMPARE(log.count(u"bootstrap() called but already complete — skipping"_s, QtInfoMsg), 1);
        // One skip came during the run and one after it; neither passed the guard, so the begin
        // lines below stay at one each.
        QCOMPARE(log.count(u"BOOTSTRAP-TRACE: SKIPPED"_s), 2);
        QCOMPARE(log.count(u"Bootstrap begin"_s), 1);
        QCOMPARE(log.count(u"Bootstrapping Orvane…"_s), 1);
        settlePostedWork();
        QCOMPARE(m_recorder->events.count(u"outbox.start [complete]"_s), 1);
        QCOMPARE(m_recorder->events.count(u"postBootstrapHandler [complete]"_s), 1);
        QVERIFY(m_state->isBootstrapComplete());
        QVERIFY(!m_state->isBootstrapping());
    }

    void failingShellHookIsLoggedAndStartupGoesOn()
    {
        // The co_return after the throw is never reached, but it makes the lambda a coroutine, so
        // the error is raised within the task and not by the plain call.
        m_recorder->postBootstrap = []() -> orvane::Task<> {
            throw GenericError(u"port in use"_s);
            co_return;
        };
        LogRecorder log;
        awaitTask(m_state->bootstrap());
        QCOMPARE(log.count(u"Post-bootstrap handler failed: port in use"_s, QtCriticalMsg), 1);
        QCOMPARE(log.count(u"Bootstrap complete — 0 account(s) loaded"_s), 1);
        QTRY_VERIFY(m_recorder->events.contains(u"checkExpired [complete]"_s));
    }

    void unusableDatabaseEndsStartupWithItsError()
    {
        // A plain file used as if it were a directory: no database can be created at a path
        // beneath it.
        const QString blocker = db->root() + u"/blocker"_s;
        {
            QFile file(blocker);
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        DatabaseManager &manager = DatabaseManager::shared();
        manager.close();
        manager.configureForTesting(blocker + u"/orvane.sqlite"_s, kFixtureKey);
        // Put in place beforehand to show that a failed start leaves the account list as it was
        // and does not empty it.
        const Account kept = makeAccountValue();
        m_state->setAccounts({kept});

        LogRecorder log;
        awaitTask(m_state->bootstrap());
        settlePostedWork();

        const QString error = m_state->bootstrapError().value_or(QString());
        QVERIFY2(error.startsWith(u"Database failed to initialize: "_s), qPrintable(error));
        // Something must follow the prefix, so the cause given by the database is part of the
        // message.
        QVERIFY(error.size() > u"Database failed to initialize: "_s.size());
        QCOMPARE(log.count(error, QtCriticalMsg), 1);
        // Failure counts as complete as well. A later call is therefore skipped and does not
        // retry, and bootstrapError() is what tells the two outcomes apart.
        QVERIFY(m_state->isBootstrapComplete());
        QVERIFY(!m_state->isBootstrapping());
        QCOMPARE(m_state->accounts().size(), 1);
        m_state->setUnreadCountPerAccount({{u"acct"_s, 2}});
        // The state holds a count but the manager gets an empty answer, because startup ended
        // before the hooks were installed.
        QVERIFY(awaitTask(m_state->accountManager().askUnreadCounts()).isEmpty());
        QVERIFY(m_recorder->events.isEmpty());
        QVERIFY(!log.contains(u"AccountManager initialized"_s));
        // The begin and end pair is closed on the failure path too, while the "Bootstrap complete"
        // line is kept for a start that succeeded.
        QCOMPARE(log.count(u"Bootstrap end"_s), 1);
        QVERIFY(!log.contains(u"Bootstrap complete"_s));

        awaitTask(m_state->bootstrap());
        QCOMPARE(log.count(u"bootstrap() called but already complete — skipping"_s), 1);

        // The manager is shared by the whole process, so it is pointed back at the fixture's file
        // and reopened before the test ends.
        manager.configureForTesting(db->root() + u"/repository.sqlite"_s, kFixtureKey);
        awaitTask(manager.initialize());
    }

    void lostRegistryAccountsAreNamedInTheError()
    {
        UserDefaults::standard().set(AccountRegistry::registryKey(),
                                     QVariantMap{{u"id-a"_s, unrestorableEntry(u"ann@example.org"_s)},
                                                 {u"id-b"_s, unrestorableEntry(u"bob@example.org"_s)}});
        LogRecorder log;
        awaitTask(m_state->bootstrap());
        const QString error = m_state->bootstrapError().value_or(QString());
        const QString prefix = u"Database was reset — please re-add your accounts: "_s;
        const QString suffix = u". Go to Settings → Accounts → +."_s;
        // Either order is accepted, so the test does not depend on the order in which the registry
        // lists its entries.
        QVERIFY2(error == prefix + u"ann@example.org, bob@example.org"_s + suffix ||
                     error == prefix + u"bob@example.org, ann@example.org"_s + suffix,
                 qPrintable(error));
        QCOMPARE(log.count(u"Account registry has 2 account(s) not in DB — user needs to re-add: "_s, QtCriticalMsg),
                 1);
        // Lost accounts are reported but do not stop startup, which still runs to its last line.
        QCOMPARE(log.count(u"Bootstrap complete — 0 account(s) loaded"_s), 1);
        QVERIFY(m_state->isBootstrapComplete());
    }

    void emptyRegistryLeavesNoError()
    {
        LogRecorder log;
        awaitTask(m_state->bootstrap());
        QVERIFY(!m_state->bootstrapError());
        QVERIFY(!log.contains(u"Account registry has"_s));
    }

private:
    static Account makeAccountValue()
    {
        return Account{.id = u"kept"_s, .email = u"kept@example.org"_s, .displayName = u"Kept"_s};
    }
};

ORVANE_TEST_CLASS(BootstrapSequenceTests)

#include "BootstrapSequenceTests.moc"
