#include "OrvaneData/Database/DatabaseConnection.h"

#include "OrvaneData/Database/AddressFold.h"
#include "OrvaneData/Database/CipherProvider.h"
#include "OrvaneData/Database/DeferredFullText.h"
#include "OrvaneData/Database/FullTextRanking.h"
#include "OrvaneData/Database/SQLiteError.h"

#include <QFile>
#include <QRegularExpression>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <sqlite3.h>

#include <atomic>
#include <mutex>
#include <stdexcept>

namespace orvane {

namespace {

// The preparation statements, in their required order.
const char *const kRuntimePragmas[] = {
    "PRAGMA journal_mode = WAL",
    "PRAGMA synchronous = NORMAL",
    "PRAGMA cache_size = -32768",
    "PRAGMA foreign_keys = ON",
};

// The most prepared statements a connection keeps; past it, those not in
// use are dropped.
constexpr qsizetype kStatementCacheLimit = 200;

bool isOnlyWhitespaceOrSemicolons(const char *text)
{
    for (; text != nullptr && *text != '\0'; ++text) {
        if (*text != ';' && *text != ' ' && *text != '\n' && *text != '\r' && *text != '\t')
            return false;
    }
    return true;
}

// SQLCipher turns a passphrase into the page key with PBKDF2 on every
// connection it keys (its defaults: HMAC-SHA512, 256,000 rounds, a 32-byte
// key salted with the file's first 16 bytes), about a fifth of a second of
// one core each time, and a program opens up to eight connections to its one
// file, most of them while its first sync runs. The key is derived here once
// for each passphrase and file salt, the same way, and later connections get
// it in SQLCipher's raw form (key and salt), which skips the derivation:
// pages, HMAC keys and the file stay exactly what the passphrase makes them.
constexpr int kCipherSaltBytes = 16;
constexpr int kCipherKeyBytes = 32;
constexpr int kCipherKdfRounds = 256000;

std::atomic<int> g_passphraseDerivations{0};

class DerivedCipherKeys {
public:
    static DerivedCipherKeys &shared()
    {
        static DerivedCipherKeys keys;
        return keys;
    }

    // The raw key for `passphrase` over a file salted with `salt`, derived
    // at the first ask; callers asking meanwhile wait for that derivation.
    // None for a file known not to open with it.
    QByteArray rawKey(const QByteArray &passphrase, const QByteArray &salt)
    {
        std::lock_guard lock(m_mutex);
        for (const Entry &entry : m_entries) {
            if (entry.salt == salt && entry.passphrase == passphrase)
                return entry.rawKey;
        }
        unsigned char key[kCipherKeyBytes];
        if (PKCS5_PBKDF2_HMAC(passphrase.constData(), int(passphrase.size()),
                              reinterpret_cast<const unsigned char *>(salt.constData()), int(salt.size()),
                              kCipherKdfRounds, EVP_sha512(), kCipherKeyBytes, key)
            != 1)
            return {};
        g_passphraseDerivations.fetch_add(1, std::memory_order_relaxed);
        QByteArray raw = "x'" + QByteArray(reinterpret_cast<const char *>(key), kCipherKeyBytes).toHex()
            + salt.toHex() + "'";
        OPENSSL_cleanse(key, sizeof key);
        // A handful of files and keys at most in one process (a key
        // rotation, a database started afresh); the oldest goes first.
        if (m_entries.size() >= 8) {
            OPENSSL_cleanse(m_entries.front().rawKey.data(), size_t(m_entries.front().rawKey.size()));
            m_entries.erase(m_entries.begin());
        }
        m_entries.push_back({passphrase, salt, raw});
        return raw;
    }

