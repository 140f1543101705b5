#include "RepositoryFixture.h"
#include "TestRegistry.h"
#include "ProcessStores.h"

#include "OrvaneData/Records/Attachment.h"

#include <QTest>

using namespace orvane;
using namespace orvane::test;
using namespace Qt::StringLiterals;

namespace {
MessageStore &messageStore()
{
    return test::processRepository().messages();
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

// Single messages and their companions, and the bundle lists.
class MessageStoreTests : public RepositoryTestCase {
    Q_OBJECT

protected:
    void seed() override
    {
        db->addAccount(u"a"_s);
        db->addAccount(u"b"_s);
    }

private Q_SLOTS:
    void singleMessageReads()
    {
        QCOMPARE(awaitTask(messageStore().fetchMessage(u"missing"_s)), std::nullopt);
        Message m = makeMessage(u"m"_s, u"a"_s);
        m.subject = u"Hello"_s;
        m.labels = {u"INBOX"_s};
        db->insert(m);
        const auto found = awaitTask(messageStore().fetchMessage(u"m"_s));
        QVERIFY(found);
        QCOMPARE(found->subject, std::optional<QString>(u"Hello"_s));
        QCOMPARE(found->date, baseTime());

        QVERIFY(!awaitTask(messageStore().remoteImagesLoaded(u"m"_s)));
        QVERIFY(!awaitTask(messageStore().remoteImagesLoaded(u"missing"_s)));
        awaitTask(messageStore().setRemoteImagesLoaded(u"m"_s));
        awaitTask(messageStore().setRemoteImagesLoaded(u"missing"_s));
        QVERIFY(awaitTask(messageStore().remoteImagesLoaded(u"m"_s)));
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
            const auto message = awaitTask(messageStore().fetchOpenRequestMessage(uid, subject, sender));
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
        const auto rows = awaitTask(messageStore().fetchAttachments(u"m"_s));
        QCOMPARE(rows.size(), 2);
        QCOMPARE(rows[0].filename, u"Zeta.pdf"_s);
        QCOMPARE(rows[0].remotePartID, std::optional<QString>(u"2.1"_s));
        QVERIFY(rows[0].isInline);
        QCOMPARE(rows[1].downloadState, u"not_downloaded"_s);
        QVERIFY(awaitTask(messageStore().fetchAttachments(u"none"_s)).isEmpty());
    }

    void bundlesLeaveTrashOut()
    {
        auto bundled = [](const QString &id, const QString &bundle, int age, bool trashed) {
            Message m = makeMessage(id, u"a"_s, daysAgo(age));
            m.bundleID = bundle;
            m.isTrashed = trashed;
            return m;
        };
        db->insertAll({bundled(u"x1"_s, u"x"_s, 3, false), bundled(u"x2"_s, u"x"_s, 1, false),
                       bundled(u"x3"_s, u"x"_s, 0, true), bundled(u"y1"_s, u"y"_s, 0, true),
                       makeMessage(u"loose"_s, u"a"_s)});
        QCOMPARE(idsOf(awaitTask(messageStore().fetchBundleMessages(u"x"_s))), (QStringList{"x2", "x1"}));
        QCOMPARE(idsOf(awaitTask(messageStore().fetchBundleMessages(u"x"_s, 1))), QStringList{"x2"});
        QCOMPARE(awaitTask(messageStore().fetchBundleMessageCounts()), (QHash<QString, qint64>{{u"x"_s, 2}}));
        QCOMPARE(awaitTask(messageStore().fetchBundleLastReceived()), (QHash<QString, QDateTime>{{u"x"_s, daysAgo(1)}}));
    }
};

ORVANE_TEST_CLASS(MessageStoreTests)
#include "MessageStoreTests.moc"
