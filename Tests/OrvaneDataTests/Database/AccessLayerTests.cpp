#include "AwaitTask.h"
#include "ChildProcess.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"

#include "OrvaneCore/Mail/EmailAddress.h"
#include "OrvaneData/Database/DatabaseConnection.h"
#include "OrvaneData/Database/DatabasePool.h"
#include "OrvaneData/Database/SQLiteError.h"

#include <sqlite3.h>

#include <QFile>
#include <QSet>
#include <QScopeGuard>
#include <QTest>
#include <QThread>

#include <atomic>
#include <functional>
#include <future>
#include <mutex>
#include <latch>
#include <thread>
#include <vector>

using namespace orvane;

namespace {
const QByteArray kKey = QByteArray::fromHex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");

// Pool mechanics are tested on plaintext files: every keyed connection pays
// SQLCipher's key derivation, which would make these tests slow for nothing.
ConnectionConfiguration plain()
{
    return {};
}

ConnectionConfiguration keyed(const QByteArray &key = kKey)
{
    ConnectionConfiguration configuration;
    configuration.passphrase = key;
    return configuration;
}

int resultCodeOf(const std::function<void()> &fn)
{
    try {
        fn();
    } catch (const SQLiteError &error) {
        return error.resultCode();
    }
    return SQLITE_OK;
}
// Small rows, stored in the table's own pages, so reading them all fills a
// reader's cache with about 4 MiB.
void fillPages(DatabasePool &pool)
{
    pool.writeSync([](DatabaseConnection &db) {
        db.execute(QStringLiteral("CREATE TABLE t (b BLOB)"));
        db.execute(QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 16384) "
                                  "INSERT INTO t SELECT randomblob(256) FROM n"));
    });
}

// The text of every statement prepared on `db` now.
QStringList preparedStatements(DatabaseConnection &db)
{
    QStringList texts;
    for (sqlite3_stmt *statement = sqlite3_next_stmt(db.handle(), nullptr); statement != nullptr;
         statement = sqlite3_next_stmt(db.handle(), statement))
        texts.append(QString::fromUtf8(sqlite3_sql(statement)));
    return texts;
}

int cacheUsedBy(DatabaseConnection &db)
{
    int used = 0;
    int highWater = 0;
    sqlite3_db_status(db.handle(), SQLITE_DBSTATUS_CACHE_USED, &used, &highWater, 0);
    return used;
}

// Runs `block` in `count` reads that wait for one another, so each runs on
// a reader of its own; their answers.
QList<int> readTogether(DatabasePool &pool, int count, const std::function<int(DatabaseConnection &)> &block)
{
    std::latch all(count);
    std::vector<orvane::Task<int>> reads;
    for (int i = 0; i < count; ++i) {
        reads.push_back(pool.read([&](DatabaseConnection &db) {
            all.arrive_and_wait();
            return block(db);
        }));
    }
    QList<int> answers;
    for (auto &read : reads)
        answers.append(test::awaitTask(std::move(read), std::chrono::seconds(10)));
    return answers;
}

} // namespace

class DatabaseValueTests : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void typedGettersTellMissingNullAndWrongTypeApart_data()
    {
        QTest::addColumn<QString>("column");
        QTest::addColumn<int>("expected"); // -1: a value; otherwise the RowDecodingError kind
        QTest::newRow("text column") << "name" << -1;
        QTest::newRow("NULL column") << "blank" << int(RowDecodingError::Kind::NullValue);
        QTest::newRow("missing column") << "absent" << int(RowDecodingError::Kind::MissingColumn);
        QTest::newRow("integer read as text") << "count" << int(RowDecodingError::Kind::WrongType);
    }

    void typedGettersTellMissingNullAndWrongTypeApart()
    {
        QFETCH(QString, column);
        QFETCH(int, expected);
        auto db = DatabaseConnection::open(QStringLiteral(":memory:"), {});
        const Row row = *db->fetchOne(QStringLiteral("SELECT 'Ann' AS name, NULL AS blank, 3 AS count"));
        try {
            const QString value = row.text(column);
            QCOMPARE(expected, -1);
            QCOMPARE(value, QStringLiteral("Ann"));
        } catch (const RowDecodingError &error) {
            QCOMPARE(int(error.kind()), expected);
            QCOMPARE(error.column(), column);
        }
    }

    void optionalGettersReadNullAsNoneAndMissingOnlyWhenAsked()
    {
        auto db = DatabaseConnection::open(QStringLiteral(":memory:"), {});
        const Row row = *db->fetchOne(QStringLiteral("SELECT NULL AS blank, 'x' AS word, 2.5 AS ratio"));
        QCOMPARE(row.optionalText(QStringLiteral("blank")), std::nullopt);
        QCOMPARE(row.optionalText(QStringLiteral("WORD")), QStringLiteral("x")); // names fold case, as SQLite's do
        QCOMPARE(row.optionalText(QStringLiteral("later"), MissingColumn::ReadsAsNull), std::nullopt);
        QVERIFY_THROWS_EXCEPTION(RowDecodingError, row.optionalText(QStringLiteral("later")));
        QVERIFY_THROWS_EXCEPTION(RowDecodingError, row.optionalInteger(QStringLiteral("ratio")));
        QCOMPARE(row.real(QStringLiteral("ratio")), 2.5);
    }

    void valuesRoundTripThroughBinding()
    {
        auto db = DatabaseConnection::open(QStringLiteral(":memory:"), {});
        const QDateTime when(QDate(2025, 3, 4), QTime(5, 6, 7, 891), Qt::UTC);
        const Row row = *db->fetchOne(QStringLiteral("SELECT ? AS a, ? AS b, ? AS c, ? AS d, ? AS e, ? AS f, ? AS g, "
                                                     "typeof(?) AS h"),
                                      {true, qint64(1) << 40, 0.25, QStringLiteral("grüß"), QByteArray("\0\1", 2),
                                       when, std::optional<QString>(), QByteArray()});
        QCOMPARE(row.integer(QStringLiteral("a")), 1);
        QCOMPARE(row.boolean(QStringLiteral("a")), true);
        QCOMPARE(row.integer(QStringLiteral("b")), qint64(1) << 40);
        QCOMPARE(row.real(QStringLiteral("c")), 0.25);
        QCOMPARE(row.text(QStringLiteral("d")), QStringLiteral("grüß"));
        QCOMPARE(row.blob(QStringLiteral("e")), QByteArray("\0\1", 2));
        QCOMPARE(row.text(QStringLiteral("f")), QStringLiteral("2025-03-04 05:06:07.891"));
        QCOMPARE(row.date(QStringLiteral("f")), when);
        QVERIFY(row.find(QStringLiteral("g"))->isNull());
        QCOMPARE(row.text(QStringLiteral("h")), QStringLiteral("blob")); // an empty blob is not NULL
    }

    void datesParseTheStoredAndTheLenientForms_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QDateTime>("expected");
        const QDateTime base(QDate(2024, 2, 29), QTime(23, 59, 58, 120), Qt::UTC);
        QTest::newRow("stored form") << "2024-02-29 23:59:58.120" << base;
        QTest::newRow("T and long fraction truncated") << "2024-02-29T23:59:58.1209" << base;
        QTest::newRow("Z") << "2024-02-29T23:59:58.12Z" << base;
        QTest::newRow("offset") << "2024-03-01T01:59:58.120+02:00" << base;
        QTest::newRow("offset without colon") << "2024-02-29T18:59:58.120-0500" << base;
        QTest::newRow("date only") << "2024-02-29" << QDateTime(QDate(2024, 2, 29), QTime(0, 0), Qt::UTC);
        QTest::newRow("time only") << "23:59:58" << QDateTime();
        QTest::newRow("not a day") << "2023-02-29 00:00:00" << QDateTime();
        QTest::newRow("words") << "yesterday" << QDateTime();
    }

    void datesParseTheStoredAndTheLenientForms()
    {
        QFETCH(QString, text);
        QFETCH(QDateTime, expected);
        const std::optional<QDateTime> parsed = parseDatabaseDate(text);
        if (!expected.isValid()) {
            QVERIFY(!parsed);
            return;
        }
        QVERIFY(parsed);
        QCOMPARE(*parsed, expected);
    }

    void unsupportedVariantTypesAreRefused()
    {
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, DatabaseValue::fromVariant(QVariantMap{{"a", 1}}));
        QVERIFY(DatabaseValue::fromVariant(QVariant()).isNull());
        QCOMPARE(DatabaseValue::fromVariant(QVariant(7)).integer(), 7);
    }
};

