/*
 * Drives the body fetches of one account end to end: rows in a test database, a scripted engine
 * that hands out bodies by UID, and a clock that moves only when a test advances it. seed() builds
 * the manager and five inbox messages without bodies, and its hooks record each refresh and each
 * reported body. The tests then start a fetch, wait for it directly or by polling the manager's
 * task slots, and compare the stored rows with the UIDs the engine was asked for. Waits inside the
 * fetches need a fixed order: let the task go to sleep on the clock first, then advance.
 */
#include "AccountHooks.h"
#include "FakeMailProvider.h"
#include "ManagerFixture.h"
#include "LogRecorder.h"
#include "RepositoryFixture.h"
#include "TestRegistry.h"

#include "OrvaneDomain/Accounts/AccountManager.h"
#include "OrvaneDomain/Sync/BodyFetching.h"
#include "OrvaneDomain/Sync/DeltaSyncPass.h"
#include "OrvaneDomain/Accounts/ListRefresh.h"

#include "OrvaneNetwork/Timing/ManualContinuousClock.h"

#include <QSemaphore>
#include <QTest>

using namespace orvane;
using namespace orvane::test;
using namespace Qt::StringLiterals;

namespace {

// Leaves the HTML part unset, so a body built here counts as plain text only.
MessageBody textBody(const QString &text)
{
    MessageBody body;
    body.textBody = text;
    return body;
}

} // namespace

// Background, on-demand and history body fetches over a scripted engine.
class BodyFetchingTests : public RepositoryTestCase {
    Q_OBJECT

    std::shared_ptr<net::ManualContinuousClock> m_clock;
    // The hooks set in seed() capture this object, so cleanup() ends the manager before the
    // fixture goes away.
    std::unique_ptr<AccountManager> m_manager;
    std::shared_ptr<FakeMailProvider> m_provider;
    // Account ids in the order their refreshes arrived. Repeats are kept, since the debounce test
    // counts them.
    QStringList m_refreshed;
    QStringList m_bodiesReported;

protected:
    void seed() override
    {
        ManagerOverFakeEngine made = managerOverFakeEngine(db->addAccount(u"a"_s));
        m_clock = made.clock;
        m_manager = std::move(made.manager);
        m_provider = made.provider;
        m_refreshed.clear();
        m_bodiesReported.clear();
        const std::shared_ptr<test::HookObserver> hooks = test::observe(*m_manager);
        hooks->onAccountSynced = [this](QString id) -> orvane::Task<> {
            m_refreshed.append(id);
            co_return;
        };
        hooks->onBodyFetched = [this](QString messageID, QString, MessageBody) -> orvane::Task<> {
            m_bodiesReported.append(messageID);
            co_return;
        };
        // Message m1 is the newest and m5 the oldest. Message number i has UID 10 + i, so m1 to m5
        // are 11 to 15 in the engine's lists below.
        for (int i = 1; i <= 5; ++i) {
            Message m = makeMessage(u"m%1"_s.arg(i), u"a"_s, daysAgo(i));
            m.providerUID = QString::number(10 + i);
            m.folderPath = u"INBOX"_s;
            m.isInbox = true;
            db->insert(m);
            // Filed under the UID, not the message id, because the fetches ask the engine by UID.
            m_provider->bodies.insert(QString::number(10 + i), textBody(u"Body number %1 here"_s.arg(i)));
        }
    }

private Q_SLOTS:
    void cleanup()
    {
        // Background tasks may still be asleep on the manual clock, so they are stopped while the
        // manager they use still exists.
        stopBackgroundWork(*m_manager, *m_clock);
        m_manager.reset();
    }

