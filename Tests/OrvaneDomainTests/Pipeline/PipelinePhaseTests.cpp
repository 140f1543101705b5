#include "AppStateEngines.h"
#include "CommitCounter.h"
#include "LogRecorder.h"
#include "RecordingEngines.h"
#include "RepositoryFixture.h"
#include "TestRegistry.h"

#include "OrvaneCore/Logging/Log.h"
#include "OrvaneCore/Settings/UserDefaults.h"
#include "OrvaneDomain/App/AppState.h"
#include "OrvaneDomain/App/BundleCatchUp.h"
#include "OrvaneDomain/Pipeline/NewMessagePipeline.h"
#include "OrvaneDomain/Repository/MessageChanges.h"
#include "OrvaneDomain/Repository/MessageRepository.h"
#include "OrvaneNetwork/Timing/ManualContinuousClock.h"
#include "Platform/Files/LinuxFolderBookmarks.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <sqlite3.h>

#include <atomic>
#include <cmath>

using namespace orvane;
using namespace orvane::test;
using namespace Qt::StringLiterals;

namespace {

MessageEnvelope envelope(const QString &id, const QString &from, std::optional<QString> thread = std::nullopt,
                         std::optional<QString> subject = std::nullopt)
{
    MessageEnvelope e;
    e.id = id;
    e.fromAddress = from;
    e.threadID = std::move(thread);
    e.subject = std::move(subject);
    return e;
}

// The pipeline's view of a stored message's marks and scores.
struct Marks {
    qint64 trashed, muted, read;
    std::optional<double> spam, priority;
    std::optional<QString> bundle;
};

} // namespace

class PipelinePhaseTests : public RepositoryTestCase {
    Q_OBJECT

    std::unique_ptr<AppState> m_state;
    RecordingEngines m_engines;
    // What the state's pipeline is made with; a test that changes it builds
    // the state again.
    PipelineServices m_services;
    Account m_account;

    // Its waits on `clock` (none: the state's own).
    void buildState(std::shared_ptr<net::ContinuousClock> clock = nullptr)
    {
        m_state.reset();
        AppState::Collaborators collaborators = test::withPipeline(m_services);
        collaborators.clock = std::move(clock);
        m_state = std::make_unique<AppState>(test::desktopAccountManager(), test::processStore(),
                                             AppState::PlatformHooks{}, std::move(collaborators));
        m_state->setAccounts({m_account});
    }

    // Stores the envelopes' rows and answers them.
    QList<MessageEnvelope> stored(const QList<MessageEnvelope> &envelopes)
    {
        QList<Message> rows;
        for (const MessageEnvelope &e : envelopes) {
            Message message = makeMessage(e.id, u"acct"_s);
            message.fromAddress = e.fromAddress;
            message.threadID = e.threadID;
            message.subject = e.subject;
            rows.append(message);
        }
        db->insertAll(rows);
        return envelopes;
    }

    Marks marks(const QString &id)
    {
        const Row row = *db->row(u"SELECT isTrashed, isMuted, isRead, spamScore, priorityScore, bundleID "
                                 "FROM messages WHERE id = ?"_s,
                                 {id});
        return {row.integer(u"isTrashed"_s),         row.integer(u"isMuted"_s),
                row.integer(u"isRead"_s),            row.optionalReal(u"spamScore"_s),
                row.optionalReal(u"priorityScore"_s), row.optionalText(u"bundleID"_s)};
    }

    void run(const QList<MessageEnvelope> &batch) { awaitTask(m_state->processNewMessages(u"acct"_s, batch)); }

protected:
    void seed() override
    {
        logging::setDebugLoggingEnabled(true);
        m_account = db->addAccount(u"acct"_s);
        m_engines = RecordingEngines();
        m_services = {};
        m_engines.install(m_services);
        buildState();
        m_engines.blocked->blockedDomains = {u"blocked.example"_s};
        m_engines.muted->threadIDs = {u"quiet"_s};
        UserDefaults::standard().remove(u"autoCategorization"_s);
        UserDefaults::standard().remove(u"orvane.pref.aiEnabled"_s);
        db->execute(u"DROP TRIGGER IF EXISTS refuse"_s);
    }

private Q_SLOTS:
    void cleanup()
    {
        m_state.reset();
        logging::setDebugLoggingEnabled(false);
    }

