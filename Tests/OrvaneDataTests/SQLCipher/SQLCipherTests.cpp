/*
 * Proves that the linked SQLite library encrypts, first in memory and then on disk. Both tests
 * open a database, set the same 32-byte key and only then run SQL through two small helpers. The
 * disk test closes its connection before it reads the raw bytes, then passes the path to a
 * separate shell program, once with the right key and once with another.
 */
#include "TestEnvironment.h"
#include "TestRegistry.h"

#include <sqlite3.h>

#include <QFile>
#include <QProcess>
#include <QTest>
#include <QVersionNumber>

namespace {
// Returns the first column of the first row as text, an empty string when there is no row, and
// "error: " plus the message when the SQL does not compile, so a failed comparison shows the
// reason.
QString scalar(sqlite3 *db, const char *sql)
{
    sqlite3_stmt *statement = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK)
        return QStringLiteral("error: ") + QString::fromUtf8(sqlite3_errmsg(db));
    QString value;
    if (sqlite3_step(statement) == SQLITE_ROW)
        value = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(statement, 0)));
    sqlite3_finalize(statement);
    return value;
}

bool exec(sqlite3 *db, const char *sql)
{
    return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

const unsigned char kKey[32] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
                                17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
} // namespace

class SQLCipherTests : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void theBundledBuildIsSQLCipher4WithFTS5()
    {
        sqlite3 *db = nullptr;
        QCOMPARE(sqlite3_open(":memory:", &db), SQLITE_OK);
        QCOMPARE(sqlite3_key(db, kKey, sizeof kKey), SQLITE_OK);
        QVERIFY(scalar(db, "PRAGMA cipher_version").startsWith(QLatin1String("4.")));
        QVERIFY(QVersionNumber::fromString(scalar(db, "SELECT sqlite_version()")) >= QVersionNumber(3, 45));
        QVERIFY(exec(db, "CREATE VIRTUAL TABLE t USING fts5(body)"));
        QVERIFY(exec(db, "INSERT INTO t(body) VALUES ('quarterly report attached'), ('lunch on friday')"));
        QCOMPARE(scalar(db, "SELECT body FROM t WHERE t MATCH 'report'"), QStringLiteral("quarterly report attached"));
        sqlite3_close(db);
    }

    void filesAreEncryptedAndTheShellOpensThem()
    {
        orvane::test::TestEnvironment env;
        const QString path = env.root() + QStringLiteral("/probe.sqlite");
        sqlite3 *db = nullptr;
        QCOMPARE(sqlite3_open(path.toUtf8().constData(), &db), SQLITE_OK);
        // The key has to be set before the first statement that touches the file, or the pages
        // would be written unencrypted.
        QCOMPARE(sqlite3_key(db, kKey, sizeof kKey), SQLITE_OK);
        QVERIFY(exec(db, "PRAGMA journal_mode=WAL"));
        QVERIFY(exec(db, "CREATE TABLE notes(text TEXT); INSERT INTO notes VALUES ('secret words')"));
        // Closing the last connection folds the write-ahead log into the main file, so the byte
        // checks below cover the inserted row.
        sqlite3_close(db);

        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray head = file.read(16);
        // A plain database starts with these 15 characters and a zero byte, hence the explicit
        // length of 16.
        QVERIFY(head != QByteArray("SQLite format 3", 16));
        QVERIFY(!file.readAll().contains("secret words"));

        const QByteArray hexKey = QByteArray(reinterpret_cast<const char *>(kKey), sizeof kKey).toHex();
        QProcess shell;
        shell.start(QStringLiteral(ORVANE_SQLCIPHER_SHELL), {path, QStringLiteral("SELECT text FROM notes")});
        shell.write(hexKey + "\n");
        shell.closeWriteChannel();
        // No short limit of its own: a loaded machine under the sanitizers is slow
        // to start the shell, and the suite's own time-out still bounds it.
        QVERIFY(shell.waitForFinished(-1));
        QCOMPARE(shell.exitCode(), 0);
        QCOMPARE(shell.readAllStandardOutput(), QByteArray("secret words\n"));

        // The wrong key is refused, not answered with garbage.
        QProcess wrong;
        wrong.start(QStringLiteral(ORVANE_SQLCIPHER_SHELL), {path, QStringLiteral("SELECT text FROM notes")});
        // 64 hex digits again, so the length is right and only the value differs. Closing the
        // channel ends the input in place of a line feed.
        wrong.write(QByteArray(64, 'a'));
        wrong.closeWriteChannel();
        QVERIFY(wrong.waitForFinished(-1));
        QCOMPARE(wrong.exitCode(), 1);
        QVERIFY(wrong.readAllStandardError().contains("not a database"));
    }
};

ORVANE_TEST_CLASS(SQLCipherTests)
#include "SQLCipherTests.moc"
