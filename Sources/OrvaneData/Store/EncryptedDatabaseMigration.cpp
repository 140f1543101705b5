// Turning a plaintext database file into an encrypted one in place: export it
// into an encrypted copy with sqlcipher_export, verify the copy, swap it in and
// keep the plaintext under a backup name; the manager deletes that on its file
// thread, under the file lock, once the encrypted file has opened.
// Runs under the database's file lock (DatabaseManager::prepareFiles), so the
// other program never sees the files half-moved.

#include "OrvaneData/Database/DatabaseFiles.h"
#include "OrvaneData/Store/DatabaseManager.h"
#include "OrvaneData/Database/SQLiteError.h"

#include "OrvaneCore/Logging/Log.h"

#include <sqlite3.h>

namespace orvane {

ORVANE_LOG_CATEGORY(lcDatabaseMigration, "Database")

namespace {

void logFailure(const char *format, const std::exception &error)
{
    qCCritical(lcDatabaseMigration).noquote()
        << QString::fromUtf8(format).replace(QStringLiteral("%s"), privateValue(errorDescription(error)));
}

// Removals whose failure (a missing file included) is only logged.
void removeLogged(const QString &path, const char *format)
{
    try {
        DatabaseFiles::remove(path);
    } catch (const std::exception &error) {
        logFailure(format, error);
    }
}

// The encrypted copy and every file SQLite keeps beside it, where present.
void removeCopyFiles(const QString &copy)
{
    for (const QString &file : {copy, DatabaseFiles::walPath(copy), DatabaseFiles::shmPath(copy),
                                copy + QStringLiteral("-journal")}) {
        if (DatabaseFiles::exists(file))
            removeLogged(file, "Failed to remove the unfinished encrypted database copy: %s");
    }
}

} // namespace

void DatabaseManager::exportEncryptedCopy(const QString &path, const QString &copy, const QByteArray &key)
{
    DatabaseFiles::ensurePrivateFile(copy);
    std::unique_ptr<DatabaseConnection> connection =
        DatabaseConnection::open(copy, databaseConfiguration(key, false), DatabaseConnection::OpenMode::ReadWrite);
    try {
        connection->execute(QStringLiteral("PRAGMA foreign_keys = OFF"));
        connection->execute(QStringLiteral("ATTACH DATABASE ? AS plaintext KEY ''"), {path});
        connection->fetchValue(QStringLiteral("SELECT sqlcipher_export('main', 'plaintext')"));
        connection->execute(QStringLiteral("DETACH DATABASE plaintext"));
        connection->execute(QStringLiteral("PRAGMA foreign_keys = ON"));
        connection->execute(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
        connection->close();
    } catch (const std::exception &error) {
        logFailure("Unhandled error in DatabaseManager: %s", error);
        try {
            connection->close();
        } catch (const std::exception &closeError) {
            logFailure("Failed to close encrypted queue after migration failure: %s", closeError);
        }
        throw;
    }
}

void DatabaseManager::migrateToEncryptedIfNeeded(const QString &path, const QByteArray &key)
{
    if (!DatabaseFiles::exists(path))
        return;
    if (databaseFileLooksEncrypted(path)) {
        qCInfo(lcDatabaseMigration).noquote() << QStringLiteral("Database already encrypted \u2014 no migration needed");
        return;
    }
    qCInfo(lcDatabaseMigration).noquote()
        << QStringLiteral("Plaintext database detected \u2014 migrating to encrypted SQLCipher database");

    const QString copy = DatabaseFiles::encryptedCopyPath(path);
    const QString backup = DatabaseFiles::plaintextBackupPath(path);
    removeLogged(copy, "Failed to remove stale encrypted database copy: %s");
    removeLogged(DatabaseFiles::walPath(copy), "Failed to remove stale encrypted database WAL: %s");
    removeLogged(DatabaseFiles::shmPath(copy), "Failed to remove stale encrypted database SHM: %s");

    try {
        exportEncryptedCopy(path, copy, key);
        if (!databaseFileLooksEncrypted(copy) || !canOpenEncryptedDatabase(copy, key))
            throw DatabaseError::migrationFailed(std::make_exception_ptr(EncryptedCopyVerificationError()));
    } catch (...) {
        // A copy that stopped short holds up to all the room the disk had
        // (the usual cause is that there was too little): left behind, it
        // keeps the disk full for everything else until the next start.
        removeCopyFiles(copy);
        throw;
    }

    // The swap. Should any step fail once the plaintext has left its place,
    // it goes back, with exactly the sidecars that went with it, so the next
    // start finds it where it was.
    if (DatabaseFiles::exists(backup))
        DatabaseFiles::remove(backup);
    DatabaseFiles::move(path, backup);
    QStringList movedSidecars;
    try {
        for (const QString &suffix : {QStringLiteral("-wal"), QStringLiteral("-shm")}) {
            if (DatabaseFiles::exists(path + suffix)) {
                DatabaseFiles::moveSidecarIfPresent(path, backup, suffix);
                movedSidecars.append(suffix);
            }
        }
        DatabaseFiles::move(copy, path);
    } catch (const std::exception &error) {
        logFailure("Encrypted database could not be put in place, restoring the plaintext database: %s", error);
        try {
            if (!DatabaseFiles::exists(path))
                DatabaseFiles::move(backup, path);
            for (const QString &suffix : std::as_const(movedSidecars)) {
                if (!DatabaseFiles::exists(path + suffix))
                    DatabaseFiles::move(backup + suffix, path + suffix);
            }
        } catch (const std::exception &restoreError) {
            // The next start restores a backup it finds without a database.
            logFailure("Failed to restore the plaintext database: %s", restoreError);
        }
        throw;
    }
    removeLogged(DatabaseFiles::walPath(copy), "Failed to remove migrated encrypted WAL sidecar: %s");
    removeLogged(DatabaseFiles::shmPath(copy), "Failed to remove migrated encrypted SHM sidecar: %s");

    qCInfo(lcDatabaseMigration) << "Database encrypted successfully. Plaintext backup scheduled for deletion.";
}

bool DatabaseManager::canOpenEncryptedDatabase(const QString &path, const QByteArray &key,
                                               DatabaseConnection::OpenMode mode)
{
    std::unique_ptr<DatabaseConnection> connection;
    try {
        connection = DatabaseConnection::open(path, databaseConfiguration(key, false), mode);
        connection->fetchInteger(QStringLiteral("SELECT COUNT(*) FROM sqlite_master"));
    } catch (const std::exception &error) {
        logFailure("Unhandled error in DatabaseManager: %s", error);
        if (connection) {
            try {
                connection->close();
            } catch (const std::exception &closeError) {
                logFailure("Failed to close database verification queue: %s", closeError);
            }
        }
        const auto *sqliteError = dynamic_cast<const SQLiteError *>(&error);
        if (sqliteError && sqliteError->resultCode() == SQLITE_NOTADB)
            return false;
        throw;
    }
    try {
        connection->close();
    } catch (const std::exception &closeError) {
        logFailure("Failed to close database verification queue: %s", closeError);
    }
    return true;
}

void DatabaseManager::deletePlaintextBackup(const QString &backupPath)
{
    bool removed = true;
    try {
        DatabaseFiles::remove(backupPath);
    } catch (const std::exception &) {
        removed = false;
    }
    for (const QString &sidecar : {DatabaseFiles::walPath(backupPath), DatabaseFiles::shmPath(backupPath)}) {
        if (DatabaseFiles::exists(sidecar)) {
            try {
                DatabaseFiles::remove(sidecar);
            } catch (const std::exception &) {
            }
        }
    }
    if (removed)
        qCInfo(lcDatabaseMigration) << "Plaintext backup deleted after successful encryption migration";
}

} // namespace orvane
