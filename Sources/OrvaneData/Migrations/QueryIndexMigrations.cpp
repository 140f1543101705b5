#include "OrvaneData/Migrations/MigrationSteps.h"

#include <QString>

namespace orvane::Migrations::detail {

namespace {

// Indexes that let the mailbox counts be answered from an index alone.
// Without table statistics SQLite picks the account index for
// "accountID IN (...)", which selects every row and then reads each one from
// the table; at 100,000 messages each sidebar count took most of a second.
// A covering index over the account and the columns the folder views test
// turns each into a scan of compact index pages. The unread and flag counts,
// which name no account, get covering indexes led by their equality terms.
void v49MailboxCountIndexes(DatabaseConnection &db)
{
    db.execute(QStringLiteral(
        "CREATE INDEX IF NOT EXISTS \"idx_messages_mailbox_state\" ON \"messages\"(\"accountID\", \"isInbox\", "
        "\"isTrashed\", \"isArchived\", \"isDraft\", \"isDone\", \"isPinned\", \"snoozedUntil\", \"outboxStatus\", "
        "\"folderPath\", \"labels\")"));
    db.execute(QStringLiteral("CREATE INDEX IF NOT EXISTS \"idx_messages_unread_counts\" "
                              "ON \"messages\"(\"isRead\", \"isTrashed\", \"isArchived\", \"accountID\")"));
    db.execute(QStringLiteral(
        "CREATE INDEX IF NOT EXISTS \"idx_messages_flag_counts\" ON \"messages\"(\"isTrashed\", \"flagColor\")"));
}

} // namespace

void registerQueryIndexMigrations(DatabaseMigrator &migrator)
{
    migrator.registerMigration(QStringLiteral("v49_mailboxCountIndexes"), v49MailboxCountIndexes);
}

} // namespace orvane::Migrations::detail
