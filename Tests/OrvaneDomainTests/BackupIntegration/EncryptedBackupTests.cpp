#include "AwaitTask.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"

#include "OrvaneCore/Foundation/AppPaths.h"
#include "OrvaneCore/Foundation/AppPresenceLock.h"
#include "OrvaneCore/Foundation/FileLock.h"
#include "OrvaneData/Database/DatabaseConnection.h"
#include "OrvaneData/Store/DatabaseManager.h"
#include "OrvaneCore/Settings/UserDefaults.h"
#include "OrvaneCore/Settings/UserDefaultsBackup.h"
#include "OrvaneDomain/Backup/EncryptedBackupService.h"
#include "OrvaneDomain/Rules/AutomationEngine.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <memory>
#include <thread>

#include <sys/resource.h>
#include <sys/stat.h>

using namespace orvane;
using namespace orvane::test;
using namespace Qt::StringLiterals;

namespace {

const QByteArray key = QByteArrayLiteral("x'2DD29CA851E7B56E4697B0E1F08507293D761A05CE4D1B628663F411A8086D99'");
const QByteArray otherKey = QByteArrayLiteral("x'11D29CA851E7B56E4697B0E1F08507293D761A05CE4D1B628663F411A8086D99'");

// python3-cryptography as the other side of the format: "open" prints the
// header and the manifest's paths with each file's first bytes (with a third
// argument, the decrypted manifest text itself); "seal" reads
// {"manifest": ..., "header": ...} and writes an archive with its keys in
// another order and plain solidi.
const char *pythonPeer =
    "import base64, hashlib, json, sys\n"
    "from cryptography.hazmat.primitives.ciphers.aead import AESGCM\n"
    "from cryptography.hazmat.primitives.kdf.pbkdf2 import PBKDF2HMAC\n"
    "from cryptography.hazmat.primitives import hashes\n"
    "def key(p, salt):\n"
    "    return PBKDF2HMAC(hashes.SHA256(), 32, salt, 120000).derive(p.encode())\n"
    "mode, passphrase = sys.argv[1], sys.argv[2]\n"
    "if mode == 'open':\n"
    "    raw = sys.stdin.buffer.read()\n"
    "    a = json.loads(raw)\n"
    "    h = a['header']\n"
    "    salt, nonce = base64.b64decode(h['salt']), base64.b64decode(h['nonce'])\n"
    "    box = base64.b64decode(a['ciphertext']) + base64.b64decode(a['tag'])\n"
    "    plain = AESGCM(key(passphrase, salt)).decrypt(nonce, box, None)\n"
    "    if len(sys.argv) > 3:\n"
    "        sys.stdout.buffer.write(plain); sys.exit(0)\n"
    "    m = json.loads(plain)\n"
    "    print(json.dumps({'magic': h['magic'], 'version': h['version'], 'salt': h['salt'], 'nonce': h['nonce'],\n"
    "        'tag': a['tag'], 'escaped': b'\\\\/' in raw, 'newline': raw.endswith(b'\\n'),\n"
    "        'entries': [[e['relativePath'], base64.b64decode(e['data'])[:8].decode('latin-1')] for e in m['entries']]}))\n"
    "else:\n"
    "    spec = json.load(sys.stdin)\n"
    "    salt, nonce = b's' * 16, b'n' * 12\n"
    "    sealed = AESGCM(key(passphrase, salt)).encrypt(nonce, json.dumps(spec['manifest']).encode(), None)\n"
    "    header = dict(spec.get('header', {}))\n"
    "    header.update({'nonce': base64.b64encode(nonce).decode(), 'salt': base64.b64encode(salt).decode(), 'createdAt': 1.5})\n"
    "    header.setdefault('version', 1); header.setdefault('magic', 'ORVANE-BACKUP')\n"
    "    sys.stdout.write(json.dumps({'tag': base64.b64encode(sealed[-16:]).decode(), 'header': header,\n"
    "        'ciphertext': base64.b64encode(sealed[:-16]).decode()}))\n";

QByteArray runPython(const QStringList &arguments, const QByteArray &input)
{
    QProcess process;
    process.start(u"/usr/bin/python3"_s, QStringList{u"-c"_s, QString::fromUtf8(pythonPeer)} + arguments);
    process.write(input);
    process.closeWriteChannel();
    if (!process.waitForFinished(120000) || process.exitCode() != 0) {
        qWarning().noquote() << process.readAllStandardError();
        return {};
    }
    return process.readAllStandardOutput();
}

QByteArray sealInPython(const QJsonArray &entries, const QJsonObject &header = {})
{
    return runPython({u"seal"_s, u"pass"_s},
                     QJsonDocument(QJsonObject{{u"manifest"_s, QJsonObject{{u"createdAt"_s, 0.0}, {u"entries"_s, entries}}},
                                               {u"header"_s, header}})
                         .toJson());
}

QJsonObject entry(const QString &path, const QByteArray &data)
{
    return QJsonObject{{u"relativePath"_s, path}, {u"data"_s, QString::fromLatin1(data.toBase64())}};
}

void place(const QString &path, const QByteArray &bytes)
{
    QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

QByteArray bytesOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("unreadable");
}

// Every file below `folder` with its sha256.
QMap<QString, QByteArray> digests(const QString &folder)
{
    QMap<QString, QByteArray> result;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        if (file.open(QIODevice::ReadOnly))
            result.insert(path, QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256));
    }
    return result;
}