    void missingBodiesComeOnScreenFirstThenInOrder()
    {
        LogRecorder log;
        // An HTML body alone is enough for m2 not to be missing, so UID 12 never shows up among
        // the fetched ones.
        db->execute(u"UPDATE messages SET bodyHTML = '<p>x</p>' WHERE id = 'm2'"_s);
        m_provider->bodies.remove(u"14"_s); // m4 fails
        // Being on screen moves m5 from near the end of the request to its front.
        m_manager->setVisibleMessageIDs({u"m5"_s});
        const int stored = awaitTask(BodyFetching::fetchMissingBodies(
            *m_manager, u"a"_s, {u"m3"_s, u"m1"_s, u"m2"_s, u"m4"_s, u"m5"_s, u"m3"_s}));
        // Six ids were requested: m2 already has a body, the second m3 is a duplicate and m4
        // fails, which leaves m5, m3 and m1.
        QCOMPARE(stored, 3);
        QCOMPARE(m_provider->fetchedIDs, (QStringList{u"15"_s, u"13"_s, u"11"_s, u"14"_s}));
        QCOMPARE(m_provider->fetchedFolders.first(), std::optional<QString>(u"INBOX"_s));
        QCOMPARE(db->stored(u"m1"_s).snippet, std::optional<QString>(u"Body number 1 here"_s));
        // The failed m4 must lose its mark as well, or later fetches would take it for one still
        // under way.
        QVERIFY(m_manager->bodyFetchesInFlight().isEmpty());
        QCOMPARE(log.count(u"Background body fetch failed for"_s), 1);
        QCOMPARE(log.count(u"fetched, 1 failed"_s), 1);

        // Nothing left, no engine: nothing is asked.
        m_provider->fetchedIDs.clear();
        QCOMPARE(awaitTask(BodyFetching::fetchMissingBodies(*m_manager, u"a"_s, {u"m1"_s})), 0);
        QCOMPARE(awaitTask(BodyFetching::fetchMissingBodies(*m_manager, u"nobody"_s, {u"m4"_s})), 0);
        QVERIFY(m_provider->fetchedIDs.isEmpty());
    }

    void onDemandFetchStoresAndReports()
    {
        MessageBody body = textBody(u"Opened message body"_s);
        body.headers = {{u"list-unsubscribe"_s, u"<mailto:u@x>"_s}};
        AttachmentDescriptor part;
        part.id = u"p1"_s;
        part.filename = u"a.pdf"_s;
        part.mimeType = u"application/pdf"_s;
        part.remotePartID = u"2"_s;
        body.attachments = {part};
        // Replaces the body that seed() scripted for m1.
        m_provider->bodies.insert(u"11"_s, body);

        // An empty result means success; a failure would come back as a sentence to show the
        // reader.
        QCOMPARE(awaitTask(BodyFetching::fetchBodyOnDemand(*m_manager, u"m1"_s, u"a"_s)), std::nullopt);
        const Message row = db->stored(u"m1"_s);
        QCOMPARE(row.bodyText, std::optional<QString>(u"Opened message body"_s));
        QCOMPARE(row.listUnsubscribeHeader, std::optional<QString>(u"<mailto:u@x>"_s));
        QCOMPARE(row.attachmentCount, 1);
        QCOMPARE(m_bodiesReported, QStringList{u"m1"_s});
        QCOMPARE(m_refreshed, QStringList{u"a"_s});
        QVERIFY(m_manager->bodyFetchesInFlight().isEmpty());
        QVERIFY(m_manager->priorityBodyFetchIDs().isEmpty());

        // Stored now: one read, no fetch.
        QCOMPARE(awaitTask(BodyFetching::fetchBodyOnDemand(*m_manager, u"m1"_s, u"a"_s)), std::nullopt);
        QCOMPARE(m_provider->fetchedIDs.size(), 1);

        // An engine error comes back as its sentence.
        m_provider->bodyError = std::make_exception_ptr(MailProviderError::timeout());
        QCOMPARE(awaitTask(BodyFetching::fetchBodyOnDemand(*m_manager, u"m2"_s, u"a"_s)),
                 std::optional(MailProviderError::timeout().description()));
        // The priority mark is released on the failing path too, not just after a successful
        // fetch.
        QVERIFY(m_manager->priorityBodyFetchIDs().isEmpty());
        QCOMPARE(db->stored(u"m2"_s).bodyText, std::nullopt);
    }

