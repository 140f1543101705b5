#include "OrvaneData/Migrations/MigrationSteps.h"

#include <QString>

namespace orvane::Migrations::detail {

namespace {

// The follow-up scan takes the messages of its window newest first and
// asks, for each sent one, whether any message replies to its Message-ID or
// was written later in its thread by someone else. Without these indexes
// each question walked the whole messages table (54 s a scan at 100,000
// messages with 2,000 sent in the window), and without the one on the date
// the window itself (32 ms, the first scan 177 ms); with them 3.4 ms.
void v60FollowUpIndexes(DatabaseConnection &db)
{
    db.execute(QStringLiteral(
        "CREATE INDEX IF NOT EXISTS \"idx_messages_inReplyTo\" ON \"messages\"(\"inReplyTo\") WHERE \"inReplyTo\" IS NOT NULL"));
    db.execute(QStringLiteral(
        "CREATE INDEX IF NOT EXISTS \"idx_messages_threadID_date\" ON \"messages\"(\"threadID\", \"date\")"));
    db.execute(QStringLiteral("CREATE INDEX IF NOT EXISTS \"idx_messages_date\" ON \"messages\"(\"date\")"));
}

} // namespace

void registerFollowUpMigrations(DatabaseMigrator &migrator)
{
    migrator.registerMigration(QStringLiteral("v60_followUpIndexes"), v60FollowUpIndexes);
}

} // namespace orvane::Migrations::detail
