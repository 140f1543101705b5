#include "LogRecorder.h"
#include "OutboxFixture.h"
#include "TestRegistry.h"
#include "ProcessStores.h"

#include "OrvaneCore/Async/Async.h"
#include "OrvaneCore/Async/AsyncResult.h"
#include "OrvaneCore/Foundation/FileLock.h"
#include "OrvaneCore/Mail/MailProvider.h"
#include "OrvaneCore/Mail/MailProviderError.h"
#include "OrvaneData/Records/Attachment.h"
#include "OrvaneDomain/Accounts/AccountManager.h"
#include "OrvaneDomain/Outbox/OutboxManager.h"
#include "OrvaneDomain/Repository/MessageRepository.h"
#include "OrvaneNetwork/Timing/ManualContinuousClock.h"

#include <QCoreApplication>
#include <QMap>
#include <QTest>

using namespace orvane;
using namespace orvane::test;
using namespace Qt::StringLiterals;

namespace {

// A provider whose answers to sendMessage the test scripts, one per call
// (nullptr accepts); it records every draft it is handed.
class ScriptedSender final : public MailProvider {
public:
    QList<std::exception_ptr> script;
    // The answer once the script has run out (none: accepted).
    std::exception_ptr fallback;
    QList<ComposeDraft> drafts;
    SentLookupResult lookup = SentLookupResult::inconclusive;
    int lookups = 0;
    // While holding, each send waits until release().
    bool holding = false;
    QList<AsyncResult<void>> held;
    int waiting() const { return int(held.size()); }
    void release()
    {
        holding = false;
        for (const AsyncResult<void> &one : std::exchange(held, {}))
            one.setValue();
    }

    QString accountID() const override { return u"acct"_s; }
    bool isConnected() const override { return true; }
    orvane::Task<> connect() override { co_return; }
    orvane::Task<> disconnect() override { co_return; }
    orvane::Task<QList<MailFolder>> listFolders() override { co_return QList<MailFolder>(); }
    orvane::Task<QList<MessageEnvelope>> fetchMessages(QString, std::optional<QDateTime>, int) override
    {
        co_return QList<MessageEnvelope>();
    }
    orvane::Task<MessageBody> fetchMessageBody(QString, std::optional<QString>) override { throw unused(); }
    using MailProvider::fetchMessageBody;
    orvane::Task<QByteArray> fetchAttachmentData(QString, QString) override { throw unused(); }
    orvane::Task<> moveMessage(QString, QString) override { throw unused(); }
    orvane::Task<> deleteMessage(QString) override { throw unused(); }
    orvane::Task<> flagMessage(QString, MessageFlag, bool) override { throw unused(); }
    orvane::Task<SyncDelta> syncDelta(std::optional<SyncToken>, PageHandler) override { throw unused(); }
    using MailProvider::syncDelta;
    orvane::Task<QList<MessageEnvelope>> searchMessages(QString, std::optional<QString>) override { throw unused(); }

    // Answers as a server that refuses at the envelope does (greylisting):
    // a scripted failure comes before the hand-over, while the row is
    // still queued.
    bool refusesBeforeHandOver = false;
    orvane::Task<QString> sendMessage(ComposeDraft draft, HandOver handOver) override
    {
        if (!refusesBeforeHandOver)
            co_return co_await MailProvider::sendMessage(std::move(draft), std::move(handOver));
        drafts.append(draft);
        if (holding) {
            AsyncResult<void> mine;
            held.append(mine);
            co_await mine;
        }
        if (const std::exception_ptr answer = script.isEmpty() ? fallback : script.takeFirst())
            std::rethrow_exception(answer);
        if (handOver && !co_await handOver())
            throw submissionCalledOff();
        co_return draft.headers.value(u"Message-ID"_s);
    }
    orvane::Task<QString> sendMessage(ComposeDraft draft) override
    {
        drafts.append(draft);
        if (holding) {
            AsyncResult<void> mine;
            held.append(mine);
            co_await mine;
        }
        const std::exception_ptr answer = script.isEmpty() ? fallback : script.takeFirst();
        if (answer)
            std::rethrow_exception(answer);
        co_return draft.headers.value(u"Message-ID"_s);
    }
    // While set, each lookup waits until it is set.
    std::optional<AsyncResult<void>> lookupGate;
    orvane::Task<SentLookupResult> findSentMessage(QString) override
    {
        ++lookups;
        if (lookupGate) {
            const AsyncResult<void> gate = *lookupGate;
            co_await gate;
        }
        co_return lookup;
    }
    // The sent copies it was asked to file, answered as filed in "Sent
    // Items" under UID 7.
    QList<ComposeDraft> copies;
    orvane::Task<std::optional<SentCopy>> storeSentCopy(ComposeDraft draft) override
    {
        copies.append(draft);
        co_return SentCopy{u"Sent Items"_s, u"7"_s};
    }

    static MailProviderError unused() { return MailProviderError::providerSpecific(u"Fake"_s, u"unused"_s, u"unused"_s); }
};

std::exception_ptr failure(MailProviderError error)
{
    return std::make_exception_ptr(std::move(error));
}

QString state(const std::optional<Message> &row)
{
    return row && row->outboxStatus ? toString(*row->outboxStatus) : u"none"_s;
}

// The wall clock of the outbox, moved with the test's monotonic clock: the
// rows' times of their next try pass as the loops' sleeps do.
class ClockDates final : public DateProvider {
public:
    explicit ClockDates(std::shared_ptr<net::ManualContinuousClock> clock)
        : m_clock(std::move(clock)), m_origin(m_clock->now())
    {
    }
    QDateTime now() const override
    {
        return m_start.addMSecs(std::chrono::duration_cast<std::chrono::milliseconds>(m_clock->now() - m_origin).count());
    }

private:
    std::shared_ptr<net::ManualContinuousClock> m_clock;
    net::ContinuousClock::Instant m_origin;
    QDateTime m_start = outboxNow();
};

} // namespace