    void eachMessageGoesThroughThePhasesItBelongsTo()
    {
        const float justAbove = std::nextafter(0.1f, 1.0f);
        m_engines.spam->scores = {{u"anna@example.org"_s, 0.5f}, {u"bob@example.org"_s, 0.1f},
                                  {u"carl@example.org"_s, justAbove}, {u"x@blocked.example"_s, 0.9f}};
        m_engines.automation->bundles = {{u"anna@example.org"_s, u"news"_s}};
        m_engines.sentinel->threats = {{u"p2"_s, {u"spoofed sender"_s, u"lookalike domain"_s}}};
        const QList<MessageEnvelope> batch =
            stored({envelope(u"b1"_s, u"x@blocked.example"_s, u"quiet"_s), envelope(u"m1"_s, u"anna@example.org"_s, u"quiet"_s),
                    envelope(u"p1"_s, u"bob@example.org"_s, {}, u"Your INVOICE"_s),
                    envelope(u"p2"_s, u"carl@example.org"_s, u"loud"_s)});
        LogRecorder log;
        run(batch);

        // Blocked: trashed (and muted, its thread being muted), otherwise untouched.
        const Marks b1 = marks(u"b1"_s);
        QCOMPARE((QList<qint64>{b1.trashed, b1.muted, b1.read}), (QList<qint64>{1, 1, 1}));
        QCOMPARE(b1.spam, std::nullopt);
        QCOMPARE(b1.priority, std::nullopt);
        QCOMPARE(b1.bundle, std::nullopt);
        QCOMPARE(log.count(u"Blocked: auto-trashed 1 messages from blocked senders"_s, QtInfoMsg), 1);
        QCOMPARE(log.count(u"Muted: silenced 2 messages in muted threads"_s, QtInfoMsg), 1);

        // Muted but active: marked, scored and bundled.
        const Marks m1 = marks(u"m1"_s);
        QCOMPARE((QList<qint64>{m1.trashed, m1.muted, m1.read}), (QList<qint64>{0, 1, 1}));
        QCOMPARE(m1.spam, 0.5);
        QVERIFY(m1.priority);
        QCOMPARE(m1.bundle, u"news"_s);

        // Spam: exactly the threshold is not kept, the next float is.
        QCOMPARE(marks(u"p1"_s).spam, std::nullopt);
        QCOMPARE(float(*marks(u"p2"_s).spam), justAbove);
        QCOMPARE(marks(u"p1"_s).bundle, u"receipts"_s);
        QCOMPARE(marks(u"p2"_s).bundle, std::nullopt);

        for (const QString &id : {u"p1"_s, u"p2"_s})
            QVERIFY2(marks(id).priority, qPrintable(id));
        QCOMPARE(log.count(u"Triage: scored 3 messages for account acct"_s, QtInfoMsg), 1);
        QCOMPARE(log.matching(u"Security:"_s), QStringList{u"Security: 2 threat(s) in message p2"_s});
        QCOMPARE(log.count(u"Bundles: assigned 2 messages for account acct"_s, QtInfoMsg), 1);

        // Neither blocked nor muted mail is announced; the rules see everything.
        QCOMPARE(m_engines.notifications.calls->size(), 1);
        const NotificationRecorder::Call call = m_engines.notifications.calls->first();
        QCOMPARE(call.accountEmail, u"acct@example.org"_s);
        QCOMPARE(call.ids, (QStringList{u"p1"_s, u"p2"_s}));
        QCOMPARE(m_engines.automation->evaluated, (QList<QStringList>{{u"b1"_s, u"m1"_s, u"p1"_s, u"p2"_s}}));
        QVERIFY(!m_state->transientError());
    }

