#pragma once

#include "OrvaneCore/Async/Task.h"
#include "OrvaneDomain/Backup/BackupArchive.h"
#include "OrvaneNetwork/Transport/AsyncMutex.h"

#include <QByteArray>
#include <QIODevice>
#include <QString>
#include <QThreadPool>

#include <functional>
#include <memory>

namespace orvane {

class DatabaseManager;

struct BackupProgressUpdate {
    double fractionCompleted = 0;
    QString message;
};

// The passphrase-encrypted copy of the data folder (the database, the
// attachment cache with the queued outbox files, the diagnostics and the
// settings copy) and its restore. One call at a time; the file work, key
// derivation and cipher run on the pool.
//
// A restore stages every entry inside the data folder first, refuses a
// database this computer's key cannot open, and only then moves the files
// into place under the database's file lock: every folder made and every
// place checked before the first file moves, the database last. A refused
// restore leaves every file as it was; a move that still fails leaves the
// database as it was. It is refused while the agent runs; the caller
// suspends its own use of the database around it.
class EncryptedBackupService {
public:
    // Called from a pool thread as well as from the caller's.
    using Progress = std::function<void(const BackupProgressUpdate &)>;

    // `database`: the live store, copied as one snapshot while it is open on
    // the data folder's file, and asked whether a restored file opens.
    explicit EncryptedBackupService(DatabaseManager &database);
    EncryptedBackupService(const EncryptedBackupService &) = delete;
    EncryptedBackupService &operator=(const EncryptedBackupService &) = delete;

    // The archive written to `destination` (a dot-prefixed file beside it,
    // renamed into place once whole, mode 0600), a buffer at a time: what it
    // holds is never in memory at once.
    orvane::Task<> exportArchiveToFile(QString passphrase, QString destination, Progress progress = {});
    // The restore of the archive file at `path`, read a buffer at a time.
    orvane::Task<> importArchiveFromFile(QString path, QString passphrase, Progress progress = {});

    // The same with the archive's bytes in memory.
    orvane::Task<QByteArray> exportArchive(QString passphrase, Progress progress = {});
    orvane::Task<> importArchive(QByteArray data, QString passphrase, Progress progress = {});

    // The user's Application Support folder, created (0700) if missing.
    // Throws FileSystemError.
    static QString applicationSupportDirectory();
    // Application Support + "/Orv".
    static QString dataFolder();

private:
    orvane::Task<> writeArchive(QString passphrase, QString destination, Progress progress);
    orvane::Task<> restore(std::function<std::unique_ptr<QIODevice>()> openArchive, QString passphrase,
                           Progress progress);

    DatabaseManager &m_database;
    net::AsyncMutex m_mutex;
    // The file work, key derivation and cipher. Its threads end as soon as
    // they are idle, taking OpenSSL's per-thread state with them rather than
    // leaving it to the process's teardown.
    QThreadPool m_work;
};

namespace BackupFiles {
// The entries of every file below `folder` in walk order, skipping hidden
// items and everything inside hidden folders; paths relative to `root`.
void collectEntries(const QString &folder, const QString &root, QList<BackupEntry> &entries);
// Throws fileOutsideArchiveRoot for the first path that is absolute or has
// an empty, ".", ".." or NUL-holding component; invalidManifest without a
// database entry.
void validate(const BackupManifest &manifest);
} // namespace BackupFiles

} // namespace orvane