// Sending, recovery and the loops over the real encrypted database, with a
// scripted provider and a clock the test moves.
class OutboxSendTests : public QObject {
    Q_OBJECT

    std::unique_ptr<OutboxDatabase> m_db;
    std::shared_ptr<net::ManualContinuousClock> m_clock;
    std::shared_ptr<ClockDates> m_dates;
    std::shared_ptr<ScriptedSender> m_sender;

    OutboxManager &outbox() { return test::processOutbox(); }
    OutboxManager::ProviderLookup lookup()
    {
        return [sender = m_sender](const QString &accountID) -> std::shared_ptr<MailProvider> {
            return accountID == u"acct" ? sender : nullptr;
        };
    }
    // Moves the clock a second at a time until `done` holds (at most ten
    // minutes); when row `waiting` waits for a later try, straight to the
    // time of that try.
    bool runUntil(const std::function<bool()> &done, const QString &waiting = QString(), int steps = 600)
    {
        for (int step = 0; step < steps; ++step) {
            for (int turn = 0; turn < 20 && !done(); ++turn)
                QTest::qWait(1);
            if (done())
                return true;
            std::chrono::milliseconds jump = std::chrono::seconds(1);
            if (const std::optional<Message> row = waiting.isEmpty() ? std::nullopt : m_db->message(waiting);
                row && row->nextSendAttemptAt && outbox().sendsInFlight() == 0)
                jump = std::max(jump, std::chrono::milliseconds(m_dates->now().msecsTo(*row->nextSendAttemptAt)));
            m_clock->advance(jump);
        }
        return done();
    }
    void stopAndSettle()
    {
        outbox().stop();
        QTRY_COMPARE(outbox().sendsInFlight(), 0);
        // A send's last step (the counts) outlives its in-flight mark.
        QTRY_COMPARE(orvane::runningDetachedTasks(), 0);
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_db = std::make_unique<OutboxDatabase>();
        m_db->insert(testAccount(u"acct"_s, u"me@example.org"_s));
        Account gmail = testAccount(u"gmail"_s, u"me@gmail.example"_s);
        gmail.provider = EmailProvider::gmail;
        m_db->insert(gmail);
    }

    void cleanupTestCase()
    {
        test::resetProcessOutbox();
        m_db.reset();
    }

    void init()
    {
        m_db->execute(u"DELETE FROM messages"_s);
        test::resetProcessOutbox();
        m_clock = std::make_shared<net::ManualContinuousClock>();
        m_dates = std::make_shared<ClockDates>(m_clock);
        m_sender = std::make_shared<ScriptedSender>();
        outbox().setClock(m_clock);
        outbox().setDateProvider(m_dates);
        outbox().setLockPath(m_db->root() + u"/outbox.lock"_s);
    }

    void cleanup()
    {
        m_sender->release();
        stopAndSettle();
        test::resetProcessOutbox();
    }

    // A try that fails for now leaves the row waiting, its next try's time
    // and the failure kept in it: 5 s after the first failure, 10 s after
    // the second; every try carries the one Message-ID.
    void temporaryFailuresWaitInTheRowWithOneMessageID()
    {
        m_db->insert(outboxRow(u"r"_s, OutboxStatus::sending));
        m_sender->script = {failure(MailProviderError::timeout()), failure(MailProviderError::rateLimited(120)),
                            nullptr};
        LogRecorder log;
        outbox().start(lookup());
        QVERIFY(runUntil([this] { return m_db->message(u"r"_s)->sendAttempts == 1; }));
        const Message waiting = *m_db->message(u"r"_s);
        QCOMPARE(state(waiting), u"sending"_s);
        QCOMPARE(waiting.lastSendError, std::optional<QString>(MailProviderError::timeout().description()));
        QCOMPARE(waiting.firstSendFailureAt, std::optional<QDateTime>(waiting.updatedAt));
        QCOMPARE(waiting.nextSendAttemptAt, std::optional<QDateTime>(waiting.updatedAt.addSecs(5)));
        QVERIFY(runUntil([this] { return state(m_db->message(u"r"_s)) == u"sent"; }, u"r"_s));
        // Then filed once in the server's Sent folder, which the row names.
        QTRY_COMPARE(m_db->message(u"r"_s)->folderPath, u"Sent Items"_s);
        const Message row = *m_db->message(u"r"_s);
        QCOMPARE(row.nextSendAttemptAt, std::nullopt);
        QCOMPARE(row.lastSendError, std::nullopt);
        QCOMPARE(m_sender->copies.size(), 1);
        QCOMPARE(m_sender->drafts.size(), 3);
        QVERIFY(row.messageIDRfc5322);
        for (const ComposeDraft &draft : m_sender->drafts)
            QCOMPARE(draft.headers.value(u"Message-ID"_s), *row.messageIDRfc5322);
        QCOMPARE(log.count(u"Send attempt 1 failed for"_s), 1);
        QVERIFY(log.matching(u"Send attempt 1 failed"_s).first().endsWith(u"retrying in 5s"_s));
        QVERIFY(log.matching(u"Send attempt 2 failed"_s).first().endsWith(u"retrying in 10s"_s));
        // The row is stored as sent before the line is written.
        QVERIFY(runUntil([&log] { return log.contains(u"sent successfully on attempt 3"_s); }));
    }

