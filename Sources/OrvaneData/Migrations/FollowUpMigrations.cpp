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

// The quick search tests "contains" on the subject, sender and snippet and
// takes the newest matches; its sender half does the same on the sender's
// address and name. No index can answer a LIKE '%...%', so each read every
// message row from the table, bodies and all, through the decryption, and
// sorted the matches: most of a second, over one and a half for a word that
// matches little, at 100,000 messages. An index led by the date and holding
// every column both statements test or return lets each walk compact entries
// newest first, stop at its limit, and never touch the table.
void v61QuickSearchIndex(DatabaseConnection &db)
{
    db.execute(QStringLiteral(
        "CREATE INDEX IF NOT EXISTS \"idx_messages_quick_search\" ON \"messages\"(\"date\", \"subject\", "
        "\"fromAddress\", \"fromName\", \"snippet\", \"id\", \"accountID\", \"isRead\")"));
}

} // namespace

void registerFollowUpMigrations(DatabaseMigrator &migrator)
{
    migrator.registerMigration(QStringLiteral("v60_followUpIndexes"), v60FollowUpIndexes);
    migrator.registerMigration(QStringLiteral("v61_quickSearchIndex"), v61QuickSearchIndex);
}

} // namespace orvane::Migrations::detail
