#include "TestEnvironment.h"
#include "TestRegistry.h"

#include "OrvaneData/Database/CipherProvider.h"
#include "OrvaneData/Database/DatabaseConnection.h"
#include "OrvaneData/Database/SQLiteError.h"

#include <sqlite3.h>

#include <QFile>
#include <QProcess>
#include <QTest>

using namespace orvane;

namespace {

constexpr int kEncrypt = 1;
constexpr int kDecrypt = 0;

// Repeatable bytes that differ with the seed.
QByteArray cipherTestBytes(int size, quint32 seed)
{
    QByteArray bytes(size, '\0');
    quint32 x = seed * 2654435761u + 1;
    for (char &byte : bytes) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        byte = char(x >> 24);
    }
    return bytes;
}

const unsigned char *bytesOf(const QByteArray &bytes)
{
    return reinterpret_cast<const unsigned char *>(bytes.constData());
}

const QByteArray kFileKey = cipherTestBytes(32, 7);

ConnectionConfiguration keyedWith(const QByteArray &key)
{
    ConnectionConfiguration configuration;
    configuration.passphrase = key;
    return configuration;
}

// Every row as the shell prints them: tab-separated, one a line.
QByteArray allNotes(DatabaseConnection &db)
{
    QByteArray text;
    sqlite3_stmt *statement = nullptr;
    if (sqlite3_prepare_v2(db.handle(), "SELECT n, body FROM notes ORDER BY n", -1, &statement, nullptr) != SQLITE_OK)
        throw SQLiteError::fromConnection(db.handle(), SQLITE_ERROR);
    int rc = SQLITE_OK;
    while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
        text += QByteArray::number(sqlite3_column_int64(statement, 0)) + '\t';
        text += reinterpret_cast<const char *>(sqlite3_column_text(statement, 1));
        text += '\n';
    }
    sqlite3_finalize(statement);
    if (rc != SQLITE_DONE)
        throw SQLiteError::fromConnection(db.handle(), rc);
    return text;
}

// Runs SQL in the SQLCipher shell, a separate process on SQLCipher's own
// OpenSSL functions.
QByteArray shellOutput(const QString &path, const QString &sql)
{
    QProcess shell;
    shell.start(QStringLiteral(ORVANE_SQLCIPHER_SHELL), {path, sql});
    shell.write(kFileKey.toHex() + "\n");
    shell.closeWriteChannel();
    if (!shell.waitForFinished(-1) || shell.exitCode() != 0)
        return "shell failed: " + shell.readAllStandardError();
    return shell.readAllStandardOutput();
}

// Rows long enough to fill a few dozen pages, the same from either side.
const char *const kInsertNotes =
    "WITH RECURSIVE c(n) AS (SELECT %1 UNION ALL SELECT n + 1 FROM c WHERE n < %2) "
    "INSERT INTO notes SELECT n, printf('note %d ', n) || replace(hex(zeroblob(90)), '0', char(65 + n % 26)) FROM c";

} // namespace