    // Greylisting asks for minutes and an outage may last longer: what fails
    // for now is tried again, each wait twice the one before and never above
    // a quarter of an hour, until the server takes it; only once the window
    // of retries has closed does the message fail, with the server's reply.
    void temporaryRefusalsAreRetriedForHours_data()
    {
        QTest::addColumn<int>("refusals");
        QTest::addColumn<QString>("expected");
        QTest::newRow("refused for ten minutes, then taken") << 8 << u"sent"_s;
        QTest::newRow("refused past the window") << -1 << u"failed"_s;
    }

    void temporaryRefusalsAreRetriedForHours()
    {
        QFETCH(int, refusals);
        QFETCH(QString, expected);
        const auto greylisted = [] {
            return failure(MailProviderError::serverError(
                451, u"RCPT TO <bob@example.org> rejected: 451 4.7.1 Greylisted, try again later"_s));
        };
        if (refusals < 0)
            m_sender->fallback = greylisted();
        for (int i = 0; i < std::max(refusals, 0); ++i)
            m_sender->script.append(greylisted());
        m_db->insert(outboxRow(u"g"_s, OutboxStatus::sending));
        // The wait each failed try left, by the number of tries.
        QMap<qint64, qint64> waits;
        outbox().start(lookup());
        QVERIFY(runUntil(
            [&] {
                const Message row = *m_db->message(u"g"_s);
                if (row.nextSendAttemptAt && state(row) == u"sending")
                    waits.insert(row.sendAttempts, row.updatedAt.secsTo(*row.nextSendAttemptAt));
                return state(row) == expected;
            },
            u"g"_s, 2000));
        const Message row = *m_db->message(u"g"_s);
        QCOMPARE(waits.values().mid(0, 8), (QList<qint64>{5, 10, 20, 40, 80, 160, 320, 640}));
        QCOMPARE(waits.firstKey(), 1);
        QCOMPARE(waits.lastKey(), qint64(waits.size()));
        QVERIFY(std::ranges::all_of(waits, [](qint64 wait) { return wait <= 900; }));
        if (expected == u"sent") {
            QCOMPARE(m_sender->drafts.size(), refusals + 1);
            return;
        }
        QVERIFY2(row.sendFailureReason && row.sendFailureReason->contains(u"451 4.7.1 Greylisted, try again later"_s),
                 qPrintable(row.sendFailureReason.value_or(QString())));
        // Tried for the whole window and not much past it.
        const qint64 span = row.firstSendFailureAt->secsTo(row.updatedAt);
        QVERIFY2(span >= OutboxManager::retryWindowSeconds && span <= OutboxManager::retryWindowSeconds + 900,
                 qPrintable(QString::number(span)));
        QCOMPARE(row.nextSendAttemptAt, std::nullopt);
    }

    // Found with no connection to its account (at start, a moment before
    // the account has connected), a message is not tried: its count stays
    // as it was, looks for a connection space out as tries would, and when
    // the account connects it goes at once, on its first try.
    void aReconnectSendsWhatWaitsAtOnce()
    {
        m_db->insert(outboxRow(u"n"_s, OutboxStatus::sending));
        auto connected = std::make_shared<bool>(false);
        LogRecorder log;
        outbox().start([sender = m_sender, connected](const QString &accountID) -> std::shared_ptr<MailProvider> {
            return *connected && accountID == u"acct" ? sender : nullptr;
        });
        const QString looked = u"waits for its account to connect — looked at again in "_s;
        QVERIFY(runUntil([&] { return log.count(looked) == 3; }, u"n"_s));
        const Message waiting = *m_db->message(u"n"_s);
        QCOMPARE(state(waiting), u"sending"_s);
        QCOMPARE(waiting.sendAttempts, 0);
        QCOMPARE(waiting.lastSendError, std::optional<QString>(MailProviderError::notConnected().description()));
        QCOMPARE(waiting.updatedAt.secsTo(*waiting.nextSendAttemptAt), 20);
        QVERIFY(!log.contains(u"Send attempt"_s));
        // The list shows the row as it waits now.
        QTRY_VERIFY(!outbox().outboxItems().isEmpty()
                    && outbox().outboxItems().first().nextAttemptAt == waiting.nextSendAttemptAt);
        const OutboxItem listed = outbox().outboxItems().first();
        QVERIFY(listed.isWaitingToRetry(m_dates->now()));
        QVERIFY(listed.statusLabel(m_dates->now()).startsWith(u"Will retry at "_s));
        QCOMPARE(listed.lastAttemptError, std::optional<QString>(MailProviderError::notConnected().description()));

        *connected = true;
        awaitTask(outbox().retryWaitingNow(u"acct"_s));
        // At the queue's next pass, not when the wait runs out.
        QCOMPARE(m_db->message(u"n"_s)->nextSendAttemptAt, std::nullopt);
        QVERIFY(runUntil([this] { return state(m_db->message(u"n"_s)) == u"sent"; }, QString(), 3));
        QCOMPARE(m_sender->drafts.size(), 1);
        QVERIFY(runUntil([&log] { return log.contains(u"sent successfully on attempt 1 "_s); }));
    }

