#include "OrvaneData/Migrations/MigrationSteps.h"

namespace orvane::Migrations::detail {

namespace {

// Where a stored message stands with the new-message pipeline, which only
// the desktop program runs: NULL (not run yet; every row stored before this
// column), 1 (stored by the background agent and waiting for the desktop
// program), 2 (taken by the pipeline, which runs it once). The partial index
// keeps the look for waiting mail cheap however large the table grows.
void v67NewMailPipelineState(DatabaseConnection &db)
{
    db.execute(QStringLiteral("ALTER TABLE \"messages\" ADD COLUMN \"pipelineState\" INTEGER"));
    db.execute(QStringLiteral("CREATE INDEX IF NOT EXISTS \"idx_messages_pipelineWaiting\" "
                              "ON \"messages\"(\"accountID\") WHERE \"pipelineState\" = 1"));
}

} // namespace

void registerPipelineMigrations(DatabaseMigrator &migrator)
{
    migrator.registerMigration(QStringLiteral("v67_newMailPipelineState"), v67NewMailPipelineState);
}

} // namespace orvane::Migrations::detail
