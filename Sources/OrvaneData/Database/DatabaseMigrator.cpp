#include "OrvaneData/Database/DatabaseMigrator.h"

#include "OrvaneData/Database/DatabasePool.h"
#include "OrvaneData/Database/SQLiteError.h"

#include <QSet>

#include <sqlite3.h>

#include <stdexcept>

namespace orvane {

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
    for (const Migration &migration : m_migrations) {
        if (!applied.contains(migration.identifier))
            run(connection, migration);
        if (lastIdentifier == migration.identifier)
            return;
    }
}

void DatabaseMigrator::run(DatabaseConnection &connection, const Migration &migration) const
{
    const bool enforcesForeignKeys = connection.fetchInteger(QStringLiteral("PRAGMA foreign_keys")).value_or(0) != 0;
    if (!enforcesForeignKeys) {
        apply(connection, migration, false);
        return;
    }
    connection.execute(QStringLiteral("PRAGMA foreign_keys = OFF"));
    try {
        apply(connection, migration, true);
    } catch (...) {
        connection.execute(QStringLiteral("PRAGMA foreign_keys = ON"));
        throw;
    }
    connection.execute(QStringLiteral("PRAGMA foreign_keys = ON"));
}

void DatabaseMigrator::apply(DatabaseConnection &connection, const Migration &migration,
                             bool enforcesForeignKeys) const
{
    Transaction transaction(connection, Transaction::Kind::Immediate);
    // Another process may have applied it between our read and our lock.
    if (connection.fetchOne(QStringLiteral("SELECT 1 FROM schema_migrations WHERE identifier = ?"),
                            {migration.identifier})) {
        transaction.commit();
        return;
    }
    migration.body(connection);
    connection.execute(QStringLiteral("INSERT INTO schema_migrations (identifier) VALUES (?)"),
                       {migration.identifier});
    if (enforcesForeignKeys) {
        std::optional<Row> violation = connection.fetchOne(QStringLiteral("PRAGMA foreign_key_check"));
        if (violation) {
            const QString table = violation->optionalText(QStringLiteral("table")).value_or(QString());
            const QString parent = violation->optionalText(QStringLiteral("parent")).value_or(QString());
            const qint64 rowid = violation->optionalInteger(QStringLiteral("rowid")).value_or(0);
            throw SQLiteError(SQLITE_CONSTRAINT_FOREIGNKEY,
                              QStringLiteral("FOREIGN KEY constraint violation: row %1 of %2 references a missing row "
                                             "of %3 (migration %4)")
                                  .arg(rowid)
                                  .arg(table, parent, migration.identifier));
        }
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
