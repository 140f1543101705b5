#include "OrvaneData/Store/DatabaseManager.h"

#include "OrvaneData/Database/DatabaseEncryption.h"
#include "OrvaneData/Database/DatabaseFiles.h"
#include "OrvaneData/Database/FullTextMerge.h"
#include "OrvaneData/Database/FullTextQuery.h"
#include "OrvaneData/Database/SQLiteError.h"
#include "OrvaneData/Migrations/Migrations.h"

#include "OrvaneCore/App/AppConstants.h"
#include "OrvaneCore/Lifecycle/AppLifecycle.h"
#include "OrvaneCore/Async/Async.h"
#include "OrvaneCore/Foundation/AppPaths.h"
#include "OrvaneCore/Logging/Log.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QMutexLocker>

#include <sqlite3.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>

#include <sys/stat.h>
#include <vector>

namespace orvane {

ORVANE_LOG_CATEGORY(lcDatabase, "Database")

namespace {

std::shared_ptr<DatabaseManager> &sharedSlot()
{
    static std::shared_ptr<DatabaseManager> instance;
    return instance;
}

QMutex &sharedMutex()
{
    static QMutex mutex;
    return mutex;
}

QString described(const std::exception_ptr &error)
{
    return privateValue(errorDescription(error));
}

// Exit handlers run in reverse order of registration. SQLCipher registers
// OpenSSL's cleanup when it first keys a connection, before any open
// finishes; closing from here, registered after that, runs first. Static
// destruction of the shared manager would come after OpenSSL's cleanup and
// crash inside SQLCipher's close.
void closeSharedBeforeLibraryTeardown()
{
    static std::once_flag registered;
    std::call_once(registered, []() { std::atexit([]() { DatabaseManager::closeShared(); }); });
}

// Creates the folder of a database path when nothing is there yet.
void ensureFolderOf(const QString &path)
{
    const QString folder = QFileInfo(path).path();
    if (!DatabaseFiles::exists(folder))
        AppPaths::ensurePrivateDirectory(folder);
}

} // namespace

DatabaseManager &DatabaseManager::shared()
{
    QMutexLocker lock(&sharedMutex());
    auto &slot = sharedSlot();
    if (!slot)
        slot = std::make_shared<DatabaseManager>();
    return *slot;
}

void DatabaseManager::closeShared()
{
    QMutexLocker lock(&sharedMutex());
    auto &slot = sharedSlot();
    if (!slot || !slot->isOpen())
        return;
    try {
        slot->close();
    } catch (const std::exception &error) {
        qCCritical(lcDatabase).noquote()
            << QStringLiteral("Closing the database failed: %1").arg(privateValue(errorDescription(error)));
    }
}

void DatabaseManager::resetSharedForTesting()
{
    QMutexLocker lock(&sharedMutex());
    auto &slot = sharedSlot();
    if (slot) {
        try {
            slot->close();
        } catch (...) {
        }
    }
    slot.reset();
}

DatabaseManager::DatabaseManager(std::shared_ptr<DatabaseEncryption> encryptionProvider)
    : m_encryptionProvider(encryptionProvider ? std::move(encryptionProvider)
                                              : std::make_shared<KeychainDatabaseEncryption>())
{
    m_fileWork.setMaxThreadCount(1);
    m_keyProbes.setExpiryTimeout(0);
}

DatabaseManager::~DatabaseManager()
{
    try {
        close();
    } catch (...) {
        // The pool's destructor closes what it can.
    }
    m_fileWork.waitForDone();
}

std::shared_ptr<DatabaseManager> DatabaseManager::keepAlive()
{
    return weak_from_this().lock();
}

// --- State -------------------------------------------------------------------

bool DatabaseManager::isOpen() const
{
    return currentPool() != nullptr;
}

std::shared_ptr<DatabasePool> DatabaseManager::currentPool() const
{
    QMutexLocker lock(&m_mutex);
    return m_pool;
}

std::shared_ptr<DatabasePool> DatabaseManager::reader() const
{
    std::shared_ptr<DatabasePool> pool = currentPool();
    if (!pool)
        throw DatabaseError::databaseNotInitialized();
    return pool;
}

std::shared_ptr<DatabasePool> DatabaseManager::writer() const
{
    return reader();
}

std::shared_ptr<DatabasePool> DatabaseManager::gatedPool() const
{
    if (AppLifecycle::shared().isTerminating())
        throw DatabaseError::databaseClosing();
    return reader();
}

std::optional<QString> DatabaseManager::lastError() const
{
    QMutexLocker lock(&m_mutex);
    return m_lastError;
}

void DatabaseManager::setLastError(const QString &text)
{
    QMutexLocker lock(&m_mutex);
    m_lastError = text;
}

void DatabaseManager::configureForTesting(std::optional<QString> databasePath, std::optional<QByteArray> encryptionKey)
{
    QMutexLocker lock(&m_mutex);
    m_overrideDatabasePath = std::move(databasePath);
    m_overrideEncryptionKey = std::move(encryptionKey);
}

// --- Location ----------------------------------------------------------------

bool DatabaseManager::isRunningUnderTestHost()
{
    const QByteArray value = qgetenv("ORVANE_TESTING");
    return !value.isEmpty() && value != "0";
}

QString DatabaseManager::defaultTestDatabasePath()
{
    static const QString path = QDir::tempPath() + QStringLiteral("/orvane-xctest-")
        + QString::number(QCoreApplication::applicationPid()) + QLatin1Char('/') + AppConstants::databaseFileName();
    return path;
}

QString DatabaseManager::databasePath()
{
    std::optional<QString> override;
    {
        QMutexLocker lock(&m_mutex);
        override = m_overrideDatabasePath;
    }
    if (override) {
        ensureFolderOf(*override);
        return *override;
    }
    if (isRunningUnderTestHost()) {
        ensureFolderOf(defaultTestDatabasePath());
        return defaultTestDatabasePath();
    }
    const std::optional<QString> support = AppPaths::applicationSupportDirectory();
    if (!support)
        throw DatabaseEncryptionError::applicationSupportNotFound();
    const QString folder = *support + QLatin1Char('/') + AppConstants::appShortName();
    if (!DatabaseFiles::exists(folder)) {
        try {
            AppPaths::ensurePrivateDirectory(folder);
        } catch (...) {
            const std::exception_ptr error = std::current_exception();
            qCCritical(lcDatabase).noquote()
                << QStringLiteral("Unhandled error in DatabaseManager: %1").arg(described(error));
            throw DatabaseError::directoryCreationFailed(folder, error);
        }
    }
    return folder + QLatin1Char('/') + AppConstants::databaseFileName();
}

bool DatabaseManager::databaseFileLooksEncrypted(const QString &path)
{
    return DatabaseFiles::exists(path)
        && DatabaseFiles::looksEncrypted(path, "Failed to close database header probe handle: %s");
}

ConnectionConfiguration DatabaseManager::databaseConfiguration(std::optional<QByteArray> passphrase,
                                                               bool applyRuntimePragmas)
{
    ConnectionConfiguration configuration;
    configuration.passphrase = std::move(passphrase);
    configuration.applyRuntimePragmas = applyRuntimePragmas;
    configuration.busyTimeout = std::chrono::seconds(30);
    return configuration;
}

orvane::Task<bool> DatabaseManager::isDatabaseEncrypted()
{
    QString path;
    try {
        path = databasePath();
    } catch (...) {
        co_return false;
    }
    co_return databaseFileLooksEncrypted(path);
}

// --- Opening -----------------------------------------------------------------

orvane::Task<> DatabaseManager::settleOpening()
{
    const auto self = keepAlive();
    if (!m_opening)
        co_return;
    AsyncResult<void> waiter;
    m_openingWaiters.push_back(waiter);
    try {
        co_await waiter;
    } catch (...) {
        // The opener reports its own failure.
    }
}

orvane::Task<> DatabaseManager::initialize()
{
    // open() and the bookkeeping below touch the manager after awaits.
    const auto self = keepAlive();
    if (isOpen())
        co_return;
    if (m_opening) {
        // One opening at a time: a second caller (the desktop program opens
        // early at launch and again in its bootstrap) waits for the first.
        AsyncResult<void> waiter;
        m_openingWaiters.push_back(waiter);
        co_await waiter;
        co_return;
    }
    m_opening = true;
    std::exception_ptr failure;
    try {
        co_await open();
    } catch (...) {
        failure = std::current_exception();
    }
    m_opening = false;
    for (const AsyncResult<void> &waiter : std::exchange(m_openingWaiters, {})) {
        if (failure)
            waiter.setError(failure);
        else
            waiter.setValue();
    }
    if (failure)
        std::rethrow_exception(failure);
}

orvane::Task<std::optional<QByteArray>> DatabaseManager::resolveEncryptionKey()
{
    {
        QMutexLocker lock(&m_mutex);
        if (m_overrideEncryptionKey)
            co_return m_overrideEncryptionKey;
    }
    if (DatabaseEncryptionPreference::isEncryptionSwitchedOff()) {
        qCInfo(lcDatabase).noquote() << QStringLiteral(
            "Database encryption explicitly disabled via preference \u2014 opening plaintext database");
        co_return std::nullopt;
    }
    std::optional<QByteArray> key;
    try {
        key = co_await m_encryptionProvider->prepareEncryption();
    } catch (const DatabaseEncryptionError &error) {
        // Out of reach, not broken: nothing may be moved aside or created.
        setLastError(error.description());
        throw DatabaseError::encryptionSetupFailed(std::current_exception());
    }
    if (key)
        co_return key;
    const QString text = QStringLiteral("Database encryption is enabled but the encryption key could not be retrieved");
    qCCritical(lcDatabase).noquote() << text;
    setLastError(text);
    throw DatabaseError::encryptionSetupFailed(std::make_exception_ptr(DatabaseEncryptionError::encryptionNotAvailable()));
}

bool DatabaseManager::prepareFiles(const QString &path, const std::optional<QByteArray> &key)
{
    DatabaseFileLock lock(path);
    const QString backup = DatabaseFiles::plaintextBackupPath(path);
    if (!DatabaseFiles::exists(path) && DatabaseFiles::exists(backup)) {
        // An encryption that stopped between moving the plaintext aside and
        // moving the encrypted copy in: the plaintext is the database.
        qCWarning(lcDatabase).noquote() << QStringLiteral("Restoring the plaintext database from %1")
                                               .arg(privateValue(backup));
        DatabaseFiles::move(backup, path);
        // A sidecar still at the database path never left with the file and
        // is the newer one; it stays.
        for (const QString &suffix : {QStringLiteral("-wal"), QStringLiteral("-shm")}) {
            if (DatabaseFiles::exists(backup + suffix) && !DatabaseFiles::exists(path + suffix))
                DatabaseFiles::move(backup + suffix, path + suffix);
        }
    }
    if (key) {
        // The other program's open connection would go on reading and
        // writing the plaintext after it had been moved aside, and its
        // writes would be deleted with it.
        if (DatabaseFiles::exists(path) && !databaseFileLooksEncrypted(path)
            && DatabaseFiles::isLockedByAnotherProcess(path)) {
            qCWarning(lcDatabase).noquote() << QStringLiteral(
                "The plaintext database is open in another program; it is encrypted at a start that finds it free");
            return false;
        }
        migrateToEncryptedIfNeeded(path, *key);
        return true;
    }
    if (QFileInfo(path).size() > 0 && databaseFileLooksEncrypted(path)) {
        qCCritical(lcDatabase).noquote()
            << QStringLiteral("The database file is encrypted but encryption is switched off; it stays as it is");
        throw EncryptedDatabaseWithoutKeyError();
    }
    return false;
}

namespace {

struct ReaderPreparations {
    std::mutex mutex;
    std::vector<void (*)(DatabaseConnection &)> steps;
};

ReaderPreparations &readerPreparations()
{
    static ReaderPreparations preparations;
    return preparations;
}

} // namespace

void DatabaseManager::addReaderPreparation(void (*prepare)(DatabaseConnection &))
{
    ReaderPreparations &preparations = readerPreparations();
    const std::lock_guard lock(preparations.mutex);
    if (std::find(preparations.steps.begin(), preparations.steps.end(), prepare) == preparations.steps.end())
        preparations.steps.push_back(prepare);
}

std::shared_ptr<DatabasePool> DatabaseManager::openPool(const QString &path, const std::optional<QByteArray> &key)
{
    DatabaseFiles::ensurePrivateFile(path);
    ConnectionConfiguration configuration = databaseConfiguration(key);
    configuration.readerPreparation = [](DatabaseConnection &db) {
        ReaderPreparations &preparations = readerPreparations();
        std::vector<void (*)(DatabaseConnection &)> steps;
        {
            const std::lock_guard lock(preparations.mutex);
            steps = preparations.steps;
        }
        for (const auto step : steps)
            step(db);
    };
    configuration.writerUpkeep = mergeFullTextStep;
    return DatabasePool::open(path, std::move(configuration));
}

orvane::Task<> DatabaseManager::open()
{
    const QString path = databasePath();
    qCInfo(lcDatabase).noquote() << QStringLiteral("Opening database at %1").arg(privateValue(path));
    std::optional<QByteArray> key = co_await resolveEncryptionKey();

    std::exception_ptr setupError;
    try {
        auto prepare = [path, key]() { return prepareFiles(path, key); };
        if (!co_await runOnPool(std::move(prepare), &m_fileWork))
            key.reset();
    } catch (...) {
        setupError = std::current_exception();
    }
    if (setupError) {
        const QString description = errorDescription(setupError);
        qCCritical(lcDatabase).noquote() << QStringLiteral("Encryption setup failed: %1").arg(privateValue(description));
        setLastError(QStringLiteral("Encryption setup failed: ") + description);
        throw DatabaseError::encryptionSetupFailed(setupError);
    }

    std::shared_ptr<DatabasePool> pool;
    std::exception_ptr unreadable;
    try {
        auto opening = [path, key]() { return openPool(path, key); };
        pool = co_await runOnPool(std::move(opening), &m_fileWork);
    } catch (const SQLiteError &error) {
        if (!error.isUnreadableDatabase()) {
            // Busy beyond the wait, no permission, I/O, a full disk: the file
            // may be intact (and open in the other program). Report only.
            qCCritical(lcDatabase).noquote()
                << QStringLiteral("Database could not be opened: %1").arg(privateValue(error.description()));
            throw;
        }
        unreadable = std::current_exception();
    }

    bool fresh = false;
    if (unreadable) {
        qCCritical(lcDatabase).noquote()
            << QStringLiteral("DatabasePool failed to open (wrong passphrase or damaged database); the database is "
                              "moved aside and started afresh: %1")
                   .arg(described(unreadable));
        auto moveAside = [path, key]() -> std::shared_ptr<DatabasePool> {
            DatabaseFileLock lock(path);
            // The other program may have replaced the file meanwhile.
            try {
                return openPool(path, key);
            } catch (const SQLiteError &error) {
                if (!error.isUnreadableDatabase())
                    throw;
            }
            // The other program has it open and reads it: moved aside, its
            // writes would go on into the file moved away while a fresh one
            // took its place.
            if (DatabaseFiles::isOpenInAnotherProcess(path)) {
                qCCritical(lcDatabase).noquote() << QStringLiteral(
                    "The database is open in another program that can read it; it is not moved aside");
                throw DatabaseOpenElsewhereError();
            }
            const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss-zzz"));
            QString aside = DatabaseFiles::unreadableAsidePath(path, stamp);
            for (int n = 1; DatabaseFiles::exists(aside); ++n)
                aside = DatabaseFiles::unreadableAsidePath(path, stamp + QStringLiteral("-%1").arg(n));
            DatabaseFiles::move(path, aside);
            DatabaseFiles::moveSidecarIfPresent(path, aside, QStringLiteral("-wal"));
            DatabaseFiles::moveSidecarIfPresent(path, aside, QStringLiteral("-shm"));
            qCWarning(lcDatabase).noquote()
                << QStringLiteral("Unreadable database moved aside to %1").arg(privateValue(aside));
            return nullptr;
        };
        pool = co_await runOnPool(std::move(moveAside), &m_fileWork);
        if (!pool) {
            fresh = true;
            // The stored key stays: it may still open the file moved aside.
            m_encryptionProvider->clearCachedKey();
            key = co_await resolveEncryptionKey();
            auto opening = [path, key]() { return openPool(path, key); };
            pool = co_await runOnPool(std::move(opening), &m_fileWork);
        }
    }

    std::exception_ptr migrationError;
    try {
        const DatabaseMigrator migrator = Migrations::migrator();
        co_await migrator.migrate(pool);
    } catch (...) {
        migrationError = std::current_exception();
    }
    if (migrationError) {
        try {
            pool->close();
        } catch (...) {
        }
        if (fresh)
            std::rethrow_exception(migrationError);
        const QString description = errorDescription(migrationError);
        qCCritical(lcDatabase).noquote() << QStringLiteral("Migration failed: %1").arg(privateValue(description));
        setLastError(QStringLiteral("Migration failed: ") + description);
        throw DatabaseError::migrationFailed(migrationError);
    }

    {
        QMutexLocker lock(&m_mutex);
        m_pool = pool;
        m_poolKey = key;
    }
    closeSharedBeforeLibraryTeardown();
    if (fresh)
        qCInfo(lcDatabase) << "Fresh database created after key rotation";
    else
        qCInfo(lcDatabase).noquote() << QStringLiteral("Database initialized successfully%1")
                                            .arg(key ? QStringLiteral(" (encrypted)") : QString());
    // The plaintext an encryption left beside the file goes on the manager's
    // own file thread, which its destructor waits for, under the file lock.
    if (key)
        m_fileWork.start([path]() { removeLeftoverPlaintextBackup(path); });
}

void DatabaseManager::removeLeftoverPlaintextBackup(const QString &path)
{
    try {
        const QString backup = DatabaseFiles::plaintextBackupPath(path);
        if (!DatabaseFiles::exists(backup))
            return;
        DatabaseFileLock lock(path);
        // The encrypted file has just opened under the key: the plaintext
        // copy beside it is no longer needed and must not linger.
        if (databaseFileLooksEncrypted(path))
            deletePlaintextBackup(backup);
    } catch (const std::exception &error) {
        qCWarning(lcDatabase).noquote()
            << QStringLiteral("Could not remove the plaintext backup: %1").arg(privateValue(errorDescription(error)));
    }
}

// --- Work on the open database -------------------------------------------------

orvane::Task<qint64> DatabaseManager::countUnreadMessages()
{
    co_return co_await read([](DatabaseConnection &db) {
        return db.fetchInteger(QStringLiteral("SELECT COUNT(*) FROM messages\n"
                                              "WHERE isRead = 0 AND isTrashed = 0"))
            .value_or(0);
    });
}

orvane::Task<qint64> DatabaseManager::unreadMessageCount()
{
    try {
        co_return co_await countUnreadMessages();
    } catch (...) {
        // Callers get 0, which looks like "no unread mail": the log must
        // tell a closed or damaged database apart.
        qCWarning(lcDatabase).noquote()
            << QStringLiteral("Unread count failed; answering 0: %1").arg(described(std::current_exception()));
    }
    co_return 0;
}

std::optional<QString> DatabaseManager::searchPattern(const QString &query)
{
    return FullTextQuery::prefixPattern(query);
}

orvane::Task<QList<DatabaseManager::MessageSummary>> DatabaseManager::findMessages(QString query, int limit)
{
    const std::optional<QString> pattern = searchPattern(query);
    if (!pattern)
        co_return QList<MessageSummary>();
    auto search = [pattern = *pattern, limit](DatabaseConnection &db) {
        QList<MessageSummary> results;
        qsizetype unreadable = 0;
        QString firstProblem;
        const QDateTime now = QDateTime::currentDateTimeUtc();
        db.forEachRow(QStringLiteral("SELECT messages.subject, messages.fromName, messages.fromAddress, messages.date\n"
                                     "FROM messages\n"
                                     "JOIN messages_fts ON messages_fts.rowid = messages.rowid\n"
                                     "WHERE messages_fts MATCH ?\n"
                                     "  AND messages.isTrashed = 0\n"
                                     "ORDER BY rank, messages.date DESC\n"
                                     "LIMIT ?"),
                      {pattern, limit}, [&](const Row &row) {
                          try {
                              MessageSummary summary;
                              summary.subject = row.optionalText(QStringLiteral("subject"))
                                                    .value_or(QStringLiteral("(No Subject)"));
                              const QString fromName =
                                  row.optionalText(QStringLiteral("fromName")).value_or(QString());
                              summary.from = fromName.isEmpty()
                                  ? row.optionalText(QStringLiteral("fromAddress")).value_or(QString())
                                  : fromName;
                              summary.date = row.optionalDate(QStringLiteral("date")).value_or(now);
                              results.append(summary);
                          } catch (const RowDecodingError &error) {
                              if (unreadable++ == 0)
                                  firstProblem = error.description();
                          }
                      });
        if (unreadable > 0)
            qCWarning(lcDatabase).noquote()
                << QStringLiteral("Search left out %1 message rows that could not be read: %2")
                       .arg(unreadable)
                       .arg(privateValue(firstProblem));
        return results;
    };
    co_return co_await read(std::move(search));
}

orvane::Task<QList<DatabaseManager::MessageSummary>> DatabaseManager::searchMessages(QString query, int limit)
{
    try {
        co_return co_await findMessages(std::move(query), limit);
    } catch (...) {
        qCWarning(lcDatabase).noquote()
            << QStringLiteral("Search failed; answering no results: %1").arg(described(std::current_exception()));
    }
    co_return QList<MessageSummary>();
}

orvane::Task<> DatabaseManager::checkpointWAL()
{
    if (AppLifecycle::shared().isTerminating())
        co_return;
    std::shared_ptr<DatabasePool> pool = currentPool();
    if (!pool)
        co_return;
    try {
        co_await pool->writeWithoutTransaction(
            [](DatabaseConnection &db) { db.execute(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)")); });
        qCDebug(lcDatabase) << "WAL checkpoint(TRUNCATE) completed";
    } catch (const std::exception &error) {
        qCCritical(lcDatabase).noquote()
            << QStringLiteral("WAL checkpoint failed: %1").arg(privateValue(errorDescription(error)));
    }
}

orvane::Task<std::optional<QByteArray>> DatabaseManager::localKey()
{
    {
        QMutexLocker lock(&m_mutex);
        if (m_overrideEncryptionKey)
            co_return m_overrideEncryptionKey;
    }
    if (DatabaseEncryptionPreference::isEncryptionSwitchedOff())
        co_return std::nullopt;
    co_return co_await m_encryptionProvider->databaseKey();
}

orvane::Task<> DatabaseManager::copyDatabase(QString target)
{
    std::shared_ptr<DatabaseManager> guard = keepAlive();
    std::shared_ptr<DatabasePool> pool = gatedPool();
    std::optional<QByteArray> key;
    {
        // The copy is keyed as the store it copies.
        QMutexLocker lock(&m_mutex);
        key = m_poolKey;
    }
    co_await pool->read([target, key](DatabaseConnection &db) {
        std::unique_ptr<DatabaseConnection> copy = DatabaseConnection::open(
            target, databaseConfiguration(key, false), DatabaseConnection::OpenMode::ReadWriteCreate);
        sqlite3_backup *backup = sqlite3_backup_init(copy->handle(), "main", db.handle(), "main");
        if (!backup)
            throw SQLiteError(sqlite3_extended_errcode(copy->handle()), QString::fromUtf8(sqlite3_errmsg(copy->handle())));
        // Every page in one step, inside the reader's snapshot.
        const int stepped = sqlite3_backup_step(backup, -1);
        const int finished = sqlite3_backup_finish(backup);
        if (stepped != SQLITE_DONE || finished != SQLITE_OK)
            throw SQLiteError(sqlite3_extended_errcode(copy->handle()), QString::fromUtf8(sqlite3_errmsg(copy->handle())));
    });
}

orvane::Task<bool> DatabaseManager::canOpenWithLocalKey(QString path)
{
    std::shared_ptr<DatabaseManager> guard = keepAlive();
    std::optional<QByteArray> key;
    try {
        key = co_await localKey();
    } catch (const std::exception &) {
        co_return false;
    }
    // Read-only: the last writer to close a database folds its log into the
    // file and deletes the log, and the files probed here must stay exactly
    // as they are (a restore moves the log it holds in after the file).
    auto open = [path, key] {
        // A plain file opens as it is; with encryption on, the next opening
        // of the store converts it.
        if (key && databaseFileLooksEncrypted(path))
            return canOpenEncryptedDatabase(path, *key, DatabaseConnection::OpenMode::ReadOnly);
        try {
            std::unique_ptr<DatabaseConnection> connection = DatabaseConnection::open(
                path, databaseConfiguration(std::nullopt, false), DatabaseConnection::OpenMode::ReadOnly);
            connection->fetchInteger(QStringLiteral("SELECT COUNT(*) FROM sqlite_master"));
            return true;
        } catch (const std::exception &) {
            return false;
        }
    };
    co_return co_await runOnPool(std::move(open), &m_keyProbes);
}

void DatabaseManager::close()
{
    std::shared_ptr<DatabasePool> pool = currentPool();
    if (pool)
        pool->close(); // throws, keeping the pool stored
    {
        QMutexLocker lock(&m_mutex);
        m_pool.reset();
        m_poolKey.reset();
    }
    qCInfo(lcDatabase) << "Database closed";
}

} // namespace orvane
