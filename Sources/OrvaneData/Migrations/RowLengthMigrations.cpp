#include "OrvaneData/Migrations/MigrationSteps.h"

namespace orvane::Migrations::detail {

namespace {

// Room for a copy of every row length of the full-text index, which the
// ranking of a common word reads in full: FTS5's own sizes take a page for
// about 290 rows and a statement step for each; the copy keeps 256 rows to
// a 768-byte blob, with the state of the index it is the lengths of (see
// FullTextLengthCopy). A search that had to read the sizes writes it; the
// writes of the index leave it alone, and a copy of another state is not
// read.
void v76FullTextRowLengths(DatabaseConnection &db)
{
    db.execute(QStringLiteral("CREATE TABLE IF NOT EXISTS \"messages_fts_lengths\" ("
                              "\"chunk\" INTEGER PRIMARY KEY NOT NULL, \"lengths\" BLOB NOT NULL)"));
}

} // namespace

void registerRowLengthMigrations(DatabaseMigrator &migrator)
{
    migrator.registerMigration(QStringLiteral("v76_fullTextRowLengths"), v76FullTextRowLengths);
}

} // namespace orvane::Migrations::detail