// The service over a real encrypted store in the data folder of a private
// home, against python3-cryptography as the other reader and writer.
class EncryptedBackupTests : public QObject {
    Q_OBJECT

    std::unique_ptr<TestEnvironment> m_environment;
    QString m_data;
    EncryptedBackupService m_backups{DatabaseManager::shared()};

    QString databasePath() const { return m_data + u"/orvane.sqlite"_s; }

    void openStore(const QByteArray &withKey)
    {
        DatabaseManager &manager = DatabaseManager::shared();
        manager.close();
        manager.configureForTesting(databasePath(), withKey);
        awaitTask(manager.initialize());
    }

    qint64 accounts()
    {
        return awaitTask(DatabaseManager::shared().read(
            [](DatabaseConnection &db) { return db.fetchInteger(u"SELECT count(*) FROM accounts"_s).value_or(-1); }));
    }

    void addAccount(const QString &id)
    {
        awaitTask(DatabaseManager::shared().write([id](DatabaseConnection &db) {
            db.execute(u"INSERT INTO accounts (id, email, displayName, provider, imapHost, imapPort, smtpHost, smtpPort, "
                       "syncState, isEnabled, sortOrder, owner, tier, color, createdAt, updatedAt) VALUES (?, ?, ?, "
                       "'imap', 'h', 993, 'h', 587, 'idle', 1, 0, 'personal', 'primary', '#000', 0, 0)"_s,
                       {id, id + u"@x"_s, id});
        }));
    }

    QString failureOf(const QByteArray &archive, const QString &passphrase, QList<double> *progress = nullptr)
    {
        try {
            awaitTask(m_backups.importArchive(
                archive, passphrase, [progress](const BackupProgressUpdate &update) {
                    if (progress)
                        progress->append(update.fractionCompleted);
                }));
        } catch (const std::exception &error) {
            return errorDescription(error);
        }
        return {};
    }

private Q_SLOTS:
    void init()
    {
        m_environment = std::make_unique<TestEnvironment>();
        m_data = *AppPaths::applicationSupportDirectory() + u"/Orv"_s;
        AppPaths::ensurePrivateDirectory(m_data);
        openStore(key);
        addAccount(u"one"_s);
        place(m_data + u"/Attachments/A1/report..pdf"_s, "%PDF-report");
        place(m_data + u"/Attachments/.hidden/x"_s, "hidden");
        place(m_data + u"/attachments/outbox/Q1/_a.pdf"_s, "%PDF-queued");
        place(m_data + u"/diagnostics/crash.txt"_s, "crash");
    }
    void cleanup()
    {
        DatabaseManager::shared().close();
        m_environment.reset();
    }