    // A raw key the file did not open with (its cipher settings are not
    // SQLCipher's defaults): this file is keyed with its passphrase from now
    // on, without deriving again.
    void forget(const QByteArray &passphrase, const QByteArray &salt)
    {
        std::lock_guard lock(m_mutex);
        for (Entry &entry : m_entries) {
            if (entry.salt == salt && entry.passphrase == passphrase) {
                OPENSSL_cleanse(entry.rawKey.data(), size_t(entry.rawKey.size()));
                entry.rawKey.clear();
                return;
            }
        }
    }

private:
    struct Entry {
        QByteArray passphrase;
        QByteArray salt;
        QByteArray rawKey;
    };
    std::mutex m_mutex;
    std::vector<Entry> m_entries;
};

// A key given already in SQLCipher's raw form, x'<hex>': SQLCipher derives
// nothing from it, and neither is anything derived here.
bool isRawCipherKey(const QByteArray &key)
{
    return key.size() >= 5 && (key.startsWith("x'") || key.startsWith("X'")) && key.endsWith('\'');
}

// The salt of an encrypted database file, or nothing for a file that is
// missing, empty, too short or plain SQLite (its header is public text).
QByteArray cipherSaltOfFile(const QString &path)
{
    if (path.isEmpty() || path == u":memory:" || path.startsWith(u"file:"))
        return {};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray salt = file.read(kCipherSaltBytes);
    if (salt.size() != kCipherSaltBytes || salt == QByteArray("SQLite format 3", kCipherSaltBytes))
        return {};
    return salt;
}

// Keys `db` with `key` from a private copy, wiped at once whatever the
// outcome.
int keyConnectionWith(sqlite3 *db, const QByteArray &key, const ConnectionConfiguration &configuration)
{
    QByteArray copy(key.constData(), key.size());
    const int keyed = sqlite3_key(db, copy.constData(), int(copy.size()));
    OPENSSL_cleanse(copy.data(), size_t(copy.size()));
    if (configuration.keyCopyObserver)
        configuration.keyCopyObserver(copy);
    return keyed;
}

sqlite3 *openSQLiteHandle(const QString &path, int flags)
{
    sqlite3 *db = nullptr;
    const int rc = sqlite3_open_v2(path.toUtf8().constData(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        SQLiteError error = SQLiteError::fromConnection(db, rc);
        sqlite3_close(db);
        throw error;
    }
    return db;
}

// Whether the file's first page reads (and so decrypts) through `db`.
bool firstPageReads(sqlite3 *db)
{
    return sqlite3_exec(db, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr) == SQLITE_OK;
}

} // namespace

int DatabaseConnection::passphraseDerivations()
{
    return g_passphraseDerivations.load(std::memory_order_relaxed);
}

std::unique_ptr<DatabaseConnection> DatabaseConnection::open(const QString &path,
                                                             const ConnectionConfiguration &configuration,
                                                             OpenMode mode)
{
    int flags = SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE;
    bool salted = false;
    switch (mode) {
    case OpenMode::ReadWriteCreate:
        flags |= SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
        break;
    case OpenMode::ReadWrite:
        flags |= SQLITE_OPEN_READWRITE;
        break;
    case OpenMode::ReadOnly:
        flags |= SQLITE_OPEN_READONLY;
        break;
    }
    installCipherProvider();
    sqlite3 *db = openSQLiteHandle(path, flags);
    // An existing encrypted file is keyed with the key derived once for its
    // passphrase and salt; should its first page not read that way, the
    // connection starts again keyed with the passphrase, as SQLCipher alone
    // would key it.
    if (configuration.passphrase) {
        const QByteArray salt =
            isRawCipherKey(*configuration.passphrase) ? QByteArray() : cipherSaltOfFile(path);
        const QByteArray raw = salt.isEmpty() ? QByteArray()
                                              : DerivedCipherKeys::shared().rawKey(*configuration.passphrase, salt);
        if (!raw.isEmpty()) {
            sqlite3_busy_timeout(db, int(configuration.busyTimeout.count()));
            if (keyConnectionWith(db, raw, configuration) != SQLITE_OK || !firstPageReads(db)) {
                DerivedCipherKeys::shared().forget(*configuration.passphrase, salt);
                sqlite3_close(db);
                db = openSQLiteHandle(path, flags);
            } else {
                salted = true;
            }
        }
    }
    std::unique_ptr<DatabaseConnection> connection(new DatabaseConnection(db, path, mode));
    sqlite3_busy_timeout(db, int(configuration.busyTimeout.count()));
    // The triggers of messages call it: every connection that may write
    // messages needs it, whatever it is opened for.
    DeferredFullText::install(db);
    noteFullTextSizeChanges(db);
    // Addresses are compared folded on every connection alike.
    installAddressFold(db);

    if (configuration.passphrase && !salted) {
        // The caller's bytes stay as they are.
        const int keyed = keyConnectionWith(db, *configuration.passphrase, configuration);
        if (keyed != SQLITE_OK)
            throw SQLiteError::fromConnection(db, keyed);
    }

    if (configuration.applyRuntimePragmas) {
        for (const char *pragma : kRuntimePragmas)
            connection->execute(QString::fromLatin1(pragma));
    }
    return connection;
}

DatabaseConnection::DatabaseConnection(sqlite3 *db, QString path, OpenMode mode)
    : m_db(db), m_path(std::move(path)), m_mode(mode), m_owner(std::this_thread::get_id())
{
}

DatabaseConnection::~DatabaseConnection()
{
    if (m_db == nullptr)
        return;
    for (const auto &slot : std::as_const(m_cache)) {
        sqlite3_finalize(slot->statement);
        slot->statement = nullptr;
    }
    m_cache.clear();
    // close_v2 defers the close until any statement still out is finalized.
    sqlite3_close_v2(m_db);
}

void DatabaseConnection::close()
{
    if (m_db == nullptr)
        return;
    checkThread();
    for (const auto &slot : std::as_const(m_cache)) {
        if (!slot->inUse) {
            sqlite3_finalize(slot->statement);
            slot->statement = nullptr;
        }
    }
    m_cache.removeIf([](const auto &entry) { return entry.value()->statement == nullptr; });
    const int rc = sqlite3_close(m_db);
    if (rc != SQLITE_OK)
        throw SQLiteError::fromConnection(m_db, rc);
    m_db = nullptr;
}

void DatabaseConnection::checkThread() const
{
    Q_ASSERT_X(std::this_thread::get_id() == m_owner, "DatabaseConnection",
               "a connection is used only on the thread that opened it");
    if (std::this_thread::get_id() != m_owner)
        throw std::logic_error("DatabaseConnection used from a thread that does not own it");
    if (m_db == nullptr)
        throw SQLiteError(SQLITE_MISUSE, QStringLiteral("the connection is closed"));
}

Statement DatabaseConnection::prepare(const QString &sql)
{
    checkThread();
    const QByteArray utf8 = sql.toUtf8();
    sqlite3_stmt *statement = nullptr;
    const char *tail = nullptr;
    const int rc = sqlite3_prepare_v2(m_db, utf8.constData(), int(utf8.size()) + 1, &statement, &tail);
    if (rc != SQLITE_OK)
        throw SQLiteError::fromConnection(m_db, rc, sql);
    if (statement == nullptr)
        throw SQLiteError(SQLITE_MISUSE, QStringLiteral("no statement to prepare"), sql);
    if (!isOnlyWhitespaceOrSemicolons(tail)) {
        sqlite3_finalize(statement);
        throw SQLiteError(SQLITE_MISUSE, QStringLiteral("more than one statement given; use executeScript"), sql);
    }
    return Statement(this, statement, sql, nullptr);
}

Statement DatabaseConnection::cachedStatement(const QString &sql)
{
    checkThread();
    auto it = m_cache.find(sql);
    if (it != m_cache.end()) {
        if (it.value()->inUse)
            return prepare(sql);
        it.value()->inUse = true;
        return Statement(this, it.value()->statement, sql, it.value());
    }
    Statement fresh = prepare(sql);
    // Statements built for one list's length (IN lists, savepoint names)
    // would otherwise pile up for the life of the connection.
    if (m_cache.size() >= kStatementCacheLimit) {
        for (const auto &slot : std::as_const(m_cache)) {
            if (!slot->inUse) {
                sqlite3_finalize(slot->statement);
                slot->statement = nullptr;
            }
        }
        m_cache.removeIf([](const auto &entry) { return entry.value()->statement == nullptr; });
    }
    auto slot = std::make_shared<Statement::CacheSlot>();
    slot->statement = fresh.m_statement;
    slot->inUse = true;
    m_cache.insert(sql, slot);
    fresh.m_slot = slot;
    return fresh;
}

void DatabaseConnection::execute(const QString &sql, const StatementArguments &arguments)
{
    cachedStatement(sql).execute(arguments);
}

void DatabaseConnection::executeScript(const QString &sql)
{
    checkThread();
    const QByteArray utf8 = sql.toUtf8();
    const char *cursor = utf8.constData();
    while (cursor != nullptr && *cursor != '\0') {
        sqlite3_stmt *statement = nullptr;
        const char *tail = nullptr;
        const int prepared = sqlite3_prepare_v2(m_db, cursor, -1, &statement, &tail);
        const QString text = QString::fromUtf8(cursor, tail ? int(tail - cursor) : -1).trimmed();
        if (prepared != SQLITE_OK)
            throw SQLiteError::fromConnection(m_db, prepared, text);
        cursor = tail;
        if (statement == nullptr)
            continue; // only blanks or a comment
        int rc;
        while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
        }
        if (rc != SQLITE_DONE) {
            SQLiteError error = SQLiteError::fromConnection(m_db, rc, text);
            sqlite3_finalize(statement);
            throw error;
        }
        sqlite3_finalize(statement);
    }
}

std::vector<Row> DatabaseConnection::fetchAll(const QString &sql, const StatementArguments &arguments)
{
    return cachedStatement(sql).fetchAll(arguments);
}

std::optional<Row> DatabaseConnection::fetchOne(const QString &sql, const StatementArguments &arguments)
{
    return cachedStatement(sql).fetchOne(arguments);
}

std::optional<DatabaseValue> DatabaseConnection::fetchValue(const QString &sql, const StatementArguments &arguments)
{
    std::optional<Row> row = fetchOne(sql, arguments);
    if (!row || row->count() == 0)
        return std::nullopt;
    return row->at(0);
}

std::optional<qint64> DatabaseConnection::fetchInteger(const QString &sql, const StatementArguments &arguments)
{
    std::optional<DatabaseValue> value = fetchValue(sql, arguments);
    if (!value || value->isNull())
        return std::nullopt;
    if (!value->integer())
        throw RowDecodingError(RowDecodingError::Kind::WrongType, QStringLiteral("0"), QStringLiteral("an integer"),
                               value->type());
    return value->integer();
}

void DatabaseConnection::forEachRow(const QString &sql, const StatementArguments &arguments,
                                    const std::function<void(const Row &)> &visit)
{
    Statement statement = cachedStatement(sql);
    statement.bind(arguments);
    while (statement.step())
        visit(statement.currentRow());
}

int DatabaseConnection::changes() const
{
    checkThread();
    return sqlite3_changes(m_db);
}

qint64 DatabaseConnection::lastInsertRowId() const
{
    checkThread();
    return sqlite3_last_insert_rowid(m_db);
}

bool DatabaseConnection::isInTransaction() const
{
    checkThread();
    return sqlite3_get_autocommit(m_db) == 0;
}

namespace {
void requireIdentifier(const QString &name)
{
    static const QRegularExpression identifier(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*$"));
    if (!identifier.match(name).hasMatch())
        throw std::invalid_argument("not a plain SQL identifier");
}
} // namespace

QSet<QString> DatabaseConnection::columnNames(const QString &table)
{
    requireIdentifier(table);
    QSet<QString> names;
    forEachRow(QStringLiteral("SELECT name FROM pragma_table_info(?)"), {table}, [&](const Row &row) {
        if (std::optional<QString> name = row.at(0).text())
            names.insert(*name);
    });
    return names;
}

bool DatabaseConnection::tableExists(const QString &table)
{
    return fetchOne(QStringLiteral("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?"), {table})
        .has_value();
}

// --- Transaction -------------------------------------------------------------

namespace {

// Every savepoint has a name of its own, so its statements are never run
// twice: kept in the statement cache, they would fill it within a few hundred
// savepoints, and a full cache drops every prepared statement at once (the
// sync's inserts with all their triggers among them).
void runSavepointStatement(DatabaseConnection &connection, const QString &sql)
{
    connection.prepare(sql).execute();
}

} // namespace

Transaction::Transaction(DatabaseConnection &connection, Kind kind) : m_connection(connection)
{
    if (connection.isInTransaction()) {
        static std::atomic<quint64> counter{0};
        m_savepoint = QStringLiteral("orvane_savepoint_%1").arg(++counter);
        runSavepointStatement(connection, QStringLiteral("SAVEPOINT ") + m_savepoint);
        return;
    }
    switch (kind) {
    case Kind::Deferred:
        connection.execute(QStringLiteral("BEGIN DEFERRED TRANSACTION"));
        break;
    case Kind::Immediate:
        connection.execute(QStringLiteral("BEGIN IMMEDIATE TRANSACTION"));
        break;
    case Kind::Exclusive:
        connection.execute(QStringLiteral("BEGIN EXCLUSIVE TRANSACTION"));
        break;
    }
}

Transaction::~Transaction()
{
    if (m_finished)
        return;
    try {
        rollback();
    } catch (...) {
        // A rollback that fails leaves nothing more to undo here; SQLite
        // rolls back by itself on the errors that make ROLLBACK fail.
    }
}

void Transaction::commit()
{
    if (m_finished)
        throw std::logic_error("transaction already finished");
    if (isSavepoint())
        runSavepointStatement(m_connection, QStringLiteral("RELEASE SAVEPOINT ") + m_savepoint);
    else
        m_connection.execute(QStringLiteral("COMMIT TRANSACTION"));
    m_finished = true;
}

void Transaction::rollback()
{
    if (m_finished)
        return;
    m_finished = true;
    if (isSavepoint()) {
        runSavepointStatement(m_connection, QStringLiteral("ROLLBACK TRANSACTION TO SAVEPOINT ") + m_savepoint);
        runSavepointStatement(m_connection, QStringLiteral("RELEASE SAVEPOINT ") + m_savepoint);
    } else if (m_connection.isInTransaction()) {
        // Some errors (a full disk, an interrupt) end the transaction by
        // themselves; then there is nothing left to roll back.
        m_connection.execute(QStringLiteral("ROLLBACK TRANSACTION"));
    }
}

// --- Identifier lists ----------------------------------------------------------

std::vector<QStringList> chunkedIdentifiers(const QStringList &ids, int chunkSize)
{
    if (chunkSize <= 0)
        throw std::invalid_argument("chunk size must be positive");
    std::vector<QStringList> chunks;
    for (qsizetype start = 0; start < ids.size(); start += chunkSize)
        chunks.push_back(ids.mid(start, chunkSize));
    return chunks;
}

QString placeholders(int count)
{
    QString marks;
    marks.reserve(count * 3);
    for (int i = 0; i < count; ++i) {
        if (i > 0)
            marks += QStringLiteral(", ");
        marks += QLatin1Char('?');
    }
    return marks;
}

} // namespace orvane
