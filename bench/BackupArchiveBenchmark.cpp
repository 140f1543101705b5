// Times an encrypted backup of a data folder holding `--megabytes` of
// attachment files out and back in, with the peak resident memory of the
// process, and, in the same run, python3-cryptography sealing a manifest of
// the same files (PBKDF2-HMAC-SHA256 with 120000 rounds, AES-256-GCM). The
// peer's memory is not reported: a child's peak RSS counts the parent's.
//
// What is timed: ours, the export (reading every file, sealing, writing the
// archive to a file) and then, apart, the restore from that file; the peer,
// inside its own process after the interpreter's start, the same files read,
// put in one manifest, sealed and written to an archive file, which is what
// our export does (it has no restore to set against ours).
//
//   BackupArchiveBenchmark [--megabytes M] [--python python3]

#include "BenchLoop.h"

#include "OrvaneCore/Foundation/AppPaths.h"
#include "OrvaneData/Store/DatabaseManager.h"
#include "OrvaneDomain/Backup/EncryptedBackupService.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <sys/resource.h>

using namespace orvane;
using namespace Qt::StringLiterals;

namespace {

using bench::out;
using bench::runToEnd;

long peakResidentMegabytes()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024;
}

const char *pythonSeal =
    "import base64, json, os, sys, time\n"
    "from cryptography.hazmat.primitives.ciphers.aead import AESGCM\n"
    "from cryptography.hazmat.primitives.kdf.pbkdf2 import PBKDF2HMAC\n"
    "from cryptography.hazmat.primitives import hashes\n"
    "started = time.monotonic()\n"
    "root = sys.argv[1]\n"
    "entries = []\n"
    "for folder, _, names in os.walk(root):\n"
    "    for name in sorted(names):\n"
    "        path = os.path.join(folder, name)\n"
    "        entries.append({'relativePath': os.path.relpath(path, root),\n"
    "                        'data': base64.b64encode(open(path, 'rb').read()).decode()})\n"
    "plain = json.dumps({'createdAt': 0, 'entries': entries}, separators=(',', ':')).encode()\n"
    "salt, nonce = os.urandom(16), os.urandom(12)\n"
    "key = PBKDF2HMAC(hashes.SHA256(), 32, salt, 120000).derive(b'bench')\n"
    "sealed = AESGCM(key).encrypt(nonce, plain, None)\n"
    "archive = json.dumps({'header': {'magic': 'ORVANE-BACKUP', 'version': 1, 'createdAt': 0,\n"
    "    'salt': base64.b64encode(salt).decode(), 'nonce': base64.b64encode(nonce).decode()},\n"
    "    'ciphertext': base64.b64encode(sealed[:-16]).decode(), 'tag': base64.b64encode(sealed[-16:]).decode()})\n"
    "with open(sys.argv[2], 'w') as f:\n"
    "    f.write(archive)\n"
    "print(f'{time.monotonic() - started:.3f} {len(archive)}')\n";

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addOption({u"megabytes"_s, u"Attachment bytes in the data folder."_s, u"M"_s, u"1024"_s});
    parser.addOption({u"python"_s, u"The Python of the peer."_s, u"python"_s, u"python3"_s});
    parser.process(app);
    const int megabytes = parser.value(u"megabytes"_s).toInt();

    QTemporaryDir home;
    qputenv("ORVANE_HOME", home.path().toLocal8Bit());
    const QString data = EncryptedBackupService::dataFolder();
    const QString attachments = data + u"/Attachments"_s;
    QDir().mkpath(attachments);
    QByteArray chunk(4 * 1024 * 1024, Qt::Uninitialized);
    for (int i = 0; i < megabytes / 4; ++i) {
        QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(chunk.data()), chunk.size() / 4);
        QFile file(attachments + u"/A%1/file.bin"_s.arg(i));
        QDir().mkpath(QFileInfo(file).absolutePath());
        file.open(QIODevice::WriteOnly);
        file.write(chunk);
    }
    QFile(data + u"/orvane.sqlite"_s).open(QIODevice::WriteOnly);
    // An empty store opens under any key: the restore's key check passes.
    DatabaseManager::shared().configureForTesting(
        data + u"/orvane.sqlite"_s, QByteArrayLiteral("x'2DD29CA851E7B56E4697B0E1F08507293D761A05CE4D1B628663F411A8086D99'"));
    out() << "data folder: " << megabytes << " MB of attachments" << Qt::endl;
    out() << "timed: our export (read, seal, write the archive file) and restore, beside the peer reading, "
             "sealing and writing the same files to an archive file (from after its interpreter's start)"
          << Qt::endl;

    // The archive goes to a file and comes back from it, as the backup screen
    // saves and opens one.
    const QString archive = home.filePath(u"bench.orvane-backup"_s);
    qint64 exportMs = 0;
    qint64 importMs = 0;
    EncryptedBackupService backups(DatabaseManager::shared());
    runToEnd([&]() -> orvane::Task<> {
        QElapsedTimer timer;
        timer.start();
        co_await backups.exportArchiveToFile(u"bench"_s, archive);
        exportMs = timer.restart();
        co_await backups.importArchiveFromFile(archive, u"bench"_s);
        importMs = timer.elapsed();
    }());
    out() << "EncryptedBackupService: export " << exportMs / 1000.0 << " s ("
          << QFileInfo(archive).size() / (1024 * 1024) << " MB archive), restore " << importMs / 1000.0
          << " s, peak RSS " << peakResidentMegabytes() << " MB" << Qt::endl;
    QFile::remove(archive);

    QProcess python;
    // Its archive goes beside the data folder, not into it.
    const QString peerArchive = home.filePath(u"peer.orvane-backup"_s);
    python.start(parser.value(u"python"_s), {u"-c"_s, QString::fromUtf8(pythonSeal), data, peerArchive});
    python.waitForFinished(-1);
    const QList<QByteArray> peer = python.readAllStandardOutput().trimmed().split(' ');
    out() << "python3-cryptography seal and write: " << peer.value(0).constData() << " s (ours/peer export "
          << QString::number(exportMs / 1000.0 / std::max(peer.value(0).toDouble(), 1e-9), 'f', 2) << ")" << Qt::endl;
    QFile::remove(peerArchive);
    return 0;
}
