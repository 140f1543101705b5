#include "MigrationTestSupport.h"
#include "TestRegistry.h"

#include "OrvaneData/Database/DatabasePool.h"
#include "OrvaneData/Database/FullTextRanking.h"
#include "OrvaneData/Database/SQLiteError.h"

#include <QScopeGuard>
#include <QTest>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

using namespace orvane;
using orvane::test::SchemaFixture;

namespace {

void insertRowLengthMessage(DatabaseConnection &db, const QString &id, const QString &subject, const QString &body)
{
    db.execute(QStringLiteral("INSERT INTO messages (id, accountID, fromAddress, subject, bodyText, date, createdAt, "
                              "updatedAt) VALUES (?, 'A', 'sender@example.com', ?, ?, '2025-01-01 00:00:00.000', "
                              "'2025-01-01 00:00:00.000', '2025-01-01 00:00:00.000')"),
                {id, subject, body});
}

// A body of `words` words, "common" among them, so a search of it reads
// every row's length.
QString rowLengthBody(int words)
{
    QStringList parts{QStringLiteral("common")};
    for (int i = 1; i < words; ++i)
        parts.append(i % 3 == 0 ? QStringLiteral("uncommon") : QStringLiteral("word%1").arg(i % 7));
    return parts.join(QLatin1Char(' '));
}

} // namespace

// The copy of every row length a search keeps beside the full-text index is
// read only while the index is in the state it was made of: tampered with,
// a current copy shows in the ranks; after any write of the index, by this
// program or another, a copy of the old state is left alone and the ranks are
// bm25()'s own.
class FullTextRowLengthTests : public QObject {
    Q_OBJECT

    static std::vector<RankedMatch> bm25Of(DatabaseConnection &db, const QString &query)
    {
        std::vector<RankedMatch> expected;
        db.forEachRow(QStringLiteral("SELECT rowid, bm25(messages_fts) FROM messages_fts WHERE messages_fts MATCH ? "
                                     "ORDER BY rowid"),
                      {query}, [&](const Row &row) { expected.push_back({*row.at(0).integer(), *row.at(1).real()}); });
        return expected;
    }

    // Whether a first search of `query` ranks as bm25() does.
    static bool ranksAsBm25(DatabaseConnection &db, const QString &query)
    {
        const std::vector<RankedMatch> expected = bm25Of(db, query);
        forgetFullTextRankings();
        const std::vector<RankedMatch> &actual = rankFullTextMatches(db, QStringLiteral("messages_fts"), query);
        if (actual.size() != expected.size())
            return false;
        for (size_t i = 0; i < actual.size(); ++i) {
            if (actual[i].rowid != expected[i].rowid || actual[i].rank != expected[i].rank)
                return false;
        }
        return true;
    }

    // A first search of "common", and the copy it offers kept.
    static void searchAndKeep(DatabaseConnection &db)
    {
        forgetFullTextRankings();
        std::optional<FullTextLengthCopy> copy;
        {
            // As the programs search: in a read transaction.
            Transaction read(db, Transaction::Kind::Deferred);
            rankFullTextMatches(db, QStringLiteral("messages_fts"), QStringLiteral("common"));
            copy = fullTextLengthCopyToKeep(db, QStringLiteral("messages_fts"));
            read.commit();
        }
        if (copy)
            keepFullTextLengthCopy(db, QStringLiteral("messages_fts"), *copy);
    }

    // One kept length a token longer and another a token shorter, so the
    // totals still agree with FTS5's, the state left as it is.
    static void tamper(DatabaseConnection &db)
    {
        std::vector<std::pair<qint64, QByteArray>> chunks;
        db.forEachRow(QStringLiteral("SELECT chunk, lengths FROM messages_fts_lengths WHERE chunk >= 0"), {},
                      [&](const Row &row) {
                          chunks.emplace_back(*row.at(0).integer(), row.at(1).blob().value_or(QByteArray()));
                      });
        int step = 1;
        for (auto &[chunk, lengths] : chunks) {
            for (qsizetype slot = 0; step >= -1 && slot + 2 < lengths.size(); slot += 3) {
                // Lengths of a few tokens, in one byte: plus one, then minus one.
                if (lengths[slot] == 0 && lengths[slot + 1] == 0 && uchar(lengths[slot + 2]) > 3
                    && uchar(lengths[slot + 2]) < 200) {
                    lengths[slot + 2] = char(uchar(lengths[slot + 2]) + step);
                    step -= 2;
                }
            }
            db.execute(QStringLiteral("UPDATE messages_fts_lengths SET lengths = ? WHERE chunk = ?"), {lengths, chunk});
        }
        QCOMPARE(step, -3);
    }

private Q_SLOTS:
    void aCopyIsReadOnlyInTheStateItWasMadeOf_data()
    {
        QTest::addColumn<QString>("write");
        QTest::newRow("a new row") << "INSERT INTO messages (id, accountID, fromAddress, subject, bodyText, date, "
                                      "createdAt, updatedAt) VALUES ('new', 'A', 's@example.com', 'common', 'x y', "
                                      "'2025-01-01 00:00:00.000', '2025-01-01 00:00:00.000', "
                                      "'2025-01-01 00:00:00.000')";
        QTest::newRow("a row changed") << "UPDATE messages SET bodyText = bodyText || ' longer' WHERE rowid = 20";
        QTest::newRow("a row deleted") << "DELETE FROM messages WHERE rowid = 33";
        QTest::newRow("one longer, one shorter")
            << "UPDATE messages SET bodyText = CASE rowid WHEN 40 THEN bodyText || ' more' "
               "ELSE substr(bodyText, 1, length(bodyText) - 7) END WHERE rowid IN (40, 41)";
    }

