/*
 * Drives the reply reminders through a database and a clock that the tests set by hand. A watch is
 * stored open with a deadline; a reply on its thread or an expiry notice stamps firedAt, and a
 * dismissal stamps dismissedAt. checkExpired tells a watch only when its deadline has passed and
 * its account has synced at or after it. Notifications, log lines and commits are caught by
 * recorders that live for a scope. The database is shared by the whole class, so init brings it,
 * the account and the clock back to a known state.
 */
#include "CommitCounter.h"
#include "LogRecorder.h"
#include "SchedulingFixture.h"
#include "TestRegistry.h"

#include "OrvaneCore/Lifecycle/AppLifecycle.h"
#include "OrvaneData/Database/DatabaseError.h"
#include "OrvaneData/Database/DatabaseConnection.h"
#include "OrvaneData/Records/Account.h"
#include "OrvaneData/Records/Message.h"
#include "OrvaneData/Records/RecordStore.h"
#include "OrvaneData/Store/DatabaseManager.h"
#include "OrvaneDomain/Scheduling/WatchForReplyManager.h"

#include <QTest>

using namespace orvane;
using namespace orvane::test;
using namespace Qt::StringLiterals;

namespace {

// Returns a copy, so the result stays valid after the list, a temporary in the caller below, is
// gone. The first match wins if a message has several watches.
std::optional<WatchForReply> find(const QList<WatchForReply> &watches, const QString &messageID)
{
    for (const WatchForReply &watch : watches) {
        if (watch.messageID() == messageID)
            return watch;
    }
    return std::nullopt;
}

} // namespace

// Reply reminders: stored watches, closing by new mail on the thread, and the
// "No reply" notification once the deadline has passed.
class WatchForReplyManagerTests : public QObject {
    Q_OBJECT

    std::unique_ptr<SchedulingDatabase> db;
    const QDateTime now = QDateTime::fromString(u"2026-01-14T10:00:00.000Z"_s, Qt::ISODateWithMs);
    // Has to follow now, from which it is initialised. Managers read it at each call, so setting
    // clock.current moves the time of a manager that already exists.
    TestClock clock{now};

    WatchForReply stored(WatchForReplyManager &manager, const QString &messageID)
    {
        auto watch = find(awaitTask(manager.allWatches()), messageID);
        // QVERIFY contains a plain return and cannot be used in a function that returns a value,
        // so a missing watch ends the test by exception.
        if (!watch)
            throw std::runtime_error("no watch");
        return *watch;
    }

private Q_SLOTS:
    void initTestCase() { db = std::make_unique<SchedulingDatabase>(); }
    void cleanupTestCase() { db.reset(); }
    // The account "acc" last synced at `at`.
    void syncedAt(const QDateTime &at)
    {
        // The helper stands among the slots, but Qt Test runs only slots without parameters, so it
        // is not taken for a test.
        db->execute(u"UPDATE accounts SET lastSyncedAt = ? WHERE id = 'acc'"_s, {DatabaseValue(at)});
    }

    // Qt Test also runs this before each row of a table, so the rows do not see each other's
    // watches.
    void init()
    {
        db->wipe();
        db->execute(u"DELETE FROM accounts"_s);
        Account account;
        account.id = u"acc"_s;
        account.email = u"acc@example.org"_s;
        // Inside the lambda db is the connection handed in and hides the fixture member of that
        // name. The insert comes before syncedAt, whose UPDATE would otherwise match no row.
        awaitTask(DatabaseManager::shared().write([account](DatabaseConnection &db) { records::insert(db, account); }));
        syncedAt(now);
        clock.current = now;
    }

    void dueWatchIsNotifiedOnceAndClosed()
    {
        db->insert(schedulingMessage(u"sent"_s, u"Quarterly plan"_s));
        WatchForReplyManager manager(DatabaseManager::shared(), clock);
        // A deadline equal to the clock is already due, while one a second later is not, so
        // overdueWatches counts one.
        awaitTask(manager.watch(u"sent"_s, u"t1"_s, u"acc"_s, now));
        awaitTask(manager.watch(u"later"_s, u"t2"_s, u"acc"_s, now.addSecs(1)));
        QCOMPARE(awaitTask(manager.overdueWatches()).size(), 1);

        DispatcherScope recorder;
        LogRecorder log;
        awaitTask(manager.checkExpired());
        const WatchForReply watch = stored(manager, u"sent"_s);
        const auto shown = recorder->delivered();
        QCOMPARE(shown.size(), size_t(1));
        QCOMPARE(shown[0].identifier, u"watch-"_s + watch.id());
        QCOMPARE(shown[0].title, u"No reply: Quarterly plan"_s);
        QCOMPARE(shown[0].body, u"You're still waiting for a reply."_s);
        QCOMPARE(shown[0].categoryIdentifier, std::optional<QString>(u"FOLLOW_UP"_s));
        QCOMPARE(shown[0].userInfo,
                 (QMap<QString, QString>{{u"watchID"_s, watch.id()}, {u"messageID"_s, u"sent"_s}}));
        QCOMPARE(shown[0].deliverAfterSeconds, std::nullopt);
        QVERIFY(shown[0].withSound);
        QCOMPARE(watch.firedAt, std::optional<QDateTime>(now));
        QVERIFY(stored(manager, u"later"_s).isOpen());
        QCOMPARE(log.count(u"fired notifications for 1 expired watch(es)"_s), 1);

        // The next pass finds nothing due and says nothing.
        log.clear();
        awaitTask(manager.checkExpired());
        QCOMPARE(recorder->delivered().size(), size_t(1));
        QCOMPARE(log.count(u"fired notifications"_s), 0);
    }

