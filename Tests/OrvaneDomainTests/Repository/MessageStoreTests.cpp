#include "RepositoryFixture.h"
#include "TestRegistry.h"

#include "OrvaneData/Records/Attachment.h"
#include "OrvaneData/Records/RecordStore.h"
#include "OrvaneData/Records/WatchForReply.h"

#include <QTest>

using namespace orvane;
using namespace orvane::test;
using namespace Qt::StringLiterals;

namespace {
MessageRepository &repo()
{
    return MessageRepository::shared();
}

Attachment attachment(const QString &id, const QString &messageID, const QString &filename)
{
    Attachment a;
    a.id = id;
    a.messageID = messageID;
    a.filename = filename;
    a.mimeType = u"application/pdf"_s;
    a.size = 10;
    return a;
}
} // namespace

class CoreReadTests : public QObject {
    Q_OBJECT
    std::unique_ptr<RepositoryDatabase> db;

private Q_SLOTS:
    void initTestCase() { db = std::make_unique<RepositoryDatabase>(); }
    void cleanupTestCase() { db.reset(); }
    void init()
    {
        db->wipe();
        db->addAccount(u"a"_s);
        db->addAccount(u"b"_s);
    }

    void singleMessageReads()
    {
        QCOMPARE(awaitTask(repo().fetchMessage(u"missing"_s)), std::nullopt);
        Message m = makeMessage(u"m"_s, u"a"_s);
        m.subject = u"Hello"_s;
        m.labels = {u"INBOX"_s};
        db->insert(m);
        const auto found = awaitTask(repo().fetchMessage(u"m"_s));
        QVERIFY(found);
        QCOMPARE(found->subject, std::optional<QString>(u"Hello"_s));
        QCOMPARE(found->date, baseTime());

        QVERIFY(!awaitTask(repo().remoteImagesLoaded(u"m"_s)));
        QVERIFY(!awaitTask(repo().remoteImagesLoaded(u"missing"_s)));
        awaitTask(repo().setRemoteImagesLoaded(u"m"_s));
        awaitTask(repo().setRemoteImagesLoaded(u"missing"_s));
        QVERIFY(awaitTask(repo().remoteImagesLoaded(u"m"_s)));
    }

    void openRequestPrefersTheNarrowestNewestMatch()
    {
        // The same UID in two folders and two accounts: the other fields of
        // the request decide, and the newest wins among what is left.
        auto withUID = [](const QString &id, const QString &account, int days, const QString &subject,
                          const QString &from) {
            Message m = makeMessage(id, account, baseTime().addDays(days));
            m.providerUID = u"42"_s;
            m.subject = subject;
            m.fromAddress = from;
            return m;
        };
        Message bySubject = makeMessage(u"bySubject"_s, u"a"_s, baseTime().addDays(-9));
        bySubject.subject = u"Lunch"_s;
        Message bySubjectNewer = makeMessage(u"bySubjectNewer"_s, u"b"_s, baseTime().addDays(-8));
        bySubjectNewer.subject = u"Lunch"_s;
        db->insertAll({withUID(u"old"_s, u"a"_s, -3, u"Invoice"_s, u"billing@x"_s),
                       withUID(u"new"_s, u"b"_s, -1, u"Invoice"_s, u"other@x"_s),
                       withUID(u"report"_s, u"a"_s, -2, u"Report"_s, u"billing@x"_s), bySubject, bySubjectNewer});

        auto open = [](const QString &uid, const QString &subject, const QString &sender) {
            const auto message = awaitTask(repo().fetchOpenRequestMessage(uid, subject, sender));
            return message ? message->id : QString();
        };
        QCOMPARE(open(u"42"_s, QString(), QString()), u"new"_s);
        QCOMPARE(open(u"42"_s, u"Invoice"_s, u"billing@x"_s), u"old"_s);
        QCOMPARE(open(u"42"_s, u"Report"_s, QString()), u"report"_s);
        QCOMPARE(open(u"7"_s, u"Lunch"_s, QString()), u"bySubjectNewer"_s);
        QCOMPARE(open(QString(), u"Lunch"_s, u"bySubject@sender.example"_s), u"bySubject"_s);
        QCOMPARE(open(QString(), u"lunch"_s, QString()), QString());
        QCOMPARE(open(QString(), QString(), QString()), QString());
    }

