#include "OrvaneData/Migrations/MigrationSteps.h"

namespace orvane::Migrations::detail {

namespace {

// Before every fetched body kept its attachment rows, the bodies of mail
// outside the inbox were stored without them: such a message showed no
// attachment, and a rule's "Save Attachments" or "Forward" found none. The
// rows such a body may have left behind (outside the inbox, a body, neither
// an attachment row nor the flag) are queued here once, when a file from
// before that change is brought forward; the background fetch takes them,
// fetches each body once more and removes it from the queue. A file made
// afresh queues nothing, and a queued row goes with its message.
void v81AttachmentCheckQueue(DatabaseConnection &db)
{
    db.execute(QStringLiteral("CREATE TABLE IF NOT EXISTS \"attachment_check_queue\" (\n"
                              "    \"messageID\" TEXT PRIMARY KEY NOT NULL\n"
                              "        REFERENCES \"messages\"(\"id\") ON DELETE CASCADE ON UPDATE CASCADE,\n"
                              "    \"accountID\" TEXT NOT NULL\n"
                              ")"));
    db.execute(QStringLiteral("CREATE INDEX IF NOT EXISTS \"idx_attachment_check_queue_account\" "
                              "ON \"attachment_check_queue\"(\"accountID\")"));
    db.execute(QStringLiteral(
        "INSERT OR IGNORE INTO \"attachment_check_queue\" (\"messageID\", \"accountID\")\n"
        "SELECT \"id\", \"accountID\" FROM \"messages\"\n"
        "WHERE \"isInbox\" = 0 AND \"outboxStatus\" IS NULL AND \"hasAttachments\" = 0\n"
        "  AND (\"bodyText\" IS NOT NULL OR \"bodyHTML\" IS NOT NULL)\n"
        "  AND NOT EXISTS (SELECT 1 FROM \"attachments\" WHERE \"attachments\".\"messageID\" = \"messages\".\"id\")"));
}

} // namespace

void registerAttachmentCheckMigrations(DatabaseMigrator &migrator)
{
    migrator.registerMigration(QStringLiteral("v81_attachmentCheckQueue"), v81AttachmentCheckQueue);
}

} // namespace orvane::Migrations::detail
