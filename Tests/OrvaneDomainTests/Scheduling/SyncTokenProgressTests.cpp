/*
 * Checks how sync tokens are combined when a sync pass and a backfill both write progress for one
 * account. A token is text made of prefixed sections, such as uid, bf and uv joined by bars, or a
 * single gmail section. SyncTokenProgress::merged joins two tokens, or returns nothing when they
 * cannot be joined; toStore also takes the writer's role and a list of current copies, and decides
 * what to write, if anything. Both results are compared as exact text, so section order and key
 * order are part of what is tested.
 */
#include "TestRegistry.h"

#include "OrvaneDomain/Scheduling/SyncTokenProgress.h"

#include <QTest>

using namespace orvane;
using namespace Qt::StringLiterals;

// Two writers of one account's token keep each other's progress.
class SyncTokenProgressTests : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void merged_data()
    {
        QTest::addColumn<QString>("written");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("expected"); // empty: the stored token stands

        // Each number moves its own way: uid takes the larger, 470 over 450, and low takes the
        // smaller, 201 under 401. Taking either token whole would lose one writer's progress.
        QTest::newRow("backfill batch over a newer sync pass")
            << uR"(uid:{"INBOX":450}|bf:{"INBOX":{"done":false,"low":201}})"_s
            << uR"(uid:{"INBOX":470}|bf:{"INBOX":{"done":false,"low":401}})"_s
            << uR"(uid:{"INBOX":470}|bf:{"INBOX":{"done":false,"low":201}})"_s;
        QTest::newRow("sync pass over a newer backfill batch")
            << uR"(uid:{"INBOX":470}|bf:{"INBOX":{"done":false,"low":401}})"_s
            << uR"(uid:{"INBOX":450}|bf:{"INBOX":{"done":true,"low":1}})"_s
            << uR"(uid:{"INBOX":470}|bf:{"INBOX":{"done":true,"low":1}})"_s;
        // A finished folder's entry is taken as a whole: low stays 5, although the written 2 is
        // smaller.
        QTest::newRow("done wins over a lower low")
            << uR"(uid:{"A":9}|bf:{"A":{"done":false,"low":2}})"_s
            << uR"(uid:{"A":9}|bf:{"A":{"done":true,"low":5}})"_s
            << uR"(uid:{"A":9}|bf:{"A":{"done":true,"low":5}})"_s;
        QTest::newRow("folders known to only one side are kept")
            << uR"(uid:{"INBOX":10}|bf:{"INBOX":{"done":false,"low":3}})"_s
            << uR"(uid:{"Sent":4})"_s
            << uR"(uid:{"INBOX":10,"Sent":4}|bf:{"INBOX":{"done":false,"low":3}})"_s;
        // INBOX has uv 1 in one token and 2 in the other, so its numbers cannot be compared: the
        // stored 3 beats the larger 900, and the written low of 10 goes, leaving no bf section.
        // Sent has 5 on both sides and still takes the larger, 7 over 6.
        QTest::newRow("renumbered folder keeps only the stored progress")
            << uR"(uid:{"INBOX":900,"Sent":7}|bf:{"INBOX":{"done":false,"low":10}}|uv:{"INBOX":1,"Sent":5})"_s
            << uR"(uid:{"INBOX":3,"Sent":6}|uv:{"INBOX":2,"Sent":5})"_s
            << uR"(uid:{"INBOX":3,"Sent":7}|uv:{"INBOX":2,"Sent":5})"_s;
        // A cs token holds no folder numbers to compare, so the result is nothing in either
        // direction, here and in the next row.
        QTest::newRow("a mod-sequence token stored meanwhile stands")
            << uR"(uid:{"INBOX":10})"_s << u"cs:1234"_s << QString();
        QTest::newRow("a written mod-sequence token is no merge")
            << u"cs:99"_s << uR"(uid:{"INBOX":10})"_s << QString();
        QTest::newRow("Gmail page over a later history id")
            << uR"(gmail:{"done":false,"historyID":"4711","nextPageToken":"P3"})"_s
            << uR"(gmail:{"done":false,"historyID":"10000","nextPageToken":"P2"})"_s
            << uR"(gmail:{"done":false,"historyID":"10000","nextPageToken":"P3"})"_s;
        // As text "9999" would sort after "10000" and move the history id back.
        QTest::newRow("Gmail history id compared as a number")
            << uR"(gmail:{"done":false,"historyID":"10000","nextPageToken":"P2"})"_s
            << uR"(gmail:{"done":false,"historyID":"9999","nextPageToken":"P2"})"_s
            << uR"(gmail:{"done":false,"historyID":"10000","nextPageToken":"P2"})"_s;
        // Once done is true there is no page left to fetch, so P3 is dropped, while the history id
        // still takes the larger, 4800.
        QTest::newRow("Gmail paging finished meanwhile stands")
            << uR"(gmail:{"done":false,"historyID":"4711","nextPageToken":"P3"})"_s
            << uR"(gmail:{"done":true,"historyID":"4800"})"_s << uR"(gmail:{"done":true,"historyID":"4800"})"_s;
        QTest::newRow("a bare Gmail history id is no merge")
            << uR"(gmail:{"done":false,"historyID":"4711","nextPageToken":"P3"})"_s << u"4800"_s << QString();
        QTest::newRow("Gmail and IMAP tokens are no merge")
            << uR"(gmail:{"done":false,"historyID":"4711","nextPageToken":"P3"})"_s << uR"(uid:{"INBOX":10})"_s
            << QString();
    }

    void merged()
    {
        QFETCH(QString, written);
        QFETCH(QString, stored);
        QFETCH(QString, expected);
        const std::optional<QString> result = SyncTokenProgress::merged(written, stored);
        // An empty cell stands for std::nullopt; a result that held an empty string would fail
        // here.
        if (expected.isEmpty())
            QCOMPARE(result, std::nullopt);
        else
            QCOMPARE(result, std::optional<QString>(expected));
    }

    // Pass and backfill progress in each section, against the copies that
    // stand now (in memory, then in the secret store).
    void toStore_data()
    {
        using Writer = SyncTokenProgress::Writer;
        QTest::addColumn<Writer>("writer");
        QTest::addColumn<QString>("written");
        // An empty list means that no token stands now, which the two writers treat differently: a
        // pass still writes, a backfill does not.
        QTest::addColumn<QStringList>("current");
        QTest::addColumn<QString>("expected"); // empty: nothing is written

        const QString passStart = uR"(uid:{"INBOX":400}|bf:{"INBOX":{"done":false,"low":401}}|uv:{"INBOX":7})"_s;
        QTest::newRow("pass keeps a further backfill low")
            << Writer::syncPass << uR"(uid:{"INBOX":470}|bf:{"INBOX":{"done":false,"low":401}}|uv:{"INBOX":7})"_s
            << QStringList{uR"(uid:{"INBOX":400}|bf:{"INBOX":{"done":false,"low":201}}|uv:{"INBOX":7})"_s}
            << uR"(uid:{"INBOX":470}|bf:{"INBOX":{"done":false,"low":201}}|uv:{"INBOX":7})"_s;
        QTest::newRow("pass keeps a finished backfill")
            << Writer::syncPass << uR"(uid:{"INBOX":470}|bf:{"INBOX":{"done":false,"low":401}})"_s
            << QStringList{uR"(uid:{"INBOX":400}|bf:{"INBOX":{"done":true,"low":1}})"_s}
            << uR"(uid:{"INBOX":470}|bf:{"INBOX":{"done":true,"low":1}})"_s;
        QTest::newRow("pass keeps the other program's further cursor")
            << Writer::syncPass << uR"(uid:{"INBOX":470,"Sent":5})"_s
            << QStringList{uR"(uid:{"INBOX":480,"Sent":3})"_s}
            << uR"(uid:{"INBOX":480,"Sent":5})"_s;
        // Here the pass decides which folders exist: Gone goes from uid, bf and uv alike, whereas
        // merged above keeps a folder known to one side only.
        QTest::newRow("pass drops a folder it found gone")
            << Writer::syncPass << uR"(uid:{"INBOX":470}|uv:{"INBOX":7})"_s
            << QStringList{uR"(uid:{"Gone":9,"INBOX":400}|bf:{"Gone":{"done":false,"low":5}}|uv:{"Gone":3,"INBOX":7})"_s}
            << uR"(uid:{"INBOX":470}|uv:{"INBOX":7})"_s;
        // Each copy in the list adds what it is ahead in: the first lifts uid from 470 to 475, the
        // second brings low from 401 down to 101.
        QTest::newRow("pass folds both copies: cursor in memory, backfill in the store")
            << Writer::syncPass << uR"(uid:{"INBOX":470}|bf:{"INBOX":{"done":false,"low":401}}|uv:{"INBOX":7})"_s
            << QStringList{uR"(uid:{"INBOX":475}|bf:{"INBOX":{"done":false,"low":401}}|uv:{"INBOX":7})"_s,
                           uR"(uid:{"INBOX":400}|bf:{"INBOX":{"done":false,"low":101}}|uv:{"INBOX":7})"_s}
            << uR"(uid:{"INBOX":475}|bf:{"INBOX":{"done":false,"low":101}}|uv:{"INBOX":7})"_s;
        // With uv 8 against 7 the stored 400 is not comparable, so the pass's smaller 12 stands
        // and the old low is not carried over.
        QTest::newRow("pass over a renumbered folder: its own progress stands")
            << Writer::syncPass << uR"(uid:{"INBOX":12}|uv:{"INBOX":8})"_s << QStringList{passStart}
            << uR"(uid:{"INBOX":12}|uv:{"INBOX":8})"_s;
        QTest::newRow("pass with nothing stored writes as received")
            << Writer::syncPass << uR"(uid:{"INBOX":3})"_s << QStringList{} << uR"(uid:{"INBOX":3})"_s;
        QTest::newRow("pass over a mod-sequence token writes as received")
            << Writer::syncPass << uR"(uid:{"INBOX":3})"_s << QStringList{u"cs:77"_s} << uR"(uid:{"INBOX":3})"_s;
        QTest::newRow("pass writing a mod-sequence token writes as received")
            << Writer::syncPass << u"cs:78"_s << QStringList{passStart} << u"cs:78"_s;
        QTest::newRow("pass writing an opaque token writes as received")
            << Writer::syncPass << u"delta-link-2"_s << QStringList{u"delta-link-1"_s} << u"delta-link-2"_s;

        QTest::newRow("Gmail pass keeps the page the backfill moved on")
            << Writer::syncPass << uR"(gmail:{"done":false,"historyID":"5000","nextPageToken":"P2"})"_s
            << QStringList{uR"(gmail:{"done":false,"historyID":"4711","nextPageToken":"P3"})"_s}
            << uR"(gmail:{"done":false,"historyID":"5000","nextPageToken":"P3"})"_s;
        // The backfill's done ends the paging, so the stored P3 goes and only the larger history
        // id is kept from that copy.
        QTest::newRow("Gmail backfill keeps the pass's later history id")
            << Writer::backfill << uR"(gmail:{"done":true,"historyID":"4711"})"_s
            << QStringList{uR"(gmail:{"done":false,"historyID":"5000","nextPageToken":"P3"})"_s}
            << uR"(gmail:{"done":true,"historyID":"5000"})"_s;
        QTest::newRow("Gmail backfill after a reset writes nothing")
            << Writer::backfill << uR"(gmail:{"done":false,"historyID":"4711","nextPageToken":"P3"})"_s
            << QStringList{} << QString();

        QTest::newRow("backfill keeps the pass's further cursor")
            << Writer::backfill << uR"(uid:{"INBOX":400}|bf:{"INBOX":{"done":false,"low":201}}|uv:{"INBOX":7})"_s
            << QStringList{uR"(uid:{"INBOX":470}|bf:{"INBOX":{"done":false,"low":401}}|uv:{"INBOX":7})"_s}
            << uR"(uid:{"INBOX":470}|bf:{"INBOX":{"done":false,"low":201}}|uv:{"INBOX":7})"_s;
        // The same uv mismatch as in the pass row, settled the other way: the backfill worked with
        // the old numbers, so its 400 and 401 are dropped and the stored token comes back
        // unchanged.
        QTest::newRow("backfill over a renumbered folder: the stored progress stands")
            << Writer::backfill << passStart << QStringList{uR"(uid:{"INBOX":12}|uv:{"INBOX":8})"_s}
            << uR"(uid:{"INBOX":12}|uv:{"INBOX":8})"_s;
        // Writing here would bring back the progress that the reset had cleared.
        QTest::newRow("backfill after a reset writes nothing")
            << Writer::backfill << passStart << QStringList{} << QString();
        // One cs token among the copies is enough to stop the write, even though the first copy
        // alone could be merged.
        QTest::newRow("backfill over a mod-sequence token writes nothing")
            << Writer::backfill << passStart << QStringList{passStart, u"cs:77"_s} << QString();
    }

    void toStore()
    {
        QFETCH(SyncTokenProgress::Writer, writer);
        QFETCH(QString, written);
        QFETCH(QStringList, current);
        QFETCH(QString, expected);
        const std::optional<QString> result = SyncTokenProgress::toStore(writer, written, current);
        if (expected.isEmpty())
            QCOMPARE(result, std::nullopt);
        else
            QCOMPARE(result, std::optional<QString>(expected));
    }
};

ORVANE_TEST_CLASS(SyncTokenProgressTests)
#include "SyncTokenProgressTests.moc"
