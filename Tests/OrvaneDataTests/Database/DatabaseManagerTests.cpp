#include "ChildProcess.h"
#include "ManagerTestSupport.h"
#include "SmallFilesystem.h"
#include "TestRegistry.h"

#include "OrvaneData/Database/DatabaseFiles.h"
#include "OrvaneData/Database/FullTextQuery.h"
#include "OrvaneData/Database/SQLiteError.h"
#include "OrvaneData/Migrations/Migrations.h"

#include "OrvaneCore/Lifecycle/AppLifecycle.h"
#include "OrvaneCore/Foundation/AppPaths.h"
#include "OrvaneCore/Security/InMemorySecretStore.h"
#include "OrvaneCore/Security/KeychainManager.h"
#include "OrvaneCore/Security/SecurityAuditLog.h"
#include "OrvaneCore/Settings/UserDefaults.h"

#include <QDir>
#include <QRegularExpression>
#include <QTest>

#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

using namespace orvane;
using namespace orvane::test;

namespace {

// Every migration the program knows (SchemaTests holds their list): a file
// the manager opened has each of them recorded.
qint64 migrationCount()
{
    return Migrations::migrator().identifiers().size();
}

mode_t modeOf(const QString &path)
{
    struct stat info;
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return 0;
    return info.st_mode & 0777;
}

QString describe(const std::function<void()> &fn)
{
    try {
        fn();
    } catch (const OrvaneError &error) {
        return error.description();
    }
    return QStringLiteral("no error");
}

// A plaintext database at `path`, migrated to `lastMigration`, holding one
// account "A" and, for each subject, one message.
void writePlaintextDatabase(const QString &path, const QString &lastMigration, const QStringList &subjects,
                            bool walMode = true)
{
    ConnectionConfiguration configuration;
    configuration.applyRuntimePragmas = walMode;
    auto db = DatabaseConnection::open(path, configuration);
    Migrations::migrator().migrate(*db, lastMigration);
    db->execute(QStringLiteral("INSERT INTO accounts (id, email, displayName, provider, imapHost, imapPort, smtpHost, "
                               "smtpPort, createdAt, updatedAt) VALUES ('A', 'a@example.com', 'A', 'imap', 'h', 993, "
                               "'h', 587, 'd', 'd')"));
    int n = 0;
    for (const QString &subject : subjects) {
        db->execute(QStringLiteral("INSERT INTO messages (id, accountID, fromAddress, subject, date, createdAt, "
                                   "updatedAt, providerUID, messageIDRfc5322) VALUES (?, 'A', 'f@x', ?, "
                                   "'2025-01-01 00:00:00.000', 'd', 'd', ?, ?)"),
                    {QStringLiteral("M%1").arg(n), subject, QString::number(n + 1), QStringLiteral("<%1@x>").arg(n)});
        ++n;
    }
    db->close();
}

void insertAccountA(DatabaseConnection &db)
{
    db.execute(QStringLiteral("INSERT INTO accounts (id, email, displayName, provider, imapHost, imapPort, smtpHost, "
                              "smtpPort, createdAt, updatedAt) VALUES ('A', 'a@x', 'A', 'imap', 'h', 993, 'h', 587, "
                              "'d', 'd')"));
}

orvane::Task<qint64> countRows(DatabaseManager &manager, QString table)
{
    auto count = [table](DatabaseConnection &db) {
        return *db.fetchInteger(QStringLiteral("SELECT COUNT(*) FROM ") + table);
    };
    co_return co_await manager.read(std::move(count));
}

// Starts the other program, which opens the store at `path` under the first
// key, reads it and holds it open until released. Answers what it said up to
// "holding", or up to its end.
QByteArray holdOpenInAnotherProcess(QProcess &other, const QString &path)
{
    QProcessEnvironment extra;
    extra.insert(QStringLiteral("ORVANE_TEST_HELD_PATH"), path);
    if (!test::startChildTestClass(other, "StoreHeldOpen", nullptr, extra))
        return "(did not start)";
    QByteArray said;
    const bool held = QTest::qWaitFor(
        [&] {
            while (other.canReadLine()) {
                const QByteArray line = other.readLine();
                said += line;
                if (line == "holding\n")
                    return true;
            }
            return other.state() == QProcess::NotRunning;
        },
        120000);
    return held && said.endsWith("holding\n") ? said : said + other.readAll();
}

bool release(QProcess &other)
{
    other.write("\n");
    other.closeWriteChannel();
    return other.waitForFinished(120000) && other.exitStatus() == QProcess::NormalExit && other.exitCode() == 0;
}

} // namespace