    void exportOpensInPythonAndRestores()
    {
        QList<BackupProgressUpdate> reported;
        const QByteArray archive = awaitTask(m_backups.exportArchive(
            u"pass"_s, [&reported](const BackupProgressUpdate &update) { reported.append(update); }));
        QCOMPARE(reported.size(), 4);
        QCOMPARE(reported[0].message, u"Collecting local data"_s);
        QCOMPARE(reported[0].fractionCompleted, 0.05);
        QCOMPARE(reported[3].fractionCompleted, 0.95);

        const QJsonObject opened = QJsonDocument::fromJson(runPython({u"open"_s, u"pass"_s}, archive)).object();
        QCOMPARE(opened[u"magic"_s].toString(), u"ORVANE-BACKUP"_s);
        QCOMPARE(opened[u"version"_s].toInt(), 1);
        QCOMPARE(opened[u"salt"_s].toString().size(), 24);
        QVERIFY(opened[u"salt"_s].toString().endsWith(u"=="_s));
        QCOMPARE(opened[u"nonce"_s].toString().size(), 16);
        QCOMPARE(opened[u"tag"_s].toString().size(), 24);
        QVERIFY(opened[u"escaped"_s].toBool());
        QVERIFY(!opened[u"newline"_s].toBool());
        QMap<QString, QString> entries;
        for (const QJsonValue &value : opened[u"entries"_s].toArray())
            entries.insert(value[0].toString(), value[1].toString());
        QCOMPARE(opened[u"entries"_s].toArray().first()[0].toString(), u"orvane.sqlite"_s);
        QCOMPARE(entries.value(u"Attachments/A1/report..pdf"_s), u"%PDF-rep"_s);
        QCOMPARE(entries.value(u"attachments/outbox/Q1/_a.pdf"_s), u"%PDF-que"_s);
        QCOMPARE(entries.value(u"Preferences/user-defaults-backup.plist"_s), u"bplist00"_s);
        for (const QString &path : entries.keys())
            QVERIFY2(!path.contains(u"/."_s) && !path.startsWith(u'.'), qPrintable(path));

        // Changed since the backup: one more account, an attachment rewritten,
        // a stale log; and a file the archive lacks, which stays.
        addAccount(u"two"_s);
        DatabaseManager::shared().close();
        place(m_data + u"/Attachments/A1/report..pdf"_s, "changed");
        place(m_data + u"/Attachments/B2/new.pdf"_s, "new");
        place(databasePath() + u"-wal"_s, "stale");
        QList<double> progress;
        QCOMPARE(failureOf(archive, u"pass"_s, &progress), QString());
        QCOMPARE(progress, (QList<double>{0.05, 0.2, 0.35, 0.6}));
        QVERIFY(!QFile::exists(databasePath() + u"-wal"_s));
        QVERIFY(QFile::exists(m_data + u"/Attachments/B2/new.pdf"_s));
        QFile restored(m_data + u"/Attachments/A1/report..pdf"_s);
        QVERIFY(restored.open(QIODevice::ReadOnly));
        QCOMPARE(restored.readAll(), QByteArray("%PDF-report"));
        openStore(key);
        QCOMPARE(accounts(), 1);
        QVERIFY(!QDir(m_data).entryList(QDir::Hidden | QDir::Dirs | QDir::NoDotAndDotDot).join(u' ').contains(u"restore"_s));
    }

