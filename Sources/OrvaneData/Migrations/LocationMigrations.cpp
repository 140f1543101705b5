#include "OrvaneData/Migrations/MigrationSteps.h"

namespace orvane::Migrations::detail {

namespace {

// Where the server holds each copy of a message: one row per folder and UID
// of an account, naming the copy's Message-ID. An account stores one message
// row per Message-ID, which points at one copy; when that copy goes, the row
// moves to another copy found here, and only when none is left does the row
// go. labels are the copy's own, as the sync derived them from its folder.
// The sync keeps the table with the same writes that store the message rows.
// Rows stored before the table existed each give the copy they point at.
void v54MessageLocations(DatabaseConnection &db)
{
    db.execute(QStringLiteral("CREATE TABLE IF NOT EXISTS \"message_locations\" (\n"
                              "    \"accountID\" TEXT NOT NULL REFERENCES \"accounts\"(\"id\") ON DELETE CASCADE,\n"
                              "    \"folderPath\" TEXT NOT NULL,\n"
                              "    \"providerUID\" TEXT NOT NULL,\n"
                              "    \"messageIDRfc5322\" TEXT NOT NULL,\n"
                              "    \"labels\" TEXT,\n"
                              "    PRIMARY KEY (\"accountID\", \"folderPath\", \"providerUID\")\n"
                              ")"));
    db.execute(QStringLiteral("CREATE INDEX IF NOT EXISTS \"idx_message_locations_message\" "
                              "ON \"message_locations\"(\"accountID\", \"messageIDRfc5322\")"));
    db.execute(QStringLiteral(
        "INSERT OR IGNORE INTO \"message_locations\" "
        "(\"accountID\", \"folderPath\", \"providerUID\", \"messageIDRfc5322\", \"labels\") "
        "SELECT \"accountID\", \"folderPath\", \"providerUID\", \"messageIDRfc5322\", \"labels\" FROM \"messages\" "
        "WHERE \"messageIDRfc5322\" IS NOT NULL AND \"messageIDRfc5322\" != '' AND \"folderPath\" IS NOT NULL "
        "AND \"providerUID\" IS NOT NULL AND \"providerUID\" != '' "
        "AND \"accountID\" IN (SELECT \"id\" FROM \"accounts\")"));
}

} // namespace

void registerLocationMigrations(DatabaseMigrator &migrator)
{
    migrator.registerMigration(QStringLiteral("v54_messageLocations"), v54MessageLocations);
}

} // namespace orvane::Migrations::detail