    void attachmentRowsInByteOrderOfTheirNames()
    {
        db->insert(makeMessage(u"m"_s, u"a"_s));
        Attachment lower = attachment(u"A1"_s, u"m"_s, u"alpha.pdf"_s);
        Attachment upper = attachment(u"A2"_s, u"m"_s, u"Zeta.pdf"_s);
        upper.remotePartID = u"2.1"_s;
        upper.isInline = true;
        db->insertRecord(lower);
        db->insertRecord(upper);
        const auto rows = awaitTask(repo().fetchAttachments(u"m"_s));
        QCOMPARE(rows.size(), 2);
        QCOMPARE(rows[0].filename, u"Zeta.pdf"_s);
        QCOMPARE(rows[0].remotePartID, std::optional<QString>(u"2.1"_s));
        QVERIFY(rows[0].isInline);
        QCOMPARE(rows[1].downloadState, u"not_downloaded"_s);
        QVERIFY(awaitTask(repo().fetchAttachments(u"none"_s)).isEmpty());
    }

    void compactionKeepsRowsAndRepairsTheFullTextIndex()
    {
        QList<Message> messages;
        for (int i = 0; i < 50; ++i) {
            Message m = makeMessage(u"m%1"_s.arg(i), u"a"_s);
            m.subject = u"walrus %1"_s.arg(i);
            messages.append(m);
        }
        db->insertAll(messages);
        db->execute(u"DELETE FROM messages WHERE id IN ('m1', 'm2', 'm3')"_s);
        // Break the index the way renumbered rowids would: it no longer
        // matches its content.
        db->execute(u"INSERT INTO messages_fts(messages_fts, rowid, subject, snippet, bodyText, fromName, "
                    "fromAddress) SELECT 'delete', rowid, subject, snippet, bodyText, fromName, fromAddress "
                    "FROM messages WHERE id = 'm10'"_s);
        QCOMPARE(awaitTask(repo().searchFTS(u"walrus"_s, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                            std::nullopt, 100))
                     .size(),
                 46);
        awaitTask(repo().compactDatabase());
        QCOMPARE(db->integer(u"SELECT COUNT(*) FROM messages"_s), qint64(47));
        QCOMPARE(awaitTask(repo().searchFTS(u"walrus"_s, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                            std::nullopt, 100))
                     .size(),
                 47);
        awaitTask(repo().compactDatabase());
    }

    void threadsAndThreadSizes()
    {
        QList<Message> messages;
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

        QCOMPARE(idsOf(awaitTask(repo().fetchThread(u"T"_s))), (QStringList{"t2", "t1", "t0"}));
        QVERIFY(awaitTask(repo().fetchThread(u"nothing"_s)).isEmpty());

        QSet<QString> ids{u"T"_s, u"S"_s, u"none"_s};
        for (int i = 0; i < 900; ++i)
            ids.insert(u"filler%1"_s.arg(i));
        QCOMPARE(awaitTask(repo().fetchThreadCounts(ids)), (QHash<QString, qint64>{{u"T"_s, 3}}));
        QVERIFY(awaitTask(repo().fetchThreadCounts({})).isEmpty());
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
        const Account a = *awaitTask(repo().fetchAccount(u"a"_s));
        QCOMPARE(idsOf(awaitTask(repo().fetchFollowUpMessages({a}))), (QStringList{"twice", "due", "twice"}));
        QVERIFY(awaitTask(repo().fetchFollowUpMessages({})).isEmpty());
    }

    void messagesOfOneLocalDay()
    {
        const QDate day = QDate::currentDate().addDays(-3);
        const QDateTime start = day.startOfDay();
        const QDateTime next = day.addDays(1).startOfDay();
        db->insertAll({makeMessage(u"first"_s, u"a"_s, start), makeMessage(u"noon"_s, u"b"_s, start.addSecs(12 * 3600)),
                       makeMessage(u"lastMs"_s, u"a"_s, next.addMSecs(-1)), makeMessage(u"nextDay"_s, u"a"_s, next),
                       makeMessage(u"before"_s, u"a"_s, start.addMSecs(-1))});
        QCOMPARE(idsOf(awaitTask(repo().fetchMessagesForDate(start.addSecs(3600), {u"a"_s, u"b"_s}))),
                 (QStringList{"first", "noon", "lastMs"}));
        QCOMPARE(idsOf(awaitTask(repo().fetchMessagesForDate(start, {u"b"_s}))), QStringList{"noon"});
        QVERIFY(awaitTask(repo().fetchMessagesForDate(start, {})).isEmpty());
    }
};

ORVANE_TEST_CLASS(CoreReadTests)
#include "MessageStoreTests.moc"