class DatabaseManagerTests : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void cleanup()
    {
        AppLifecycle::shared().resetForTesting();
        KeychainManager::installSecretStore(nullptr);
    }

    // A first start outside the test switch: Application Support/Orv is
    // created, the file is encrypted with a new stored key, fully migrated,
    // in WAL mode with foreign keys on, and the SQLCipher shell opens it.
    void aFirstStartCreatesAnEncryptedFileTheShellOpens()
    {
        TestEnvironment env;
        env.setEnv("ORVANE_TESTING", "0");
        KeychainManager::installSecretStore(std::make_shared<InMemorySecretStore>());
        SecurityAuditLog audit;
        DatabaseManager manager(std::make_shared<KeychainDatabaseEncryption>(KeychainManager::shared(), audit));
        ORV_AWAIT(manager.initialize());

        const QString folder = env.dataHome() + QStringLiteral("/Orv");
        const QString path = folder + QStringLiteral("/orvane.sqlite");
        QCOMPARE(manager.databasePath(), path);
        QCOMPARE(modeOf(folder), mode_t(0700));
        QCOMPARE(modeOf(path), mode_t(0600));
        QCOMPARE(fileHead(path).size(), 16);
        QVERIFY(!isPlainSQLite(path));
        QVERIFY(ORV_AWAIT(manager.isDatabaseEncrypted()));

        const auto pragmas = ORV_AWAIT(manager.read([](DatabaseConnection &db) {
            return std::pair(*db.fetchValue(QStringLiteral("PRAGMA journal_mode"))->text(),
                             *db.fetchInteger(QStringLiteral("PRAGMA foreign_keys")));
        }));
        QCOMPARE(pragmas.first, QStringLiteral("wal"));
        QCOMPARE(pragmas.second, 1);
        QCOMPARE(ORV_AWAIT(countRows(manager, QStringLiteral("schema_migrations"))), migrationCount());
        QCOMPARE(modeOf(DatabaseFiles::walPath(path)), mode_t(0600));

        const QByteArray key = ORV_AWAIT(KeychainManager::shared().getOrCreateDatabaseKey());
        QCOMPARE(key.size(), 32);
        manager.close();
        QCOMPARE(shellQuery(path, key, QStringLiteral("SELECT count(*) FROM schema_migrations")),
                 QString::number(migrationCount()));

        QCOMPARE(audit.entries(SecurityAuditEventType::keychainAccess).size(), 1);
        QCOMPARE(audit.entries(SecurityAuditEventType::databaseDecrypted).first().detail,
                 QStringLiteral("Database encryption prepared and active (32-byte key)"));

        // The next start reads the same key: no recovery, same file.
        DatabaseManager again(std::make_shared<KeychainDatabaseEncryption>(KeychainManager::shared(), audit));
        ORV_AWAIT(again.initialize());
        QCOMPARE(QDir(folder).entryList({QStringLiteral("*.unreadable-*")}, QDir::Files).size(), 0);
    }

    void aPlaintextFileIsEncryptedInPlace()
    {
        TestEnvironment env;
        const QString path = env.root() + QStringLiteral("/orvane.sqlite");
        writePlaintextDatabase(path, QStringLiteral("v20_fixGraphLabelsCase"), {QStringLiteral("Quarterly report")});
        QVERIFY(isPlainSQLite(path));

        DatabaseManager manager(std::make_shared<FixedKeyProvider>(std::nullopt));
        manager.configureForTesting(path, kKeyA);
        ORV_AWAIT(manager.initialize());
        QVERIFY(!isPlainSQLite(path));
        QCOMPARE(modeOf(path), mode_t(0600));
        QVERIFY(!DatabaseFiles::exists(DatabaseFiles::encryptedCopyPath(path)));
        QTRY_VERIFY(!DatabaseFiles::exists(DatabaseFiles::plaintextBackupPath(path)));
        // Rows and the record of applied migrations came along; the rest ran.
        QCOMPARE(ORV_AWAIT(countRows(manager, QStringLiteral("messages"))), 1);
        QCOMPARE(ORV_AWAIT(countRows(manager, QStringLiteral("schema_migrations"))), migrationCount());
        const auto found = ORV_AWAIT(manager.searchMessages(QStringLiteral("quart")));
        QCOMPARE(found.size(), 1);
        manager.close();
        QCOMPARE(shellQuery(path, kKeyA, QStringLiteral("SELECT subject FROM messages")), QStringLiteral("Quarterly report"));
    }

    void theBackupIsGoneWhenTheManagerIs()
    {
        // The removal of the plaintext runs on the manager's own file thread,
        // which the manager waits for: nothing outlives it.
        TestEnvironment env;
        const QString path = env.root() + QStringLiteral("/orvane.sqlite");
        writePlaintextDatabase(path, QStringLiteral("v20_fixGraphLabelsCase"), {QStringLiteral("Kept")});
        {
            DatabaseManager manager(std::make_shared<FixedKeyProvider>(std::nullopt));
            manager.configureForTesting(path, kKeyA);
            ORV_AWAIT(manager.initialize());
        }
        QVERIFY(!DatabaseFiles::exists(DatabaseFiles::plaintextBackupPath(path)));
        QCOMPARE(shellQuery(path, kKeyA, QStringLiteral("SELECT subject FROM messages")), QStringLiteral("Kept"));
    }

    void aResetDuringAnOpenLetsTheOpenFinish()
    {
        // The shared manager let go while its open is suspended on the file
        // thread: the open resumes into a manager still alive, which closes
        // its pool when the open ends.
        TestEnvironment env;
        const QString path = env.root() + QStringLiteral("/orvane.sqlite");
        writePlaintextDatabase(path, QStringLiteral("v20_fixGraphLabelsCase"), {QStringLiteral("Kept")});
        DatabaseManager::shared().configureForTesting(path, kKeyA);
        orvane::Task<> opening = DatabaseManager::shared().initialize();
        QVERIFY(!opening.isReady());
        DatabaseManager::resetSharedForTesting();
        ORV_AWAIT(std::move(opening));

        DatabaseManager::shared().configureForTesting(path, kKeyA);
        ORV_AWAIT(DatabaseManager::shared().initialize());
        QCOMPARE(ORV_AWAIT(countRows(DatabaseManager::shared(), QStringLiteral("messages"))), 1);
        QVERIFY(!DatabaseFiles::exists(DatabaseFiles::plaintextBackupPath(path)));
        DatabaseManager::resetSharedForTesting();
    }

    void aFailedSwapPutsThePlaintextBack()
    {
        TestEnvironment env;
        const QString path = env.root() + QStringLiteral("/orvane.sqlite");
        writePlaintextDatabase(path, QStringLiteral("v1_createTables"), {QStringLiteral("kept")});
        // Another connection keeps the plaintext's WAL and shared-memory
        // files in place, so the swap has sidecars to move.
        auto holder = DatabaseConnection::open(path, ConnectionConfiguration{});
        holder->execute(QStringLiteral("UPDATE messages SET subject = 'kept in the log'"));
        QVERIFY(DatabaseFiles::exists(DatabaseFiles::walPath(path)));
        // Something that cannot be replaced where the WAL's backup goes.
        const QString blocker = DatabaseFiles::walPath(DatabaseFiles::plaintextBackupPath(path));
        QVERIFY(QDir().mkpath(blocker + QStringLiteral("/inside")));

        DatabaseManager manager(std::make_shared<FixedKeyProvider>(std::nullopt));
        manager.configureForTesting(path, kKeyA);
        const QString failure = describe([&] { ORV_AWAIT(manager.initialize()); });
        QVERIFY2(failure.startsWith(QLatin1String("Failed to prepare encrypted database: Could not remove")),
                 qPrintable(failure));
        QVERIFY(manager.lastError()->startsWith(QLatin1String("Encryption setup failed: ")));
        QVERIFY(!manager.isOpen());
        QVERIFY(isPlainSQLite(path));
        QVERIFY(DatabaseFiles::exists(DatabaseFiles::walPath(path)));
        QVERIFY(DatabaseFiles::exists(DatabaseFiles::shmPath(path)));
        QVERIFY(!DatabaseFiles::exists(DatabaseFiles::plaintextBackupPath(path)));
        holder.reset();

        QVERIFY(QDir(blocker).removeRecursively());
        ORV_AWAIT(manager.initialize());
        QVERIFY(!isPlainSQLite(path));
        const QString subject = ORV_AWAIT(manager.read([](DatabaseConnection &db) {
            return *db.fetchValue(QStringLiteral("SELECT subject FROM messages"))->text();
        }));
        QCOMPARE(subject, QStringLiteral("kept in the log"));
    }

    // A disk without room for the encrypted copy: the start fails, and the
    // partial copy (as large as the room there was) goes with its journal,
    // so the disk is as free as before and the plaintext is as it was. With
    // room again the next start converts it.
    void aConversionWithoutRoomLeavesTheDiskAsItWas()
    {
        if (::geteuid() != 0)
            QSKIP("mounting a small tmpfs needs root");
        TestEnvironment env;
        const QString folder = env.root() + QStringLiteral("/small");
        QVERIFY(QDir().mkpath(folder));
        SmallFilesystem disk(folder, QStringLiteral("16m"));
        if (!disk.mounted())
            QSKIP(qPrintable(QStringLiteral("cannot mount a small tmpfs here: ") + disk.error()));
        const QString path = folder + QStringLiteral("/orvane.sqlite");
        writePlaintextDatabase(path, QStringLiteral("v20_fixGraphLabelsCase"), {QStringLiteral("kept")});
        {
            auto db = DatabaseConnection::open(path, ConnectionConfiguration{});
            db->execute(QStringLiteral("UPDATE messages SET bodyText = hex(randomblob(400000))"));
        }
        QVERIFY(fillUpTo(disk, folder + QStringLiteral("/.filler"), 1024 * 1024) > 0);
        const qint64 room = disk.freeBytes();
        const QByteArray plaintext = [&path] {
            QFile file(path);
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        }();

        DatabaseManager manager(std::make_shared<FixedKeyProvider>(kKeyA));
        manager.configureForTesting(path, std::nullopt);
        const QString failure = describe([&] { ORV_AWAIT(manager.initialize()); });
        QVERIFY2(failure.contains(QLatin1String("database or disk is full")), qPrintable(failure));
        QVERIFY(!manager.isOpen());
        QCOMPARE(QDir(folder).entryList({QStringLiteral("orvane-encrypted.sqlite*")}, QDir::Files), QStringList());
        QVERIFY2(disk.freeBytes() >= room, qPrintable(QStringLiteral("%1 of %2 bytes free").arg(disk.freeBytes()).arg(room)));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(file.readAll() == plaintext);
        file.close();

        QVERIFY(QFile::remove(folder + QStringLiteral("/.filler")));
        ORV_AWAIT(manager.initialize());
        QVERIFY(!isPlainSQLite(path));
        QCOMPARE(ORV_AWAIT(manager.read([](DatabaseConnection &db) {
                     return *db.fetchValue(QStringLiteral("SELECT subject FROM messages"))->text();
                 })),
                 QStringLiteral("kept"));
        manager.close();
    }

    // The other program converting the same file holds the lock beside it:
    // this one waits, then finds the file already encrypted.
    void aConversionWaitsForTheOtherProgramsLock()
    {
        TestEnvironment env;
        const QString path = env.root() + QStringLiteral("/orvane.sqlite");
        writePlaintextDatabase(path, QStringLiteral("v1_createTables"), {QStringLiteral("one")});
        auto held = std::make_unique<DatabaseFileLock>(path);
        DatabaseManager manager(std::make_shared<FixedKeyProvider>(kKeyA));
        manager.configureForTesting(path, std::nullopt);
        orvane::Task<> opening = manager.initialize();
        QTest::qWait(300);
        QVERIFY(!manager.isOpen());
        QVERIFY(isPlainSQLite(path));
        held.reset();
        ORV_AWAIT(std::move(opening));
        QVERIFY(!isPlainSQLite(path));
        QCOMPARE(ORV_AWAIT(countRows(manager, QStringLiteral("messages"))), 1);
    }

    // The other program has the plaintext open (it started while encryption
    // was off) and goes on writing into it: converting the file under it
    // would send its writes into the plaintext backup, which is then
    // deleted. The file stays plain and shared until a start finds it free.
    void aPlaintextFileOpenInAnotherProgramIsConvertedLater()
    {
        TestEnvironment env;
        const QString path = env.root() + QStringLiteral("/orvane.sqlite");
        writePlaintextDatabase(path, QStringLiteral("v1_createTables"), {QStringLiteral("before")});
        QProcess other;
        other.start(QStringLiteral("/usr/bin/python3"),
                    {QStringLiteral("-c"),
                     QStringLiteral("import sqlite3, sys\n"
                                    "db = sqlite3.connect(sys.argv[1], timeout=60)\n"
                                    "db.execute('SELECT count(*) FROM messages').fetchall()\n"
                                    "print('open', flush=True)\n"
                                    "sys.stdin.readline()\n"
                                    "db.execute(\"UPDATE messages SET subject = 'written by the other program'\")\n"
                                    "db.commit()\n"
                                    "print('written', flush=True)\n"
                                    "sys.stdin.readline()\n"),
                     path});
        // A whole line, however the pipe hands it over; what the other
        // program said on its error output names a failure.
        const auto nextLine = [&other] {
            const bool came =
                QTest::qWaitFor([&other] { return other.canReadLine() || other.state() == QProcess::NotRunning; }, 60000);
            if (!other.canReadLine())
                return QByteArray(came ? "(it ended) " : "(no line in time) ") + other.readAllStandardError();
            return other.readLine().trimmed();
        };
        QCOMPARE(nextLine(), QByteArray("open"));

        DatabaseManager manager(std::make_shared<FixedKeyProvider>(kKeyA));
        manager.configureForTesting(path, std::nullopt);
        ORV_AWAIT(manager.initialize());
        other.write("\n");
        QCOMPARE(nextLine(), QByteArray("written"));
        const auto subject = [&manager] {
            return ORV_AWAIT(manager.read([](DatabaseConnection &db) {
                return *db.fetchValue(QStringLiteral("SELECT subject FROM messages"))->text();
            }));
        };
        QCOMPARE(subject(), QStringLiteral("written by the other program"));
        QVERIFY(isPlainSQLite(path));
        QVERIFY(!ORV_AWAIT(manager.isDatabaseEncrypted()));

        other.closeWriteChannel();
        QVERIFY(other.waitForFinished(60000));
        manager.close();
        ORV_AWAIT(manager.initialize());
        QVERIFY(!isPlainSQLite(path));
        QCOMPARE(subject(), QStringLiteral("written by the other program"));
    }

    void aStrandedPlaintextBackupIsRestoredFirst()
    {
        TestEnvironment env;
        const QString path = env.root() + QStringLiteral("/orvane.sqlite");
        writePlaintextDatabase(DatabaseFiles::plaintextBackupPath(path), QStringLiteral("v1_createTables"),
                               {QStringLiteral("one"), QStringLiteral("two")});
        DatabaseManager manager(std::make_shared<FixedKeyProvider>(kKeyA));
        manager.configureForTesting(path, std::nullopt);
        ORV_AWAIT(manager.initialize());
        QCOMPARE(ORV_AWAIT(countRows(manager, QStringLiteral("messages"))), 2);
        QVERIFY(!isPlainSQLite(path));
        QTRY_VERIFY(!DatabaseFiles::exists(DatabaseFiles::plaintextBackupPath(path)));
    }

    void aLeftoverBackupBesideAnEncryptedFileIsRemoved()
    {
        TestEnvironment env;
        const QString path = env.root() + QStringLiteral("/orvane.sqlite");
        DatabaseManager manager(std::make_shared<FixedKeyProvider>(kKeyA));
        manager.configureForTesting(path, std::nullopt);
        ORV_AWAIT(manager.initialize());
        manager.close();
        writePlaintextDatabase(DatabaseFiles::plaintextBackupPath(path), QStringLiteral("v1_createTables"), {});
        ORV_AWAIT(manager.initialize());
        QTRY_VERIFY(!DatabaseFiles::exists(DatabaseFiles::plaintextBackupPath(path)));
        QVERIFY(DatabaseFiles::exists(path));
    }

    // A file the key does not open is renamed aside, never deleted; the
    // stored key stays and a fresh database is made.
    void aWrongKeyMovesTheOldFileAside()
    {
        TestEnvironment env;
        const QString path = env.root() + QStringLiteral("/orvane.sqlite");
        auto provider = std::make_shared<FixedKeyProvider>(kKeyA);
        DatabaseManager manager(provider);
        manager.configureForTesting(path, std::nullopt);
        ORV_AWAIT(manager.initialize());
        ORV_AWAIT(manager.write([](DatabaseConnection &db) {
            db.execute(QStringLiteral("INSERT INTO rules (id, name, createdAt, updatedAt) VALUES ('R', 'old', 'd', 'd')"));
        }));
        manager.close();

        provider->setKey(kKeyB);
        ORV_AWAIT(manager.initialize());
        QCOMPARE(provider->cacheClears.load(), 1);
        QCOMPARE(ORV_AWAIT(countRows(manager, QStringLiteral("rules"))), 0);
        QCOMPARE(ORV_AWAIT(countRows(manager, QStringLiteral("schema_migrations"))), migrationCount());
        const QStringList aside = QDir(env.root()).entryList({QStringLiteral("orvane.sqlite.unreadable-*")}, QDir::Files);
        QCOMPARE(aside.size(), 1);
        QCOMPARE(shellQuery(env.root() + QLatin1Char('/') + aside.first(), kKeyA, QStringLiteral("SELECT name FROM rules")),
                 QStringLiteral("old"));
        manager.close();

        // The fresh file opens with the key now stored, without another recovery.
        ORV_AWAIT(manager.initialize());
        QCOMPARE(QDir(env.root()).entryList({QStringLiteral("orvane.sqlite.unreadable-*")}, QDir::Files).size(), 1);
    }

    // The other program has the store open and reads it under its own key
    // (its secrets kept in another secret store): to this one the file looks
    // unreadable, but it is whole and in use. It stays where it is, with its
    // log, and this start fails instead of starting a store of its own.
    void aStoreOpenInAnotherProgramIsNeverMovedAside()
    {
        TestEnvironment env;
        const QString path = env.root() + QStringLiteral("/orvane.sqlite");
        {
            DatabaseManager first(std::make_shared<FixedKeyProvider>(kKeyA));
            first.configureForTesting(path, std::nullopt);
            ORV_AWAIT(first.initialize());
            ORV_AWAIT(first.write(insertAccountA));
        }
        QProcess other;
        const QByteArray said = holdOpenInAnotherProcess(other, path);
        QVERIFY2(said.endsWith("holding\n"), said.constData());

        auto provider = std::make_shared<FixedKeyProvider>(kKeyB);
        DatabaseManager manager(provider);
        manager.configureForTesting(path, std::nullopt);
        const QString failure = describe([&] { ORV_AWAIT(manager.initialize()); });
        QVERIFY2(failure.contains(QLatin1String("open in another program")), qPrintable(failure));
        QVERIFY(!manager.isOpen());
        QCOMPARE(provider->cacheClears.load(), 0);
        QCOMPARE(QDir(env.root()).entryList({QStringLiteral("*.unreadable-*")}, QDir::Files), QStringList());
        QVERIFY(DatabaseFiles::exists(DatabaseFiles::walPath(path)));

        QVERIFY(release(other));
        QCOMPARE(shellQuery(path, kKeyA, QStringLiteral("SELECT COUNT(*) FROM accounts")), QStringLiteral("1"));
    }

    void anEncryptedFileWithEncryptionSwitchedOffIsLeftAlone()
    {
        TestEnvironment env;
        const QString path = env.root() + QStringLiteral("/orvane.sqlite");
        {
            DatabaseManager manager(std::make_shared<FixedKeyProvider>(kKeyA));
            manager.configureForTesting(path, std::nullopt);
            ORV_AWAIT(manager.initialize());
        }
        const QByteArray before = fileHead(path);
        UserDefaults::standard().set(DatabaseEncryptionPreference::key(), false);
        auto provider = std::make_shared<FixedKeyProvider>(kKeyA);
        DatabaseManager manager(provider);
        manager.configureForTesting(path, std::nullopt);
        const QString failure = describe([&] { ORV_AWAIT(manager.initialize()); });
        QCOMPARE(failure, QStringLiteral("Failed to prepare encrypted database: The database file is encrypted, but "
                                         "database encryption is switched off"));
        QCOMPARE(provider->prepareCalls.load(), 0); // the preference is read first
        QCOMPARE(fileHead(path), before);
        QCOMPARE(QDir(env.root()).entryList({QStringLiteral("*.unreadable-*")}, QDir::Files).size(), 0);
    }

    void encryptionSwitchedOffOpensPlaintextUnlessTheTestKeyIsSet()
    {
        TestEnvironment env;
        UserDefaults::standard().set(DatabaseEncryptionPreference::key(), false);
        const QString path = env.root() + QStringLiteral("/orvane.sqlite");
        auto provider = std::make_shared<FixedKeyProvider>(kKeyA);
        {
            DatabaseManager manager(provider);
            manager.configureForTesting(path, std::nullopt);
            ORV_AWAIT(manager.initialize());
            QVERIFY(!ORV_AWAIT(manager.isDatabaseEncrypted()));
        }
        QVERIFY(isPlainSQLite(path));
        QCOMPARE(provider->prepareCalls.load(), 0);

        // The test key wins over the preference (and converts the file).
        DatabaseManager keyed(provider);
        keyed.configureForTesting(path, kKeyB);
        ORV_AWAIT(keyed.initialize());
        QVERIFY(ORV_AWAIT(keyed.isDatabaseEncrypted()));
        QCOMPARE(provider->prepareCalls.load(), 0);
    }

    void aMissingKeyFailsWithoutFallingBackToPlaintext()
    {
        TestEnvironment env;
        const QString path = env.root() + QStringLiteral("/orvane.sqlite");
        auto provider = std::make_shared<FixedKeyProvider>(std::nullopt);
        DatabaseManager manager(provider);
        manager.configureForTesting(path, std::nullopt);
        QCOMPARE(describe([&] { ORV_AWAIT(manager.initialize()); }),
                 QStringLiteral("Failed to prepare encrypted database: SQLCipher encryption is not available in this build"));
        QCOMPARE(manager.lastError(), QStringLiteral("Database encryption is enabled but the encryption key could not be retrieved"));
        QVERIFY(!DatabaseFiles::exists(path));
        provider->setKey(kKeyA); // the next attempt asks again
        ORV_AWAIT(manager.initialize());
        QCOMPARE(provider->prepareCalls.load(), 2);
    }

    void openFailuresThatAreNotAboutTheContentsMoveNothing()
    {
        TestEnvironment env;
        const QString path = env.root() + QStringLiteral("/orvane.sqlite");
        QVERIFY(QDir().mkpath(path)); // a folder where the file should be
        DatabaseManager manager(std::make_shared<FixedKeyProvider>(kKeyA));
        manager.configureForTesting(path, std::nullopt);
        QVERIFY(describe([&] { ORV_AWAIT(manager.initialize()); }) != QStringLiteral("no error"));
        QVERIFY(!manager.isOpen());
        QVERIFY(QFileInfo(path).isDir());
        QCOMPARE(QDir(env.root()).entryList({QStringLiteral("*.unreadable-*")}, QDir::AllEntries).size(), 0);
    }

    void aFailingMigrationLeavesTheManagerClosedAndResumesLater()
    {
        TestEnvironment env;
        const QString path = env.root() + QStringLiteral("/orvane.sqlite");
        writePlaintextDatabase(path, QStringLiteral("v34_domainBlocking"), {});
        {
            auto db = DatabaseConnection::open(path, ConnectionConfiguration{});
            db->execute(QStringLiteral("ALTER TABLE messages ADD COLUMN inReplyTo TEXT")); // v35 adds it again
        }
        UserDefaults::standard().set(DatabaseEncryptionPreference::key(), false);
        DatabaseManager manager(std::make_shared<FixedKeyProvider>(std::nullopt));
        manager.configureForTesting(path, std::nullopt);
        const QString failure = describe([&] { ORV_AWAIT(manager.initialize()); });
        QVERIFY2(failure.startsWith(QLatin1String("Database migration failed: SQLite error 1: duplicate column name")),
                 qPrintable(failure));
        QVERIFY(manager.lastError()->startsWith(QLatin1String("Migration failed: ")));
        QVERIFY(!manager.isOpen());
        {
            auto db = DatabaseConnection::open(path, ConnectionConfiguration{});
            QCOMPARE(DatabaseMigrator::appliedIdentifiers(*db).last(), QStringLiteral("v34_domainBlocking"));
            // Repair by hand: the next open resumes at v35.
            db->execute(QStringLiteral("INSERT INTO schema_migrations VALUES ('v35_inReplyToColumn')"));
        }
        ORV_AWAIT(manager.initialize());
        QCOMPARE(ORV_AWAIT(countRows(manager, QStringLiteral("schema_migrations"))), migrationCount());
    }

    void overlappingOpensShareOneOpening()
    {
        TestEnvironment env;
        auto provider = std::make_shared<FixedKeyProvider>(kKeyA);
        DatabaseManager manager(provider);
        manager.configureForTesting(env.root() + QStringLiteral("/orvane.sqlite"), std::nullopt);
        orvane::Task<> first = manager.initialize();
        orvane::Task<> second = manager.initialize();
        ORV_AWAIT(std::move(second));
        ORV_AWAIT(std::move(first));
        QVERIFY(manager.isOpen());
        QCOMPARE(provider->prepareCalls.load(), 1);
        ORV_AWAIT(manager.initialize()); // open: nothing to do
        QCOMPARE(provider->prepareCalls.load(), 1);
    }

    void theGateRefusesWorkWhenClosedOrTerminating()
    {
        TestEnvironment env;
        UserDefaults::standard().set(DatabaseEncryptionPreference::key(), false); // no key needed here
        DatabaseManager manager(std::make_shared<FixedKeyProvider>(kKeyA));
        manager.configureForTesting(env.root() + QStringLiteral("/orvane.sqlite"), std::nullopt);
        QCOMPARE(describe([&] { ORV_AWAIT(manager.read([](DatabaseConnection &) { return 1; })); }),
                 QStringLiteral("Database has not been initialized. Call initialize() first."));
        QCOMPARE(describe([&] { manager.writer(); }),
                 QStringLiteral("Database has not been initialized. Call initialize() first."));
        // The specified answers stay, but a closed database must not pass for
        // "no unread mail" without a word in the log.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral(
            "^Unread count failed; answering 0: <private>$")));
        QCOMPARE(ORV_AWAIT(manager.unreadMessageCount()), 0);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral(
            "^Search failed; answering no results: <private>$")));
        QVERIFY(ORV_AWAIT(manager.searchMessages(QStringLiteral("budget"))).isEmpty());
        ORV_AWAIT(manager.checkpointWAL()); // nothing to do, no error

        ORV_AWAIT(manager.initialize());
        AppLifecycle::shared().markTerminating();
        QCOMPARE(describe([&] { ORV_AWAIT(manager.write([](DatabaseConnection &) {})); }),
                 QStringLiteral("Database is closing \u2014 request rejected."));
        QVERIFY(manager.reader() != nullptr);
        ORV_AWAIT(manager.checkpointWAL());
        manager.close();
        QVERIFY(!manager.isOpen());
        manager.close(); // closing twice is fine
    }

    void checkpointTruncatesTheLog()
    {
        TestEnvironment env;
        UserDefaults::standard().set(DatabaseEncryptionPreference::key(), false); // no key needed here
        const QString path = env.root() + QStringLiteral("/orvane.sqlite");
        DatabaseManager manager(std::make_shared<FixedKeyProvider>(kKeyA));
        manager.configureForTesting(path, std::nullopt);
        ORV_AWAIT(manager.initialize());
        QVERIFY(QFileInfo(DatabaseFiles::walPath(path)).size() > 0);
        ORV_AWAIT(manager.checkpointWAL());
        QCOMPARE(QFileInfo(DatabaseFiles::walPath(path)).size(), 0);
    }

    // The program's store merges its full-text index once its writer is
    // idle: written in many transactions, it is left with one or two
    // segments to look each word up in.
    void theStoreMergesItsFullTextIndexWhenIdle()
    {
        TestEnvironment env;
        UserDefaults::standard().set(DatabaseEncryptionPreference::key(), false); // no key needed here
        DatabaseManager manager(std::make_shared<FixedKeyProvider>(kKeyA));
        manager.configureForTesting(env.root() + QStringLiteral("/orvane.sqlite"), std::nullopt);
        ORV_AWAIT(manager.initialize());
        const auto segments = [&manager] {
            return ORV_AWAIT(manager.read([](DatabaseConnection &db) {
                return *db.fetchInteger(QStringLiteral("SELECT COUNT(DISTINCT segid) FROM messages_fts_idx"));
            }));
        };
        for (int i = 0; i < 30; ++i) {
            ORV_AWAIT(manager.write([i](DatabaseConnection &db) {
                if (i == 0)
                    insertAccountA(db);
                db.execute(QStringLiteral("INSERT INTO messages (id, accountID, fromAddress, subject, date, createdAt, "
                                          "updatedAt) VALUES (?, 'A', 'f@x', ?, '2025-01-01 00:00:00.000', 'd', 'd')"),
                           {QStringLiteral("m%1").arg(i), QStringLiteral("segment%1 shared").arg(i)});
            }));
        }
        const qint64 written = segments();
        QVERIFY2(written >= 10, qPrintable(QString::number(written)));
        QTRY_VERIFY_WITH_TIMEOUT(!manager.writer()->hasWriterUpkeepDue(), 60000);
        QVERIFY2(segments() <= 2, qPrintable(QStringLiteral("%1 of %2").arg(segments()).arg(written)));
        QCOMPARE(ORV_AWAIT(manager.searchMessages(QStringLiteral("shared"), 100)).size(), 30);
    }

    void unreadCountAndShortSearch()
    {
        TestEnvironment env;
        UserDefaults::standard().set(DatabaseEncryptionPreference::key(), false); // no key needed here
        DatabaseManager manager(std::make_shared<FixedKeyProvider>(kKeyA));
        manager.configureForTesting(env.root() + QStringLiteral("/orvane.sqlite"), std::nullopt);
        ORV_AWAIT(manager.initialize());
        ORV_AWAIT(manager.write([](DatabaseConnection &db) {
            insertAccountA(db);
            const QString insert = QStringLiteral(
                "INSERT INTO messages (id, accountID, fromAddress, fromName, subject, date, isRead, isTrashed, isDraft, "
                "createdAt, updatedAt) VALUES (?, 'A', ?, ?, ?, ?, ?, ?, ?, 'd', 'd')");
            db.execute(insert, {"m1", "ann@x", "Ann", "Quarterly budget", "2025-01-02 00:00:00.000", 0, 0, 1});
            db.execute(insert, {"m2", "bob@x", "", "Budget meeting", "2025-01-03 00:00:00.000", 1, 0, 0});
            db.execute(insert, {"m3", "cy@x", std::nullopt, std::nullopt, "2025-01-04 00:00:00.000", 0, 0, 0});
            db.execute(insert, {"m4", "dee@x", "Dee", "Quarterly trash", "2025-01-05 00:00:00.000", 0, 1, 0});
            db.execute(QStringLiteral("UPDATE messages SET snippet = 'nosubject here' WHERE id = 'm3'"));
            // A row an older or damaged writer left with a date that is no date.
            db.execute(insert, {"m5", "eve@x", "Eve", "Quarterly damaged", "not a date", 1, 0, 0});
        }));
        QCOMPARE(ORV_AWAIT(manager.unreadMessageCount()), 2); // m1 (a draft) and m3; m4 is trashed

        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral(
            "^Search left out 1 message rows that could not be read: <private>$")));
        const auto quarterly = ORV_AWAIT(manager.searchMessages(QStringLiteral("QUA")));
        QCOMPARE(quarterly.size(), 1);
        QCOMPARE(quarterly.first(), (DatabaseManager::MessageSummary{QStringLiteral("Quarterly budget"), QStringLiteral("Ann"),
                                                                     QDateTime(QDate(2025, 1, 2), QTime(0, 0), Qt::UTC)}));
        const auto budget = ORV_AWAIT(manager.searchMessages(QStringLiteral("budget")));
        QCOMPARE(budget.size(), 2);
        const auto both = ORV_AWAIT(manager.searchMessages(QStringLiteral("budget, meet!")));
        QCOMPARE(both.size(), 1);
        QCOMPARE(both.first().from, QStringLiteral("bob@x")); // empty name: the address
        const auto untitled = ORV_AWAIT(manager.searchMessages(QStringLiteral("nosub")));
        QCOMPARE(untitled.first().subject, QStringLiteral("(No Subject)"));
        QCOMPARE(ORV_AWAIT(manager.searchMessages(QStringLiteral("budget"), 1)).size(), 1);
        QVERIFY(ORV_AWAIT(manager.searchMessages(QStringLiteral(" ?!-- "))).isEmpty());
        QVERIFY(ORV_AWAIT(manager.searchMessages(QStringLiteral("\"budget OR"))).size() == 0);
    }

    void searchPatterns_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("pattern");
        QTest::newRow("one word") << "Budget" << "\"budget\"*";
        QTest::newRow("ASCII punctuation separates") << "re: Q3-report" << "\"re\"* \"q3\"* \"report\"*";
        QTest::newRow("non-ASCII stays in the word") << "Grüße Zoë" << "\"grüße\"* \"zoë\"*";
        QTest::newRow("operators are words") << "a OR b NEAR(c)" << "\"a\"* \"or\"* \"b\"* \"near\"* \"c\"*";
        QTest::newRow("quotes cannot escape") << "\"x\" *" << "\"x\"*";
        QTest::newRow("nothing") << " ,.;" << "";
        QTest::newRow("repeated words once") << "Budget budget BUDGET q3 budget Q3" << "\"budget\"* \"q3\"*";
    }

    void searchPatterns()
    {
        QFETCH(QString, query);
        QFETCH(QString, pattern);
        QCOMPARE(DatabaseManager::searchPattern(query).value_or(QString()), pattern);
    }

    void longQueriesAreCapped()
    {
        // Every term is another index scan: 300 pasted words must not cost
        // a minute. The first 64 distinct words are searched for.
        QStringList words;
        for (int i = 0; i < 80; ++i)
            words << QStringLiteral("w%1").arg(i) << QStringLiteral("W%1").arg(i);
        const FullTextQuery::Terms found = FullTextQuery::terms(words.join(QLatin1Char(' ')));
        QCOMPARE(found.terms.size(), 64);
        QCOMPARE(found.terms.first(), QStringLiteral("w0"));
        QCOMPARE(found.terms.last(), QStringLiteral("w63"));
        QCOMPARE(found.ignored, 16);

        QTest::ignoreMessage(QtInfoMsg,
                             "Search text has 16 more distinct words than the 64 searched for; they are ignored");
        const QString pattern = DatabaseManager::searchPattern(words.join(QLatin1Char(' '))).value_or(QString());
        QCOMPARE(pattern.count(QLatin1Char('*')), 64);
        QVERIFY(pattern.endsWith(QStringLiteral("\"w63\"*")));
    }

    // Static destruction of the shared manager came after OpenSSL's own exit
    // handler and crashed inside SQLCipher's close.
    void aProcessLeavingWithTheStoreOpenExitsCleanly()
    {
        TestEnvironment env;
        const QString path = env.root() + QStringLiteral("/orvane.sqlite");
        QProcessEnvironment extra;
        extra.insert(QStringLiteral("ORVANE_TEST_LEFT_OPEN_PATH"), path);
        const ChildResult child = runChildTestClass("SharedStoreLeftOpen", nullptr, extra);
        QVERIFY(child.started);
        QVERIFY2(child.exitStatus == QProcess::NormalExit && child.exitCode == 0, child.output.constData());
        QVERIFY2(child.output.contains("Database closed"), child.output.constData());
        QCOMPARE(shellQuery(path, kKeyA, QStringLiteral("SELECT COUNT(*) FROM accounts")), QStringLiteral("1"));
    }

    void theDatabaseFileLockWaitIsBounded()
    {
        TestEnvironment env;
        const QString path = env.root() + QStringLiteral("/orvane.sqlite");
        FileLock otherProgram(DatabaseFiles::lockPath(path));
        try {
            DatabaseFileLock lock(path, std::chrono::milliseconds(40));
            QFAIL("the lock was taken twice");
        } catch (const FileSystemError &error) {
            QVERIFY2(error.description().startsWith(QStringLiteral("Gave up after 0.04 s waiting for the lock")),
                     qPrintable(error.description()));
        }
    }

    void errorTexts()
    {
        const auto underlying = std::make_exception_ptr(GenericError(QStringLiteral("disk says no")));
        QCOMPARE(DatabaseError::migrationFailed(underlying).description(),
                 QStringLiteral("Database migration failed: disk says no"));
        QCOMPARE(DatabaseError::directoryCreationFailed(QStringLiteral("/x/Orv"), underlying).description(),
                 QStringLiteral("Failed to create directory at /x/Orv: disk says no"));
        QCOMPARE(DatabaseError::encryptionSetupFailed(underlying).description(),
                 QStringLiteral("Failed to prepare encrypted database: disk says no"));
        QCOMPARE(DatabaseError::databaseNotInitialized().description(),
                 QStringLiteral("Database has not been initialized. Call initialize() first."));
        QCOMPARE(DatabaseError::databaseClosing().description().toUtf8(),
                 QByteArray("Database is closing \xE2\x80\x94 request rejected."));
        QCOMPARE(DatabaseEncryptionError::keychainAccessFailed(underlying).description(),
                 QStringLiteral("Keychain access failed: disk says no"));
        QCOMPARE(DatabaseEncryptionError::migrationFailed(QStringLiteral("why")).description(),
                 QStringLiteral("Database encryption migration failed: why"));
        QCOMPARE(DatabaseEncryptionError::applicationSupportNotFound().description(),
                 QStringLiteral("Application Support directory not found"));
        QCOMPARE(DatabaseEncryptionError::encryptionNotAvailable().description(),
                 QStringLiteral("SQLCipher encryption is not available in this build"));
        QCOMPARE(DatabaseError::migrationFailed(std::make_exception_ptr(EncryptedCopyVerificationError())).description(),
                 QStringLiteral("Database migration failed: Encrypted copy could not be reopened after migration"));
    }

    void underTheTestSwitchTheFileLivesInATemporaryFolder()
    {
        TestEnvironment env;
        DatabaseManager manager(std::make_shared<FixedKeyProvider>(kKeyA));
        const QString expected = QDir::tempPath() + QStringLiteral("/orvane-xctest-%1/orvane.sqlite")
                                                        .arg(QCoreApplication::applicationPid());
        QCOMPARE(manager.databasePath(), expected);
        QVERIFY(QFileInfo(expected).dir().exists());
    }
};

