#pragma once

#include "OrvaneCore/Async/AsyncResult.h"
#include "OrvaneData/Database/DatabaseError.h"
#include "OrvaneData/Database/DatabasePool.h"

#include "OrvaneCore/Async/Task.h"
#include <QDateTime>
#include <QList>
#include <QMutex>
#include <QString>
#include <QThreadPool>

#include <memory>
#include <optional>
#include <vector>

namespace orvane {

class DatabaseEncryption;

// The one owner of the local database: a single SQLite file, encrypted with
// SQLCipher, in WAL mode, shared by the desktop program and the agent (each
// opens it through its own DatabaseManager::shared()).
//
// Opening (initialize) finds the file (Application Support/Orv/orvane.sqlite;
// under the test switch a per-process temporary folder; or the test
// override), resolves the key, turns a plaintext file into an encrypted one,
// opens the pool and runs the migrations. A file SQLite cannot read under the
// key (not a database, damaged) is renamed aside with a time stamp and a fresh
// one is created: nothing is ever deleted. Lock, permission, I/O and full-disk
// errors are reported as they are.
//
// Everything else goes through read() and write() (or, for callers that drive
// the pool themselves, reader() and writer()); both refuse new work once the
// process has begun to terminate.
//
// The manager is used from the thread that owns it (the program's main
// thread); read() and write() may also be called from other threads with an
// event loop, and resume their caller there.
//
// A coroutine of the manager that touches it after an await holds a guard
// (keepAlive()), so a manager let go meanwhile (a test resetting the shared
// one during an open) lives until the coroutine ends. A manager that is not
// owned by a shared_ptr (a test's local) must outlive its coroutines itself.
class DatabaseManager : public std::enable_shared_from_this<DatabaseManager> {
public:
    struct MessageSummary {
        QString subject;
        QString from;
        QDateTime date;
        bool operator==(const MessageSummary &) const = default;
    };

    static DatabaseManager &shared();
    // Closes the shared manager if it was created and is open; failures are
    // logged. The programs call it when their event loop ends (aboutToQuit).
    // A process that opened the shared manager and leaves without it still
    // gets it called, from an exit handler that runs before the libraries'
    // own teardown (SQLCipher's close needs OpenSSL intact).
    static void closeShared();
    // Tests only: closes and replaces the shared manager.
    static void resetSharedForTesting();

    // Without a provider, the keychain-backed one over the shared stores.
    explicit DatabaseManager(std::shared_ptr<DatabaseEncryption> encryptionProvider = nullptr);
    ~DatabaseManager();
    DatabaseManager(const DatabaseManager &) = delete;
    DatabaseManager &operator=(const DatabaseManager &) = delete;

    // Opens the database; returns at once when it is open. Overlapping calls
    // share one opening: later callers await the first and get its outcome.
    // Throws DatabaseError (encryptionSetupFailed, migrationFailed,
    // directoryCreationFailed), FileSystemError or SQLiteError.
    orvane::Task<> initialize();
    bool isOpen() const;
    // Returns once an opening in progress has ended, whatever its outcome; at
    // once when none is. A shutdown awaits it before close(): an opening
    // left running on its worker thread outlives the process's teardown.
    orvane::Task<> settleOpening();

    // Adds `prepare` (once, however often it is added) to what every reader
    // connection of the store's pools runs when it opens (see
    // ConnectionConfiguration::readerPreparation), from the next reader
    // opened on. For the statements a first answer of the layers above
    // would prepare inside it.
    static void addReaderPreparation(void (*prepare)(DatabaseConnection &));

    // The open pool; throws DatabaseError::databaseNotInitialized.
    std::shared_ptr<DatabasePool> reader() const;
    std::shared_ptr<DatabasePool> writer() const;

    // A read-only snapshot block on a reader, or a one-transaction block on
    // the writer (see DatabasePool). Throw databaseClosing once the process is
    // terminating, databaseNotInitialized without a pool; the block's own
    // error passes through unchanged.
    template<typename Fn>
    auto read(Fn block) -> orvane::Task<detail::DatabaseBlockResult<Fn>>
    {
        std::shared_ptr<DatabasePool> pool = gatedPool();
        co_return co_await pool->read(std::move(block));
    }
    template<typename Fn>
    auto write(Fn block) -> orvane::Task<detail::DatabaseBlockResult<Fn>>
    {
        std::shared_ptr<DatabasePool> pool = gatedPool();
        co_return co_await pool->write(std::move(block));
    }

