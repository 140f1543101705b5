#include "MigrationTestSupport.h"
#include "TestRegistry.h"

#include "OrvaneData/Database/DatabasePool.h"
#include "OrvaneData/Database/FullTextMerge.h"

#include <QProcess>
#include <QSet>
#include <QTest>

#include <sqlite3.h>

#include <algorithm>
#include <optional>
#include <stdexcept>

using namespace orvane;
using orvane::test::SchemaFixture;

namespace {

using Expectations = QList<QPair<QString, int>>;

// A migrated file with three indexed messages, written row by row by the
// fixture's own connection, and the pool the programs write through. The
// fixture's connection reads as another process would: committed rows only.
struct DeferredFullTextFixture {
    SchemaFixture f;
    std::shared_ptr<DatabasePool> pool;

    DeferredFullTextFixture()
    {
        f.migrateAll();
        f.insertAccount(QStringLiteral("A"), QStringLiteral("a@example.com"));
        const QString columns = QStringLiteral("subject, bodyText");
        f.insertMessage(QStringLiteral("alpha"), QStringLiteral("A"), {QStringLiteral("alpha"), QStringLiteral("one")},
                        columns);
        f.insertMessage(QStringLiteral("bravo"), QStringLiteral("A"), {QStringLiteral("bravo"), std::nullopt}, columns);
        f.insertMessage(QStringLiteral("charlie"), QStringLiteral("A"),
                        {QStringLiteral("charlie"), QStringLiteral("three")}, columns);
        pool = DatabasePool::open(f.db->path(), ConnectionConfiguration{});
    }

    qint64 matches(const QString &word)
    {
        return f.count(QStringLiteral("SELECT COUNT(*) FROM messages JOIN messages_fts ON messages_fts.rowid = "
                                      "messages.rowid WHERE messages_fts MATCH ?"),
                       {word});
    }

    qint64 noted() { return f.count(QStringLiteral("SELECT COUNT(*) FROM messages_fts_pending")); }

