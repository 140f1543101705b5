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

// A further state, 3: stored by the background agent in its account's first
// pass and waiting for the desktop program, which runs every phase over it
// as over a first pass of its own and announces and answers none of it. Its
// own partial index keeps that look as cheap as the look for state 1.
void v89PipelineFirstSyncWaiting(DatabaseConnection &db)
{
    db.execute(QStringLiteral("CREATE INDEX IF NOT EXISTS \"idx_messages_pipeline_first_sync\" ON \"messages\"("
                              "\"accountID\", \"date\") WHERE \"pipelineState\" = 3"));
}

} // namespace

void registerPipelineMigrations(DatabaseMigrator &migrator)
{
    migrator.registerMigration(QStringLiteral("v67_newMailPipelineState"), v67NewMailPipelineState);
}

void registerPipelineFirstSyncMigrations(DatabaseMigrator &migrator)
{
    migrator.registerMigration(QStringLiteral("v89_pipelineFirstSyncWaiting"), v89PipelineFirstSyncWaiting);
}

} // namespace orvane::Migrations::detail