    // A deadline that passed after the account's last sync is not told yet:
    // a reply may wait on the server (the program offline, the server
    // down). The first sync after the deadline that finds none lets it go.
    void noReplyWaitsForASyncAfterTheDeadline()
    {
        db->insert(schedulingMessage(u"sent"_s, u"Quarterly plan"_s));
        WatchForReplyManager manager(DatabaseManager::shared(), clock);
        // The deadline is 60 seconds back and the account's last sync 61, one second too early to
        // rule out a reply.
        awaitTask(manager.watch(u"sent"_s, u"t1"_s, u"acc"_s, now.addSecs(-60)));
        awaitTask(manager.watch(u"gone"_s, u"t2"_s, u"removed-account"_s, now.addSecs(-60)));
        syncedAt(now.addSecs(-61));
        DispatcherScope recorder;
        awaitTask(manager.checkExpired());
        QCOMPARE(recorder->delivered().size(), size_t(0));
        QVERIFY(stored(manager, u"sent"_s).isOpen());
        // overdueWatches goes by the deadline alone, so it counts both watches although neither
        // has been told.
        QCOMPARE(awaitTask(manager.overdueWatches()).size(), 2);

        syncedAt(now.addSecs(-60));
        awaitTask(manager.checkExpired());
        QCOMPARE(recorder->delivered().size(), size_t(1));
        QCOMPARE(recorder->delivered().at(0).title, u"No reply: Quarterly plan"_s);
        // Its account has no row and so no sync time; the watch stays open and untold though its
        // deadline has passed.
        QVERIFY(stored(manager, u"gone"_s).isOpen());
    }

    void titleWithoutASubject_data()
    {
        QTest::addColumn<bool>("hasRow");
        // An optional keeps NULL and an empty subject apart: the first gets the placeholder, the
        // second is shown as it is, with nothing after the colon.
        QTest::addColumn<std::optional<QString>>("subject");
        QTest::addColumn<QString>("title");
        QTest::newRow("message gone") << false << std::optional<QString>() << u"No reply: (No Subject)"_s;
        QTest::newRow("NULL subject") << true << std::optional<QString>() << u"No reply: (No Subject)"_s;
        QTest::newRow("empty subject") << true << std::optional<QString>(u""_s) << u"No reply: "_s;
    }

    void titleWithoutASubject()
    {
        QFETCH(bool, hasRow);
        QFETCH(std::optional<QString>, subject);
        QFETCH(QString, title);
        if (hasRow)
            db->insert(schedulingMessage(u"sent"_s, subject));
        WatchForReplyManager manager(DatabaseManager::shared(), clock);
        awaitTask(manager.watch(u"sent"_s, std::nullopt, u"acc"_s, now.addDays(-1)));
        DispatcherScope recorder;
        awaitTask(manager.checkExpired());
        QCOMPARE(recorder->delivered().at(0).title, title);
    }

    void replyOnTheThreadClosesItsOpenWatches()
    {
        WatchForReplyManager manager(DatabaseManager::shared(), clock);
        awaitTask(manager.watch(u"first"_s, u"t1"_s, u"acc"_s, now.addDays(1)));
        awaitTask(manager.watch(u"second"_s, u"t1"_s, u"acc"_s, now.addDays(-1))); // already due
        awaitTask(manager.watch(u"elsewhere"_s, u"t2"_s, u"acc"_s, now.addDays(1)));
        awaitTask(manager.watch(u"threadless"_s, std::nullopt, u"acc"_s, now.addDays(1)));
        awaitTask(manager.watch(u"dismissed"_s, u"t1"_s, u"acc"_s, now.addDays(1)));
        awaitTask(manager.dismiss(stored(manager, u"dismissed"_s).id()));

        clock.current = now.addSecs(90);
        LogRecorder log;
        awaitTask(manager.markReplied(u"t1"_s));
        QCOMPARE(stored(manager, u"first"_s).firedAt, std::optional<QDateTime>(clock.current));
        QCOMPARE(stored(manager, u"second"_s).firedAt, std::optional<QDateTime>(clock.current));
        QVERIFY(stored(manager, u"elsewhere"_s).isOpen());
        QVERIFY(stored(manager, u"threadless"_s).isOpen());
        // A dismissed watch is already closed, so the reply on its thread leaves firedAt empty.
        QCOMPARE(stored(manager, u"dismissed"_s).firedAt, std::nullopt);

        // A pass's threads at once: only those with an open watch are
        // written and told; threads nobody watches cost no write at all.
        awaitTask(manager.watch(u"third"_s, u"t3"_s, u"acc"_s, now.addDays(1)));
        log.clear();
        {
            CommitCounter commits;
            // t1 has no open watch any more, so only t2 causes a write: one commit here and none
            // from the next call make 1.
            awaitTask(manager.markReplied(QStringList{u"quiet-thread"_s, u"t1"_s, u"t2"_s}));
            // The null thread id must not match the watch stored without a thread, which would add
            // a second commit.
            awaitTask(manager.markReplied(QStringList{u"quiet-thread"_s, u"t1"_s, QString()}));
            QCOMPARE(commits.count(), 1);
        }
        QCOMPARE(log.count(u"WatchForReply: reply received on threadID="_s), 1);
        QVERIFY(!stored(manager, u"elsewhere"_s).isOpen());
        QVERIFY(stored(manager, u"third"_s).isOpen());

        // The closed due watch is no longer notified.
        DispatcherScope recorder;
        awaitTask(manager.checkExpired());
        QCOMPARE(recorder->delivered().size(), size_t(0));
    }