    // Every mark the phases before the notifications set arrives in one
    // transaction after the claim's: a reader (or a kill) never meets a
    // batch that is trashed but not yet scored.
    void theMarksOfABatchAreWrittenInOneTransaction()
    {
        m_engines.spam->scores = {{u"anna@example.org"_s, 0.5f}};
        m_engines.automation->bundles = {{u"anna@example.org"_s, u"news"_s}};
        const QList<MessageEnvelope> batch =
            stored({envelope(u"b1"_s, u"x@blocked.example"_s), envelope(u"m1"_s, u"anna@example.org"_s, u"quiet"_s),
                    envelope(u"p1"_s, u"bob@example.org"_s)});
        CommitCounter commits;
        std::optional<int> beforeNotifying;
        m_services.notify = [&](QString, std::optional<QString>, QList<MessageEnvelope>) -> orvane::Task<> {
            beforeNotifying = commits.count();
            co_return;
        };
        buildState();
        run(batch);
        QCOMPARE(beforeNotifying.value_or(-1), 2);
        const Marks m1 = marks(u"m1"_s);
        QCOMPARE(marks(u"b1"_s).trashed, 1);
        QCOMPARE((QList<qint64>{m1.muted, m1.read}), (QList<qint64>{1, 1}));
        QCOMPARE(m1.spam, 0.5);
        QVERIFY(m1.priority);
        QCOMPARE(m1.bundle, u"news"_s);
    }

    void anEmptyBatchRunsNothing()
    {
        LogRecorder log;
        run({});
        QVERIFY(m_engines.notifications.calls->isEmpty());
        QVERIFY(m_engines.automation->evaluated.isEmpty());
        QVERIFY(log.entries().isEmpty());
    }

    void anUnknownAccountIsAnnouncedWithoutAnAddress()
    {
        m_state->setAccounts({});
        run(stored({envelope(u"p1"_s, u"bob@example.org"_s)}));
        QCOMPARE(m_engines.notifications.calls->size(), 1);
        QCOMPARE(m_engines.notifications.calls->first().accountEmail, std::nullopt);
        QCOMPARE(m_engines.notifications.calls->first().ids, QStringList{u"p1"_s});
    }

    void aFailingPhaseIsRolledBackAloneAndTheRestGoOn_data()
    {
        QTest::addColumn<QString>("column");
        QTest::addColumn<QString>("failureLine");
        QTest::addColumn<bool>("showsError");
        QTest::newRow("blocked") << u"isTrashed"_s << u"Failed to auto-trash blocked messages: "_s << false;
        QTest::newRow("muted") << u"isMuted"_s << u"Failed to mark muted messages: "_s << false;
        QTest::newRow("spam") << u"spamScore"_s << u"Spam scoring failed: "_s << false;
        QTest::newRow("triage") << u"priorityScore"_s << u"Triage scoring DB write failed: "_s << true;
        QTest::newRow("bundles") << u"bundleID"_s << u"Bundle assignment failed: "_s << false;
    }
    void aFailingPhaseIsRolledBackAloneAndTheRestGoOn()
    {
        QFETCH(QString, column);
        QFETCH(QString, failureLine);
        QFETCH(bool, showsError);
        m_engines.spam->scores = {{u"anna@example.org"_s, 0.5f}};
        m_engines.automation->bundles = {{u"anna@example.org"_s, u"news"_s}};
        const QList<MessageEnvelope> batch =
            stored({envelope(u"b1"_s, u"x@blocked.example"_s), envelope(u"b2"_s, u"y@blocked.example"_s),
                    envelope(u"m1"_s, u"anna@example.org"_s, u"quiet"_s),
                    envelope(u"m2"_s, u"anna@example.org"_s, u"quiet"_s)});
        // The second row of each phase is refused, after the first was written.
        db->execute(u"CREATE TRIGGER refuse BEFORE UPDATE OF %1 ON messages WHEN NEW.id IN ('b2', 'm2') "
                    "BEGIN SELECT RAISE(ABORT, 'refused by the test'); END"_s.arg(column));
        LogRecorder log;
        run(batch);
        db->execute(u"DROP TRIGGER refuse"_s);

        QCOMPARE(log.count(failureLine, QtCriticalMsg), 1);
        QVERIFY(log.matching(failureLine).first().contains(u"refused by the test"_s));
        QCOMPARE(m_state->transientError().has_value(), showsError);
        if (showsError)
            QVERIFY(m_state->transientError()->contains(u"refused by the test"_s));

        const Marks b1 = marks(u"b1"_s);
        const Marks m1 = marks(u"m1"_s);
        const QHash<QString, bool> written{{u"isTrashed"_s, b1.trashed == 1},
                                           {u"isMuted"_s, m1.muted == 1},
                                           {u"spamScore"_s, m1.spam.has_value()},
                                           {u"priorityScore"_s, m1.priority.has_value()},
                                           {u"bundleID"_s, m1.bundle.has_value()}};
        for (auto it = written.begin(); it != written.end(); ++it)
            QVERIFY2(it.value() == (it.key() != column), qPrintable(it.key()));
        // Blocked mail stays out of the later phases even when its trash write failed.
        QCOMPARE(db->integer(u"SELECT COUNT(*) FROM messages WHERE priorityScore IS NOT NULL AND id IN ('b1', 'b2')"_s), 0);
        QCOMPARE(m_engines.automation->evaluated.size(), 1);
    }

