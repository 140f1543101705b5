#pragma once

#include "OrvaneData/Database/ConnectionConfiguration.h"
#include "OrvaneData/Database/Row.h"
#include "OrvaneData/Database/Statement.h"

#include <QHash>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

struct sqlite3;

namespace orvane {

// One SQLite connection, owned by the thread that opened it: every call must
// come from that thread (checked in debug builds and by a cheap test in all
// builds). Most code never opens one itself: it receives the connection of a
// read or write block from DatabasePool (or DatabaseManager).
//
// Statements run with bound values only. execute(), the fetches and
// forEachRow() keep each statement's prepared form for the next call with the
// same text (cachedStatement(), at most 200 of them; a statement already in
// use is prepared afresh), so a repeated statement is parsed once per
// connection.
class DatabaseConnection {
public:
    enum class OpenMode { ReadWriteCreate, ReadWrite, ReadOnly };

    // Opens and prepares a connection (see ConnectionConfiguration). Throws
    // SQLiteError. Opening does not read the file: SQLCipher reports a wrong
    // key only at the first page read, so callers that must know run a query.
    static std::unique_ptr<DatabaseConnection> open(const QString &path, const ConnectionConfiguration &configuration,
                                                    OpenMode mode = OpenMode::ReadWriteCreate);
    // How often this process has derived a page key from a passphrase itself
    // (once for each passphrase and file salt; see ConnectionConfiguration).
    static int passphraseDerivations();
    ~DatabaseConnection();
    DatabaseConnection(const DatabaseConnection &) = delete;
    DatabaseConnection &operator=(const DatabaseConnection &) = delete;

    // Finalizes the cached statements and closes; throws SQLiteError when
    // SQLite refuses (a statement still open elsewhere). Closing twice is a
    // no-op.
    void close();
    bool isOpen() const { return m_db != nullptr; }

    QString path() const { return m_path; }
    bool isReadOnly() const { return m_mode == OpenMode::ReadOnly; }
    sqlite3 *handle() const { return m_db; }

    Statement prepare(const QString &sql);
    Statement cachedStatement(const QString &sql);

    // Runs one statement with arguments to its end.
    void execute(const QString &sql, const StatementArguments &arguments = {});
    // Runs every statement of `sql` in turn, without arguments (schema text).
    void executeScript(const QString &sql);

    std::vector<Row> fetchAll(const QString &sql, const StatementArguments &arguments = {});
    std::optional<Row> fetchOne(const QString &sql, const StatementArguments &arguments = {});
    // The first column of the first row; none when there is no row.
    std::optional<DatabaseValue> fetchValue(const QString &sql, const StatementArguments &arguments = {});
    // The first column of the first row as an integer; none when there is no
    // row or the value is NULL. Another storage class throws RowDecodingError.
    std::optional<qint64> fetchInteger(const QString &sql, const StatementArguments &arguments = {});
    // Calls `visit` for each row, in order, without collecting them.
    void forEachRow(const QString &sql, const StatementArguments &arguments, const std::function<void(const Row &)> &visit);

    int changes() const;
    qint64 lastInsertRowId() const;
    bool isInTransaction() const;

    // The names of the columns of `table` ("PRAGMA table_info"), the text
    // ones only. `table` is an identifier of our own schema, never outside
    // input: it is checked to be a plain identifier.
    QSet<QString> columnNames(const QString &table);
    bool tableExists(const QString &table);

    // Throws std::logic_error when called from another thread than the owner.
    void checkThread() const;

private:
    DatabaseConnection(sqlite3 *db, QString path, OpenMode mode);
    friend class Statement;
    void returnToCache(const std::shared_ptr<Statement::CacheSlot> &slot);

    sqlite3 *m_db = nullptr;
    QString m_path;
    OpenMode m_mode;
    std::thread::id m_owner;
    QHash<QString, std::shared_ptr<Statement::CacheSlot>> m_cache;
};

// Rolls back in its destructor unless committed. Opened on a connection that
// is already inside a transaction (a write block, say), it becomes a
// savepoint, so record code can group its statements either way.
class Transaction {
public:
    enum class Kind { Deferred, Immediate, Exclusive };

    explicit Transaction(DatabaseConnection &connection, Kind kind = Kind::Immediate);
    ~Transaction();
    Transaction(const Transaction &) = delete;
    Transaction &operator=(const Transaction &) = delete;

    void commit();
    void rollback();
    bool isSavepoint() const { return !m_savepoint.isEmpty(); }

private:
    DatabaseConnection &m_connection;
    QString m_savepoint;
    bool m_finished = false;
};

// Identifier lists are bound as "?" lists of at most this many values.
inline constexpr int kMaximumBoundIdentifiers = 900;

// Splits `ids` into chunks of at most `chunkSize` (900 by default), for
// statements of the form "... WHERE id IN (<placeholders(n)>)" run once per
// chunk inside one transaction.
std::vector<QStringList> chunkedIdentifiers(const QStringList &ids, int chunkSize = kMaximumBoundIdentifiers);
// "?, ?, ?" with `count` marks.
QString placeholders(int count);

} // namespace orvane