    // A pass of the queue reads the due rows while a try of one of them may
    // still be under way. When that try ends, and fails, before the pass
    // goes on, the row the pass holds is from before it: the pass leaves
    // it, and the message waits for its next try, counted once, instead of
    // being tried again at once as the same attempt.
    void aPassLeavesARowWhoseTryEndedWhileItRead()
    {
        m_db->insert(outboxRow(u"r"_s, OutboxStatus::sending));
        m_sender->script = {failure(MailProviderError::timeout()), nullptr};
        m_sender->refusesBeforeHandOver = true;
        m_sender->holding = true;
        LogRecorder log;
        outbox().start(lookup());
        QVERIFY(runUntil([this] { return m_sender->waiting() == 1; }));
        int passes = 0;
        outbox().setAfterQueueReadForTesting([this, &passes] {
            if (++passes > 1)
                return;
            // The next pass has read the queue with the try under way.
            m_sender->release();
            QTRY_VERIFY(outbox().sendsInFlight() == 0 && m_db->message(u"r"_s)->sendAttempts == 1);
        });
        QVERIFY(runUntil([&passes] { return passes == 1; }));
        // The pass after it ends that one's turn, before the next try is due.
        QVERIFY(runUntil([&passes] { return passes == 2; }));
        outbox().setAfterQueueReadForTesting({});
        QCOMPARE(m_sender->drafts.size(), 1);
        const Message waiting = *m_db->message(u"r"_s);
        QCOMPARE(state(waiting), u"sending"_s);
        QCOMPARE(waiting.sendAttempts, 1);
        QCOMPARE(waiting.nextSendAttemptAt, std::optional<QDateTime>(waiting.updatedAt.addSecs(5)));
        QVERIFY(runUntil([this] { return state(m_db->message(u"r"_s)) == u"sent"; }, u"r"_s));
        QCOMPARE(m_sender->drafts.size(), 2);
        QVERIFY(runUntil([&log] { return log.contains(u"sent successfully on attempt 2 "_s); }));
        QCOMPARE(log.count(u"Send attempt 1 failed"_s), 1);
    }

    // Refused for now, then cut off from its server until the window of
    // retries closes: the message fails with the server's last reply, the
    // missing connection neither counted as a try nor named as the reason.
    // A message may wait hours for its next try (greylisting, a server
    // that is down): the user can still take it back while it waits, and it
    // is never tried again. Once it is due it belongs to the queue, and a
    // cancel leaves it alone.
    void aMessageWaitingForItsNextTryCanBeCancelled()
    {
        m_db->insert(outboxRow(u"waits"_s, OutboxStatus::sending));
        m_sender->script = {failure(MailProviderError::timeout())};
        outbox().start(lookup());
        QVERIFY(runUntil([this] {
            return m_db->message(u"waits"_s)->sendAttempts == 1 && outbox().sendsInFlight() == 0;
        }));
        const Message waiting = *m_db->message(u"waits"_s);
        QVERIFY(waiting.nextSendAttemptAt && *waiting.nextSendAttemptAt > m_dates->now());
        awaitTask(outbox().cancelMessage(u"waits"_s));
        QCOMPARE(m_db->message(u"waits"_s), std::nullopt);
        QVERIFY(!runUntil([this] { return m_sender->drafts.size() > 1; }, QString(), 60));

        // A row in "sending" that is due is the queue's.
        outbox().stop();
        m_db->insert(outboxRow(u"queued"_s, OutboxStatus::sending));
        awaitTask(outbox().cancelMessage(u"queued"_s));
        QCOMPARE(state(m_db->message(u"queued"_s)), u"sending"_s);
    }

    void aMessageFailsWithTheServersLastReply()
    {
        const MailProviderError refusal = MailProviderError::serverError(421, u"421 4.3.2 Service shutting down"_s);
        m_db->insert(outboxRow(u"q"_s, OutboxStatus::sending));
        m_sender->script = {failure(refusal)};
        auto connected = std::make_shared<bool>(true);
        outbox().start([sender = m_sender, connected](const QString &accountID) -> std::shared_ptr<MailProvider> {
            return *connected && accountID == u"acct" ? sender : nullptr;
        });
        QVERIFY(runUntil([this] { return m_db->message(u"q"_s)->sendAttempts == 1; }));
        *connected = false;
        // The window's end a little way on.
        m_db->execute(u"UPDATE messages SET firstSendFailureAt = ? WHERE id = 'q'"_s,
                      {m_dates->now().addSecs(30 - OutboxManager::retryWindowSeconds)});
        QVERIFY(runUntil([this] { return state(m_db->message(u"q"_s)) == u"failed"; }, u"q"_s));
        const Message failed = *m_db->message(u"q"_s);
        QCOMPARE(failed.sendFailureReason, std::optional<QString>(refusal.description()));
        QCOMPARE(failed.sendAttempts, 1);
        QCOMPARE(m_sender->drafts.size(), 1);
    }

    // Started over the account manager, the outbox hears of each account
    // that connects and sends what waits for it then.
    void anAccountThatConnectsReleasesItsWaitingMessages()
    {
        Message row = outboxRow(u"c"_s, OutboxStatus::sending);
        row.sendAttempts = 3;
        row.firstSendFailureAt = m_dates->now();
        row.nextSendAttemptAt = m_dates->now().addSecs(600);
        m_db->insert(row);
        AccountManager::Services services;
        services.clock = m_clock;
        services.createProvider = [sender = m_sender](Account) -> orvane::Task<std::shared_ptr<MailProvider>> {
            co_return sender;
        };
        AccountManager manager(DatabaseManager::shared(), test::processRepository().changes(), nullptr, services);
        outbox().start(manager);
        const auto passes = [this] { return m_clock->requestedSleeps().count(std::chrono::seconds(2)); };
        QVERIFY(runUntil([&] { return passes() >= 2; }, QString(), 5));
        QCOMPARE(m_sender->drafts.size(), 0);
        awaitTask(manager.connectAccount(testAccount(u"acct"_s, u"me@example.org"_s)));
        QVERIFY(runUntil([this] { return state(m_db->message(u"c"_s)) == u"sent"; }, QString(), 5));
        QCOMPARE(m_sender->drafts.size(), 1);
        stopAndSettle();
        awaitTask(manager.shutdown());
    }