class CipherProviderTests : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        DatabaseConnection::open(QStringLiteral(":memory:"), ConnectionConfiguration{});
        QVERIFY(installedCipherProvider() != nullptr);
        QVERIFY(replacedCipherProvider() != nullptr);
        QCOMPARE(sqlcipher_get_provider(), installedCipherProvider());
        QCOMPARE(QByteArray(replacedCipherProvider()->get_provider_name(nullptr)), QByteArray("openssl"));
    }

    void hmacEqualsTheDefaults_data()
    {
        QTest::addColumn<int>("algorithm");
        QTest::addColumn<int>("keySize");
        QTest::addColumn<int>("inSize");
        QTest::addColumn<int>("in2Size"); // -1: no second input
        const char *const names[] = {"sha1", "sha256", "sha512"};
        for (int algorithm = 0; algorithm < 3; ++algorithm) {
            const QByteArray name(names[algorithm]);
            QTest::newRow(name + " page") << algorithm << 32 << 4016 << 4;
            QTest::newRow(name + " one input") << algorithm << 32 << 4016 << -1;
            QTest::newRow(name + " empty inputs") << algorithm << 32 << 0 << 0;
            QTest::newRow(name + " short key") << algorithm << 1 << 17 << 4;
            QTest::newRow(name + " key past the block") << algorithm << 200 << 65536 << 300;
        }
    }

    void hmacEqualsTheDefaults()
    {
        QFETCH(int, algorithm);
        QFETCH(int, keySize);
        QFETCH(int, inSize);
        QFETCH(int, in2Size);
        const sqlcipher_provider *ours = installedCipherProvider();
        const sqlcipher_provider *theirs = replacedCipherProvider();
        const int size = theirs->get_hmac_sz(nullptr, algorithm);
        QVERIFY(size >= 20);
        const QByteArray in = cipherTestBytes(inSize, 11);
        const QByteArray in2 = cipherTestBytes(std::max(in2Size, 0), 13);
        const unsigned char *second = in2Size < 0 ? nullptr : bytesOf(in2);
        // Two keys in turn: a reused context must take each call's key.
        for (quint32 keySeed : {1u, 2u, 1u}) {
            const QByteArray key = cipherTestBytes(keySize, keySeed);
            QByteArray expected(64, 'x');
            QByteArray actual(64, 'y');
            QCOMPARE(theirs->hmac(nullptr, algorithm, bytesOf(key), keySize, bytesOf(in), inSize, second,
                                  std::max(in2Size, 0), reinterpret_cast<unsigned char *>(expected.data())),
                     SQLITE_OK);
            QCOMPARE(ours->hmac(nullptr, algorithm, bytesOf(key), keySize, bytesOf(in), inSize, second,
                                std::max(in2Size, 0), reinterpret_cast<unsigned char *>(actual.data())),
                     SQLITE_OK);
            QCOMPARE(actual.left(size).toHex(), expected.left(size).toHex());
            QCOMPARE(actual.mid(size), QByteArray(64 - size, 'y')); // nothing written past the MAC
        }
    }

    void cipherEqualsTheDefaults_data()
    {
        QTest::addColumn<int>("size");
        QTest::newRow("one block") << 16;
        QTest::newRow("a page less its reserve") << 4016;
        QTest::newRow("a large page") << 65536 - 80;
    }

    void cipherEqualsTheDefaults()
    {
        QFETCH(int, size);
        const sqlcipher_provider *ours = installedCipherProvider();
        const sqlcipher_provider *theirs = replacedCipherProvider();
        const int keySize = theirs->get_key_sz(nullptr);
        QCOMPARE(keySize, 32);
        QCOMPARE(theirs->get_iv_sz(nullptr), 16);
        const QByteArray plain = cipherTestBytes(size, 5);
        // Modes and keys alternate, as pages read and written on one thread do.
        for (quint32 seed : {1u, 2u, 3u}) {
            const QByteArray key = cipherTestBytes(keySize, seed);
            const QByteArray iv = cipherTestBytes(16, seed + 100);
            QByteArray expected(size, '\0');
            QByteArray actual(size, '\1');
            QCOMPARE(theirs->cipher(nullptr, kEncrypt, bytesOf(key), keySize, bytesOf(iv), bytesOf(plain), size,
                                    reinterpret_cast<unsigned char *>(expected.data())),
                     SQLITE_OK);
            QCOMPARE(ours->cipher(nullptr, kEncrypt, bytesOf(key), keySize, bytesOf(iv), bytesOf(plain), size,
                                  reinterpret_cast<unsigned char *>(actual.data())),
                     SQLITE_OK);
            QVERIFY(actual == expected);
            QVERIFY(actual != plain);

            QByteArray decrypted(size, '\2');
            QCOMPARE(ours->cipher(nullptr, kDecrypt, bytesOf(key), keySize, bytesOf(iv), bytesOf(expected), size,
                                  reinterpret_cast<unsigned char *>(decrypted.data())),
                     SQLITE_OK);
            QVERIFY(decrypted == plain);
        }
    }

    void refusalsMatchTheDefaults()
    {
        const sqlcipher_provider *ours = installedCipherProvider();
        const sqlcipher_provider *theirs = replacedCipherProvider();
        const QByteArray key = cipherTestBytes(32, 1);
        const QByteArray in = cipherTestBytes(64, 2);
        unsigned char out[128];
        for (const sqlcipher_provider *provider : {theirs, ours}) {
            // No such digest; no input.
            QCOMPARE(provider->hmac(nullptr, 3, bytesOf(key), 32, bytesOf(in), 64, nullptr, 0, out), SQLITE_ERROR);
            QCOMPARE(provider->hmac(nullptr, 2, bytesOf(key), 32, nullptr, 0, nullptr, 0, out), SQLITE_ERROR);
            // Without padding, only whole blocks.
            QCOMPARE(provider->cipher(nullptr, kEncrypt, bytesOf(key), 32, bytesOf(in), bytesOf(in), 15, out),
                     SQLITE_ERROR);
            QCOMPARE(provider->cipher(nullptr, kDecrypt, bytesOf(key), 32, bytesOf(in), bytesOf(in), 33, out),
                     SQLITE_ERROR);
        }
        // A refusal leaves the thread's contexts usable.
        QByteArray expected(64, '\0');
        QByteArray actual(64, '\0');
        QCOMPARE(theirs->cipher(nullptr, kEncrypt, bytesOf(key), 32, bytesOf(in), bytesOf(in), 64,
                                reinterpret_cast<unsigned char *>(expected.data())),
                 SQLITE_OK);
        QCOMPARE(ours->cipher(nullptr, kEncrypt, bytesOf(key), 32, bytesOf(in), bytesOf(in), 64,
                              reinterpret_cast<unsigned char *>(actual.data())),
                 SQLITE_OK);
        QVERIFY(actual == expected);
    }

    void filesCarryOverBetweenTheDefaultAndOurs()
    {
        test::TestEnvironment env;
        const QString path = env.root() + QStringLiteral("/carried.sqlite");
        {
            QFile empty(path);
            QVERIFY(empty.open(QIODevice::WriteOnly));
        }
        const QString create = QStringLiteral("CREATE TABLE notes(n INTEGER PRIMARY KEY, body TEXT)");
        QCOMPARE(shellOutput(path, create), QByteArray());
        QCOMPARE(shellOutput(path, QString::fromLatin1(kInsertNotes).arg(1).arg(400)), QByteArray());
        const QByteArray written = shellOutput(path, QStringLiteral("SELECT n, body FROM notes ORDER BY n"));
        QVERIFY(written.count('\n') == 400);

        auto db = DatabaseConnection::open(path, keyedWith(kFileKey));
        QCOMPARE(allNotes(*db), written);
        db->execute(QString::fromLatin1(kInsertNotes).arg(401).arg(800));
        const QByteArray extended = allNotes(*db);
        db.reset();

        QCOMPARE(shellOutput(path, QStringLiteral("PRAGMA cipher_integrity_check")), QByteArray());
        QCOMPARE(shellOutput(path, QStringLiteral("SELECT n, body FROM notes ORDER BY n")), extended);
        QVERIFY(extended.startsWith(written));
        QCOMPARE(extended.count('\n'), 800);
    }

    void aChangedPageFailsToRead_data()
    {
        QTest::addColumn<int>("offsetInPage");
        QTest::newRow("its content") << 200;
        QTest::newRow("its stored HMAC") << 4096 - 10;
    }

    void aChangedPageFailsToRead()
    {
        QFETCH(int, offsetInPage);
        test::TestEnvironment env;
        const QString path = env.root() + QStringLiteral("/changed.sqlite");
        QByteArray written;
        {
            auto db = DatabaseConnection::open(path, keyedWith(kFileKey));
            db->execute(QStringLiteral("CREATE TABLE notes(n INTEGER PRIMARY KEY, body TEXT)"));
            db->execute(QString::fromLatin1(kInsertNotes).arg(1).arg(400));
            written = allNotes(*db);
        }
        {
            auto db = DatabaseConnection::open(path, keyedWith(kFileKey));
            QCOMPARE(allNotes(*db), written);
        }
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.size() > 8 * 4096);
        const qint64 at = 4 * 4096 + offsetInPage;
        QVERIFY(file.seek(at));
        const char original = file.read(1).at(0);
        QVERIFY(file.seek(at));
        QCOMPARE(file.write(QByteArray(1, char(original ^ 0x01))), 1);
        file.close();

        auto db = DatabaseConnection::open(path, keyedWith(kFileKey));
        QVERIFY_THROWS_EXCEPTION(SQLiteError, allNotes(*db));
    }

    void aWrongKeyFailsToOpen()
    {
        test::TestEnvironment env;
        const QString path = env.root() + QStringLiteral("/keyed.sqlite");
        {
            auto db = DatabaseConnection::open(path, keyedWith(kFileKey));
            db->execute(QStringLiteral("CREATE TABLE notes(n INTEGER PRIMARY KEY, body TEXT)"));
        }
        QVERIFY_THROWS_EXCEPTION(SQLiteError, DatabaseConnection::open(path, keyedWith(cipherTestBytes(32, 8))));
        auto db = DatabaseConnection::open(path, keyedWith(kFileKey));
        QCOMPARE(db->fetchInteger(QStringLiteral("SELECT count(*) FROM notes")), std::optional<qint64>(0));
    }
};

ORVANE_TEST_CLASS(CipherProviderTests)
#include "CipherProviderTests.moc"
