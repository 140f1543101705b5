#include "OrvaneData/Database/DatabaseMigrator.h"

#include "OrvaneData/Database/DatabasePool.h"
#include "OrvaneData/Database/SQLiteError.h"

#include "OrvaneCore/Logging/Log.h"

#include <QHash>
#include <QSet>

#include <sqlite3.h>

#include <stdexcept>

namespace orvane {

ORVANE_LOG_CATEGORY(lcMigrator, "Database")

namespace {

using ForeignKeyGroup = QPair<QString, QString>; // (child table, parent table)

// Records the tables a migration body creates, changes, fills or empties,
// from the statements SQLite prepares while the body runs. Setting an
// authorizer expires the connection's prepared statements, so cached ones
// are prepared (and seen) again too.
class TouchedTables {
public:
    explicit TouchedTables(DatabaseConnection &connection) : m_db(connection.handle())
    {
        sqlite3_set_authorizer(m_db, &TouchedTables::authorize, this);
    }
    ~TouchedTables() { sqlite3_set_authorizer(m_db, nullptr, nullptr); }
    TouchedTables(const TouchedTables &) = delete;
    TouchedTables &operator=(const TouchedTables &) = delete;

    const QSet<QString> &names() const { return m_names; }

private:
    static int authorize(void *context, int action, const char *first, const char *second, const char *, const char *)
    {
        auto *self = static_cast<TouchedTables *>(context);
        const char *table = nullptr;
        switch (action) {
        case SQLITE_INSERT:
        case SQLITE_UPDATE:
        case SQLITE_DELETE:
        case SQLITE_CREATE_TABLE:
        case SQLITE_DROP_TABLE:
            table = first;
            break;
        case SQLITE_ALTER_TABLE: // (database, table)
            table = second;
            break;
        default:
            break;
        }
        if (table && qstrncmp(table, "sqlite_", 7) != 0)
            self->m_names.insert(QString::fromUtf8(table).toLower());
        return SQLITE_OK;
    }

