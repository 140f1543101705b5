/*
 * Runs ThreadStore's queries on rows inserted through the fixture's database and checks which
 * messages come back and in what order. The tests rely on seed() having added accounts "a" and
 * "b", whose ids the messages and watches carry. Rows are written through db but read through the
 * process repository's store, and awaitTask yields the value to compare.
 */
#include "RepositoryFixture.h"
#include "TestRegistry.h"
#include "ProcessStores.h"

#include "OrvaneData/Records/WatchForReply.h"

#include <QTest>

using namespace orvane;
using namespace orvane::test;
using namespace Qt::StringLiterals;

namespace {
ThreadStore &threadStore()
{
    return test::processRepository().threads();
}
} // namespace

class ThreadStoreTests : public RepositoryTestCase {
    Q_OBJECT

protected:
    void seed() override
    {
        db->addAccount(u"a"_s);
        db->addAccount(u"b"_s);
    }

private Q_SLOTS:
    void threadsAndThreadSizes()
    {
        QList<Message> messages;
        // t0 sits at the base time, t1 one minute before it and t2 two minutes before, so
        // insertion runs against the expected oldest-first order. The trashed t1 and the other
        // account's t2 must still count as part of the thread.
        for (int i = 0; i < 3; ++i) {
            Message m = makeMessage(u"t%1"_s.arg(i), i == 2 ? u"b"_s : u"a"_s, baseTime().addSecs(-60 * i));
            m.threadID = u"T"_s;
            m.isTrashed = i == 1;
            messages.append(m);
        }
        Message single = makeMessage(u"single"_s, u"a"_s);
        single.threadID = u"S"_s;
        messages.append(single);
        db->insertAll(messages);

        QCOMPARE(idsOf(awaitTask(threadStore().fetchThread(u"T"_s))), (QStringList{"t2", "t1", "t0"}));
        QVERIFY(awaitTask(threadStore().fetchThread(u"nothing"_s)).isEmpty());

        QSet<QString> ids{u"T"_s, u"S"_s, u"none"_s};
        for (int i = 0; i < 900; ++i)
            ids.insert(u"filler%1"_s.arg(i));
        // S has a single message and is left out just like the ids that match nothing, so a
        // missing key means fewer than two messages.
        QCOMPARE(awaitTask(threadStore().fetchThreadCounts(ids)), (QHash<QString, qint64>{{u"T"_s, 3}}));
        QVERIFY(awaitTask(threadStore().fetchThreadCounts({})).isEmpty());
    }

    void dueFollowUps()
    {
        const QDateTime now = QDateTime::currentDateTimeUtc();
        db->insertAll({makeMessage(u"due"_s, u"a"_s), makeMessage(u"twice"_s, u"a"_s),
                       makeMessage(u"later"_s, u"a"_s), makeMessage(u"fired"_s, u"a"_s),
                       makeMessage(u"otherAccount"_s, u"b"_s)});
        auto watch = [&](const QString &messageID, const QString &account, const QDateTime &deadline) {
            return WatchForReply(messageID, std::nullopt, account, deadline);
        };
        WatchForReply fired = watch(u"fired"_s, u"a"_s, now.addSecs(-60));
        fired.firedAt = now;
        for (const WatchForReply &w : {watch(u"due"_s, u"a"_s, now.addSecs(-30)), watch(u"twice"_s, u"a"_s, now.addSecs(-90)),
                                       watch(u"twice"_s, u"a"_s, now.addSecs(-10)), watch(u"later"_s, u"a"_s, now.addSecs(3600)),
                                       fired, watch(u"otherAccount"_s, u"b"_s, now.addSecs(-60))})
            db->insertRecord(w);
        const Account a = *awaitTask(test::processRepository().accounts().fetchAccount(u"a"_s));
        // One entry comes back per due watch, earliest deadline first: twice at -90 s, due at -30
        // s, twice at -10 s. A future deadline, a set firedAt or an account not asked for keeps a
        // watch out.
        QCOMPARE(idsOf(awaitTask(threadStore().fetchFollowUpMessages({a}))), (QStringList{"twice", "due", "twice"}));
        QVERIFY(awaitTask(threadStore().fetchFollowUpMessages({})).isEmpty());
    }

    void messagesOfOneLocalDay()
    {
        const QDate day = QDate::currentDate().addDays(-3);
        const QDateTime start = day.startOfDay();
        // Going through the calendar date instead of adding 24 hours keeps this boundary right
        // when a clock change makes the day 23 or 25 hours long.
        const QDateTime next = day.addDays(1).startOfDay();
        db->insertAll({makeMessage(u"first"_s, u"a"_s, start), makeMessage(u"noon"_s, u"b"_s, start.addSecs(12 * 3600)),
                       makeMessage(u"lastMs"_s, u"a"_s, next.addMSecs(-1)), makeMessage(u"nextDay"_s, u"a"_s, next),
                       makeMessage(u"before"_s, u"a"_s, start.addMSecs(-1))});
        // The time passed in only picks the day, so 01:00 still finds the message at midnight. The
        // start is included and the next midnight is not.
        QCOMPARE(idsOf(awaitTask(threadStore().fetchMessagesForDate(start.addSecs(3600), {u"a"_s, u"b"_s}))),
                 (QStringList{"first", "noon", "lastMs"}));
        QCOMPARE(idsOf(awaitTask(threadStore().fetchMessagesForDate(start, {u"b"_s}))), QStringList{"noon"});
        QVERIFY(awaitTask(threadStore().fetchMessagesForDate(start, {})).isEmpty());
    }
};

ORVANE_TEST_CLASS(ThreadStoreTests)
#include "ThreadStoreTests.moc"