    // SQLite's check and FTS5's own, which with rank 1 compares every entry
    // with the row it came from: each throws or answers a failure when
    // the index and the table disagree.
    void verifyConsistent()
    {
        f.db->execute(QStringLiteral("INSERT INTO messages_fts(messages_fts, rank) VALUES('integrity-check', 1)"));
        QCOMPARE(f.db->fetchValue(QStringLiteral("PRAGMA integrity_check"))->text().value_or(QString()), QStringLiteral("ok"));
        QCOMPARE(noted(), qint64(0));
        // The writer's mark never outlives its transaction.
        QCOMPARE(f.count(QStringLiteral("SELECT COUNT(*) FROM current_writer")), qint64(0));
        QCOMPARE(f.count(QStringLiteral("SELECT COUNT(*) FROM messages_fts_docsize")),
                 f.count(QStringLiteral("SELECT COUNT(*) FROM messages")));
    }
};

// Runs `statements` as a writer with nothing of ours installed would: a
// bare SQLite handle, or the shipped sqlcipher tool. Answers what failed,
// empty when everything ran.
QString runElsewhere(const QString &writer, const QString &path, const QStringList &statements)
{
    if (writer == QLatin1String("tool")) {
        QProcess tool;
        tool.start(QStringLiteral(ORVANE_SQLCIPHER_SHELL), QStringList{QStringLiteral("--plaintext"), path} + statements);
        if (!tool.waitForFinished(-1))
            return tool.errorString();
        return tool.exitCode() == 0 ? QString() : QString::fromUtf8(tool.readAllStandardError());
    }
    sqlite3 *db = nullptr;
    QString failure;
    if (sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
        failure = QString::fromUtf8(sqlite3_errmsg(db));
    for (const QString &statement : statements) {
        if (!failure.isEmpty())
            break;
        char *error = nullptr;
        if (sqlite3_exec(db, statement.toUtf8().constData(), nullptr, nullptr, &error) != SQLITE_OK)
            failure = QString::fromUtf8(error ? error : sqlite3_errmsg(db));
        sqlite3_free(error);
    }
    sqlite3_close(db);
    return failure;
}

void insertMessage(DatabaseConnection &db, const QString &id, const QString &subject)
{
    db.execute(QStringLiteral("INSERT INTO messages (id, accountID, fromAddress, subject, date, createdAt, updatedAt) "
                              "VALUES (?, 'A', 'sender@example.com', ?, '2025-01-01 00:00:00.000', "
                              "'2025-01-01 00:00:00.000', '2025-01-01 00:00:00.000')"),
                {id, subject});
}

} // namespace

class DeferredFullTextTests : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Each row's statements run in one write transaction of the pool; right
    // after its commit, another connection's searches find exactly the
    // committed rows and the index agrees with the table.
    void oneTransactionsChangesAreSearchableAtItsCommit_data()
    {
        QTest::addColumn<QStringList>("statements");
        QTest::addColumn<Expectations>("expected");
        const auto subject = [](const char *id, const char *text) {
            return QStringLiteral("UPDATE messages SET subject = '%1' WHERE id = '%2'")
                .arg(QLatin1String(text), QLatin1String(id));
        };
        const auto remove = [](const char *id) {
            return QStringLiteral("DELETE FROM messages WHERE id = '%1'").arg(QLatin1String(id));
        };
        QTest::newRow("an insert") << QStringList{QStringLiteral("+delta")}
                                   << Expectations{{"delta", 1}, {"alpha", 1}};
        QTest::newRow("an insert, then its subject changes")
            << QStringList{QStringLiteral("+delta"), subject("delta", "echo")}
            << Expectations{{"delta", 0}, {"echo", 1}};
        QTest::newRow("an insert, then its deletion")
            << QStringList{QStringLiteral("+delta"), remove("delta")} << Expectations{{"delta", 0}};
        QTest::newRow("an indexed row changed twice")
            << QStringList{subject("alpha", "foxtrot"), subject("alpha", "golf")}
            << Expectations{{"alpha", 0}, {"foxtrot", 0}, {"golf", 1}, {"one", 1}};
        QTest::newRow("an indexed row changed, then deleted")
            << QStringList{subject("alpha", "hotel"), remove("alpha")}
            << Expectations{{"alpha", 0}, {"hotel", 0}, {"one", 0}, {"bravo", 1}};
        QTest::newRow("the body of an envelope")
            << QStringList{QStringLiteral("UPDATE messages SET bodyText = 'juliet', snippet = 'juliet' WHERE id = "
                                          "'bravo'")}
            << Expectations{{"juliet", 1}, {"bravo", 1}};
        QTest::newRow("a deletion alone") << QStringList{remove("bravo")} << Expectations{{"bravo", 0}, {"alpha", 1}};
        // The newest row's rowid goes to the next insert.
        QTest::newRow("a deleted row's rowid taken again")
            << QStringList{remove("charlie"), QStringLiteral("+india")}
            << Expectations{{"charlie", 0}, {"three", 0}, {"india", 1}};
        QTest::newRow("a changed row's rowid taken again after its deletion")
            << QStringList{subject("charlie", "kilo"), remove("charlie"), QStringLiteral("+lima")}
            << Expectations{{"charlie", 0}, {"kilo", 0}, {"lima", 1}};
        QTest::newRow("columns the index does not hold")
            << QStringList{QStringLiteral("UPDATE messages SET isRead = 1, labels = '[\"x\"]'")}
            << Expectations{{"alpha", 1}, {"bravo", 1}, {"charlie", 1}};
        QTest::newRow("every row at once")
            << QStringList{QStringLiteral("UPDATE messages SET subject = subject || ' mike'"), remove("bravo")}
            << Expectations{{"mike", 2}, {"alpha", 1}, {"bravo", 0}};
    }

    void oneTransactionsChangesAreSearchableAtItsCommit()
    {
        QFETCH(QStringList, statements);
        QFETCH(Expectations, expected);
        DeferredFullTextFixture fixture;
        fixture.pool->writeSync([&](DatabaseConnection &db) {
            for (const QString &statement : statements) {
                if (statement.startsWith(QLatin1Char('+')))
                    insertMessage(db, statement.mid(1), statement.mid(1));
                else
                    db.execute(statement);
            }
        });
        for (const auto &[word, count] : expected)
            QVERIFY2(fixture.matches(word) == count, qPrintable(word));
        fixture.verifyConsistent();
    }

    // Every other writer of the file, with nothing of the programs'
    // installed, stores, changes and deletes messages, and the index follows
    // each statement.
    void otherWritersKeepTheIndexThemselves_data()
    {
        QTest::addColumn<QString>("writer");
        QTest::newRow("a bare SQLite handle") << QStringLiteral("sqlite");
        QTest::newRow("the sqlcipher tool") << QStringLiteral("tool");
    }

