#pragma once

#include "OrvaneCore/Foundation/FileLock.h"

#include <QString>

#include <optional>

namespace orvane {

// The files that make up one database and the plain file operations the
// database manager performs on them. All paths are formed from the database
// path by string operations; they all lie in its folder.
namespace DatabaseFiles {

QString walPath(const QString &database);                // "<path>-wal"
QString shmPath(const QString &database);                // "<path>-shm"
QString lockPath(const QString &database);               // "<path>.lock"
QString encryptedCopyPath(const QString &database);      // "<folder>/<name without last extension>-encrypted.sqlite"
QString plaintextBackupPath(const QString &database);    // "<path>.plaintext-backup"
QString unreadableAsidePath(const QString &database, const QString &stamp); // "<path>.unreadable-<stamp>"

bool exists(const QString &path);

// True when the file exists, can be opened for reading and its first 16
// bytes are not the plain SQLite header ("SQLite format 3" and a zero byte):
// a file shorter than 16 bytes counts as encrypted, an unreadable one as
// plaintext. `closeFailureMessage` is logged (category "Database") if closing
// the probe fails.
bool looksEncrypted(const QString &path, const char *closeFailureMessage);

// True when another process holds a lock on the file. Reads the kernel's
// table of locks rather than opening the file: closing a new descriptor would
// drop the locks this process's own connections hold on it. False when the
// file or the table cannot be read.
bool isLockedByAnotherProcess(const QString &path);

// True when another process has the database at `database` open: a
// connection in WAL mode holds a lock on the shared-memory file for as long
// as it is open, and on the database file itself only while it reads or
// writes.
bool isOpenInAnotherProcess(const QString &database);

// Each throws FileSystemError with the system's reason.
void remove(const QString &path);
void move(const QString &from, const QString &to);
// Moves "<from><suffix>" to "<to><suffix>" when the source exists, first
// removing whatever is at the target.
void moveSidecarIfPresent(const QString &from, const QString &to, const QString &suffix);
// Creates an empty file with mode 0600 unless one exists; an existing file
// (and its sidecars) is brought to 0600. SQLite gives the -wal and -shm files
// it creates the mode of the database file.
void ensurePrivateFile(const QString &path);

// The system's text for the last failed call (errno).
QString lastSystemError();

} // namespace DatabaseFiles

// An exclusive advisory lock (flock) on the lock file beside a database, held
// for the object's life. Both programs take it while they convert, restore or
// move a database file, so one never works on files the other is moving.
// Waits at most `timeout` for it, then throws FileSystemError.
class DatabaseFileLock {
public:
    explicit DatabaseFileLock(const QString &databasePath,
                              std::chrono::milliseconds timeout = FileLock::defaultTimeout);

private:
    FileLock m_lock;
};

} // namespace orvane