    // The wait is the row's: a restart keeps it, sends nothing before its
    // time, counts on from the tries made, and sends it once.
    void aWaitingRowOutlastsARestart()
    {
        m_db->insert(outboxRow(u"w"_s, OutboxStatus::sending));
        m_sender->script = {failure(MailProviderError::timeout()), failure(MailProviderError::timeout()), nullptr};
        outbox().start(lookup());
        QVERIFY(runUntil([this] { return m_db->message(u"w"_s)->sendAttempts == 2; }, u"w"_s));
        stopAndSettle();
        test::resetProcessOutbox();
        outbox().setClock(m_clock);
        outbox().setDateProvider(m_dates);
        outbox().setLockPath(m_db->root() + u"/outbox.lock"_s);
        LogRecorder log;
        outbox().start(lookup());
        // Passes come and go before the row's time; none sends it.
        const auto passes = [this] { return m_clock->requestedSleeps().count(std::chrono::seconds(2)); };
        const qsizetype before = passes();
        QVERIFY(runUntil([&] { return passes() >= before + 3; }, QString(), 6));
        QCOMPARE(m_sender->drafts.size(), 2);
        QVERIFY(runUntil([this] { return state(m_db->message(u"w"_s)) == u"sent"; }, u"w"_s));
        QVERIFY(runUntil([this] { return outbox().sendsInFlight() == 0; }));
        QCOMPARE(m_sender->drafts.size(), 3);
        QVERIFY(log.contains(u"sent successfully on attempt 3"_s));
    }

    // The clock ran a month ahead when a try failed and was then set right:
    // the next try, a month away by the clock now, was five seconds away
    // when it was written. The message goes at the next pass, not a month on.
    void aWaitLeftByAClockSetBackEndsAtOnce()
    {
        const QDateTime ahead = m_dates->now().addDays(30);
        Message row = outboxRow(u"ahead"_s, OutboxStatus::sending);
        row.sendAttempts = 1;
        row.firstSendFailureAt = ahead;
        row.updatedAt = ahead;
        row.nextSendAttemptAt = ahead.addSecs(5);
        row.lastSendError = MailProviderError::timeout().description();
        m_db->insert(row);
        outbox().start(lookup());
        QVERIFY(runUntil([this] { return state(m_db->message(u"ahead"_s)) == u"sent"; }, QString(), 10));
        QCOMPARE(m_sender->drafts.size(), 1);
    }

    void finalFailures_data()
    {
        QTest::addColumn<bool>("authFailure");
        QTest::addColumn<bool>("fileGone");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<int>("submissions");
        QTest::newRow("refused at once") << false << false << u"Send failed: 550 no such user"_s << 1;
        QTest::newRow("recipient refused by name")
            << false << false
            << u"Send failed: Invalid envelope address <Bob Canaryson <bob.canary@leakcheck.example>>"_s << 1;
        QTest::newRow("credentials refused") << true << false << u"The authentication token has expired."_s << 1;
        QTest::newRow("attachment file gone") << false << true
                                              << u"Send failed: attachment 'scan.pdf' could not be read"_s << 0;
    }

    void finalFailures()
    {
        QFETCH(bool, authFailure);
        QFETCH(bool, fileGone);
        QFETCH(QString, reason);
        QFETCH(int, submissions);
        m_db->insert(outboxRow(u"f"_s, OutboxStatus::sending));
        if (fileGone) {
            Attachment file;
            file.messageID = u"f"_s;
            file.filename = u"scan.pdf"_s;
            file.localPath = m_db->root() + u"/missing/scan.pdf"_s;
            m_db->insert(file);
        }
        const QString detail = reason.startsWith(u"Send failed: "_s) ? reason.mid(13) : QString();
        m_sender->script = {authFailure ? failure(MailProviderError::tokenExpired())
                                        : failure(MailProviderError::sendFailed(detail))};
        LogRecorder log;
        outbox().start(lookup());
        QVERIFY(runUntil([this] { return state(m_db->message(u"f"_s)) == u"failed"; }));
        QCOMPARE(m_db->message(u"f"_s)->sendFailureReason, reason);
        // The reason names recipients and files: the user sees it on the
        // row, the log only in its private form.
        QCOMPARE(log.matching(u"Send permanently failed for"_s).size(), 1);
        QVERIFY(log.matching(u"Send permanently failed for"_s).first().endsWith(u": <private>"_s));
        QVERIFY(!log.contains(reason));
        QCOMPARE(m_sender->drafts.size(), submissions);
        // No wait between attempts was asked for.
        QVERIFY(!m_clock->requestedSleeps().contains(std::chrono::seconds(5)));
    }

    void anUncertainEndIsSettledNotResent_data()
    {
        QTest::addColumn<QString>("account");
        QTest::addColumn<int>("lookup");
        QTest::addColumn<QString>("expected");
        QTest::newRow("found in Sent") << u"acct"_s << int(SentLookupResult::found) << u"sent"_s;
        QTest::newRow("not in Sent, submission files nothing")
            << u"acct"_s << int(SentLookupResult::notFound) << u"failed"_s;
        // The server may not have filed it yet: a second send could deliver it twice.
        QTest::newRow("not in Sent, server files it") << u"gmail"_s << int(SentLookupResult::notFound) << u"failed"_s;
    }