    void onDemandWithoutAnEngine_data()
    {
        QTest::addColumn<bool>("needsAuth");
        QTest::addColumn<QString>("expected");
        QTest::newRow("network") << false << u"Could not connect to account. Please check your network and try again."_s;
        QTest::newRow("sign-in") << true << u"Account not connected. Please re-authenticate."_s;
    }
    void onDemandWithoutAnEngine()
    {
        QFETCH(bool, needsAuth);
        QFETCH(QString, expected);
        // Takes away the engine and disables the account as well, so the fetch has nothing to ask
        // and must pick a sentence instead.
        m_manager->forgetProvider(u"a"_s);
        QList<Account> disabled = m_manager->accounts();
        disabled.first().isEnabled = false;
        m_manager->replaceAccounts(disabled);
        // This mark alone decides between the two sentences; everything else is the same for both
        // rows.
        if (needsAuth)
            m_manager->markNeedsSignIn(u"a"_s);
        QCOMPARE(awaitTask(BodyFetching::fetchBodyOnDemand(*m_manager, u"m1"_s, u"a"_s)), std::optional(expected));
        QVERIFY(m_manager->priorityBodyFetchIDs().isEmpty());
    }

    // A fetch of the same message already under way is waited for, briefly.
    void onDemandWaitsForABackgroundFetch()
    {
        // Setting the mark by hand plays the part of a background fetch, so the test decides when
        // that fetch ends.
        m_manager->bodyFetches().markInFlight(u"m3"_s);
        auto opened = BodyFetching::fetchBodyOnDemand(*m_manager, u"m3"_s, u"a"_s);
        // The task has to be asleep before the clock moves; an advance made earlier would not
        // count towards a sleep that starts later.
        QTRY_COMPARE(m_clock->sleeperCount(), 1);
        // The body is stored before the mark is cleared, as a finished fetch would leave things,
        // so the woken task finds it and asks the engine for nothing.
        db->execute(u"UPDATE messages SET bodyText = 'from the background' WHERE id = 'm3'"_s);
        m_manager->bodyFetches().clearInFlight(u"m3"_s);
        m_clock->advance(std::chrono::milliseconds(300));
        QCOMPARE(awaitTask(std::move(opened)), std::nullopt);
        QVERIFY(m_provider->fetchedIDs.isEmpty());

        // Still in flight after the third poll: fetched directly, and the
        // other fetch's mark is left to it.
        LogRecorder log;
        m_manager->bodyFetches().markInFlight(u"m4"_s);
        auto direct = BodyFetching::fetchBodyOnDemand(*m_manager, u"m4"_s, u"a"_s);
        for (int poll = 0; poll < 3; ++poll) {
            // Each poll starts a new sleep, so the loop waits for it before every advance. Three
            // polls of 300 ms make 900 ms of waiting in all.
            QTRY_COMPARE(m_clock->sleeperCount(), 1);
            m_clock->advance(std::chrono::milliseconds(300));
        }
        QCOMPARE(awaitTask(std::move(direct)), std::nullopt);
        QCOMPARE(m_provider->fetchedIDs, QStringList{u"14"_s});
        // The direct fetch did not set this mark, so it must not clear it; the background fetch
        // still counts as running.
        QVERIFY(m_manager->bodyFetchesInFlight().contains(u"m4"_s));
        QCOMPARE(log.count(u"background fetch still in-flight after timeout"_s), 1);

        // The reader gave up while it waited: nothing is fetched.
        m_provider->fetchedIDs.clear();
        m_manager->bodyFetches().markInFlight(u"m5"_s);
        CancellationToken closed;
        auto abandoned = BodyFetching::fetchBodyOnDemand(*m_manager, u"m5"_s, u"a"_s, closed);
        QTRY_COMPARE(m_clock->sleeperCount(), 1);
        // The clock is not advanced here: cancelling by itself has to wake the sleeping task.
        closed.cancel();
        // Giving up is not an error, so there is no sentence to show.
        QCOMPARE(awaitTask(std::move(abandoned)), std::nullopt);
        QVERIFY(m_provider->fetchedIDs.isEmpty());
        QVERIFY(!m_manager->priorityBodyFetchIDs().contains(u"m5"_s));
        QVERIFY(m_manager->bodyFetchesInFlight().contains(u"m5"_s));
    }

