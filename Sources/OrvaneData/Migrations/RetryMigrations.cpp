#include "OrvaneData/Migrations/MigrationSteps.h"

namespace orvane::Migrations::detail {

namespace {

// Messages whose body fetch keeps failing on the server's side: how often it
// failed, when last, and (once the attempts are used up) the time before
// which the background fetches leave the message alone. A row goes with its
// message, and a message whose body is stored is never selected again.
void v55BodyFetchFailures(DatabaseConnection &db)
{
    db.execute(QStringLiteral("CREATE TABLE IF NOT EXISTS \"body_fetch_failures\" (\n"
                              "    \"messageID\" TEXT PRIMARY KEY NOT NULL\n"
                              "        REFERENCES \"messages\"(\"id\") ON DELETE CASCADE,\n"
                              "    \"accountID\" TEXT NOT NULL,\n"
                              "    \"attempts\" INTEGER NOT NULL DEFAULT 0,\n"
                              "    \"lastFailedAt\" DATETIME NOT NULL,\n"
                              "    \"retryAfter\" DATETIME\n"
                              ")"));
}

// A stored server change counts the tries it failed and keeps the time of
// its first failure, so one that can never succeed is given up after a
// bound instead of being replayed after every sync pass.
void v56PendingServerChangeAttempts(DatabaseConnection &db)
{
    db.execute(QStringLiteral("ALTER TABLE \"pending_server_changes\" ADD COLUMN \"attempts\" INTEGER NOT NULL "
                              "DEFAULT 0"));
    db.execute(QStringLiteral("ALTER TABLE \"pending_server_changes\" ADD COLUMN \"firstFailedAt\" DATETIME"));
}

} // namespace

void registerRetryMigrations(DatabaseMigrator &migrator)
{
    migrator.registerMigration(QStringLiteral("v55_bodyFetchFailures"), v55BodyFetchFailures);
    migrator.registerMigration(QStringLiteral("v56_pendingServerChangeAttempts"), v56PendingServerChangeAttempts);
}

} // namespace orvane::Migrations::detail