class StatementTests : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void argumentsAreBoundNeverSpliced()
    {
        auto db = DatabaseConnection::open(QStringLiteral(":memory:"), {});
        db->execute(QStringLiteral("CREATE TABLE t (name TEXT)"));
        const QString hostile = QStringLiteral("x'); DROP TABLE t; --");
        db->execute(QStringLiteral("INSERT INTO t (name) VALUES (?)"), {hostile});
        QCOMPARE(db->fetchOne(QStringLiteral("SELECT name FROM t"))->text(QStringLiteral("name")), hostile);
        QCOMPARE(resultCodeOf([&] { db->execute(QStringLiteral("INSERT INTO t VALUES (?)"), {}); }), SQLITE_RANGE);
        QCOMPARE(resultCodeOf([&] { db->execute(QStringLiteral("SELECT 1; SELECT 2")); }), SQLITE_MISUSE);
    }

    void cachedStatementsAreReusedAndNestedUseGetsItsOwn()
    {
        auto db = DatabaseConnection::open(QStringLiteral(":memory:"), {});
        db->executeScript(QStringLiteral("CREATE TABLE t (n INTEGER); INSERT INTO t VALUES (1); INSERT INTO t VALUES (2);"));
        const QString sql = QStringLiteral("SELECT n FROM t ORDER BY n");
        sqlite3_stmt *first = nullptr;
        {
            Statement outer = db->cachedStatement(sql);
            first = outer.handle();
            outer.bind({});
            QVERIFY(outer.step());
            Statement inner = db->cachedStatement(sql); // same text while the first is mid-iteration
            QVERIFY(inner.handle() != first);
            QCOMPARE(inner.fetchAll().size(), size_t(2));
            QVERIFY(outer.step());
            QCOMPARE(outer.currentRow().integer(QStringLiteral("n")), 2);
        }
        QCOMPARE(db->cachedStatement(sql).handle(), first);

        // The plain calls share the cache, nested or not.
        QList<qint64> seen;
        db->forEachRow(sql, {}, [&](const Row &row) {
            seen.append(row.integer(QStringLiteral("n")) * 10 + qint64(db->fetchAll(sql).size()));
        });
        QCOMPARE(seen, (QList<qint64>{12, 22}));
        // Past its limit the cache drops the unused statements; one in use
        // stays valid.
        Statement held = db->cachedStatement(sql);
        for (int i = 0; i < 300; ++i)
            QCOMPARE(db->fetchInteger(QStringLiteral("SELECT %1").arg(i)), std::optional<qint64>(i));
        QCOMPARE(held.fetchAll().size(), size_t(2));
    }

    void aConnectionRefusesOtherThreads()
    {
        auto db = DatabaseConnection::open(QStringLiteral(":memory:"), {});
        bool refused = false;
        // Q_ASSERT would abort a debug build; the release check throws.
#ifdef QT_NO_DEBUG
        std::thread([&] {
            try {
                db->execute(QStringLiteral("SELECT 1"));
            } catch (const std::logic_error &) {
                refused = true;
            }
        }).join();
        QVERIFY(refused);
#else
        Q_UNUSED(refused);
        QSKIP("debug builds assert instead");
#endif
    }

    void transactionsRollBackUnlessCommittedAndNestAsSavepoints()
    {
        auto db = DatabaseConnection::open(QStringLiteral(":memory:"), {});
        db->execute(QStringLiteral("CREATE TABLE t (n INTEGER)"));
        {
            Transaction outer(*db);
            db->execute(QStringLiteral("INSERT INTO t VALUES (1)"));
            {
                Transaction inner(*db);
                QVERIFY(inner.isSavepoint());
                db->execute(QStringLiteral("INSERT INTO t VALUES (2)"));
            } // inner rolled back
            outer.commit();
        }
        {
            Transaction dropped(*db);
            db->execute(QStringLiteral("INSERT INTO t VALUES (3)"));
        }
        QCOMPARE(db->fetchValue(QStringLiteral("SELECT group_concat(n) FROM t"))->text(), QStringLiteral("1"));
        QVERIFY(!db->isInTransaction());

        // Each savepoint has a name of its own; a long run of them (a body
        // batch takes one per body) leaves the prepared statements cached.
        const QString insert = QStringLiteral("INSERT INTO t VALUES (?)");
        Transaction batch(*db);
        sqlite3_stmt *prepared = nullptr;
        for (int i = 0; i < 300; ++i) {
            Transaction one(*db);
            {
                Statement statement = db->cachedStatement(insert);
                if (i == 0)
                    prepared = statement.handle();
                QCOMPARE(statement.handle(), prepared);
                statement.execute({i});
            }
            if (i % 2 == 0)
                one.commit();
        }
        batch.commit();
        QCOMPARE(db->fetchInteger(QStringLiteral("SELECT COUNT(*) FROM t")), std::optional<qint64>(151));
    }

    void identifierListsAreChunkedAt900()
    {
        QStringList ids;
        for (int i = 0; i < 1801; ++i)
            ids.append(QString::number(i));
        const auto chunks = chunkedIdentifiers(ids);
        QCOMPARE(chunks.size(), size_t(3));
        QCOMPARE(chunks[0].size(), 900);
        QCOMPARE(chunks[2], QStringList{QStringLiteral("1800")});
        QCOMPARE(placeholders(3), QStringLiteral("?, ?, ?"));
        QVERIFY(chunkedIdentifiers({}).empty());
    }
};