    void dismissal()
    {
        WatchForReplyManager manager(DatabaseManager::shared(), clock);
        awaitTask(manager.watch(u"m"_s, u"t"_s, u"acc"_s, now.addDays(1)));
        awaitTask(manager.markReplied(u"t"_s));
        const QString id = stored(manager, u"m"_s).id();
        clock.current = now.addSecs(5);
        awaitTask(manager.dismiss(id));
        QCOMPARE(stored(manager, u"m"_s).dismissedAt, std::optional<QDateTime>(clock.current));
        QCOMPARE(stored(manager, u"m"_s).firedAt, std::optional<QDateTime>(now));

        LogRecorder log;
        // An unknown id is no error: no watch is added, and the log line is written all the same.
        awaitTask(manager.dismiss(u"no-such-watch"_s));
        QCOMPARE(log.count(u"WatchForReply dismissed watchID=no-such-watch"_s), 1);
        QCOMPARE(awaitTask(manager.allWatches()).size(), 1);
    }

    void failedStampIsNotifiedAgain()
    {
        WatchForReplyManager manager(DatabaseManager::shared(), clock);
        awaitTask(manager.watch(u"m"_s, u"t"_s, u"acc"_s, now.addDays(-1)));
        // Temporary triggers live on the writer connection only.
        db->execute(u"CREATE TEMP TRIGGER refuse_stamp BEFORE UPDATE OF firedAt ON watch_for_reply "
                    "BEGIN SELECT RAISE(ABORT, 'stamp refused'); END"_s);
        DispatcherScope recorder;
        LogRecorder log;
        awaitTask(manager.checkExpired());
        // Dropped before any check, because a failing QCOMPARE leaves the slot at once and the
        // trigger would go on refusing stamps in later tests.
        db->execute(u"DROP TRIGGER temp.refuse_stamp"_s);
        QCOMPARE(log.count(u"failed to stamp firedAt"_s, QtCriticalMsg), 1);
        // The notification goes out even when the stamp fails. The watch then stays open and the
        // next check tells it again: a double reminder rather than a lost one.
        QCOMPARE(log.count(u"fired notifications for 1 expired watch(es)"_s), 1);

        awaitTask(manager.checkExpired());
        const auto shown = recorder->delivered();
        QCOMPARE(shown.size(), size_t(2));
        QCOMPARE(shown[0].identifier, shown[1].identifier);
        QVERIFY(!stored(manager, u"m"_s).isOpen());
    }

    void terminatingProcessRefusesEverything()
    {
        WatchForReplyManager manager(DatabaseManager::shared(), clock);
        awaitTask(manager.watch(u"m"_s, u"t"_s, u"acc"_s, now.addDays(-1)));
        AppLifecycle::shared().markTerminating();
        DispatcherScope recorder;
        LogRecorder log;
        bool refused = false;
        try {
            // markReplied passes the refusal on to its caller, whereas checkExpired below catches
            // it and only logs it, so that call needs no try.
            awaitTask(manager.markReplied(u"t"_s));
        } catch (const DatabaseError &error) {
            refused = error.errorCase() == DatabaseError::Case::databaseClosing;
        }
        awaitTask(manager.checkExpired());
        // AppLifecycle is shared by the whole process; it is reset before the checks, since a
        // failing one returns early and would leave later tests in a terminating process.
        AppLifecycle::shared().resetForTesting();
        QVERIFY(refused);
        QCOMPARE(log.count(u"WatchForReply checkExpired failed"_s, QtCriticalMsg), 1);
        QCOMPARE(recorder->calls.size(), size_t(0));
    }
};

ORVANE_TEST_CLASS(WatchForReplyManagerTests)
#include "WatchForReplyManagerTests.moc"