    void otherWritersKeepTheIndexThemselves()
    {
        QFETCH(QString, writer);
        DeferredFullTextFixture fixture;
        const QString failure = runElsewhere(
            writer, fixture.f.db->path(),
            {QStringLiteral("INSERT INTO messages (id, accountID, fromAddress, subject, date, createdAt, updatedAt) "
                            "VALUES ('delta', 'A', 'sender@example.com', 'delta', '2025-01-01 00:00:00.000', "
                            "'2025-01-01 00:00:00.000', '2025-01-01 00:00:00.000')"),
             QStringLiteral("UPDATE messages SET subject = 'echo', isRead = 1 WHERE id = 'alpha'"),
             QStringLiteral("UPDATE messages SET bodyText = 'foxtrot' WHERE id = 'bravo'"),
             QStringLiteral("DELETE FROM messages WHERE id = 'charlie'")});
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        for (const auto &[word, count] : Expectations{
                 {"delta", 1}, {"echo", 1}, {"alpha", 0}, {"one", 1}, {"foxtrot", 1}, {"charlie", 0}, {"three", 0}})
            QVERIFY2(fixture.matches(word) == count, qPrintable(word));
        fixture.verifyConsistent();

        // The pool's next transaction defers again, beside what was written.
        fixture.pool->writeSync([](DatabaseConnection &db) {
            insertMessage(db, QStringLiteral("golf"), QStringLiteral("golf"));
            db.execute(QStringLiteral("UPDATE messages SET subject = 'hotel' WHERE id = 'delta'"));
        });
        QCOMPARE(fixture.matches(QStringLiteral("golf")), qint64(1));
        QCOMPARE(fixture.matches(QStringLiteral("hotel")), qint64(1));
        QCOMPARE(fixture.matches(QStringLiteral("delta")), qint64(0));
        fixture.verifyConsistent();
    }

    // Each transaction writes a segment of the index, and a search looks
    // each word up in every one. Once idle, the writer merges them down to
    // about one a level and the same rows are found; new messages
    // afterwards, each followed by an idle writer, keep the count there and
    // cost merges of small segments, the large one rewritten seldom (a
    // merge of every segment into one would rewrite it each time); a step
    // with nothing left to merge commits nothing (so readers keep their
    // caches and the answers kept for the data version hold).
    void theIdleWriterMergesTheIndexDownToAboutOneSegmentALevel()
    {
        DeferredFullTextFixture fixture;
        constexpr int kTransactions = 40;
        constexpr int kPerTransaction = 25;
        for (int i = 0; i < kTransactions; ++i) {
            fixture.pool->writeSync([i](DatabaseConnection &db) {
                for (int j = 0; j < kPerTransaction; ++j) {
                    const int n = i * kPerTransaction + j;
                    insertMessage(db, QStringLiteral("t%1").arg(n), QStringLiteral("tango word%1 common").arg(n));
                }
            });
        }
        const auto segments = [&] {
            return fixture.f.count(QStringLiteral("SELECT COUNT(DISTINCT segid) FROM messages_fts_idx"));
        };
        // The largest segment by leaf pages (a page's row id holds its
        // segment's number above bit 37), and its pages.
        const auto largest = [&] {
            const auto row = fixture.f.db->fetchOne(QStringLiteral(
                "SELECT id >> 37 AS segment, COUNT(*) AS pages FROM messages_fts_data WHERE id >= (1 << 37) "
                "GROUP BY segment ORDER BY pages DESC, segment LIMIT 1"));
            return row ? std::pair(row->integer(QStringLiteral("segment")), row->integer(QStringLiteral("pages")))
                       : std::pair(qint64(-1), qint64(-1));
        };
        const qint64 written = segments();
        QVERIFY2(written >= 10, qPrintable(QString::number(written)));

        ConnectionConfiguration configuration;
        configuration.writerUpkeep = mergeFullTextStep;
        configuration.writerUpkeepDelay = std::chrono::milliseconds(0);
        // Its opening is a job of the writer: the upkeep follows.
        auto pool = DatabasePool::open(fixture.f.db->path(), configuration);
        QTRY_VERIFY_WITH_TIMEOUT(!pool->hasWriterUpkeepDue(), 60000);
        const qint64 merged = segments();
        QVERIFY2(merged <= 2, qPrintable(QStringLiteral("%1 of %2").arg(merged).arg(written)));
        const int total = kTransactions * kPerTransaction;
        QCOMPARE(fixture.matches(QStringLiteral("tango")), qint64(total));
        QCOMPARE(fixture.matches(QStringLiteral("common")), qint64(total));
        QCOMPARE(fixture.matches(QStringLiteral("word537")), qint64(1));
        fixture.verifyConsistent();

        const auto [segment, pages] = largest();
        QVERIFY2(pages > 1, qPrintable(QString::number(pages)));
        // A merge writes its output as a segment of a new number, so the
        // numbers the largest segment had count its rewrites.
        QSet<qint64> largestSegments{segment};
        qint64 mostSegments = 0;
        for (int i = 0; i < 32; ++i) {
            pool->writeSync([i](DatabaseConnection &db) {
                insertMessage(db, QStringLiteral("new%1").arg(i), QStringLiteral("uniform common"));
            });
            QTRY_VERIFY_WITH_TIMEOUT(!pool->hasWriterUpkeepDue(), 60000);
            largestSegments.insert(largest().first);
            mostSegments = std::max(mostSegments, segments());
        }
        QVERIFY2(largestSegments.size() <= 3, qPrintable(QString::number(largestSegments.size())));
        QVERIFY2(mostSegments <= merged + 2, qPrintable(QString::number(mostSegments)));
        QCOMPARE(fixture.matches(QStringLiteral("uniform")), qint64(32));
        QCOMPARE(fixture.matches(QStringLiteral("common")), qint64(total + 32));
        fixture.verifyConsistent();

        const auto version = [&] { return fixture.f.count(QStringLiteral("PRAGMA data_version")); };
        const qint64 before = version();
        QCOMPARE(pool->writeWithoutTransactionSync(mergeFullTextStep), false);
        QTRY_VERIFY_WITH_TIMEOUT(!pool->hasWriterUpkeepDue(), 60000);
        QCOMPARE(version(), before);
    }