class ConnectionConfigurationTests : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void keyedConnectionsGetTheRuntimePragmas()
    {
        test::TestEnvironment env;
        auto db = DatabaseConnection::open(env.root() + QStringLiteral("/a.sqlite"), keyed());
        QCOMPARE(db->fetchValue(QStringLiteral("PRAGMA journal_mode"))->text(), QStringLiteral("wal"));
        QCOMPARE(db->fetchInteger(QStringLiteral("PRAGMA synchronous")), 1);
        QCOMPARE(db->fetchInteger(QStringLiteral("PRAGMA cache_size")), -32768);
        QCOMPARE(db->fetchInteger(QStringLiteral("PRAGMA foreign_keys")), 1);
    }

    void withoutRuntimePragmasTheConnectionIsStillKeyed()
    {
        test::TestEnvironment env;
        const QString path = env.root() + QStringLiteral("/b.sqlite");
        ConnectionConfiguration bare = keyed();
        bare.applyRuntimePragmas = false;
        {
            auto db = DatabaseConnection::open(path, bare);
            QCOMPARE(db->fetchValue(QStringLiteral("PRAGMA journal_mode"))->text(), QStringLiteral("delete"));
            QCOMPARE(db->fetchInteger(QStringLiteral("PRAGMA foreign_keys")), 0);
            db->execute(QStringLiteral("CREATE TABLE t (n INTEGER)"));
        }
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(file.read(16) != QByteArray("SQLite format 3", 16));
        // Without the key the file does not read.
        auto plain = DatabaseConnection::open(path, ConnectionConfiguration{std::nullopt, false});
        QCOMPARE(resultCodeOf([&] { plain->fetchValue(QStringLiteral("SELECT count(*) FROM sqlite_master")); }),
                 SQLITE_NOTADB);
    }

    void theKeyingCopyIsZeroedAndTheCallersKeyKept()
    {
        QByteArray seen;
        ConnectionConfiguration configuration = keyed();
        configuration.keyCopyObserver = [&](const QByteArray &copy) { seen = copy; };
        DatabaseConnection::open(QStringLiteral(":memory:"), configuration);
        QCOMPARE(seen, QByteArray(32, '\0'));
        QCOMPARE(*configuration.passphrase, kKey);
    }

    // Every connection of a program to its one file used to pay the whole
    // passphrase derivation; now the process derives once per passphrase
    // and file, and what the later connections write still opens with the
    // passphrase alone, as SQLCipher keys it.
    void laterConnectionsToAFileReuseTheDerivedKey()
    {
        test::TestEnvironment env;
        const QString path = env.root() + QStringLiteral("/derived.sqlite");
        const QByteArray key = QByteArray::fromHex("5f4e3d2c1b0a99887766554433221100ffeeddccbbaa00112233445566778899");
        DatabaseConnection::open(path, keyed(key))->execute(QStringLiteral("CREATE TABLE t (n INTEGER)"));
        const int before = DatabaseConnection::passphraseDerivations();
        for (int n = 1; n <= 3; ++n) {
            auto db = DatabaseConnection::open(path, keyed(key), n == 3 ? DatabaseConnection::OpenMode::ReadOnly
                                                                        : DatabaseConnection::OpenMode::ReadWrite);
            QCOMPARE(db->fetchInteger(QStringLiteral("SELECT count(*) FROM t")), n - 1);
            if (n < 3)
                db->execute(QStringLiteral("INSERT INTO t VALUES (?)"), {n});
        }
        QCOMPARE(DatabaseConnection::passphraseDerivations(), before + 1);

        sqlite3 *alone = nullptr;
        QCOMPARE(sqlite3_open_v2(path.toUtf8().constData(), &alone, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
        QCOMPARE(sqlite3_key(alone, key.constData(), int(key.size())), SQLITE_OK);
        sqlite3_stmt *count = nullptr;
        QCOMPARE(sqlite3_prepare_v2(alone, "SELECT sum(n) FROM t", -1, &count, nullptr), SQLITE_OK);
        QCOMPARE(sqlite3_step(count), SQLITE_ROW);
        QCOMPARE(sqlite3_column_int(count, 0), 3);
        sqlite3_finalize(count);
        sqlite3_close(alone);

        // Another passphrase over the same file opens nothing.
        ConnectionConfiguration other = keyed(kKey);
        other.applyRuntimePragmas = false;
        auto wrong = DatabaseConnection::open(path, other);
        QCOMPARE(resultCodeOf([&] { wrong->fetchValue(QStringLiteral("SELECT count(*) FROM sqlite_master")); }),
                 SQLITE_NOTADB);
    }

    // A file made under other cipher settings (here a process-wide round
    // count) does not open with the key derived the default way: its
    // connections are keyed with the passphrase, as before.
    void aFileOfOtherCipherSettingsIsKeyedWithItsPassphrase()
    {
        test::TestEnvironment env;
        const QString path = env.root() + QStringLiteral("/rounds.sqlite");
        const auto setRounds = [](int rounds) {
            auto settings = DatabaseConnection::open(QStringLiteral(":memory:"), keyed());
            settings->execute(QStringLiteral("PRAGMA cipher_default_kdf_iter = %1").arg(rounds));
        };
        setRounds(4000);
        const auto restore = qScopeGuard([&] { setRounds(256000); });
        DatabaseConnection::open(path, keyed())->execute(QStringLiteral("CREATE TABLE t (n INTEGER)"));
        const int before = DatabaseConnection::passphraseDerivations();
        for (int n = 0; n < 3; ++n)
            QCOMPARE(DatabaseConnection::open(path, keyed())->fetchInteger(QStringLiteral("SELECT count(*) FROM t")), 0);
        // Found out once, not at every connection.
        QCOMPARE(DatabaseConnection::passphraseDerivations(), before + 1);
    }

    // A key already in SQLCipher's raw form is no passphrase: nothing is
    // derived from it, and every connection opens with it as it is.
    void aRawKeyIsUsedAsItIs()
    {
        test::TestEnvironment env;
        const QString path = env.root() + QStringLiteral("/raw.sqlite");
        const QByteArray raw = "x'" + kKey.toHex() + "'";
        DatabaseConnection::open(path, keyed(raw))->execute(QStringLiteral("CREATE TABLE t (n INTEGER)"));
        const int before = DatabaseConnection::passphraseDerivations();
        for (int n = 0; n < 2; ++n)
            QCOMPARE(DatabaseConnection::open(path, keyed(raw))->fetchInteger(QStringLiteral("SELECT count(*) FROM t")), 0);
        QCOMPARE(DatabaseConnection::passphraseDerivations(), before);
    }

    void aLockedFileIsWaitedForThenReportedBusy()
    {
        test::TestEnvironment env;
        const QString path = env.root() + QStringLiteral("/c.sqlite");
        auto holder = DatabaseConnection::open(path, plain());
        holder->execute(QStringLiteral("CREATE TABLE t (n INTEGER)"));
        Transaction lock(*holder, Transaction::Kind::Immediate);
        ConnectionConfiguration impatient = plain();
        impatient.busyTimeout = std::chrono::milliseconds(200);
        int code = SQLITE_OK;
        qint64 waited = 0;
        std::thread([&] {
            auto other = DatabaseConnection::open(path, impatient);
            QElapsedTimer timer;
            timer.start();
            code = resultCodeOf([&] { other->execute(QStringLiteral("INSERT INTO t VALUES (1)")); });
            waited = timer.elapsed();
        }).join();
        QCOMPARE(code, SQLITE_BUSY);
        QVERIFY2(waited >= 150, qPrintable(QString::number(waited)));
    }
};

class DatabasePoolTests : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void blocksRunOffThreadAndResumeOnTheCaller()
    {
        test::TestEnvironment env;
        auto pool = DatabasePool::open(env.root() + QStringLiteral("/p.sqlite"), plain());
        QThread *caller = QThread::currentThread();
        std::atomic<QThread *> writerThread{nullptr};
        ORV_AWAIT(pool->write([&](DatabaseConnection &db) {
            writerThread = QThread::currentThread();
            db.execute(QStringLiteral("CREATE TABLE t (n INTEGER)"));
            db.execute(QStringLiteral("INSERT INTO t VALUES (41)"));
        }));
        QVERIFY(writerThread.load() != caller);
        const qint64 value = ORV_AWAIT([&]() -> orvane::Task<qint64> {
            const qint64 v = co_await pool->read([](DatabaseConnection &db) {
                return *db.fetchInteger(QStringLiteral("SELECT n + 1 FROM t"));
            });
            if (QThread::currentThread() != caller)
                throw std::runtime_error("resumed on the wrong thread");
            co_return v;
        }());
        QCOMPARE(value, 42);
    }

    void aBlockMayHoldTheLastReferenceToItsPool()
    {
        // The pool then goes away on its own writer thread, inside that
        // thread's loop; the loop must carry on and close the connection.
        test::TestEnvironment env;
        const QString path = env.root() + QStringLiteral("/p.sqlite");
        std::shared_ptr<DatabasePool> pool = DatabasePool::open(path, plain());
        std::weak_ptr<DatabasePool> watch = pool;
        DatabasePool *const raw = pool.get();
        ORV_AWAIT(raw->write([keep = std::move(pool)](DatabaseConnection &db) {
            db.execute(QStringLiteral("CREATE TABLE t (n INTEGER)"));
        }));
        QTRY_VERIFY(watch.expired());
        // The writer, the last connection, deletes the WAL file as it closes.
        QTRY_VERIFY(!QFile::exists(path + QStringLiteral("-wal")));
        auto again = DatabasePool::open(path, plain());
        QCOMPARE(again->readSync([](DatabaseConnection &db) {
            return *db.fetchInteger(QStringLiteral("SELECT count(*) FROM sqlite_master WHERE name = 't'"));
        }),
                 1);
    }

    void aFailingWriteRollsBackAndItsErrorPassesThrough()
    {
        test::TestEnvironment env;
        auto pool = DatabasePool::open(env.root() + QStringLiteral("/p.sqlite"), plain());
        pool->writeSync([](DatabaseConnection &db) { db.execute(QStringLiteral("CREATE TABLE t (n INTEGER)")); });
        ORV_AWAIT_THROWS(pool->write([](DatabaseConnection &db) {
            db.execute(QStringLiteral("INSERT INTO t VALUES (1)"));
            throw std::runtime_error("block failed");
        }),
                         std::runtime_error);
        QCOMPARE(pool->readSync([](DatabaseConnection &db) { return *db.fetchInteger(QStringLiteral("SELECT count(*) FROM t")); }),
                 0);
    }

    void readersAreReadOnlyAndSeeOneSnapshot()
    {
        test::TestEnvironment env;
        auto pool = DatabasePool::open(env.root() + QStringLiteral("/p.sqlite"), plain());
        pool->writeSync([](DatabaseConnection &db) {
            db.execute(QStringLiteral("CREATE TABLE t (n INTEGER)"));
            db.execute(QStringLiteral("INSERT INTO t VALUES (1)"));
        });
        QCOMPARE(resultCodeOf([&] {
                     pool->readSync([](DatabaseConnection &db) { db.execute(QStringLiteral("INSERT INTO t VALUES (2)")); });
                 }),
                 SQLITE_READONLY);

        // A read that began before a write keeps seeing the database as it was.
        std::latch readStarted(1);
        std::latch writeDone(1);
        auto snapshot = std::async(std::launch::async, [&] {
            return pool->readSync([&](DatabaseConnection &db) {
                const qint64 before = *db.fetchInteger(QStringLiteral("SELECT count(*) FROM t"));
                readStarted.count_down();
                writeDone.wait();
                return std::pair(before, *db.fetchInteger(QStringLiteral("SELECT count(*) FROM t")));
            });
        });
        readStarted.wait();
        pool->writeSync([](DatabaseConnection &db) { db.execute(QStringLiteral("INSERT INTO t VALUES (3)")); });
        writeDone.count_down();
        QCOMPARE(snapshot.get(), std::pair(qint64(1), qint64(1)));
        QCOMPARE(pool->readSync([](DatabaseConnection &db) { return *db.fetchInteger(QStringLiteral("SELECT count(*) FROM t")); }),
                 2);
    }

    // The writer and every reader compare addresses alike, and as the C++
    // side folds them: SQLite's own lower() leaves capitals beyond A to Z.
    void everyConnectionFoldsAddressesAsTheProgramDoes()
    {
        test::TestEnvironment env;
        auto pool = DatabasePool::open(env.root() + QStringLiteral("/f.sqlite"), plain());
        const QStringList addresses{QStringLiteral("\u00D8ystein@Example.NO"), QStringLiteral("\u00C9LODIE@exemple.fr"),
                                    QStringLiteral("\u0418\u0412\u0410\u041D@\u043F\u0440\u0438\u043C\u0435\u0440.\u0440\u0444"),
                                    QStringLiteral("Plain.ASCII@Example.org"), QString()};
        const auto folded = [&addresses](DatabaseConnection &db) {
            QStringList out;
            for (const QString &address : addresses) {
                const DatabaseValue value = *db.fetchValue(QStringLiteral("SELECT orvane_fold_address(?)"),
                                                           {address.isNull() ? DatabaseValue() : DatabaseValue(address)});
                out.append(value.isNull() ? QString() : *value.text());
            }
            return out;
        };
        QStringList expected;
        for (const QString &address : addresses)
            expected.append(address.isNull() ? QString() : foldedAddress(address));
        QCOMPARE(expected.first(), QStringLiteral("\u00F8ystein@example.no"));
        QCOMPARE(pool->writeSync(folded), expected);
        QCOMPARE(pool->readSync(folded), expected);
        QVERIFY(pool->readSync(folded).last().isNull());
    }

    void readsRunInParallel()
    {
        test::TestEnvironment env;
        auto pool = DatabasePool::open(env.root() + QStringLiteral("/p.sqlite"), plain(), 3);
        // Three reads that each wait for the other two can only finish together.
        QCOMPARE(readTogether(*pool, 3, [](DatabaseConnection &) { return 1; }), QList<int>({1, 1, 1}));
    }

    void anIdleConnectionGivesBackItsPageCache()
    {
        // One reader, so every read below lands on the connection measured.
        test::TestEnvironment env;
        ConnectionConfiguration configuration = plain();
        configuration.idleCacheRelease = std::chrono::milliseconds(20);
        auto pool = DatabasePool::open(env.root() + QStringLiteral("/p.sqlite"), configuration, 1);
        fillPages(*pool);
        const auto [total, filled] = pool->readSync([&](DatabaseConnection &db) {
            return std::pair(*db.fetchInteger(QStringLiteral("SELECT sum(length(b)) FROM t")), cacheUsedBy(db));
        });
        QCOMPARE(total, 16384 * 256);
        QVERIFY2(filled > 2 * 1024 * 1024, qPrintable(QString::number(filled)));
        // Measured as a read begins, before it touches a page.
        QTRY_VERIFY(pool->readSync(cacheUsedBy) < filled / 8);
        QCOMPARE(pool->readSync([](DatabaseConnection &db) {
            return *db.fetchInteger(QStringLiteral("SELECT sum(length(b)) FROM t"));
        }),
                 total);
    }

    // A trickle of small reads (a look at the change log a few times a
    // second) lands on the reader that went idle last: the others idle out
    // and give their caches back. Handed to the reader idle longest, every
    // read woke another, none idled long enough, and each kept its pages.
    void aTrickleOfReadsLeavesTheOtherReadersIdle()
    {
        test::TestEnvironment env;
        ConnectionConfiguration configuration = plain();
        configuration.idleCacheRelease = std::chrono::milliseconds(300);
        auto pool = DatabasePool::open(env.root() + QStringLiteral("/p.sqlite"), configuration, 3);
        fillPages(*pool);
        // Three reads at once, so each reader fills its own cache.
        const QList<int> filled = readTogether(*pool, 3, [](DatabaseConnection &db) {
            db.fetchInteger(QStringLiteral("SELECT sum(length(b)) FROM t"));
            return cacheUsedBy(db);
        });
        const int least = *std::min_element(filled.begin(), filled.end());
        QVERIFY2(least > 2 * 1024 * 1024, qPrintable(QString::number(least)));
        for (int i = 0; i < 100; ++i) {
            pool->readSync([](DatabaseConnection &db) { return db.fetchInteger(QStringLiteral("SELECT 1")); });
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // Measured as each read begins, before it touches a page.
        const QList<int> held = readTogether(*pool, 3, cacheUsedBy);
        QVERIFY2(std::count_if(held.begin(), held.end(), [&](int used) { return used < least / 8; }) >= 2,
                 qPrintable(QStringLiteral("%1 %2 %3").arg(held.at(0)).arg(held.at(1)).arg(held.at(2))));
    }

    // A read asked the moment the one before it is answered, as a coroutine
    // asks its next, lands on the reader that answered. That reader was not
    // yet back among the idle (it still let go of the block, here slowly, as
    // when it is descheduled), and the pool opened another connection for
    // the read, with a cold cache and the schema to read again.
    void readsAskedOneAfterAnotherKeepToOneReader()
    {
        test::TestEnvironment env;
        auto pool = DatabasePool::open(env.root() + QStringLiteral("/p.sqlite"), plain(), 3);
        struct SlowToLetGo {
            ~SlowToLetGo() { std::this_thread::sleep_for(std::chrono::milliseconds(50)); }
        };
        const QSet<quintptr> connections = ORV_AWAIT([&]() -> orvane::Task<QSet<quintptr>> {
            QSet<quintptr> seen;
            for (int i = 0; i < 3; ++i)
                seen.insert(co_await pool->read([slow = std::make_shared<SlowToLetGo>()](DatabaseConnection &db) {
                    return quintptr(db.handle());
                }));
            co_return seen;
        }());
        QCOMPARE(connections.size(), 1);
    }

    // Each reader runs its preparation once, on its own connection, before
    // its first block; one that fails leaves the reader answering; the
    // writer runs none.
    void eachReaderIsPreparedOnceBeforeItsFirstBlock_data()
    {
        QTest::addColumn<bool>("fails");
        QTest::newRow("prepared") << false;
        QTest::newRow("preparation fails") << true;
    }
    void eachReaderIsPreparedOnceBeforeItsFirstBlock()
    {
        QFETCH(bool, fails);
        test::TestEnvironment env;
        ConnectionConfiguration configuration = plain();
        auto prepared = std::make_shared<QList<quintptr>>();
        auto mutex = std::make_shared<std::mutex>();
        configuration.readerPreparation = [prepared, mutex, fails](DatabaseConnection &db) {
            db.cachedStatement(QStringLiteral("SELECT count(*) FROM t"));
            {
                std::lock_guard lock(*mutex);
                prepared->append(quintptr(db.handle()));
            }
            if (fails)
                throw SQLiteError(SQLITE_ERROR, QStringLiteral("refused"));
        };
        auto pool = DatabasePool::open(env.root() + QStringLiteral("/p.sqlite"), configuration, 2);
        pool->writeSync([](DatabaseConnection &db) { db.execute(QStringLiteral("CREATE TABLE t (x)")); });
        using Seen = std::pair<quintptr, QStringList>;
        const auto look = [](DatabaseConnection &db) { return Seen{quintptr(db.handle()), preparedStatements(db)}; };
        // A block held while another is asked: the second reader opens for it.
        std::latch holding(1);
        std::promise<void> release;
        std::shared_future<void> released = release.get_future().share();
        Seen first;
        std::thread asker([&] {
            first = pool->readSync([&](DatabaseConnection &db) {
                holding.count_down();
                released.wait();
                return look(db);
            });
        });
        holding.wait();
        const Seen second = pool->readSync(look);
        release.set_value();
        asker.join();
        const Seen third = pool->readSync(look);
        QVERIFY(first.first != second.first);
        std::lock_guard lock(*mutex);
        QCOMPARE(prepared->size(), 2);
        QVERIFY(prepared->contains(first.first));
        QVERIFY(prepared->contains(second.first));
        QVERIFY(prepared->contains(third.first));
        for (const Seen &seen : {first, second, third})
            QVERIFY2(seen.second.contains(QStringLiteral("SELECT count(*) FROM t")), qPrintable(seen.second.join(u'|')));
        QCOMPARE(pool->writeSync(look).second.contains(QStringLiteral("SELECT count(*) FROM t")), false);
    }

    // A reader keeps up to its budget of pages from one block to the next;
    // past it, it gives them back as the block ends, not when it idles.
    void aReaderKeepsOnlyItsBudgetOfPages_data()
    {
        QTest::addColumn<qint64>("kept");
        QTest::addColumn<bool>("released");
        QTest::newRow("over the budget") << qint64(1024 * 1024) << true;
        QTest::newRow("within the budget") << qint64(64 * 1024 * 1024) << false;
    }
    void aReaderKeepsOnlyItsBudgetOfPages()
    {
        QFETCH(qint64, kept);
        QFETCH(bool, released);
        test::TestEnvironment env;
        ConnectionConfiguration configuration = plain();
        configuration.idleCacheRelease = std::chrono::milliseconds(0);
        configuration.readerCacheKept = kept;
        auto pool = DatabasePool::open(env.root() + QStringLiteral("/p.sqlite"), configuration, 1);
        fillPages(*pool);
        const int filled = pool->readSync([&](DatabaseConnection &db) {
            db.fetchInteger(QStringLiteral("SELECT sum(length(b)) FROM t"));
            return cacheUsedBy(db);
        });
        QVERIFY2(filled > 2 * 1024 * 1024, qPrintable(QString::number(filled)));
        const int next = pool->readSync(cacheUsedBy);
        if (released)
            QVERIFY2(next < filled / 8, qPrintable(QString::number(next)));
        else
            QCOMPARE(next, filled);
    }

    // Readers of a fresh process ending their blocks at one moment give their
    // caches back together, the process's first trims of freed memory: each
    // such process ends as it should. Where glibc's allocator is not the one
    // in use (the sanitizer build) and sets itself up in the first trim, two
    // trims at once crashed about one process in three.
    void readersGivingTheirCachesBackAtOnceInAFreshProcess()
    {
        for (int run = 0; run < 20; ++run) {
            const test::ChildResult child = test::runChildTestClass("ReadersReleasingAtOnceChild");
            QVERIFY(child.started);
            QVERIFY2(child.exitStatus == QProcess::NormalExit && child.exitCode == 0, child.output.constData());
        }
    }

    // The writer holds a smaller cache than a reader; a write transaction
    // larger than it spills the rest to the WAL and still commits every row.
    void theWriterKeepsToItsOwnSmallerCache()
    {
        test::TestEnvironment env;
        ConnectionConfiguration configuration = plain();
        configuration.idleCacheRelease = std::chrono::milliseconds(0);
        configuration.readerCacheKept = 0;
        auto pool = DatabasePool::open(env.root() + QStringLiteral("/p.sqlite"), configuration, 1);
        const auto [size, used] = pool->writeSync([](DatabaseConnection &db) {
            db.execute(QStringLiteral("CREATE TABLE t (b BLOB)"));
            db.execute(QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 16384) "
                                      "INSERT INTO t SELECT randomblob(1024) FROM n"));
            return std::pair(*db.fetchInteger(QStringLiteral("PRAGMA cache_size")), cacheUsedBy(db));
        });
        QCOMPARE(size, -8192);
        QVERIFY2(used < 9 * 1024 * 1024, qPrintable(QString::number(used)));
        const auto [rows, readerSize] = pool->readSync([](DatabaseConnection &db) {
            return std::pair(*db.fetchInteger(QStringLiteral("SELECT count(*) FROM t WHERE length(b) = 1024")),
                             *db.fetchInteger(QStringLiteral("PRAGMA cache_size")));
        });
        QCOMPARE(rows, 16384);
        QCOMPARE(readerSize, -32768);
        QCOMPARE(pool->readSync([](DatabaseConnection &db) {
            return db.fetchValue(QStringLiteral("PRAGMA integrity_check"))->text();
        }),
                 QStringLiteral("ok"));
    }

    // Once the writer has had no job for its delay it runs its upkeep on
    // its own connection, step after step while each leaves more; a job
    // queued meanwhile goes before the next step; a step that fails ends
    // the upkeep until the writer's next job. A reader never runs it.
    void theWriterDoesItsUpkeepWhenIdle()
    {
        test::TestEnvironment env;
        struct Upkeep {
            std::mutex mutex;
            QStringList order;
            QSet<quintptr> connections;
            int left = 3;
            bool fails = false;
            std::latch inFirstStep{1};
            std::promise<void> resume;
        };
        auto upkeep = std::make_shared<Upkeep>();
        std::shared_future<void> resumed = upkeep->resume.get_future().share();
        ConnectionConfiguration configuration = plain();
        configuration.writerUpkeepDelay = std::chrono::milliseconds(10);
        configuration.writerUpkeep = [upkeep, resumed](DatabaseConnection &db) {
            bool first = false;
            {
                std::lock_guard lock(upkeep->mutex);
                first = upkeep->order.isEmpty();
                upkeep->order.append(QStringLiteral("step"));
                upkeep->connections.insert(quintptr(db.handle()));
                if (upkeep->fails)
                    throw SQLiteError(SQLITE_ERROR, QStringLiteral("refused"));
            }
            if (first) {
                upkeep->inFirstStep.count_down();
                resumed.wait();
            }
            std::lock_guard lock(upkeep->mutex);
            return --upkeep->left > 0;
        };
        auto pool = DatabasePool::open(env.root() + QStringLiteral("/p.sqlite"), configuration, 1);
        // Opening ran a job on the writer (its first read): the upkeep follows.
        upkeep->inFirstStep.wait();
        QVERIFY(pool->hasWriterUpkeepDue());
        orvane::Task<quintptr> queued = pool->write([upkeep](DatabaseConnection &db) {
            std::lock_guard lock(upkeep->mutex);
            upkeep->order.append(QStringLiteral("job"));
            return quintptr(db.handle());
        });
        upkeep->resume.set_value();
        const quintptr writer = ORV_AWAIT(std::move(queued));
        QTRY_VERIFY_WITH_TIMEOUT(!pool->hasWriterUpkeepDue(), 60000);
        {
            std::lock_guard lock(upkeep->mutex);
            // The job came between the first step and the second.
            QCOMPARE(upkeep->order.mid(0, 2), QStringList({QStringLiteral("step"), QStringLiteral("job")}));
            QCOMPARE(upkeep->order.size(), 4);
            QCOMPARE(upkeep->connections, QSet<quintptr>({writer}));
            upkeep->fails = true;
        }
        pool->readSync([](DatabaseConnection &db) { return db.fetchInteger(QStringLiteral("SELECT 1")); });
        QVERIFY(!pool->hasWriterUpkeepDue());
        pool->writeSync([](DatabaseConnection &db) { db.execute(QStringLiteral("CREATE TABLE t (x)")); });
        QTRY_VERIFY_WITH_TIMEOUT(!pool->hasWriterUpkeepDue(), 60000);
        std::lock_guard lock(upkeep->mutex);
        QCOMPARE(upkeep->order.size(), 5);
    }

    // The upkeep does not wait for the file while the other program writes
    // (the writer's own jobs would queue behind it for the whole busy
    // wait), and the writer's busy wait is its own again afterwards.
    void theUpkeepNeverWaitsForTheFile()
    {
        test::TestEnvironment env;
        const QString path = env.root() + QStringLiteral("/p.sqlite");
        auto busyAnswers = std::make_shared<std::atomic<int>>(0);
        ConnectionConfiguration configuration = plain();
        // Long enough that an upkeep waiting it out fails the wait below.
        configuration.busyTimeout = std::chrono::minutes(10);
        configuration.writerUpkeepDelay = std::chrono::milliseconds(10);
        configuration.writerUpkeep = [busyAnswers](DatabaseConnection &db) {
            try {
                Transaction transaction(db, Transaction::Kind::Immediate);
                transaction.commit();
            } catch (const SQLiteError &error) {
                if (error.code() == SQLITE_BUSY)
                    ++*busyAnswers;
                throw;
            }
            return false;
        };
        auto pool = DatabasePool::open(path, configuration, 1);
        QTRY_VERIFY_WITH_TIMEOUT(!pool->hasWriterUpkeepDue(), 60000);
        sqlite3 *other = nullptr;
        QCOMPARE(sqlite3_open_v2(path.toUtf8().constData(), &other, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
        const auto closeOther = qScopeGuard([other] { sqlite3_close(other); });
        QCOMPARE(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
        pool->writeWithoutTransactionSync([](DatabaseConnection &) {});
        QTRY_VERIFY_WITH_TIMEOUT(*busyAnswers == 1, 60000);
        QVERIFY(!pool->hasWriterUpkeepDue());
        // A job waits for the other writer as it always did.
        std::latch asked(1);
        std::thread letGo([&] {
            asked.wait();
            QThread::msleep(100);
            sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
        });
        pool->writeWithoutTransactionSync([&](DatabaseConnection &db) {
            asked.count_down();
            Transaction transaction(db, Transaction::Kind::Immediate);
            transaction.commit();
        });
        letGo.join();
        QCOMPARE(pool->writeSync([](DatabaseConnection &db) { return db.fetchInteger(QStringLiteral("SELECT 1")); }),
                 std::optional<qint64>(1));
    }

    void aWrongKeyFailsAtOpenNotLater()
    {
        test::TestEnvironment env;
        const QString path = env.root() + QStringLiteral("/p.sqlite");
        DatabasePool::open(path, keyed())->writeSync(
            [](DatabaseConnection &db) { db.execute(QStringLiteral("CREATE TABLE t (n INTEGER)")); });
        QCOMPARE(resultCodeOf([&] { DatabasePool::open(path, keyed(QByteArray(32, 'k'))); }), SQLITE_NOTADB);
    }

    void aClosedPoolRefusesWorkAndBlockingCallsInsideABlockAreRefused()
    {
        test::TestEnvironment env;
        auto pool = DatabasePool::open(env.root() + QStringLiteral("/p.sqlite"), plain());
        QVERIFY_THROWS_EXCEPTION(std::logic_error, pool->writeSync([&](DatabaseConnection &) {
            pool->readSync([](DatabaseConnection &) {});
        }));
        pool->close();
        QVERIFY(pool->isClosed());
        QCOMPARE(resultCodeOf([&] { pool->readSync([](DatabaseConnection &) {}); }), SQLITE_MISUSE);
        ORV_AWAIT_THROWS(pool->write([](DatabaseConnection &) {}), SQLiteError);
        pool->close(); // again: nothing
    }
};

// Runs only in a child process (see readersGivingTheirCachesBackAtOnceInAFreshProcess).
class ReadersReleasingAtOnceChild : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Eight readers end a block at one moment, and each gives its cache back
    // as the block ends: the process's first trims, all at once.
    void eightReadersEndTogether()
    {
        constexpr int readers = 8;
        test::TestEnvironment env;
        ConnectionConfiguration configuration = plain();
        configuration.idleCacheRelease = std::chrono::milliseconds(0);
        configuration.readerCacheKept = 1;
        auto pool = DatabasePool::open(env.root() + QStringLiteral("/p.sqlite"), configuration, readers);
        pool->writeSync([](DatabaseConnection &db) {
            db.execute(QStringLiteral("CREATE TABLE t (b BLOB)"));
            db.execute(QStringLiteral("INSERT INTO t VALUES (randomblob(4096))"));
        });
        std::latch together(readers);
        std::vector<std::thread> callers;
        for (int i = 0; i < readers; ++i)
            callers.emplace_back([&]() {
                pool->readSync([&](DatabaseConnection &db) {
                    db.fetchInteger(QStringLiteral("SELECT count(*) FROM t"));
                    together.arrive_and_wait();
                });
            });
        for (std::thread &caller : callers)
            caller.join();
    }
};

ORVANE_TEST_CLASS(DatabaseValueTests)
ORVANE_TEST_CLASS(StatementTests)
ORVANE_TEST_CLASS(ConnectionConfigurationTests)
ORVANE_TEST_CLASS(DatabasePoolTests)
ORVANE_CHILD_TEST_CLASS(ReadersReleasingAtOnceChild)
#include "AccessLayerTests.moc"
