#include "OrvaneData/Migrations/MigrationSteps.h"

namespace orvane::Migrations::detail {

namespace {

// An outgoing message that a server turned away for now (a 4xx reply, no
// connection, a connection lost before the message was handed over whole)
// waits in the queue and is tried again later, across restarts: how many
// tries failed so, when the first of them did (the retries end a few hours
// later), when the next may start, and the sentence of the last failure,
// which the outbox list shows beside that time.
void v78OutboxRetrySchedule(DatabaseConnection &db)
{
    db.execute(QStringLiteral("ALTER TABLE \"messages\" ADD COLUMN \"sendAttempts\" INTEGER NOT NULL DEFAULT 0"));
    db.execute(QStringLiteral("ALTER TABLE \"messages\" ADD COLUMN \"firstSendFailureAt\" DATETIME"));
    db.execute(QStringLiteral("ALTER TABLE \"messages\" ADD COLUMN \"nextSendAttemptAt\" DATETIME"));
    db.execute(QStringLiteral("ALTER TABLE \"messages\" ADD COLUMN \"lastSendError\" TEXT"));
}

} // namespace

void registerOutboxRetryMigrations(DatabaseMigrator &migrator)
{
    migrator.registerMigration(QStringLiteral("v78_outboxRetrySchedule"), v78OutboxRetrySchedule);
}

} // namespace orvane::Migrations::detail
