#include "TestEnvironment.h"
#include "TestRegistry.h"

#include "OrvaneData/Database/DatabaseConnection.h"
#include "OrvaneData/Database/FullTextRanking.h"
#include "OrvaneData/Database/SQLiteError.h"

#include <QRandomGenerator>
#include <QTest>

#include <memory>

using namespace orvane;
using namespace Qt::StringLiterals;

namespace {

// Words with and without longer words that begin with them, so prefix
// queries merge several words and whole words stand alone.
const QStringList kWords = {u"plan"_s,  u"planet"_s, u"planning"_s, u"alpha"_s, u"beta"_s,  u"gamma"_s,
                            u"delta"_s, u"omega"_s,  u"report"_s,   u"review"_s, u"lunch"_s, u"travel"_s};

QString sentence(QRandomGenerator &random, int words)
{
    QStringList parts;
    for (int i = 0; i < words; ++i)
        parts.append(kWords[int(random.bounded(kWords.size()))]);
    return parts.join(u' ');
}

std::vector<RankedMatch> bm25(DatabaseConnection &db, const QString &query)
{
    std::vector<RankedMatch> matches;
    db.forEachRow(u"SELECT rowid, bm25(docs) FROM docs WHERE docs MATCH ? ORDER BY rowid"_s, {query},
                  [&](const Row &row) {
                      matches.push_back({*row.at(0).integer(), *row.at(1).real()});
                  });
    return matches;
}

// Equal row for row, the ranks to the last bit: a rank off by one unit in
// the last place can reorder equal-looking matches.
void compareExactly(const std::vector<RankedMatch> &actual, const std::vector<RankedMatch> &expected)
{
    QCOMPARE(actual.size(), expected.size());
    for (size_t i = 0; i < actual.size(); ++i) {
        QCOMPARE(actual[i].rowid, expected[i].rowid);
        QVERIFY2(actual[i].rank == expected[i].rank,
                 qPrintable(u"row %1: %2 against bm25() %3"_s.arg(actual[i].rowid)
                                .arg(actual[i].rank, 0, 'g', 17)
                                .arg(expected[i].rank, 0, 'g', 17)));
    }
}

} // namespace

class FullTextRankingTests : public QObject {
    Q_OBJECT
    test::TestEnvironment env;
    QString path;
    std::unique_ptr<DatabaseConnection> db;

    void compareWithBm25(const QString &query)
    {
        const std::vector<RankedMatch> expected = bm25(*db, query);
        compareExactly(rankFullTextMatches(*db, u"docs"_s, query), expected);
    }

private Q_SLOTS:
    void initTestCase()
    {
        path = env.root() + u"/ranking.sqlite"_s;
        db = DatabaseConnection::open(path, ConnectionConfiguration{});
        db->execute(u"CREATE VIRTUAL TABLE docs USING fts5(title, body)"_s);
        QRandomGenerator random(7);
        Transaction transaction(*db);
        for (int i = 0; i < 600; ++i) {
            // Few rows hold "zebra", so it is ranked from seeks rather than
            // from the copy of every row's length; "yak" and "zebra" are rare
            // enough to weigh by their frequency (the common words all get
            // bm25()'s floor).
            const QString rare = (i % 40 == 3 ? u" zebra"_s : QString()) + (i % 9 == 1 ? u" yak yak"_s : QString());
            db->execute(u"INSERT INTO docs (title, body) VALUES (?, ?)"_s,
                        {sentence(random, 1 + int(random.bounded(4))),
                         sentence(random, int(random.bounded(60))) + rare});
        }
        // Gaps in the row ids.
        db->execute(u"DELETE FROM docs WHERE rowid % 7 = 0 OR rowid BETWEEN 300 AND 340"_s);
        transaction.commit();
    }

    void ranksEqualBm25_data()
    {
        QTest::addColumn<QString>("query");
        QTest::newRow("prefix over several words") << "plan*";
        QTest::newRow("whole word") << "planet";
        QTest::newRow("common word in almost every row") << "alpha*";
        QTest::newRow("rare word") << "zebra*";
        QTest::newRow("two phrases") << "plan* zebra*";
        QTest::newRow("two rare phrases") << "yak zebra*";
        QTest::newRow("three phrases") << "alpha* beta gamma*";
        QTest::newRow("the same phrase twice") << "planet planet";
        QTest::newRow("no match") << "absent*";
    }

    void ranksEqualBm25()
    {
        QFETCH(QString, query);
        compareWithBm25(query);
        // Again, now from what the first run kept.
        compareWithBm25(query);
        // And once more after the connection has let go of what it kept,
        // as a newly opened one would ask.
        forgetFullTextRankings();
        compareWithBm25(query);
    }

    void ranksFollowChangesToTheTable()
    {
        compareWithBm25(u"plan*"_s);
        // A change on this connection: a matching row grows, another goes.
        db->execute(u"UPDATE docs SET body = body || ' plan plan report review lunch' WHERE rowid = 2"_s);
        db->execute(u"DELETE FROM docs WHERE rowid = 3"_s);
        compareWithBm25(u"plan*"_s);
        compareWithBm25(u"zebra*"_s);

        // A change committed by another connection.
        {
            auto other = DatabaseConnection::open(path, ConnectionConfiguration{});
            other->execute(u"UPDATE docs SET body = 'plan' WHERE rowid = 4"_s);
            other->execute(u"INSERT INTO docs (title, body) VALUES ('planet plan', 'zebra')"_s);
        }
        compareWithBm25(u"zebra*"_s);
        compareWithBm25(u"plan*"_s);

        // Inside one read transaction, after another connection commits:
        // the answer is of the transaction's snapshot, and of the new data
        // once it ends.
        compareWithBm25(u"plan*"_s);
        {
            Transaction snapshot(*db, Transaction::Kind::Deferred);
            compareWithBm25(u"plan*"_s);
            auto other = DatabaseConnection::open(path, ConnectionConfiguration{});
            other->execute(u"INSERT INTO docs (title, body) VALUES ('plan', 'plan')"_s);
            compareWithBm25(u"plan*"_s);
            snapshot.commit();
        }
        compareWithBm25(u"plan*"_s);
    }

    void aTableNameMustBeAPlainIdentifier()
    {
        QVERIFY_THROWS_EXCEPTION(SQLiteError, rankFullTextMatches(*db, u"docs; DROP TABLE docs"_s, u"plan"_s));
    }

    void cleanupTestCase() { db.reset(); }
};

ORVANE_TEST_CLASS(FullTextRankingTests)
#include "FullTextRankingTests.moc"
