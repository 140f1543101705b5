#include "HeldWriter.h"
#include "ProcessStores.h"
#include "LogRecorder.h"
#include "SchedulingFixture.h"
#include "TestRegistry.h"

#include "OrvaneData/Store/DatabaseManager.h"
#include "OrvaneData/Records/Message.h"
#include "OrvaneDomain/Repository/MessageChanges.h"
#include "OrvaneDomain/Repository/MessageRepository.h"
#include "OrvaneDomain/Scheduling/SnoozeManager.h"
#include "OrvaneDomain/Scheduling/SnoozeWaker.h"

#include <QSignalSpy>
#include <QTest>

#include <atomic>

using namespace orvane;
using namespace orvane::test;
using namespace Qt::StringLiterals;

namespace {

// The system clock moved by an offset the test sets while the code waits.
class MovableClock final : public DateProvider {
public:
    QDateTime now() const override { return QDateTime::currentDateTimeUtc().addMSecs(offsetMs.load()); }
    std::atomic<qint64> offsetMs{0};
};

} // namespace

// Snoozing, waking and pinning rows of the messages table, and the
// "reappeared" notification that goes with a snooze.
class SnoozeManagerTests : public QObject {
    Q_OBJECT

    std::unique_ptr<SchedulingDatabase> db;
    const QDateTime now = QDateTime::fromString(u"2026-01-14T10:00:00.000Z"_s, Qt::ISODateWithMs);
    const QDateTime earlier = now.addDays(-3);
    FixedDateProvider clock{now};

    static std::shared_ptr<DatabasePool> writer() { return DatabaseManager::shared().writer(); }

    void insert(const QString &id, std::optional<QDateTime> snoozedUntil = std::nullopt, bool read = false)
    {
        Message message = schedulingMessage(id, u"Subject"_s);
        message.snoozedUntil = snoozedUntil;
        message.isRead = read;
        message.updatedAt = earlier;
        db->insert(message);
    }

private Q_SLOTS:
    void initTestCase() { db = std::make_unique<SchedulingDatabase>(); }
    void cleanupTestCase() { db.reset(); }
    void init() { db->wipe(); }

    // The program's waker: what fell due while it was closed comes back at
    // start, what is due later comes back at its moment on its own, each
    // unread, and each pass tells the rows it woke, placed again by the
    // lists wherever they now stand.
    void theWakerBringsSnoozedMailBackAtStartAndAtItsMoment()
    {
        const QDateTime wallNow = QDateTime::currentDateTimeUtc();
        insert(u"overdue"_s, wallNow.addSecs(-60), true);
        insert(u"soon"_s, wallNow.addMSecs(1500), true);
        insert(u"later"_s, wallNow.addDays(2), true);
        QSignalSpy told(&test::processRepository().changes(), &MessageChanges::changed);
        // Told as a write that may place its rows, with the marks it set.
        const auto toldIDs = [&told](qsizetype at) {
            const MessageChange change = told.at(at).at(0).value<MessageChange>();
            const bool placing = change.moves && change.columns.contains(u"snoozedUntil"_s)
                && change.columns.contains(u"isRead"_s);
            return placing ? change.ids : QStringList{u"not placing"_s};
        };
        SnoozeWaker waker(DatabaseManager::shared(), test::processRepository().changes());
        awaitTask(waker.wakeNow());
        QCOMPARE(db->stored(u"overdue"_s).snoozedUntil, std::nullopt);
        QVERIFY(!db->stored(u"overdue"_s).isRead);
        QCOMPARE(told.size(), 1);
        QCOMPARE(toldIDs(0), QStringList{u"overdue"_s});
        QVERIFY(db->stored(u"soon"_s).snoozedUntil.has_value());
        QCOMPARE(waker.nextWake(), db->stored(u"soon"_s).snoozedUntil);

        QTRY_VERIFY_WITH_TIMEOUT(!db->stored(u"soon"_s).snoozedUntil.has_value(), 10000);
        QVERIFY(!db->stored(u"soon"_s).isRead);
        QTRY_COMPARE(told.size(), 2);
        QCOMPARE(toldIDs(1), QStringList{u"soon"_s});
        QTRY_COMPARE(waker.nextWake(), db->stored(u"later"_s).snoozedUntil);
        QVERIFY(db->stored(u"later"_s).isRead);

        // A snooze stored elsewhere arms the timer for its moment; the write
        // itself told its row.
        SnoozeWaker::install(&waker);
        insert(u"sooner"_s, wallNow.addSecs(3600), true);
        SnoozeWaker::noteSnoozed();
        SnoozeWaker::install(nullptr);
        QTRY_COMPARE(waker.nextWake(), db->stored(u"sooner"_s).snoozedUntil);
        QCOMPARE(told.size(), 2);
    }