    void triageStopsAtTheFirstHundred()
    {
        QList<MessageEnvelope> batch;
        for (int n = 0; n < 150; ++n)
            batch.append(envelope(u"n%1"_s.arg(n, 3, 10, QLatin1Char('0')), u"sender%1@example.org"_s.arg(n)));
        stored(batch);
        LogRecorder log;
        run(batch);
        QCOMPARE(db->integer(u"SELECT COUNT(*) FROM messages WHERE priorityScore IS NOT NULL"_s), 100);
        QCOMPARE(db->integer(u"SELECT COUNT(*) FROM messages WHERE priorityScore IS NOT NULL AND id >= 'n100'"_s), 0);
        QCOMPARE(log.count(u"Triage: scored 100 messages for account acct"_s), 1);
    }

    void theBundleComesFromThePatternThenTheCategorizer_data()
    {
        QTest::addColumn<bool>("pattern");
        QTest::addColumn<QVariant>("autoCategorization"); // invalid: unset
        QTest::addColumn<QVariant>("aiEnabled");
        QTest::addColumn<std::optional<QString>>("expected");
        const QVariant unset;
        QTest::newRow("pattern, all allowed") << true << unset << unset << std::optional(u"mine"_s);
        QTest::newRow("pattern, categorising off") << true << QVariant(false) << QVariant(false)
                                                   << std::optional(u"mine"_s);
        QTest::newRow("no pattern, settings unset") << false << unset << unset << std::optional(u"receipts"_s);
        QTest::newRow("no pattern, both on") << false << QVariant(true) << QVariant(true)
                                             << std::optional(u"receipts"_s);
        QTest::newRow("no pattern, auto off") << false << QVariant(false) << unset << std::optional<QString>();
        QTest::newRow("no pattern, assistant off") << false << unset << QVariant(false) << std::optional<QString>();
    }
    void theBundleComesFromThePatternThenTheCategorizer()
    {
        QFETCH(bool, pattern);
        QFETCH(QVariant, autoCategorization);
        QFETCH(QVariant, aiEnabled);
        QFETCH(std::optional<QString>, expected);
        if (pattern)
            m_engines.automation->bundles = {{u"bob@example.org"_s, u"mine"_s}};
        if (autoCategorization.isValid())
            UserDefaults::standard().set(u"autoCategorization"_s, autoCategorization);
        if (aiEnabled.isValid())
            UserDefaults::standard().set(u"orvane.pref.aiEnabled"_s, aiEnabled);
        LogRecorder log;
        run(stored({envelope(u"p1"_s, u"bob@example.org"_s, {}, u"Invoice 42"_s)}));
        QCOMPARE(marks(u"p1"_s).bundle, expected);
        QCOMPARE(log.count(u"Bundles: assigned"_s), expected ? 1 : 0);
        // The hand-off happens whether or not a bundle was found.
        QCOMPARE(m_engines.notifications.calls->size(), 1);
    }

