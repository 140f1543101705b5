#include "TestEnvironment.h"
#include "TestRegistry.h"

#include "OrvaneData/Database/DatabaseConnection.h"
#include "OrvaneData/Database/FullTextUpkeep.h"

#include <QRandomGenerator>
#include <QTest>

#include <memory>

using namespace orvane;
using namespace Qt::StringLiterals;

namespace {

// A raw key: no key derivation, the pages encrypted as the store's are.
const QByteArray kRawKey = "x'00112233445566778899AABBCCDDEEFF00112233445566778899AABBCCDDEEFF'"_ba;

ConnectionConfiguration encrypted()
{
    ConnectionConfiguration configuration;
    configuration.passphrase = kRawKey;
    return configuration;
}

const QStringList kUpkeepWords = {u"budget"_s, u"meeting"_s, u"review"_s, u"travel"_s, u"lunch"_s,
                                  u"quarter"_s, u"report"_s, u"minutes"_s, u"offsite"_s, u"plan"_s};

// Rows whose words repeat across many rows, so the index's position lists
// fill leaf page after leaf page; `from` and `count` pick the rows.
void writeRows(DatabaseConnection &db, int from, int count)
{
    QRandomGenerator random(quint32(from + 1));
    for (int i = from; i < from + count; ++i) {
        QStringList words;
        for (int w = 0; w < 40; ++w)
            words.append(kUpkeepWords[int(random.bounded(kUpkeepWords.size()))]);
        db.execute(u"INSERT INTO docs (rowid, body) VALUES (?, ?)"_s, {i + 1, words.join(u' ')});
    }
}

// The largest block FTS5 wrote, and how many blocks there are.
std::pair<qint64, qint64> largestBlock(DatabaseConnection &db)
{
    const std::optional<Row> row = db.fetchOne(u"SELECT max(length(block)), count(*) FROM docs_data"_s);
    return {row->at(0).integer().value_or(0), row->at(1).integer().value_or(0)};
}

// Every match of `query` with FTS5's own rank, in rowid order.
QList<std::pair<qint64, double>> ranked(DatabaseConnection &db, const QString &query)
{
    QList<std::pair<qint64, double>> matches;
    db.forEachRow(u"SELECT rowid, bm25(docs) FROM docs WHERE docs MATCH ? ORDER BY rowid"_s, {query},
                  [&](const Row &row) { matches.append({*row.at(0).integer(), *row.at(1).real()}); });
    return matches;
}

} // namespace

class FullTextUpkeepTests : public QObject {
    Q_OBJECT
    test::TestEnvironment env;

    std::unique_ptr<DatabaseConnection> openIndex(const QString &name)
    {
        auto db = DatabaseConnection::open(env.root() + u'/' + name, encrypted());
        db->execute(u"CREATE VIRTUAL TABLE docs USING fts5(body)"_s);
        return db;
    }

private Q_SLOTS:
    // In an encrypted 4096-byte page SQLCipher keeps 80 bytes (its IV and
    // HMAC); a table leaf keeps a payload of up to the rest less 35 bytes on
    // the page, and a row of the data table adds four bytes of record
    // header to its block. FTS5's default leaves are larger than that.
    void leavesFitOneEncryptedPage()
    {
        constexpr qint64 kLargestLocalBlock = 4096 - 80 - 35 - 4;
        {
            auto db = openIndex(u"default.sqlite"_s);
            Transaction transaction(*db);
            writeRows(*db, 0, 1500);
            transaction.commit();
            QVERIFY2(largestBlock(*db).first > kLargestLocalBlock, "the fixture no longer shows the spill");
        }
        auto db = openIndex(u"fitted.sqlite"_s);
        QVERIFY(!fullTextLeafSizeIsSet(*db, u"docs"_s));
        QVERIFY(applyFullTextLeafSize(*db, u"docs"_s));
        QVERIFY(fullTextLeafSizeIsSet(*db, u"docs"_s));
        QVERIFY(!applyFullTextLeafSize(*db, u"docs"_s)); // already set: no write
        Transaction transaction(*db);
        writeRows(*db, 0, 1500);
        transaction.commit();
        const auto [largest, blocks] = largestBlock(*db);
        QVERIFY2(largest <= kLargestLocalBlock, qPrintable(u"a block of %1 bytes"_s.arg(largest)));
        // Filled, not merely small.
        QVERIFY2(largest > kLargestLocalBlock - 64, qPrintable(u"the largest block is %1 bytes"_s.arg(largest)));
        QVERIFY(blocks > 10);

        // The setting is the file's: a connection opened later writes the
        // same leaves.
        db.reset();
        auto reopened = DatabaseConnection::open(env.root() + u"/fitted.sqlite"_s, encrypted());
        QVERIFY(!applyFullTextLeafSize(*reopened, u"docs"_s));
        Transaction more(*reopened);
        writeRows(*reopened, 1500, 1500);
        more.commit();
        QVERIFY(largestBlock(*reopened).first <= kLargestLocalBlock);
    }

    // Merged in bounded steps, the index ends as one segment with the
    // same matches and the same ranks, written in the leaf size set since.
    void mergeStepsEndInOneSegmentWithTheSameRanks()
    {
        auto db = openIndex(u"merged.sqlite"_s);
        // One transaction per batch, as the sync writes: a segment each,
        // which FTS5's own merging leaves as several.
        for (int batch = 0; batch < 24; ++batch) {
            Transaction transaction(*db);
            writeRows(*db, batch * 40, 40);
            transaction.commit();
        }
        db->execute(u"DELETE FROM docs WHERE rowid % 11 = 0"_s);
        const int segmentsBefore = fullTextSegmentCount(*db, u"docs"_s);
        QVERIFY2(segmentsBefore > 3, qPrintable(u"%1 segments"_s.arg(segmentsBefore)));
        const QStringList queries = {u"budget"_s, u"meeting budget"_s, u"offsite* minutes"_s, u"plan OR lunch"_s};
        QList<QList<std::pair<qint64, double>>> before;
        for (const QString &query : queries)
            before.append(ranked(*db, query));
        QVERIFY(!before.first().isEmpty());

        applyFullTextLeafSize(*db, u"docs"_s);
        int steps = 0;
        while (mergeFullTextIndexStep(*db, u"docs"_s, 8)) {
            ++steps;
            QVERIFY2(steps < 1000, "the merge does not end");
        }
        QVERIFY2(steps > 1, "one step of a few pages merged everything");
        QCOMPARE(fullTextSegmentCount(*db, u"docs"_s), 1);
        for (qsizetype i = 0; i < queries.size(); ++i)
            QCOMPARE(ranked(*db, queries[i]), before[i]);
        QVERIFY(largestBlock(*db).first <= 4096 - 80 - 35 - 4);
        // Nothing left: a step writes nothing.
        const qint64 changes = db->fetchInteger(u"SELECT total_changes()"_s).value_or(-1);
        QVERIFY(!mergeFullTextIndexStep(*db, u"docs"_s, 8));
        QVERIFY(db->fetchInteger(u"SELECT total_changes()"_s).value_or(-1) - changes <= 1);
    }

    void anEmptyIndexHasNothingToMerge()
    {
        auto db = openIndex(u"empty.sqlite"_s);
        QVERIFY(!mergeFullTextIndexStep(*db, u"docs"_s, 8));
    }
};

ORVANE_TEST_CLASS(FullTextUpkeepTests)
#include "FullTextUpkeepTests.moc"