    // A non-IMAP engine: the inbox bodies come, the account is then complete
    // and its history fetch (IMAP only) ends after one batch.
    void coordinatedFetchFillsTheInbox()
    {
        // Not inbox mail, and its UID has no scripted body. It stays without a body throughout,
        // which shows that the history fetch never filled it.
        Message other = makeMessage(u"old"_s, u"a"_s, daysAgo(30));
        other.providerUID = u"99"_s;
        db->insert(other);
        BodyFetching::triggerCoordinatedBodyFetch(*m_manager);
        // The coordinator's slot empties when its run ends, so this is the wait for the whole
        // fetch.
        QTRY_VERIFY(!m_manager->coordinatorTask().has_value());
        QCOMPARE(db->integer(u"SELECT COUNT(*) FROM messages WHERE isInbox = 1 AND bodyText IS NULL"_s), 0);
        QCOMPARE(m_provider->fetchedIDs.size(), 5);
        // With the inbox complete, this run has only history left to start; that work sits in its
        // own task slot, which is waited for below.
        BodyFetching::triggerCoordinatedBodyFetch(*m_manager);
        QTRY_VERIFY(!m_manager->coordinatorTask().has_value());
        QTRY_VERIFY(m_manager->bodyFetchTasks().isEmpty());
        QCOMPARE(db->stored(u"old"_s).bodyText, std::nullopt);
    }

    // Older inbox mail the backfill stores after the pass's coordinated
    // fetch has ended gets its bodies then, not at the next pass; mail that
    // arrives while a coordinated fetch runs is left to that fetch.
    void olderMailBringsItsBodiesWithoutAnotherPass()
    {
        BodyFetching::triggerCoordinatedBodyFetch(*m_manager);
        QTRY_VERIFY(!m_manager->coordinatorTask().has_value());
        QCOMPARE(m_provider->fetchedIDs.size(), 5);

        // Two inbox messages in the form a sync delivers them, older than the seeded ones. Their
        // bodies are scripted before the mail is stored, because storing it is what starts the
        // fetch.
        SyncDelta older(std::nullopt);
        for (int uid : {3, 4}) {
            MessageEnvelope envelope;
            envelope.id = u"old%1"_s.arg(uid);
            envelope.providerUID = QString::number(uid);
            envelope.fromAddress = u"anna@example.org"_s;
            envelope.date = daysAgo(40 + uid);
            envelope.folderPath = u"INBOX"_s;
            envelope.labels = {u"INBOX"_s};
            older.newMessages.append(envelope);
            m_provider->bodies.insert(envelope.providerUID, textBody(u"Older body %1"_s.arg(uid)));
        }
        awaitTask(DeltaSyncPass::persistOlderMail(*m_manager, older, u"a"_s));
        QTRY_VERIFY(!m_manager->coordinatorTask().has_value());
        QTRY_COMPARE(db->integer(u"SELECT COUNT(*) FROM messages WHERE bodyText IS NULL AND bodyHTML IS NULL"_s), 0);
        QCOMPARE(db->stored(u"old3"_s).bodyText, std::optional<QString>(u"Older body 3"_s));
        // Five from the first run plus the two new ones: bodies already stored are not fetched
        // again.
        QCOMPARE(m_provider->fetchedIDs.size(), 7);
    }