    // Mail stored without passing the phases (a pass's older pages, the
    // history backfill) is bundled once its account's pass reports, so the
    // start-up backfill after a restart has nothing left to change.
    void storedHistoryIsBundledWhenThePassReports()
    {
        Message older = makeMessage(u"older"_s, u"acct"_s, baseTime());
        older.fromAddress = u"bob@example.org"_s;
        db->insert(older);
        m_engines.automation->bundles = {{u"bob@example.org"_s, u"mine"_s}};
        m_state->installPermanentSyncCallback();
        LogRecorder reported;
        awaitTask(m_state->accountManager().announceAccountSynced(u"acct"_s));
        // The catch-up follows the report; its log comes after the marks.
        QTRY_COMPARE(reported.matching(u"Bundles: backfilled"_s).size(), 1);
        QCOMPARE(marks(u"older"_s).bundle, std::optional<QString>(u"mine"_s));

        LogRecorder log;
        awaitTask(m_state->backfillBundleAssignments());
        QVERIFY(log.matching(u"Bundles"_s).isEmpty());
    }

    // A first sync reports once per stored page: the reports of one
    // interval give one catch-up, not one each, and mail stored meanwhile
    // is bundled by one more when the interval ends.
    void reportsInQuickSuccessionShareOneCatchUp()
    {
        auto clock = std::make_shared<net::ManualContinuousClock>();
        buildState(clock);
        m_engines.automation->bundles = {{u"bob@example.org"_s, u"mine"_s}};
        m_state->installPermanentSyncCallback();
        const auto store = [&](const QString &id) {
            Message message = makeMessage(id, u"acct"_s, baseTime());
            message.fromAddress = u"bob@example.org"_s;
            db->insert(message);
        };
        LogRecorder log;
        store(u"first"_s);
        awaitTask(m_state->accountManager().announceAccountSynced(u"acct"_s));
        QTRY_COMPARE(log.matching(u"Bundles: backfilled"_s).size(), 1);
        QCOMPARE(marks(u"first"_s).bundle, std::optional<QString>(u"mine"_s));
        for (const QString &id : {u"second"_s, u"third"_s}) {
            store(id);
            awaitTask(m_state->accountManager().announceAccountSynced(u"acct"_s));
        }
        QCOMPARE(log.matching(u"Bundles: backfilled"_s).size(), 1);
        QCOMPARE(marks(u"second"_s).bundle, std::nullopt);
        clock->advance(std::chrono::seconds(10));
        // The marks are stored before the pass logs, so wait for the log.
        QTRY_COMPARE(log.matching(u"Bundles: backfilled"_s).size(), 2);
        QCOMPARE(marks(u"third"_s).bundle, std::optional<QString>(u"mine"_s));
        QCOMPARE(marks(u"second"_s).bundle, std::optional<QString>(u"mine"_s));
    }

    // A first sync of a large mailbox whose newest mail no bundle fits (the
    // user's own correspondence): the catch-ups of its reports go on below
    // that mail, so the older pages' newsletters reach their bundle too.
    void catchUpsReachOlderMailBehindMailWithoutBundle()
    {
        auto clock = std::make_shared<net::ManualContinuousClock>();
        buildState(clock);
        QList<Message> rows;
        for (int n = 0; n < 20000; ++n) {
            Message message = makeMessage(u"r%1"_s.arg(n, 5, 10, QLatin1Char('0')), u"acct"_s,
                                          baseTime().addSecs(n / 2));
            message.fromAddress = n < 14000 ? u"news@letters.example"_s : u"bob@example.org"_s;
            rows.append(message);
        }
        db->insertAll(rows);
        m_engines.automation->bundles = {{u"news@letters.example"_s, u"mine"_s}};
        m_state->installPermanentSyncCallback();
        // Each page's report, the interval apart, until the bundles are complete.
        const auto reportedPage = [&] {
            awaitTask(m_state->accountManager().announceAccountSynced(u"acct"_s));
            clock->advance(BundleCatchUp::interval);
            return db->integer(u"SELECT COUNT(*) FROM messages WHERE bundleID = 'mine'"_s) == 14000;
        };
        QTRY_VERIFY_WITH_TIMEOUT(reportedPage(), 60000);
        QCOMPARE(db->integer(u"SELECT COUNT(*) FROM messages WHERE bundleID IS NOT NULL AND id >= 'r14000'"_s), 0);
    }