    void anUncertainEndIsSettledNotResent()
    {
        QFETCH(QString, account);
        QFETCH(int, lookup);
        QFETCH(QString, expected);
        Message row = outboxRow(u"u"_s, OutboxStatus::sending);
        row.accountID = account;
        m_db->insert(row);
        m_sender->script = {failure(MailProviderError::sendOutcomeUnknown(u"timed out"_s))};
        m_sender->lookup = SentLookupResult(lookup);
        // Both accounts send through the one scripted provider; only the
        // first submission happens before the row is settled.
        m_sender->holding = true;
        outbox().start([sender = m_sender](const QString &) -> std::shared_ptr<MailProvider> { return sender; });
        QTRY_COMPARE(m_sender->waiting(), 1);
        outbox().stop();
        m_sender->release();
        QTRY_COMPARE(outbox().sendsInFlight(), 0);
        const Message settled = *m_db->message(u"u"_s);
        QCOMPARE(state(settled), expected);
        QCOMPARE(m_sender->drafts.size(), 1);
        QCOMPARE(m_sender->lookups, 1);
        if (expected == u"failed")
            QCOMPARE(settled.sendFailureReason, u"uncertain-retry: remote Sent-folder lookup inconclusive"_s);
    }

    void sentMailIsListedAndFiledOnce_data()
    {
        QTest::addColumn<QString>("account");
        QTest::addColumn<bool>("filedByUs");
        QTest::newRow("server files nothing") << u"acct"_s << true;
        QTest::newRow("server files it") << u"gmail"_s << false;
    }

    void sentMailIsListedAndFiledOnce()
    {
        QFETCH(QString, account);
        QFETCH(bool, filedByUs);
        Message queued = outboxRow(u"s"_s, OutboxStatus::sending);
        queued.accountID = account;
        queued.labels = {u"IMPORTANT"_s};
        m_db->insert(queued);
        outbox().start([sender = m_sender](const QString &) -> std::shared_ptr<MailProvider> { return sender; });
        QVERIFY(runUntil([this] { return state(m_db->message(u"s"_s)) == u"sent"; }));
        stopAndSettle();
        const Message row = *m_db->message(u"s"_s);
        QCOMPARE(row.labels, (QStringList{u"IMPORTANT"_s, u"SENT"_s}));
        QCOMPARE(m_sender->copies.size(), filedByUs ? 1 : 0);
        if (filedByUs) {
            QCOMPARE(m_sender->copies.first().headers.value(u"Message-ID"_s), *row.messageIDRfc5322);
            QCOMPARE(row.folderPath, u"Sent Items"_s);
            QCOMPARE(row.providerUID, u"7"_s);
        } else {
            QCOMPARE(row.folderPath, u"Sent"_s);
            QCOMPARE(row.providerUID, std::nullopt);
        }
        // A later start finds the copy tied to the row and files none.
        awaitTask(outbox().fileOwedSentCopies(lookupAll()));
        QCOMPARE(m_sender->copies.size(), filedByUs ? 1 : 0);
    }

    void aReplyCarriesItsThread()
    {
        // Stored thread: <r@x> <- <g@x> <- <p@x>; the reply answers <p@x>.
        Message grandparent = outboxRow(u"g"_s, std::nullopt);
        grandparent.messageIDRfc5322 = u"<g@x>"_s;
        grandparent.inReplyTo = u"<r@x>"_s;
        Message parent = outboxRow(u"p"_s, std::nullopt);
        parent.messageIDRfc5322 = u"<p@x>"_s;
        parent.inReplyTo = u"<g@x>"_s;
        m_db->insert(grandparent);
        m_db->insert(parent);
        OutgoingMessage reply{.accountID = u"acct"_s, .from = u"me@example.org"_s, .to = {u"you@example.org"_s},
                              .subject = u"Re: Plans"_s, .bodyText = u"Yes."_s, .inReplyTo = u"<p@x>"_s};
        const std::optional<QString> id = awaitTask(outbox().enqueue(reply));
        QVERIFY(id);
        QCOMPARE(m_db->message(*id)->inReplyTo, u"<p@x>"_s);
        outbox().start(lookup());
        QVERIFY(runUntil([this, id] { return state(m_db->message(*id)) == u"sent"; }));
        QCOMPARE(m_sender->drafts.size(), 1);
        QCOMPARE(m_sender->drafts.first().inReplyTo, u"<p@x>"_s);
        QCOMPARE(m_sender->drafts.first().references, (QStringList{u"<r@x>"_s, u"<g@x>"_s, u"<p@x>"_s}));
    }

    void owedCopiesAreFiledOnlyWhenProvenMissing_data()
    {
        QTest::addColumn<QString>("account");
        QTest::addColumn<QString>("uid");
        QTest::addColumn<int>("lookup");
        QTest::addColumn<int>("copies");
        QTest::newRow("missing from Sent") << u"acct"_s << u""_s << int(SentLookupResult::notFound) << 1;
        QTest::newRow("already in Sent") << u"acct"_s << u""_s << int(SentLookupResult::found) << 0;
        QTest::newRow("lookup inconclusive") << u"acct"_s << u""_s << int(SentLookupResult::inconclusive) << 0;
        QTest::newRow("copy already tied") << u"acct"_s << u"3"_s << int(SentLookupResult::notFound) << 0;
        QTest::newRow("server files it") << u"gmail"_s << u""_s << int(SentLookupResult::notFound) << 0;
    }