    void refusalsChangeNothing_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("sentence");
        QTest::newRow("wrong passphrase") << u"wrong"_s << u"The backup could not be decrypted. Check the passphrase and try again."_s;
        QTest::newRow("flipped byte") << u"flip"_s << u"The backup could not be decrypted. Check the passphrase and try again."_s;
        QTest::newRow("cut at half") << u"half"_s << QString();
        QTest::newRow("cut at 100 bytes") << u"100"_s << QString();
        QTest::newRow("other magic") << u"magic"_s << u"The backup archive is not a valid Orvane bundle."_s;
        QTest::newRow("version 2") << u"version"_s << u"Backup archive version 2 is not supported."_s;
        QTest::newRow("path out") << u"path"_s << u"The archive contains an invalid path: ../x"_s;
        QTest::newRow("no database") << u"nodb"_s << u"The backup payload is missing required files."_s;
        QTest::newRow("folder in the way") << u"folder"_s << u"The backup's file Attachments/Z/z.txt cannot take the place of a folder."_s;
        QTest::newRow("another key") << u"key"_s << u"The backup's database cannot be opened with this computer's database key."_s;
        QTest::newRow("empty passphrase") << u"empty"_s << u"A passphrase is required."_s;
        QTest::newRow("agent running") << u"agent"_s << u"Quit OrvaneAgent before restoring a backup."_s;
    }
    void refusalsChangeNothing()
    {
        QFETCH(QString, kind);
        QFETCH(QString, sentence);
        QByteArray archive = awaitTask(m_backups.exportArchive(u"pass"_s));
        QFile databaseFile(databasePath());
        QVERIFY(databaseFile.open(QIODevice::ReadOnly));
        const QByteArray databaseBytes = databaseFile.readAll();
        QString passphrase = u"pass"_s;
        if (kind == u"wrong"_s)
            passphrase = u"pass "_s;
        else if (kind == u"flip"_s) {
            QJsonObject envelope = QJsonDocument::fromJson(archive).object();
            QByteArray cipher = QByteArray::fromBase64(envelope[u"ciphertext"_s].toString().toLatin1());
            cipher[10] = char(cipher[10] ^ 1);
            envelope[u"ciphertext"_s] = QString::fromLatin1(cipher.toBase64());
            archive = QJsonDocument(envelope).toJson(QJsonDocument::Compact);
        } else if (kind == u"half"_s)
            archive.truncate(archive.size() / 2);
        else if (kind == u"100"_s)
            archive.truncate(100);
        else if (kind == u"magic"_s)
            archive = sealInPython({entry(u"orvane.sqlite"_s, databaseBytes)}, {{u"magic"_s, u"orvane-backup"_s}});
        else if (kind == u"version"_s)
            archive = sealInPython({entry(u"orvane.sqlite"_s, databaseBytes)}, {{u"version"_s, 2}});
        else if (kind == u"path"_s)
            archive = sealInPython({entry(u"orvane.sqlite"_s, databaseBytes), entry(u"../x"_s, "x")});
        else if (kind == u"nodb"_s)
            archive = sealInPython({entry(u"Attachments/a"_s, "x")});
        else if (kind == u"empty"_s)
            passphrase.clear();
        else if (kind == u"folder"_s) {
            archive = sealInPython({entry(u"orvane.sqlite"_s, databaseBytes), entry(u"Attachments/Z/z.txt"_s, "zed")});
            place(m_data + u"/Attachments/Z/z.txt/kept"_s, "kept");
            addAccount(u"two"_s);
        }
        DatabaseManager::shared().close();
        if (kind == u"key"_s)
            DatabaseManager::shared().configureForTesting(databasePath(), otherKey);
        place(m_data + u"/Attachments/A1/report..pdf"_s, "changed");
        const QMap<QString, QByteArray> before = digests(m_data);

        std::unique_ptr<FileLock> agent;
        if (kind == u"agent"_s)
            agent = std::make_unique<FileLock>(AppPresenceLock::agentLockFilePath());
        QList<double> progress;
        const QString failure = failureOf(archive, passphrase, &progress);
        agent.reset();
        QVERIFY(!failure.isEmpty());
        if (!sentence.isEmpty())
            QCOMPARE(failure, sentence);
        if (kind == u"wrong"_s || kind == u"flip"_s)
            QCOMPARE(progress, (QList<double>{0.05, 0.2}));
        if (kind == u"empty"_s)
            QVERIFY(progress.isEmpty());
        // Said before the archive is decrypted, not minutes later.
        if (kind == u"agent"_s)
            QCOMPARE(progress, QList<double>{0.05});
        QCOMPARE(digests(m_data), before);
    }

    void exportWhileAnotherConnectionWritesRestoresIntact()
    {
        std::atomic<bool> stop = false;
        std::atomic<int> written = 0;
        const QString path = databasePath();
        std::thread writer([&] {
            std::unique_ptr<DatabaseConnection> connection = DatabaseConnection::open(
                path, DatabaseManager::databaseConfiguration(key), DatabaseConnection::OpenMode::ReadWrite);
            connection->execute(u"CREATE TABLE IF NOT EXISTS scratch (n INTEGER, filler TEXT)"_s);
            while (!stop) {
                connection->execute(u"INSERT INTO scratch VALUES (?, ?)"_s, {qint64(written.load()), QString(2000, u'x')});
                ++written;
            }
        });
        QTRY_VERIFY(written > 20);
        const QByteArray archive = awaitTask(m_backups.exportArchive(u"pass"_s));
        stop = true;
        writer.join();
        DatabaseManager::shared().close();
        QCOMPARE(failureOf(archive, u"pass"_s), QString());
        openStore(key);
        const qint64 intact = awaitTask(DatabaseManager::shared().read([](DatabaseConnection &db) {
            return db.fetchInteger(u"SELECT count(*) FROM pragma_integrity_check WHERE integrity_check = 'ok'"_s)
                .value_or(0);
        }));
        QCOMPARE(intact, 1);
        QCOMPARE(accounts(), 1);
        const qint64 copied = awaitTask(DatabaseManager::shared().read([](DatabaseConnection &db) {
            return db.fetchInteger(u"SELECT count(*) FROM scratch WHERE n = rowid - 1"_s).value_or(-1);
        }));
        QVERIFY(copied > 20);
    }

    // An archive larger than the buffers it is written and read through, with
    // a file that crosses them: saved to a file and opened from it, it is
    // exactly what a JSON writer makes of its content, and restores.
    void streamedArchiveFileIsTheJsonWritersText()
    {
        QByteArray large(3 * 1024 * 1024 + 7, Qt::Uninitialized);
        QRandomGenerator(11).fillRange(reinterpret_cast<quint32 *>(large.data()), large.size() / 4);
        place(m_data + u"/Attachments/L/large.bin"_s, large);
        QTemporaryDir saved;
        const QString archivePath = saved.filePath(u"data.orvane-backup"_s);
        awaitTask(m_backups.exportArchiveToFile(u"pass"_s, archivePath));
        QCOMPARE(QDir(saved.path()).entryList(QDir::Files | QDir::Hidden), QStringList{u"data.orvane-backup"_s});
        struct stat status {};
        QCOMPARE(::stat(QFile::encodeName(archivePath).constData(), &status), 0);
        QCOMPARE(status.st_mode & 0777, mode_t(0600));

        QFile file(archivePath);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray archive = file.readAll();
        const auto asWritten = [](const QByteArray &json) {
            QByteArray text = QJsonDocument::fromJson(json).toJson(QJsonDocument::Compact);
            return text.replace("/", "\\/");
        };
        QCOMPARE(asWritten(archive), archive);
        const QByteArray manifest = runPython({u"open"_s, u"pass"_s, u"plain"_s}, archive);
        QVERIFY(manifest.startsWith("{\"createdAt\":"));
        QCOMPARE(asWritten(manifest), manifest);
        QVERIFY(manifest.contains(large.toBase64().replace("/", "\\/")));

        DatabaseManager::shared().close();
        place(m_data + u"/Attachments/L/large.bin"_s, "changed");
        QList<double> progress;
        awaitTask(m_backups.importArchiveFromFile(
            archivePath, u"pass"_s,
            [&progress](const BackupProgressUpdate &update) { progress.append(update.fractionCompleted); }));
        QCOMPARE(progress, (QList<double>{0.05, 0.2, 0.35, 0.6}));
        QFile restored(m_data + u"/Attachments/L/large.bin"_s);
        QVERIFY(restored.open(QIODevice::ReadOnly));
        QVERIFY(restored.readAll() == large);
        openStore(key);
        QCOMPARE(accounts(), 1);
    }

    // A file that cannot be read ends the export; the file saved before stays
    // as it was and nothing of the new one is left beside it.
    void failedExportToFileLeavesTheDestination()
    {
        QVERIFY(QFile::link(m_data + u"/Attachments/gone"_s, m_data + u"/Attachments/A1/dangling"_s));
        QTemporaryDir saved;
        const QString archivePath = saved.filePath(u"data.orvane-backup"_s);
        place(archivePath, "the earlier backup");
        QVERIFY_THROWS_EXCEPTION(FileSystemError,
                                 awaitTask(m_backups.exportArchiveToFile(u"pass"_s, archivePath)));
        QCOMPARE(QDir(saved.path()).entryList(QDir::Files | QDir::Hidden), QStringList{u"data.orvane-backup"_s});
        QFile file(archivePath);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("the earlier backup"));
    }

    // A name as long as the folder takes (80 characters of a script written
    // with three bytes each) is saved under that name, with nothing beside it.
    void exportToTheLongestFileName()
    {
        const QString name = QString(76, QChar(0x5099)) + u".orvane-backup"_s;
        QVERIFY(name.toUtf8().size() > 230 && name.toUtf8().size() <= 255);
        QTemporaryDir saved;
        awaitTask(m_backups.exportArchiveToFile(u"pass"_s, saved.filePath(name)));
        QCOMPARE(QDir(saved.path()).entryList(QDir::Files | QDir::Hidden), QStringList{name});
        DatabaseManager::shared().close();
        awaitTask(m_backups.importArchiveFromFile(saved.filePath(name), u"pass"_s));
    }

    // A path named twice is written once, with the later bytes, as writing
    // the entries one by one would leave it.
    void repeatedPathRestoresTheLaterEntry()
    {
        DatabaseManager::shared().close();
        const QJsonArray entries{entry(u"orvane.sqlite"_s, bytesOf(databasePath())),
                                 entry(u"Attachments/Z/z.txt"_s, "first"), entry(u"Attachments/Z/z.txt"_s, "second")};
        QCOMPARE(failureOf(sealInPython(entries), u"pass"_s), QString());
        QCOMPARE(bytesOf(m_data + u"/Attachments/Z/z.txt"_s), QByteArray("second"));
    }

    void pythonSealedArchiveRestores()
    {
        DatabaseManager::shared().close();
        QFile databaseFile(databasePath());
        QVERIFY(databaseFile.open(QIODevice::ReadOnly));
        const QByteArray archive = sealInPython({entry(u"orvane.sqlite"_s, databaseFile.readAll()),
                                                 entry(u"Attachments/Z/z.txt"_s, "zed")});
        databaseFile.close();
        QCOMPARE(failureOf(archive, u"pass"_s), QString());
        QVERIFY(QFile::exists(m_data + u"/Attachments/Z/z.txt"_s));
        openStore(key);
        QCOMPARE(accounts(), 1);
    }

    // An archive of the files as they lay while the store was open holds the
    // database's log and index beside it, with commits the file itself does
    // not have yet: they restore with it, and so does everything after them.
    void archiveWithTheDatabaseLogRestoresAll()
    {
        addAccount(u"two"_s);
        const QJsonArray entries{entry(u"orvane.sqlite"_s, bytesOf(databasePath())),
                                 entry(u"orvane.sqlite-wal"_s, bytesOf(databasePath() + u"-wal"_s)),
                                 entry(u"orvane.sqlite-shm"_s, bytesOf(databasePath() + u"-shm"_s)),
                                 entry(u"Attachments/Z/z.txt"_s, "zed")};
        QVERIFY(bytesOf(databasePath() + u"-wal"_s).size() > 0);
        const QByteArray archive = sealInPython(entries);
        QVERIFY(!archive.isEmpty());
        awaitTask(DatabaseManager::shared().write(
            [](DatabaseConnection &db) { db.execute(u"DELETE FROM accounts WHERE id = 'two'"_s); }));
        DatabaseManager::shared().close();

        QCOMPARE(failureOf(archive, u"pass"_s), QString());
        QCOMPARE(bytesOf(m_data + u"/Attachments/Z/z.txt"_s), QByteArray("zed"));
        openStore(key);
        QCOMPARE(accounts(), 2);
        const qint64 intact = awaitTask(DatabaseManager::shared().read([](DatabaseConnection &db) {
            return db.fetchInteger(u"SELECT count(*) FROM pragma_integrity_check WHERE integrity_check = 'ok'"_s)
                .value_or(0);
        }));
        QCOMPARE(intact, 1);
    }

    // A backup made while encryption was switched off holds a plain database;
    // with encryption on now it restores, and the next opening encrypts it.
    void aPlainDatabaseRestoresWhereTheStoreIsEncrypted()
    {
        const QString plain = m_data + u"/plain-copy.sqlite"_s;
        {
            std::unique_ptr<DatabaseConnection> db = DatabaseConnection::open(
                databasePath(), DatabaseManager::databaseConfiguration(key, false));
            db->execute(u"ATTACH DATABASE ? AS plaintext KEY ''"_s, {plain});
            db->fetchValue(u"SELECT sqlcipher_export('plaintext')"_s);
            db->execute(u"DETACH DATABASE plaintext"_s);
        }
        QVERIFY(bytesOf(plain).startsWith(QByteArray("SQLite format 3", 16)));
        const QByteArray archive = sealInPython({entry(u"orvane.sqlite"_s, bytesOf(plain))});
        QVERIFY(QFile::remove(plain));
        addAccount(u"two"_s);
        DatabaseManager::shared().close();

        QCOMPARE(failureOf(archive, u"pass"_s), QString());
        openStore(key);
        QCOMPARE(accounts(), 1);
        QVERIFY(!bytesOf(databasePath()).startsWith(QByteArray("SQLite format 3", 16)));
    }

    // A program ended during a backup or a restore leaves its hidden working
    // folder in the data folder, a whole copy of the store among it: the next
    // backup or restore removes it, and nothing else that is hidden there.
    void leftoversOfAnEndedOperationGoAtTheNext()
    {
        const QString uuid = u"0f8fad5b-d9cb-469f-a165-70867728950e"_s;
        const QStringList leftovers{u".backup-"_s + uuid, u".restore-"_s + uuid, u".archive-"_s + uuid};
        for (const QString &name : leftovers)
            place(m_data + u'/' + name + u"/orvane.sqlite"_s, QByteArray(4096, 'x'));
        place(m_data + u"/.backup-notes/kept"_s, "kept");

        QTemporaryDir saved;
        awaitTask(m_backups.exportArchiveToFile(u"pass"_s, saved.filePath(u"data.orvane-backup"_s)));
        const QStringList hidden = QDir(m_data).entryList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
        for (const QString &name : leftovers)
            QVERIFY2(!hidden.contains(name), qPrintable(name));
        QVERIFY(hidden.contains(u".backup-notes"_s));

        place(m_data + u'/' + leftovers[1] + u"/manifest.json"_s, "{}");
        DatabaseManager::shared().close();
        awaitTask(m_backups.importArchiveFromFile(saved.filePath(u"data.orvane-backup"_s), u"pass"_s));
        QVERIFY(!QDir(m_data).entryList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot).contains(leftovers[1]));
    }

    // The settings in the backup are the settings afterwards: in the running
    // program, in the copy it keeps of them, and after a restart.
    void restoredSettingsOutliveTheProgramAndARestart()
    {
        UserDefaults &settings = UserDefaults::standard();
        const QString themeKey = u"orvane.pref.theme"_s;
        settings.set(themeKey, u"dark"_s);
        auto rules = std::make_unique<AutomationEngine>();
        AutomationRule kept;
        kept.name = u"Receipts to Finance"_s;
        rules->addRule(kept);
        const QByteArray archive = awaitTask(m_backups.exportArchive(u"pass"_s));

        settings.set(themeKey, u"light"_s);
        rules->removeRule(kept.id);
        AutomationRule later;
        later.name = u"Made after the backup"_s;
        rules->addRule(later);
        DatabaseManager::shared().close();
        QCOMPARE(failureOf(archive, u"pass"_s), QString());

        QCOMPARE(settings.stringValue(themeKey), std::optional(u"dark"_s));
        // What the program writes at quit is its settings as they now are.
        UserDefaultsBackup::backupNow();
        const std::optional<QVariantMap> copy = UserDefaultsBackup::loadBackup(*UserDefaultsBackup::defaultBackupPath());
        QVERIFY(copy);
        QCOMPARE(copy->value(themeKey), QVariant(u"dark"_s));

        // The next start.
        rules.reset();
        UserDefaults::resetSharedForTesting();
        UserDefaultsBackup::restoreIfNeeded();
        QCOMPARE(UserDefaults::standard().stringValue(themeKey), std::optional(u"dark"_s));
        const AutomationEngine afterRestart;
        QStringList names;
        for (const AutomationRule &rule : afterRestart.allRules())
            names.append(rule.name);
        QCOMPARE(names, QStringList{kept.name});
    }

    // A disk that fills during the export: the user is told so, and no part
    // of the archive is left.
    void aFullDiskIsNamedAndLeavesNoArchive()
    {
        place(m_data + u"/Attachments/L/large.bin"_s, QByteArray(4 * 1024 * 1024, 'a'));
        QTemporaryDir saved;
        // A file size limit fails writes as a full disk does: the write that
        // reaches it is cut short, the next one refused.
        const auto previousSignal = ::signal(SIGXFSZ, SIG_IGN);
        struct rlimit previous {};
        QCOMPARE(::getrlimit(RLIMIT_FSIZE, &previous), 0);
        struct rlimit limited = previous;
        limited.rlim_cur = 3 * 1024 * 1024 + 5;
        QCOMPARE(::setrlimit(RLIMIT_FSIZE, &limited), 0);
        QString failure;
        try {
            awaitTask(m_backups.exportArchiveToFile(u"pass"_s, saved.filePath(u"data.orvane-backup"_s)));
        } catch (const std::exception &error) {
            failure = errorDescription(error);
        }
        ::setrlimit(RLIMIT_FSIZE, &previous);
        ::signal(SIGXFSZ, previousSignal);
        QCOMPARE(failure, QString::fromLocal8Bit(std::strerror(EFBIG)));
        QCOMPARE(QDir(saved.path()).entryList(QDir::Files | QDir::Hidden), QStringList());
    }

    // The attachment folder moved to another disk and linked back: the
    // restore puts the files there, beside a restored database.
    void restoreReachesAttachmentsOnAnotherDisk()
    {
        QTemporaryDir elsewhere(u"/dev/shm/orvane-attachments-XXXXXX"_s);
        if (!elsewhere.isValid())
            QSKIP("no /dev/shm");
        struct stat data {}, other {};
        QCOMPARE(::stat(QFile::encodeName(m_data).constData(), &data), 0);
        QCOMPARE(::stat(QFile::encodeName(elsewhere.path()).constData(), &other), 0);
        if (data.st_dev == other.st_dev)
            QSKIP("/dev/shm is on the data folder's disk");
        QVERIFY(QDir(m_data + u"/Attachments"_s).removeRecursively());
        place(elsewhere.path() + u"/A1/report..pdf"_s, "%PDF-report");
        QVERIFY(QFile::link(elsewhere.path(), m_data + u"/Attachments"_s));
        const QByteArray archive = awaitTask(m_backups.exportArchive(u"pass"_s));

        addAccount(u"two"_s);
        DatabaseManager::shared().close();
        place(elsewhere.path() + u"/A1/report..pdf"_s, "changed");
        QCOMPARE(failureOf(archive, u"pass"_s), QString());
        QCOMPARE(bytesOf(elsewhere.path() + u"/A1/report..pdf"_s), QByteArray("%PDF-report"));
        QCOMPARE(QDir(elsewhere.path() + u"/A1"_s).entryList(QDir::Files | QDir::Hidden), QStringList{u"report..pdf"_s});
        QVERIFY(QFileInfo(m_data + u"/Attachments"_s).isSymLink());
        openStore(key);
        QCOMPARE(accounts(), 1);
    }
};

} // namespace

ORVANE_TEST_CLASS(EncryptedBackupTests)

#include "EncryptedBackupTests.moc"