    sqlite3 *m_db;
    QSet<QString> m_names;
};

// Orphaned rows per (child, parent) among `tables`, or in the whole file
// when `tables` is none.
QHash<ForeignKeyGroup, qint64> foreignKeyViolations(DatabaseConnection &connection,
                                                     const std::optional<QStringList> &tables)
{
    QHash<ForeignKeyGroup, qint64> counts;
    const auto add = [&](const Row &row) {
        counts[{row.at(0).text().value_or(QString()).toLower(), row.at(1).text().value_or(QString()).toLower()}] +=
            row.at(2).integer().value_or(0);
    };
    if (!tables) {
        connection.forEachRow(QStringLiteral("SELECT \"table\", parent, COUNT(*) FROM pragma_foreign_key_check "
                                             "GROUP BY 1, 2"),
                              {}, add);
        return counts;
    }
    for (const QString &table : *tables)
        connection.forEachRow(QStringLiteral("SELECT \"table\", parent, COUNT(*) FROM pragma_foreign_key_check(?) "
                                             "GROUP BY 1, 2"),
                              {table}, add);
    return counts;
}

// The tables whose foreign keys a change to `touched` can break: those that
// were touched themselves and those that refer to a touched table.
QStringList tablesToCheck(DatabaseConnection &connection, const QSet<QString> &touched)
{
    QSet<QString> result;
    connection.forEachRow(QStringLiteral("SELECT m.name, f.\"table\" FROM sqlite_master AS m\n"
                                         "JOIN pragma_foreign_key_list(m.name) AS f\n"
                                         "WHERE m.type = 'table' AND m.name NOT LIKE 'sqlite\\_%' ESCAPE '\\'"),
                          {}, [&](const Row &row) {
                              const QString child = row.at(0).text().value_or(QString());
                              const QString parent = row.at(1).text().value_or(QString()).toLower();
                              if (touched.contains(child.toLower()) || touched.contains(parent))
                                  result.insert(child);
                          });
    QStringList sorted(result.begin(), result.end());
    sorted.sort();
    return sorted;
}

} // namespace

struct DatabaseMigrator::OrphanBaseline {
    bool taken = false;
    QHash<ForeignKeyGroup, qint64> counts;
};

void DatabaseMigrator::registerMigration(const QString &identifier, Body body)
{
    for (const Migration &existing : m_migrations) {
        if (existing.identifier == identifier)
            throw std::logic_error("a migration identifier is registered twice");
    }
    m_migrations.push_back({identifier, std::move(body)});
}

QStringList DatabaseMigrator::identifiers() const
{
    QStringList names;
    for (const Migration &migration : m_migrations)
        names.append(migration.identifier);
    return names;
}

QStringList DatabaseMigrator::appliedIdentifiers(DatabaseConnection &connection)
{
    QStringList applied;
    if (!connection.tableExists(appliedMigrationsTable()))
        return applied;
    connection.forEachRow(QStringLiteral("SELECT identifier FROM schema_migrations ORDER BY rowid"), {},
                          [&](const Row &row) {
                              if (std::optional<QString> identifier = row.at(0).text())
                                  applied.append(*identifier);
                          });
    return applied;
}

void DatabaseMigrator::migrate(DatabaseConnection &connection) const
{
    migrate(connection, std::optional<QString>());
}

void DatabaseMigrator::migrate(DatabaseConnection &connection, const QString &lastIdentifier) const
{
    if (!identifiers().contains(lastIdentifier))
        throw std::invalid_argument("no migration has that identifier");
    migrate(connection, std::optional<QString>(lastIdentifier));
}

void DatabaseMigrator::migrate(DatabaseConnection &connection, const std::optional<QString> &lastIdentifier) const
{
    if (connection.isInTransaction())
        throw std::logic_error("migrations run in autocommit mode");
    connection.execute(
        QStringLiteral("CREATE TABLE IF NOT EXISTS schema_migrations (identifier TEXT NOT NULL PRIMARY KEY)"));
    const QStringList appliedList = appliedIdentifiers(connection);
    const QSet<QString> applied(appliedList.begin(), appliedList.end());
    OrphanBaseline baseline;
    for (const Migration &migration : m_migrations) {
        if (!applied.contains(migration.identifier))
            run(connection, migration, baseline);
        if (lastIdentifier == migration.identifier)
            return;
    }
}

void DatabaseMigrator::run(DatabaseConnection &connection, const Migration &migration,
                           OrphanBaseline &baseline) const
{
    const bool enforcesForeignKeys = connection.fetchInteger(QStringLiteral("PRAGMA foreign_keys")).value_or(0) != 0;
    if (!enforcesForeignKeys) {
        apply(connection, migration, nullptr);
        return;
    }
    if (!baseline.taken) {
        // Rows an older version left orphaned must not stop every later
        // migration (and so every start): they are counted once, logged, and
        // only orphans beyond these counts fail a migration.
        baseline.counts = foreignKeyViolations(connection, std::nullopt);
        baseline.taken = true;
        for (auto it = baseline.counts.cbegin(); it != baseline.counts.cend(); ++it)
            qCWarning(lcMigrator).noquote()
                << QStringLiteral("%1 rows of %2 refer to missing rows of %3; they were orphaned before these "
                                  "migrations and are left as they are")
                       .arg(it.value())
                       .arg(it.key().first, it.key().second);
    }
    connection.execute(QStringLiteral("PRAGMA foreign_keys = OFF"));
    try {
        apply(connection, migration, &baseline);
    } catch (...) {
        connection.execute(QStringLiteral("PRAGMA foreign_keys = ON"));
        throw;
    }
    connection.execute(QStringLiteral("PRAGMA foreign_keys = ON"));
}

void DatabaseMigrator::apply(DatabaseConnection &connection, const Migration &migration,
                             OrphanBaseline *baseline) const
{
    Transaction transaction(connection, Transaction::Kind::Immediate);
    // Another process may have applied it between our read and our lock.
    if (connection.fetchOne(QStringLiteral("SELECT 1 FROM schema_migrations WHERE identifier = ?"),
                            {migration.identifier})) {
        transaction.commit();
        return;
    }
    QSet<QString> touched;
    {
        std::optional<TouchedTables> recorder;
        if (baseline)
            recorder.emplace(connection);
        migration.body(connection);
        if (recorder)
            touched = recorder->names();
    }
    connection.execute(QStringLiteral("INSERT INTO schema_migrations (identifier) VALUES (?)"),
                       {migration.identifier});
    if (baseline) {
        // Only what this migration touched can have new orphans.
        const QStringList checked = tablesToCheck(connection, touched);
        const QHash<ForeignKeyGroup, qint64> after = foreignKeyViolations(connection, checked);
        for (auto it = after.cbegin(); it != after.cend(); ++it) {
            const qint64 before = baseline->counts.value(it.key(), 0);
            if (it.value() <= before)
                continue;
            throw SQLiteError(SQLITE_CONSTRAINT_FOREIGNKEY,
                              QStringLiteral("FOREIGN KEY constraint violation: %1 rows of %2 reference missing rows "
                                             "of %3 (migration %4)")
                                  .arg(it.value() - before)
                                  .arg(it.key().first, it.key().second, migration.identifier));
        }
        // A migration may repair old orphans: the counts follow what is left.
        for (const QString &table : checked) {
            const QString child = table.toLower();
            baseline->counts.removeIf([&](const auto &entry) { return entry.key().first == child; });
        }
        for (auto it = after.cbegin(); it != after.cend(); ++it)
            baseline->counts.insert(it.key(), it.value());
    }
    transaction.commit();
}

orvane::Task<> DatabaseMigrator::migrate(std::shared_ptr<DatabasePool> pool) const
{
    // Named before the await: g++ 12 destroys a capturing lambda temporary of
    // an awaited expression twice (see scripts/check-coroutines).
    auto work = [migrator = *this](DatabaseConnection &db) { migrator.migrate(db); };
    co_await pool->writeWithoutTransaction(std::move(work));
}

} // namespace orvane
