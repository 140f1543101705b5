#pragma once

#include "OrvaneData/Database/DatabaseConnection.h"

#include "OrvaneCore/Async/Task.h"
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace orvane {

class DatabasePool;

// An ordered list of named schema migrations and the rules by which they run.
//
// The identifiers already applied are kept inside the database file, in the
// table "schema_migrations" (one TEXT primary-key column, "identifier"). A
// run applies, in registration order, every registered identifier that table
// does not hold; identifiers it holds but the migrator does not know (written
// by a later version) are ignored. For each pending migration:
// 1. if the connection enforces foreign keys, "PRAGMA foreign_keys = OFF" is
//    issued before and "PRAGMA foreign_keys = ON" after it, whatever the
//    outcome (the pragma has no effect inside a transaction);
// 2. the body runs inside one BEGIN IMMEDIATE transaction, which first checks
//    the identifier is still unapplied (the other program may have run it
//    meanwhile) and skips it if not;
// 3. the identifier is recorded and, when enforcement was on, the whole
//    database is checked with "PRAGMA foreign_key_check": any violation fails
//    the migration;
// 4. an error rolls the migration back, leaves it unrecorded and stops the
//    run; migrations committed before stay applied.
class DatabaseMigrator {
public:
    using Body = std::function<void(DatabaseConnection &)>;

    static QString appliedMigrationsTable() { return QStringLiteral("schema_migrations"); }

    void registerMigration(const QString &identifier, Body body);
    QStringList identifiers() const;

    // Runs the pending migrations on `connection`, which must be a writer in
    // autocommit mode. Throws the first error.
    void migrate(DatabaseConnection &connection) const;
    // Runs the pending migrations up to and including `lastIdentifier`
    // (for tests and tools that need a file at an older schema).
    void migrate(DatabaseConnection &connection, const QString &lastIdentifier) const;
    // The same on the pool's writer, awaited.
    orvane::Task<> migrate(std::shared_ptr<DatabasePool> pool) const;

    // The identifiers recorded in the file, in the order they were applied.
    static QStringList appliedIdentifiers(DatabaseConnection &connection);

private:
    struct Migration {
        QString identifier;
        Body body;
    };
    void migrate(DatabaseConnection &connection, const std::optional<QString> &lastIdentifier) const;
    void run(DatabaseConnection &connection, const Migration &migration) const;
    void apply(DatabaseConnection &connection, const Migration &migration, bool enforcesForeignKeys) const;

    std::vector<Migration> m_migrations;
};

} // namespace orvane