    // The number of unread, untrashed messages; 0 on any error, which is
    // logged as a warning.
    orvane::Task<qint64> unreadMessageCount();
    // Up to `limit` untrashed messages matching every word of `query` as a
    // prefix, best first; empty on any error (logged as a warning) or when
    // the query has no words. Rows that cannot be read are left out and
    // counted in the log.
    orvane::Task<QList<MessageSummary>> searchMessages(QString query, int limit = 5);
    // The same two reads for callers that must tell "none" from "could not
    // read": they throw what the read threw.
    orvane::Task<qint64> countUnreadMessages();
    orvane::Task<QList<MessageSummary>> findMessages(QString query, int limit = 5);
    // "PRAGMA wal_checkpoint(TRUNCATE)" on the writer; failures are logged.
    orvane::Task<> checkpointWAL();
    // Closes the pool, waiting for accesses in progress. Throws the pool's
    // error, keeping the pool.
    void close();

    // A consistent copy of the open database in one new file at `target`,
    // keyed like the live store: SQLite's online backup from one read
    // snapshot, so writers elsewhere go on and none of their work is half in
    // the copy. Throws databaseNotInitialized, the key's error or SQLiteError.
    orvane::Task<> copyDatabase(QString target);
    // Whether the database file at `path` opens under this computer's key,
    // or as a plain file, which the next opening encrypts when encryption is
    // on. Opens and closes it read-only; never changes, moves or renames it.
    orvane::Task<bool> canOpenWithLocalKey(QString path);

    // Test hooks: the database location and the key. None clears one. They
    // take effect at the next initialize() after close().
    void configureForTesting(std::optional<QString> databasePath, std::optional<QByteArray> encryptionKey);
    // Whether the database file looks encrypted (its first 16 bytes).
    orvane::Task<bool> isDatabaseEncrypted();
    // The text of the last failure to open; never cleared.
    std::optional<QString> lastError() const;

    // The database file's path; creates its folder (0700) when missing.
    QString databasePath();
    static QString defaultTestDatabasePath();
    static bool isRunningUnderTestHost();
    static bool databaseFileLooksEncrypted(const QString &path);
    static ConnectionConfiguration databaseConfiguration(std::optional<QByteArray> passphrase,
                                                         bool applyRuntimePragmas = true);
    // The FTS5 pattern of searchMessages (FullTextQuery::prefixPattern):
    // each distinct word of `query` as a quoted prefix term, all required,
    // at most 64; none when there is no word.
    static std::optional<QString> searchPattern(const QString &query);

private:
    // The owning shared_ptr, or none when the manager is not owned by one.
    std::shared_ptr<DatabaseManager> keepAlive();
    std::shared_ptr<DatabasePool> gatedPool() const;
    std::shared_ptr<DatabasePool> currentPool() const;
    void setLastError(const QString &text);
    orvane::Task<> open();
    orvane::Task<std::optional<QByteArray>> resolveEncryptionKey();
    // The key the live store is opened with, without preparing one.
    orvane::Task<std::optional<QByteArray>> localKey();
    // Under the file lock: puts a stranded plaintext backup back, refuses an
    // encrypted file when there is no key, converts a plaintext one. Answers
    // whether the file is to be opened with the key: a plaintext file that
    // the other program has open stays plain for now.
    static bool prepareFiles(const QString &path, const std::optional<QByteArray> &key);
    // Blocking opening of the pool and the migrations.
    static std::shared_ptr<DatabasePool> openPool(const QString &path, const std::optional<QByteArray> &key);
    orvane::Task<std::shared_ptr<DatabasePool>> migrated(std::shared_ptr<DatabasePool> pool);
    orvane::Task<std::shared_ptr<DatabasePool>> recover(QString path, std::exception_ptr openError);
    static void removeLeftoverPlaintextBackup(const QString &path);

    // The plaintext-to-encrypted conversion (blocking; see its file).
    static void migrateToEncryptedIfNeeded(const QString &path, const QByteArray &key);
    static void exportEncryptedCopy(const QString &path, const QString &copy, const QByteArray &key);
    static bool canOpenEncryptedDatabase(const QString &path, const QByteArray &key,
                                         DatabaseConnection::OpenMode mode = DatabaseConnection::OpenMode::ReadWrite);
    static void deletePlaintextBackup(const QString &backupPath);

    mutable QMutex m_mutex;
    std::shared_ptr<DatabasePool> m_pool;
    // The key m_pool was opened with; none for a plain file.
    std::optional<QByteArray> m_poolKey;
    std::optional<QString> m_lastError;
    std::optional<QString> m_overrideDatabasePath;
    std::optional<QByteArray> m_overrideEncryptionKey;
    std::shared_ptr<DatabaseEncryption> m_encryptionProvider;

    bool m_opening = false;
    std::vector<AsyncResult<void>> m_openingWaiters;
    // Blocking file work: the opening steps and the removal of the plaintext
    // backup left by an encryption. The destructor waits for it.
    QThreadPool m_fileWork;
    // canOpenWithLocalKey()'s openings. Its threads end as soon as they are
    // idle, so SQLCipher's OpenSSL state on them is freed with them, not left
    // to the process's teardown.
    QThreadPool m_keyProbes;
};

} // namespace orvane