    // The clock the waker waits by jumps hours ahead while it waits, as
    // after a suspended laptop resumes or the system time is corrected: the
    // mail that is now due comes back without waiting out the hours the
    // timer was armed for, once, and mail still ahead stays snoozed.
    void theWakerFollowsTheClockWhenItJumpsAhead()
    {
        const QDateTime wallNow = QDateTime::currentDateTimeUtc();
        insert(u"soon"_s, wallNow.addSecs(2 * 3600), true);
        insert(u"later"_s, wallNow.addDays(2), true);
        MovableClock moved;
        SnoozeWaker waker(DatabaseManager::shared(), test::processRepository().changes(), moved);
        waker.setClockCheckInterval(std::chrono::milliseconds(50));
        QSignalSpy told(&test::processRepository().changes(), &MessageChanges::changed);
        awaitTask(waker.wakeNow());
        QVERIFY(db->stored(u"soon"_s).snoozedUntil.has_value());
        QCOMPARE(told.size(), 0);

        moved.offsetMs = 3LL * 3600 * 1000;
        QTRY_VERIFY(!db->stored(u"soon"_s).snoozedUntil.has_value());
        QVERIFY(!db->stored(u"soon"_s).isRead);
        QTRY_COMPARE(waker.nextWake(), db->stored(u"later"_s).snoozedUntil);
        QCOMPARE(told.size(), 1);
        QVERIFY(db->stored(u"later"_s).isRead);
    }

    // A snooze another program stored (the agent, for its tool server) is
    // told here by the notice of a write from elsewhere: the waker arms for
    // its moment, though nothing of this program noted it.
    void aSnoozeStoredElsewhereArmsTheWaker()
    {
        SnoozeWaker waker(DatabaseManager::shared(), test::processRepository().changes());
        awaitTask(waker.wakeNow());
        QCOMPARE(waker.nextWake(), std::nullopt);
        insert(u"elsewhere"_s, QDateTime::currentDateTimeUtc().addSecs(3600), true);
        MessageChange notice;
        notice.ids = {u"elsewhere"_s};
        notice.columns = {u"snoozedUntil"_s, u"isRead"_s, u"updatedAt"_s};
        notice.fromElsewhere = true;
        test::processRepository().changes().publish(notice);
        QTRY_COMPARE(waker.nextWake(), db->stored(u"elsewhere"_s).snoozedUntil);
    }

    // The waker destroyed while its pass's write is under way: the write's
    // return touches nothing of it, and what was due is woken all the same.
    void aWakerDestroyedDuringItsPassIsLeftAlone()
    {
        insert(u"overdue"_s, QDateTime::currentDateTimeUtc().addSecs(-60), true);
        HeldWriter writer(DatabaseManager::shared());
        auto waker = std::make_unique<SnoozeWaker>(DatabaseManager::shared(), test::processRepository().changes());
        orvane::Task<> pass = waker->wakeNow();
        QVERIFY(!pass.isReady());
        waker.reset();
        writer.release();
        awaitTask(std::move(pass));
        QCOMPARE(db->stored(u"overdue"_s).snoozedUntil, std::nullopt);
    }

    void snoozeMarksReadAndSchedulesTheReturn()
    {
        insert(u"m1"_s);
        DispatcherScope recorder;
        SnoozeManager manager(test::processRepository().changes(), clock);
        awaitTask(manager.snoozeMessage(u"m1"_s, now.addSecs(7200), writer()));

        const Message stored = db->stored(u"m1"_s);
        QCOMPARE(stored.snoozedUntil, std::optional<QDateTime>(now.addSecs(7200)));
        QVERIFY(stored.isRead);
        QCOMPARE(stored.updatedAt, now);
        QCOMPARE(stored.subject, std::optional<QString>(u"Subject"_s));

        const auto shown = recorder->delivered();
        QCOMPARE(shown.size(), size_t(1));
        QCOMPARE(shown[0].identifier, u"snooze-m1"_s);
        QCOMPARE(shown[0].title, u"Orv"_s);
        QCOMPARE(shown[0].body, u"A snoozed email has reappeared in your inbox."_s);
        QCOMPARE(shown[0].userInfo, (QMap<QString, QString>{{u"messageID"_s, u"m1"_s}}));
        QCOMPARE(shown[0].deliverAfterSeconds, std::optional<double>(7200));
        QVERIFY(shown[0].withSound);
    }

