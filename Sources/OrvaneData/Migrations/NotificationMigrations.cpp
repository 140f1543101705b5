#include "OrvaneData/Migrations/MigrationSteps.h"

namespace orvane::Migrations::detail {

namespace {

// Delayed user notifications not shown yet. The desktop's notification
// server cannot schedule, so the desktop program holds each delayed request
// itself; a row lives from scheduling to hand-over (or withdrawal), so a
// request pending when the program ends is shown after its next start.
// userInfo is a JSON object of texts.
void v53PendingNotifications(DatabaseConnection &db)
{
    db.execute(QStringLiteral("CREATE TABLE IF NOT EXISTS \"pending_notifications\" (\n"
                              "    \"identifier\" TEXT PRIMARY KEY NOT NULL,\n"
                              "    \"title\" TEXT NOT NULL,\n"
                              "    \"body\" TEXT NOT NULL,\n"
                              "    \"categoryIdentifier\" TEXT,\n"
                              "    \"userInfo\" TEXT NOT NULL DEFAULT '{}',\n"
                              "    \"withSound\" INTEGER NOT NULL DEFAULT 1,\n"
                              "    \"dueAt\" DATETIME NOT NULL\n"
                              ")"));
}

} // namespace

void registerNotificationMigrations(DatabaseMigrator &migrator)
{
    migrator.registerMigration(QStringLiteral("v53_pendingNotifications"), v53PendingNotifications);
}

} // namespace orvane::Migrations::detail
