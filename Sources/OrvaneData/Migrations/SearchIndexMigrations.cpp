#include "OrvaneData/Database/DatabaseConnection.h"
#include "OrvaneData/Migrations/MigrationSteps.h"

namespace orvane::Migrations::detail {

namespace {

// The desktop search provider's items: one row per searchable item, found
// through an external-content full-text table over the four texts a person
// searches by. The rows live in the encrypted store, not beside it.
void v59SearchIndexItems(DatabaseConnection &db)
{
    db.execute(QStringLiteral("CREATE TABLE IF NOT EXISTS \"searchIndexItems\" (\n"
                              "    \"uniqueIdentifier\" TEXT NOT NULL PRIMARY KEY,\n"
                              "    \"domainIdentifier\" TEXT NOT NULL,\n"
                              "    \"title\" TEXT NOT NULL,\n"
                              "    \"contentDescription\" TEXT NOT NULL,\n"
                              "    \"displayName\" TEXT NOT NULL,\n"
                              "    \"authorNames\" TEXT,\n"
                              "    \"authorEmailAddresses\" TEXT NOT NULL,\n"
                              "    \"contentCreationDate\" DATETIME NOT NULL\n"
                              ")"));
    db.execute(QStringLiteral("CREATE INDEX IF NOT EXISTS \"idx_searchIndexItems_domain_date\" ON "
                              "\"searchIndexItems\" (\"domainIdentifier\", \"contentCreationDate\")"));
    db.execute(QStringLiteral("CREATE VIRTUAL TABLE IF NOT EXISTS \"searchIndexItems_fts\" USING fts5("
                              "title, contentDescription, displayName, authorNames, "
                              "content='searchIndexItems', tokenize='ascii')"));
    const QString columns = QStringLiteral("rowid, title, contentDescription, displayName, authorNames");
    const QString newValues =
        QStringLiteral("NEW.rowid, NEW.title, NEW.contentDescription, NEW.displayName, NEW.authorNames");
    const QString oldValues =
        QStringLiteral("'delete', OLD.rowid, OLD.title, OLD.contentDescription, OLD.displayName, OLD.authorNames");
    db.execute(QStringLiteral("CREATE TRIGGER IF NOT EXISTS \"searchIndexItems_ai\" AFTER INSERT ON "
                              "\"searchIndexItems\" BEGIN INSERT INTO \"searchIndexItems_fts\" (%1) VALUES (%2); END")
                   .arg(columns, newValues));
    db.execute(QStringLiteral("CREATE TRIGGER IF NOT EXISTS \"searchIndexItems_ad\" AFTER DELETE ON "
                              "\"searchIndexItems\" BEGIN INSERT INTO \"searchIndexItems_fts\" "
                              "(searchIndexItems_fts, %1) VALUES (%2); END")
                   .arg(columns, oldValues));
    db.execute(QStringLiteral("CREATE TRIGGER IF NOT EXISTS \"searchIndexItems_au\" AFTER UPDATE ON "
                              "\"searchIndexItems\" BEGIN INSERT INTO \"searchIndexItems_fts\" "
                              "(searchIndexItems_fts, %1) VALUES (%2); INSERT INTO \"searchIndexItems_fts\" (%1) "
                              "VALUES (%3); END")
                   .arg(columns, oldValues, newValues));
}

} // namespace

void registerSearchIndexMigrations(DatabaseMigrator &migrator)
{
    migrator.registerMigration(QStringLiteral("v59_searchIndexItems"), v59SearchIndexItems);
}

} // namespace orvane::Migrations::detail