    void aCopyIsReadOnlyInTheStateItWasMadeOf()
    {
        QFETCH(QString, write);
        SchemaFixture f;
        f.migrateAll();
        f.insertAccount(QStringLiteral("A"), QStringLiteral("a@example.com"));
        auto pool = DatabasePool::open(f.db->path(), ConnectionConfiguration{});
        pool->writeSync([](DatabaseConnection &db) {
            for (int i = 0; i < 700; ++i)
                insertRowLengthMessage(db, QStringLiteral("m%1").arg(i), QStringLiteral("subject %1").arg(i),
                                       rowLengthBody(1 + i % 50));
        });
        searchAndKeep(*f.db);
        QVERIFY(f.count(QStringLiteral("SELECT count(*) FROM messages_fts_lengths")) > 2);
        QVERIFY(ranksAsBm25(*f.db, QStringLiteral("common")));
        QVERIFY(ranksAsBm25(*f.db, QStringLiteral("uncommon word1*")));
        // Offered once per reading of the sizes.
        QVERIFY(!fullTextLengthCopyToKeep(*f.db, QStringLiteral("messages_fts")));
        tamper(*f.db);
        QVERIFY(!ranksAsBm25(*f.db, QStringLiteral("common")));

        // Written through another connection, as another program would.
        auto other = DatabaseConnection::open(f.db->path(), ConnectionConfiguration{});
        other->execute(write);
        QVERIFY(ranksAsBm25(*f.db, QStringLiteral("common")));
        QVERIFY(ranksAsBm25(*f.db, QStringLiteral("uncommon word1*")));
        // A copy made before the write is not kept after it.
        forgetFullTextRankings();
        f.db->execute(QStringLiteral("DELETE FROM messages_fts_lengths"));
        std::optional<FullTextLengthCopy> stale;
        {
            Transaction read(*f.db, Transaction::Kind::Deferred);
            rankFullTextMatches(*f.db, QStringLiteral("messages_fts"), QStringLiteral("common"));
            stale = fullTextLengthCopyToKeep(*f.db, QStringLiteral("messages_fts"));
            read.commit();
        }
        QVERIFY(stale);
        other->execute(QStringLiteral("DELETE FROM messages WHERE rowid = 50"));
        keepFullTextLengthCopy(*f.db, QStringLiteral("messages_fts"), *stale);
        QCOMPARE(f.count(QStringLiteral("SELECT count(*) FROM messages_fts_lengths")), qint64(0));
        searchAndKeep(*f.db);
        QVERIFY(ranksAsBm25(*f.db, QStringLiteral("common")));
    }

    // A writer killed between its transactions and inside one, while
    // searches keep copies: the copy left is of the state it says, or is not
    // read.
    void aKilledWriterLeavesNoCopyThatIsRead()
    {
        SchemaFixture f;
        f.migrateAll();
        f.insertAccount(QStringLiteral("A"), QStringLiteral("a@example.com"));
        const QString path = f.db->path();
        const pid_t child = fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            try {
                auto writer = DatabaseConnection::open(path, ConnectionConfiguration{});
                for (int round = 0;; ++round) {
                    Transaction transaction(*writer);
                    for (int i = 0; i < 50; ++i)
                        insertRowLengthMessage(*writer, QStringLiteral("k%1-%2").arg(round).arg(i),
                                               QStringLiteral("kill"), rowLengthBody(1 + (round + i) % 40));
                    writer->execute(QStringLiteral("DELETE FROM messages WHERE rowid = ?"), {round * 7});
                    transaction.commit();
                }
            } catch (...) {
            }
            _exit(1);
        }
        auto stop = qScopeGuard([child] { ::kill(child, SIGKILL); });
        // The writer may hold the file's write lock past the wait for it.
        const auto keepWhileWritten = [&] {
            try {
                searchAndKeep(*f.db);
            } catch (const SQLiteError &) {
            }
            return f.count(QStringLiteral("SELECT count(*) FROM messages")) > 1000;
        };
        QTRY_VERIFY_WITH_TIMEOUT(keepWhileWritten(), 60000);
        stop.dismiss();
        ::kill(child, SIGKILL);
        int status = 0;
        QCOMPARE(waitpid(child, &status, 0), child);
        QVERIFY(WIFSIGNALED(status));
        f.db.reset();
        f.db = DatabaseConnection::open(path, ConnectionConfiguration{});
        QVERIFY(ranksAsBm25(*f.db, QStringLiteral("common")));
        searchAndKeep(*f.db);
        QVERIFY(ranksAsBm25(*f.db, QStringLiteral("common")));
        f.db->execute(QStringLiteral("INSERT INTO messages_fts(messages_fts, rank) VALUES('integrity-check', 1)"));
    }
};

ORVANE_TEST_CLASS(FullTextRowLengthTests)
#include "FullTextRowLengthTests.moc"