    void owedCopiesAreFiledOnlyWhenProvenMissing()
    {
        QFETCH(QString, account);
        QFETCH(QString, uid);
        QFETCH(int, lookup);
        QFETCH(int, copies);
        // A row whose send ended before its copy was filed.
        Message row = outboxRow(u"o"_s, OutboxStatus::sent);
        row.accountID = account;
        row.messageIDRfc5322 = u"<o@x>"_s;
        row.folderPath = u"Sent"_s;
        if (!uid.isEmpty())
            row.providerUID = uid;
        row.updatedAt = m_dates->now();
        m_db->insert(row);
        m_sender->lookup = SentLookupResult(lookup);
        awaitTask(outbox().fileOwedSentCopies(lookupAll()));
        QCOMPARE(m_sender->copies.size(), copies);
        if (copies == 1) {
            QCOMPARE(m_sender->copies.first().headers.value(u"Message-ID"_s), u"<o@x>"_s);
            QCOMPARE(m_db->message(u"o"_s)->providerUID, u"7"_s);
        }
    }

    // The quit's drain: the loops end, a send on the wire runs to its end
    // and writes its outcome, and only then may the store close.
    void drainEndsOnlyWhenTheSendsHaveEnded()
    {
        m_db->insert(outboxRow(u"d"_s, OutboxStatus::sending));
        m_sender->holding = true;
        outbox().start(lookup());
        QTRY_COMPARE(m_sender->waiting(), 1);
        bool drained = false;
        detach([](bool *done) -> orvane::Task<> {
            co_await test::processOutbox().drain();
            *done = true;
        }(&drained), u"drain"_s);
        for (int turn = 0; turn < 50; ++turn)
            QCoreApplication::processEvents();
        QVERIFY(!drained);
        m_sender->release();
        QTRY_VERIFY(drained);
        QCOMPARE(outbox().tasksRunning(), 0);
        QCOMPARE(state(m_db->message(u"d"_s)), u"sent"_s);
    }

    void threeAtATimeOldestFirst()
    {
        for (int i = 0; i < 5; ++i)
            m_db->insert(outboxRow(u"m%1"_s.arg(i), OutboxStatus::sending, 10 - i));
        m_sender->holding = true;
        outbox().start(lookup());
        QTRY_COMPARE(m_sender->waiting(), 3);
        QVERIFY(outbox().isProcessing());
        // The queue's next pass (it sleeps two seconds between passes) starts
        // no fourth send while three are under way.
        const auto queuePasses = [this] { return m_clock->requestedSleeps().count(std::chrono::seconds(2)); };
        const qsizetype passes = queuePasses();
        m_clock->advance(std::chrono::seconds(4));
        QTRY_VERIFY(queuePasses() > passes);
        QCOMPARE(m_sender->drafts.size(), 3);
        QStringList subjects;
        for (const ComposeDraft &draft : m_sender->drafts)
            subjects.append(draft.subject);
        // The three oldest were started; they reach the provider in any order.
        subjects.sort();
        QCOMPARE(subjects, (QStringList{u"Subject m0"_s, u"Subject m1"_s, u"Subject m2"_s}));
        m_sender->release();
        QVERIFY(runUntil([this] { return m_db->count(u"SELECT COUNT(*) FROM messages WHERE outboxStatus = 'sent'"_s) == 5; }));
        QCOMPARE(m_sender->drafts.size(), 5);
    }

    void scheduledRowsWaitForTheirTime()
    {
        Message later = outboxRow(u"s"_s, OutboxStatus::scheduled);
        later.scheduledSendAt = m_dates->now().addSecs(3600);
        m_db->insert(later);
        outbox().start(lookup());
        QVERIFY(runUntil([this] { return m_clock->requestedSleeps().count(std::chrono::seconds(10)) >= 2; }));
        QCOMPARE(m_sender->drafts.size(), 0);
        outbox().setDateProvider(std::make_shared<FixedDateProvider>(m_dates->now().addSecs(3601)));
        QVERIFY(runUntil([this] { return state(m_db->message(u"s"_s)) == u"sent"; }));
        QCOMPARE(m_sender->drafts.size(), 1);
    }

    void recovery_data()
    {
        QTest::addColumn<QString>("account");
        QTest::addColumn<QString>("messageID");
        QTest::addColumn<bool>("localCopy");
        QTest::addColumn<int>("lookup");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<QString>("reason");
        const int inconclusive = int(SentLookupResult::inconclusive);
        const QString parked = u"uncertain-retry: remote Sent-folder lookup inconclusive"_s;
        QTest::newRow("no Message-ID") << u"acct"_s << u""_s << false << int(SentLookupResult::found) << u"failed"_s
                                       << u"uncertain-retry: missing message-id (pre-upgrade row)"_s;
        QTest::newRow("local copy, no provider") << u"gmail-less"_s << u"<a@x>"_s << true << inconclusive << u"sent"_s
                                                 << u""_s;
        QTest::newRow("no provider") << u"gmail-less"_s << u"<a@x>"_s << false << inconclusive << u"failed"_s << parked;
        QTest::newRow("found") << u"acct"_s << u"<a@x>"_s << false << int(SentLookupResult::found) << u"sent"_s << u""_s;
        QTest::newRow("not found, plain submission") << u"acct"_s << u"<a@x>"_s << false
                                                     << int(SentLookupResult::notFound) << u"failed"_s << parked;
        QTest::newRow("not found, server files it") << u"gmail"_s << u"<a@x>"_s << false
                                                    << int(SentLookupResult::notFound) << u"sending"_s << u""_s;
        QTest::newRow("inconclusive") << u"acct"_s << u"<a@x>"_s << false << inconclusive << u"failed"_s << parked;
    }