    void theBackfillClassifiesTheNewestUnbundledMessages()
    {
        QList<Message> rows;
        for (int n = 0; n < 6000; ++n) {
            Message message = makeMessage(u"r%1"_s.arg(n, 4, 10, QLatin1Char('0')), u"acct"_s,
                                          baseTime().addSecs(n));
            message.fromAddress = u"bob@example.org"_s;
            rows.append(message);
        }
        Message trashed = makeMessage(u"trashed"_s, u"acct"_s, baseTime().addDays(1));
        trashed.fromAddress = u"bob@example.org"_s;
        trashed.isTrashed = true;
        rows.append(trashed);
        db->insertAll(rows);
        m_engines.automation->bundles = {{u"bob@example.org"_s, u"mine"_s}};

        // Nothing to do at a limit of 0: no line, no notice. The bundles
        // reach the lists through the rows' notice, never a list refresh.
        QSignalSpy refreshes(m_state.get(), &AppState::messageListRefreshTokenChanged);
        QSignalSpy told(&test::processRepository().changes(), &MessageChanges::messagesChanged);
        LogRecorder log;
        awaitTask(m_state->backfillBundleAssignments(0));
        QCOMPARE(told.size(), 0);
        QVERIFY(log.matching(u"Bundles"_s).isEmpty());

        awaitTask(m_state->backfillBundleAssignments());
        QCOMPARE(db->integer(u"SELECT COUNT(*) FROM messages WHERE bundleID = 'mine'"_s), 5000);
        QCOMPARE(db->integer(u"SELECT COUNT(*) FROM messages WHERE bundleID IS NOT NULL AND id < 'r1000'"_s), 0);
        QCOMPARE(marks(u"trashed"_s).bundle, std::nullopt);
        QCOMPARE(log.count(u"Bundles: backfilled 5000 existing messages"_s, QtInfoMsg), 1);
        QTRY_COMPARE(told.size(), 1);
        QCOMPARE(told.first().at(0).toStringList().size(), 5000);
        QCOMPARE(told.first().at(1).toStringList(), QStringList{u"bundleID"_s});
        QCOMPARE(refreshes.size(), 0);
    }

    // Each matched action is logged and carried out as the user's own action.
    void matchedActionsAreLoggedAndCarriedOut()
    {
        m_engines.automation->actions = {
            {u"p1"_s,
             {RuleAction{u"a1"_s, RuleAction::ActionType::markRead, {}},
              RuleAction{u"a2"_s, RuleAction::ActionType::moveToFolder, u"Archive"_s}}}};
        const QList<MessageEnvelope> batch =
            stored({envelope(u"p1"_s, u"bob@example.org"_s), envelope(u"p2"_s, u"carl@example.org"_s)});
        LogRecorder log;
        run(batch);
        QCOMPARE(log.matching(u"Automation:"_s), QStringList{u"Automation: 1 message(s) matched rules for account acct"_s});
        QCOMPARE(log.matching(u"Rule action:"_s),
                 (QStringList{u"  Rule action: markRead on p1"_s, u"  Rule action: moveToFolder on p1"_s}));
        QCOMPARE(marks(u"p1"_s).read, 1);
        QVERIFY(db->stored(u"p1"_s).isArchived);
        QCOMPARE(marks(u"p2"_s).read, 0);
        QVERIFY(!db->stored(u"p2"_s).isArchived);
    }

