#include "OrvaneData/Migrations/MigrationSteps.h"

namespace orvane::Migrations::detail {

namespace {

// Local moves and flag changes the mail server has not taken yet, in the
// order they were asked (sequence). A change is written before it is sent
// and deleted once the server has it, so one given up, or cut off when the
// program ends, is still here for the replay after the account's next
// successful sync pass. sourceFolder and providerUID say where the server
// held the message when the change was last tried.
void v52PendingServerChanges(DatabaseConnection &db)
{
    db.execute(QStringLiteral("CREATE TABLE IF NOT EXISTS \"pending_server_changes\" (\n"
                              "    \"sequence\" INTEGER PRIMARY KEY AUTOINCREMENT,\n"
                              "    \"accountID\" TEXT NOT NULL,\n"
                              "    \"messageID\" TEXT NOT NULL,\n"
                              "    \"kind\" TEXT NOT NULL CHECK (\"kind\" IN ('move', 'flag')),\n"
                              "    \"folder\" TEXT,\n"
                              "    \"flag\" TEXT,\n"
                              "    \"value\" INTEGER,\n"
                              "    \"sourceFolder\" TEXT,\n"
                              "    \"providerUID\" TEXT,\n"
                              "    \"createdAt\" DATETIME NOT NULL\n"
                              ")"));
    db.execute(QStringLiteral("CREATE INDEX IF NOT EXISTS \"idx_pending_server_changes_account\" "
                              "ON \"pending_server_changes\"(\"accountID\", \"sequence\")"));
}

// The UIDVALIDITY the change's providerUID was read under (IMAP; none when
// it was not known): a change kept through an outage or a restart is refused
// once the folder has another, rather than reach the message that holds the
// UID there now.
void v84PendingChangeValidity(DatabaseConnection &db)
{
    db.execute(QStringLiteral("ALTER TABLE \"pending_server_changes\" ADD COLUMN \"uidValidity\" INTEGER"));
}

} // namespace

void registerPendingChangeMigrations(DatabaseMigrator &migrator)
{
    migrator.registerMigration(QStringLiteral("v52_pendingServerChanges"), v52PendingServerChanges);
}

void registerPendingChangeValidityMigrations(DatabaseMigrator &migrator)
{
    migrator.registerMigration(QStringLiteral("v84_pendingChangeValidity"), v84PendingChangeValidity);
}

} // namespace orvane::Migrations::detail