    // An ending task clears only its own slot: the successor stays
    // cancellable. The readers' queue is filled first with blocks that wait
    // for the test, so the first run certainly waits on its read (a read can
    // otherwise answer before the run awaits it, and the run then ends inside
    // the call that started it).
    void rescheduledHistoryKeepsTheSuccessor()
    {
        // One blocking read per reader fills the whole pool, so the next read has to queue.
        DatabaseManager &database = DeltaSyncPass::database(*m_manager);
        const int readers = database.reader()->maximumReaderCount();
        QSemaphore release;
        std::vector<orvane::Task<>> held;
        for (int i = 0; i < readers; ++i) {
            // The block refers to the local semaphore, so every held read is awaited below before
            // the semaphore goes out of scope.
            held.push_back(database.read([&](DatabaseConnection &) { release.acquire(); }));
        }

        BodyFetching::scheduleHistoryFetch(*m_manager, u"a"_s);
        // The handle is kept because scheduling again replaces the one in the slot.
        const AccountTaskHandle first = m_manager->bodyFetchTasks().value(u"a"_s);
        QVERIFY(first.isValid());
        BodyFetching::scheduleHistoryFetch(*m_manager, u"a"_s);
        const AccountTaskHandle second = m_manager->bodyFetchTasks().value(u"a"_s);
        QVERIFY(second.isValid());
        // Scheduling again cancels the earlier run at once, although that run cannot end until its
        // read returns.
        QVERIFY(first.isCancelled());
        QVERIFY(!second.isCancelled());

        // One permit for each held read; with fewer, some of them would never return.
        release.release(readers);
        for (orvane::Task<> &task : held)
            awaitTask(std::move(task));
        // The first run ends while the second still holds the slot.
        QTRY_VERIFY(first.isFinished());
        QVERIFY(!second.isCancelled());
        QTRY_VERIFY(second.isFinished());
        // The second run still found its own handle in the slot at its end and removed it, so the
        // first run did not empty or replace the slot.
        QVERIFY(m_manager->bodyFetchTasks().isEmpty());
    }

    void listRefreshIsDebounced()
    {
        // The first request for an account goes out without touching the clock and opens a 400 ms
        // window.
        m_manager->listRefresh().scheduleDebouncedUIRefresh(u"a"_s);
        QTRY_COMPARE(m_refreshed.size(), 1);
        m_manager->listRefresh().scheduleDebouncedUIRefresh(u"a"_s);
        // Falls into the same window as the call before it, so both share one pending refresh and
        // one sleep.
        m_manager->listRefresh().scheduleDebouncedUIRefresh(u"a"_s);
        m_manager->listRefresh().scheduleDebouncedUIRefresh(u"b"_s); // never delayed by "a"
        QTRY_COMPARE(m_refreshed, (QStringList{u"a"_s, u"b"_s}));
        QCOMPARE(m_clock->requestedSleeps().size(), 1);
        // At 399 ms the refresh is still held back; the one millisecond after that completes the
        // 400 and lets it out.
        m_clock->advance(std::chrono::milliseconds(399));
        QCOMPARE(m_refreshed.size(), 2);
        m_clock->advance(std::chrono::milliseconds(1));
        QTRY_COMPARE(m_refreshed, (QStringList{u"a"_s, u"b"_s, u"a"_s}));
        QVERIFY(m_manager->pendingUIRefreshTasks().isEmpty());
        // The late refresh opened a window of its own. Once that has passed, the next request goes
        // out at once again.
        m_clock->advance(std::chrono::milliseconds(400));
        m_manager->listRefresh().scheduleDebouncedUIRefresh(u"a"_s);
        QTRY_COMPARE(m_refreshed.size(), 4);
    }
};
ORVANE_TEST_CLASS(BodyFetchingTests)

#include "BodyFetchingTests.moc"