    void snoozeThatSchedulesNothing_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<qint64>("offsetSeconds");
        QTest::addColumn<bool>("rowChanged");
        QTest::newRow("moment in the past") << u"m1"_s << qint64(-60) << true;
        QTest::newRow("moment is now") << u"m1"_s << qint64(0) << true;
        QTest::newRow("no such message") << u"missing"_s << qint64(3600) << false;
    }

    void snoozeThatSchedulesNothing()
    {
        QFETCH(QString, id);
        QFETCH(qint64, offsetSeconds);
        QFETCH(bool, rowChanged);
        insert(u"m1"_s);
        DispatcherScope recorder;
        LogRecorder log;
        SnoozeManager manager(test::processRepository().changes(), clock);
        awaitTask(manager.snoozeMessage(id, now.addSecs(offsetSeconds), writer()));
        QCOMPARE(recorder->calls.size(), size_t(0));
        QCOMPARE(log.count(u"Snoozed message "_s + id), 1);
        QCOMPARE(db->stored(u"m1"_s).snoozedUntil.has_value(), rowChanged);
    }

    void unsnoozeWithdrawsThePendingNotification()
    {
        insert(u"m1"_s);
        insert(u"plain"_s, std::nullopt, true);
        DispatcherScope recorder;
        SnoozeManager manager(test::processRepository().changes(), clock);
        awaitTask(manager.snoozeMessage(u"m1"_s, now.addSecs(3600), writer()));
        awaitTask(manager.unsnoozeMessage(u"m1"_s, writer()));
        QCOMPARE(recorder->calls.back().operation, u"removePending"_s);
        QCOMPARE(recorder->calls.back().identifiers, QStringList{u"snooze-m1"_s});
        const Message back = db->stored(u"m1"_s);
        QCOMPARE(back.snoozedUntil, std::nullopt);
        QVERIFY(!back.isRead);

        // A message that was never snoozed still comes back unread.
        awaitTask(manager.unsnoozeMessage(u"plain"_s, writer()));
        QVERIFY(!db->stored(u"plain"_s).isRead);
        QCOMPARE(db->stored(u"plain"_s).updatedAt, now);
    }

    void wakePassBringsBackWhatIsDue()
    {
        insert(u"a"_s, now.addSecs(-3600), true);
        insert(u"b"_s, now.addDays(-2), true);
        insert(u"exactly-now"_s, now, true);
        insert(u"future"_s, now.addSecs(60), true);
        insert(u"awake"_s, std::nullopt, true);
        LogRecorder log;
        SnoozeManager manager(test::processRepository().changes(), clock);
        QCOMPARE(awaitTask(manager.processSnoozedMessages(writer())), qint64(3));
        for (const QString &id : {u"a"_s, u"b"_s, u"exactly-now"_s}) {
            const Message stored = db->stored(id);
            QCOMPARE(stored.snoozedUntil, std::nullopt);
            QVERIFY(!stored.isRead);
            QCOMPARE(stored.updatedAt, now);
        }
        QCOMPARE(db->stored(u"future"_s).snoozedUntil, std::optional<QDateTime>(now.addSecs(60)));
        QVERIFY(db->stored(u"future"_s).isRead);
        QCOMPARE(db->stored(u"awake"_s).updatedAt, earlier);
        QCOMPARE(log.count(u"Unsnoozed 3 messages"_s), 1);

        log.clear();
        QCOMPARE(awaitTask(manager.processSnoozedMessages(writer())), qint64(0));
        QCOMPARE(log.count(u"Unsnoozed"_s), 0);
    }

    // Mail the user dealt with while it slept, trashed, archived or marked
    // done, has its snooze ended but is not brought back as new: it keeps
    // its read mark, and only the mail that came back unread is answered
    // (those are the rows whose unread mark goes to the server).
    void handledMailEndsItsSnoozeButStaysRead()
    {
        insert(u"waiting"_s, now.addSecs(-60), true);
        for (const QString &id : {u"trashed"_s, u"archived"_s, u"done"_s}) {
            Message message = schedulingMessage(id, u"Subject"_s);
            message.snoozedUntil = now.addSecs(-60);
            message.isRead = true;
            message.isTrashed = id == u"trashed"_s;
            message.isArchived = id == u"archived"_s;
            message.isDone = id == u"done"_s;
            db->insert(message);
        }
        SnoozeManager manager(test::processRepository().changes(), clock);
        QCOMPARE(awaitTask(manager.wakeDue(writer())), QStringList{u"waiting"_s});
        QVERIFY(!db->stored(u"waiting"_s).isRead);
        for (const QString &id : {u"trashed"_s, u"archived"_s, u"done"_s}) {
            QCOMPARE(db->stored(id).snoozedUntil, std::nullopt);
            QVERIFY2(db->stored(id).isRead, qPrintable(id));
        }
    }

    void togglePinFlipsAndReportsTheNewState()
    {
        insert(u"m1"_s);
        LogRecorder log;
        SnoozeManager manager(test::processRepository().changes(), clock);
        QCOMPARE(awaitTask(manager.togglePin(u"m1"_s, writer())), true);
        QVERIFY(db->stored(u"m1"_s).isPinned);
        QCOMPARE(awaitTask(manager.togglePin(u"m1"_s, writer())), false);
        QVERIFY(!db->stored(u"m1"_s).isPinned);
        QCOMPARE(awaitTask(manager.togglePin(u"missing"_s, writer())), false);
        QCOMPARE(log.count(u"Pinned message m1"_s), 1);
        QCOMPARE(log.count(u"Unpinned message missing"_s), 1);
    }
};

ORVANE_TEST_CLASS(SnoozeManagerTests)
#include "SnoozeManagerTests.moc"