// Child run only: opens the shared store, writes, and leaves the process
// without closing it.
class SharedStoreLeftOpen : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void openWriteAndLeave()
    {
        DatabaseManager &manager = DatabaseManager::shared();
        manager.configureForTesting(qEnvironmentVariable("ORVANE_TEST_LEFT_OPEN_PATH"), kKeyA);
        ORV_AWAIT(manager.initialize());
        ORV_AWAIT(manager.write([](DatabaseConnection &db) {
            db.execute(QStringLiteral("INSERT INTO accounts (id, email, displayName, provider, imapHost, imapPort, "
                                      "smtpHost, smtpPort, createdAt, updatedAt) VALUES ('A', 'a@x', 'A', 'imap', 'h', "
                                      "993, 'h', 587, 'd', 'd')"));
        }));
        QVERIFY(manager.isOpen());
    }
};

// The other program: holds the store at ORVANE_TEST_HELD_PATH open under
// the first key until a line comes on its input.
class StoreHeldOpen : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void holdUntilTold()
    {
        // A pool as the manager opens it; its connections idle once the read
        // is done.
        const std::shared_ptr<DatabasePool> pool = DatabasePool::open(
            qEnvironmentVariable("ORVANE_TEST_HELD_PATH"), DatabaseManager::databaseConfiguration(kKeyA));
        const qint64 accounts = ORV_AWAIT(pool->read([](DatabaseConnection &db) {
            return *db.fetchInteger(QStringLiteral("SELECT COUNT(*) FROM accounts"));
        }));
        QCOMPARE(accounts, 1);
        std::printf("holding\n");
        std::fflush(stdout);
        char line[16];
        QVERIFY(std::fgets(line, sizeof line, stdin) != nullptr);
    }
};

ORVANE_TEST_CLASS(DatabaseManagerTests)
ORVANE_CHILD_TEST_CLASS(SharedStoreLeftOpen)
ORVANE_CHILD_TEST_CLASS(StoreHeldOpen)
#include "DatabaseManagerTests.moc"