    void actionTypesKeepTheirStoredNames()
    {
        QCOMPARE(toString(RuleAction::ActionType::deleteMessage), u"delete"_s);
        for (int n = 0; n <= int(RuleAction::ActionType::saveAttachments); ++n) {
            const auto type = RuleAction::ActionType(n);
            QCOMPARE(fromString<RuleAction::ActionType>(toString(type)), std::optional(type));
        }
        QCOMPARE(fromString<RuleAction::ActionType>(u"deleteMessage"_s), std::nullopt);
    }

    void senderListsLetTheAllowedListWin_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("blocked");
        QTest::newRow("blocked domain, any case") << u"Someone@Blocked.Example"_s << true;
        QTest::newRow("blocked address") << u"pest@example.org"_s << true;
        QTest::newRow("allowed address in blocked domain") << u"friend@blocked.example"_s << false;
        QTest::newRow("allowed domain beats blocked address") << u"pest@good.example"_s << false;
        QTest::newRow("domain is the last non-empty piece") << u"a@b@blocked.example@"_s << true;
        QTest::newRow("other") << u"anna@example.org"_s << false;
        QTest::newRow("empty") << QString() << false;
    }
    void senderListsLetTheAllowedListWin()
    {
        QFETCH(QString, address);
        QFETCH(bool, blocked);
        BlockedSenderSets lists;
        lists.blockedDomains = {u"blocked.example"_s};
        lists.blockedAddresses = {u"pest@example.org"_s, u"pest@good.example"_s};
        lists.allowedAddresses = {u"friend@blocked.example"_s};
        lists.allowedDomains = {u"good.example"_s};
        QCOMPARE(lists.isBlocked(address), blocked);
    }

    void saveAttachmentsGivesUpEarlyWithALine_data()
    {
        QTest::addColumn<QString>("value"); // "<folder>": a bookmark of a live folder
        QTest::addColumn<QString>("line");
        const QString missing = u"saveAttachments: missing or invalid bookmark for p1"_s;
        const QString unresolved = u"saveAttachments: could not resolve bookmark for p1"_s;
        QTest::newRow("absent") << QString() << missing;
        QTest::newRow("not base64") << u"not base64!"_s << missing;
        QTest::newRow("blanks") << u"    "_s << missing;
        QTest::newRow("line break") << u"e30=\ne30="_s << missing;
        QTest::newRow("no bookmark inside") << u"bm90IGEgYm9va21hcms="_s << unresolved;
        QTest::newRow("folder gone") << u"<gone>"_s << unresolved;
        QTest::newRow("stale folder") << u"<stale>"_s << u"saveAttachments: refreshed stale bookmark for p1"_s;
    }
    void saveAttachmentsGivesUpEarlyWithALine()
    {
        QFETCH(QString, value);
        QFETCH(QString, line);
        const auto bookmarks = std::make_shared<platform::LinuxFolderBookmarks>();
        m_services.folderBookmarks = bookmarks;
        buildState();
        QTemporaryDir root;
        const QString folder = root.filePath(u"f"_s);
        QVERIFY(QDir().mkpath(folder));
        std::optional<QString> actionValue;
        if (value.startsWith(u'<')) {
            actionValue = QString::fromLatin1(bookmarks->make(folder).toBase64());
            QVERIFY(QDir().rename(folder, root.filePath(u"old"_s)));
            if (value == u"<stale>"_s)
                QVERIFY(QDir().mkpath(folder));
        } else if (!value.isNull()) {
            actionValue = value;
        }
        LogRecorder log;
        // The account manager knows no account "acct", so even a usable
        // folder ends the action there, silently.
        awaitTask(m_state->executeRuleAction({u"a"_s, RuleAction::ActionType::saveAttachments, actionValue},
                                             envelope(u"p1"_s, u"bob@example.org"_s), u"acct"_s));
        QCOMPARE(log.matching(u"saveAttachments"_s), QStringList{line});
    }
};

ORVANE_TEST_CLASS(PipelinePhaseTests)
#include "PipelinePhaseTests.moc"