    void recovery()
    {
        QFETCH(QString, account);
        QFETCH(QString, messageID);
        QFETCH(bool, localCopy);
        QFETCH(int, lookup);
        QFETCH(QString, expected);
        QFETCH(QString, reason);
        if (account == u"gmail-less")
            m_db->insert(testAccount(account, u"y@example.org"_s));
        Message row = outboxRow(u"d"_s, OutboxStatus::delivering);
        row.accountID = account;
        row.messageIDRfc5322 = messageID;
        m_db->insert(row);
        if (localCopy) {
            Message copy = outboxRow(u"copy"_s, std::nullopt);
            copy.messageIDRfc5322 = messageID;
            m_db->insert(copy);
        }
        m_sender->lookup = SentLookupResult(lookup);
        const auto providers = [sender = m_sender](const QString &id) -> std::shared_ptr<MailProvider> {
            return id == u"gmail-less" ? nullptr : sender;
        };
        awaitTask(outbox().recoverDeliveringMessages(providers));
        const Message settled = *m_db->message(u"d"_s);
        QCOMPARE(state(settled), expected);
        QCOMPARE(settled.sendFailureReason.value_or(QString()), reason);
        if (expected == u"sent")
            QCOMPARE(settled.folderPath, u"Sent"_s);
        m_db->execute(u"DELETE FROM accounts WHERE id = 'gmail-less'"_s);
    }

    // The recovery reads the rows left "delivering", then looks for each in
    // the Sent folder. A row it read may meanwhile be back in the queue and
    // taken by a send of this run (the read saw it while that send had it):
    // the send settles it, and the recovery leaves it as it is, in the send
    // or waiting for its retry.
    void recoveryLeavesARowASendOfThisRunTook_data()
    {
        QTest::addColumn<bool>("sendEnds");
        QTest::addColumn<QString>("expected");
        QTest::newRow("still in its send") << false << u"delivering"_s;
        QTest::newRow("failed for now, waiting") << true << u"sending"_s;
    }

    void recoveryLeavesARowASendOfThisRunTook()
    {
        QFETCH(bool, sendEnds);
        QFETCH(QString, expected);
        Message row = outboxRow(u"r"_s, OutboxStatus::delivering);
        row.messageIDRfc5322 = u"<r@example.org>"_s;
        m_db->insert(row);
        // Its copy in Sent is looked for once the recovery has ended.
        Message sent = outboxRow(u"s"_s, OutboxStatus::sent);
        sent.messageIDRfc5322 = u"<s@example.org>"_s;
        sent.updatedAt = outboxNow();
        m_db->insert(sent);
        m_sender->lookupGate.emplace();
        m_sender->holding = !sendEnds;
        m_sender->script = {failure(MailProviderError::timeout())};
        LogRecorder log;
        outbox().start(lookup());
        QVERIFY(runUntil([this] { return m_sender->lookups == 1; }));
        m_db->execute(u"UPDATE messages SET outboxStatus = 'sending' WHERE id = 'r'"_s);
        QVERIFY(runUntil([&] { return sendEnds ? m_db->message(u"r"_s)->sendAttempts == 1 : m_sender->waiting() == 1; }));

        m_sender->lookupGate->setValue();
        QTRY_COMPARE(m_sender->lookups, 2);
        QCOMPARE(state(m_db->message(u"r"_s)), expected);
        QCOMPARE(log.count(u"parked in failed state"_s), 0);
        if (sendEnds)
            QVERIFY(m_db->message(u"r"_s)->nextSendAttemptAt);
        m_sender->release();
        QVERIFY(runUntil([this] { return state(m_db->message(u"r"_s)) == u"sent"; }, u"r"_s));
    }

    void recoveryWritesLargeSetsInOneGo()
    {
        m_db->execute(u"WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 901) "
                      "INSERT INTO messages (id, accountID, fromAddress, toAddresses, ccAddresses, bccAddresses, "
                      "date, labels, outboxStatus, messageIDRfc5322, createdAt, updatedAt, folderPath) "
                      "SELECT 'g' || i, 'gmail', 'me@gmail.example', '[]', '[]', '[]', '2030-01-01 00:00:00.000', "
                      "'[]', 'delivering', '<' || i || '@x>', '2030-01-01 00:00:00.000', '2030-01-01 00:00:00.000', "
                      "'Outbox' FROM n"_s);
        m_sender->lookup = SentLookupResult::notFound;
        LogRecorder log;
        awaitTask(outbox().recoverDeliveringMessages(lookupAll()));
        QCOMPARE(m_db->count(u"SELECT COUNT(*) FROM messages WHERE outboxStatus = 'sending'"_s), 901);
        QCOMPARE(m_db->count(u"SELECT COUNT(DISTINCT updatedAt) FROM messages"_s), 1);
        QVERIFY(log.contains(u"Recovered 901 message(s) — confirmed not at remote, will retry"_s));
        QCOMPARE(outbox().pendingCount(), 901);
    }

    void aSecondProcessWaitsForTheLock()
    {
        m_db->insert(outboxRow(u"l"_s, OutboxStatus::sending));
        auto held = std::make_unique<FileLock>(m_db->root() + u"/outbox.lock"_s);
        LogRecorder log;
        outbox().start(lookup());
        QVERIFY(runUntil([this] { return m_clock->requestedSleeps().count(std::chrono::seconds(10)) >= 3; }));
        QCOMPARE(log.count(u"Another process is sending this user's mail"_s), 1);
        QVERIFY(!outbox().holdsOutboxLock());
        QCOMPARE(state(m_db->message(u"l"_s)), u"sending"_s);
        held.reset();
        QVERIFY(runUntil([this] { return state(m_db->message(u"l"_s)) == u"sent"; }));
        QVERIFY(outbox().holdsOutboxLock());
    }

private:
    OutboxManager::ProviderLookup lookupAll()
    {
        return [sender = m_sender](const QString &) -> std::shared_ptr<MailProvider> { return sender; };
    }
};

ORVANE_TEST_CLASS(OutboxSendTests)
#include "OutboxSendTests.moc"