    // The rows wait in the pending table until the commit, and a search on
    // the writer inside the block does not find them yet; a rollback, of the
    // transaction or of a savepoint inside it, takes the notes with the rows.
    void theIndexIsWrittenAtTheCommitAndRolledBackWithTheRows()
    {
        DeferredFullTextFixture fixture;
        constexpr int kRows = 300;
        std::optional<qint64> notedInside;
        std::optional<qint64> foundInside;
        fixture.pool->writeSync([&](DatabaseConnection &db) {
            for (int i = 0; i < kRows; ++i)
                insertMessage(db, QStringLiteral("n%1").arg(i), QStringLiteral("november"));
            db.execute(QStringLiteral("UPDATE messages SET bodyText = 'november' WHERE id = 'bravo'"));
            notedInside = db.fetchInteger(QStringLiteral("SELECT COUNT(*) FROM messages_fts_pending"));
            foundInside =
                db.fetchInteger(QStringLiteral("SELECT COUNT(*) FROM messages_fts WHERE messages_fts MATCH 'november'"));
            Transaction inner(db);
            insertMessage(db, QStringLiteral("oscar"), QStringLiteral("oscar"));
            db.execute(QStringLiteral("UPDATE messages SET subject = 'papa' WHERE id = 'alpha'"));
            inner.rollback();
        });
        QCOMPARE(notedInside.value_or(-1), qint64(kRows + 1));
        QCOMPARE(foundInside.value_or(-1), qint64(0));
        QCOMPARE(fixture.matches(QStringLiteral("november")), qint64(kRows + 1));
        QCOMPARE(fixture.matches(QStringLiteral("oscar")), qint64(0));
        QCOMPARE(fixture.matches(QStringLiteral("papa")), qint64(0));
        QCOMPARE(fixture.matches(QStringLiteral("alpha")), qint64(1));
        fixture.verifyConsistent();

        QVERIFY_THROWS_EXCEPTION(std::runtime_error, fixture.pool->writeSync([](DatabaseConnection &db) {
            insertMessage(db, QStringLiteral("quebec"), QStringLiteral("quebec"));
            db.execute(QStringLiteral("UPDATE messages SET subject = 'romeo' WHERE id = 'bravo'"));
            db.execute(QStringLiteral("DELETE FROM messages WHERE id = 'charlie'"));
            throw std::runtime_error("given up");
        }));
        QCOMPARE(fixture.matches(QStringLiteral("quebec")), qint64(0));
        QCOMPARE(fixture.matches(QStringLiteral("romeo")), qint64(0));
        QCOMPARE(fixture.matches(QStringLiteral("bravo")), qint64(1));
        QCOMPARE(fixture.matches(QStringLiteral("charlie")), qint64(1));
        fixture.verifyConsistent();

        // Outside a write transaction each statement indexes its rows itself.
        fixture.pool->writeWithoutTransactionSync([&](DatabaseConnection &db) {
            insertMessage(db, QStringLiteral("sierra"), QStringLiteral("sierra"));
            notedInside = db.fetchInteger(QStringLiteral("SELECT COUNT(*) FROM messages_fts_pending"));
        });
        QCOMPARE(notedInside.value_or(-1), qint64(0));
        QCOMPARE(fixture.matches(QStringLiteral("sierra")), qint64(1));
        fixture.verifyConsistent();
    }
};

ORVANE_TEST_CLASS(DeferredFullTextTests)
#include "DeferredFullTextTests.moc"
