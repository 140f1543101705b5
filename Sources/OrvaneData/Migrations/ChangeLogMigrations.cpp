#include "OrvaneData/Migrations/MigrationSteps.h"
#include "OrvaneData/Migrations/Migrations.h"

namespace orvane::Migrations {

const QStringList &changeLogColumns()
{
    // The file's format: bit n of a logged update is the n-th name. Names are
    // only ever appended, by a migration that writes the update trigger again.
    static const QStringList columns = {
        "id", "accountID", "messageIDRfc5322", "threadID", "fromAddress", "fromName", "toAddresses", "ccAddresses",
        "bccAddresses", "subject", "bodyText", "bodyHTML", "snippet", "date", "receivedDate", "isRead", "isStarred",
        "isTrashed", "isDraft", "isArchived", "isPinned", "priorityScore", "bundleID", "snoozedUntil",
        "screenerStatus", "providerUID", "folderPath", "labels", "hasAttachments", "attachmentCount", "size",
        "createdAt", "updatedAt", "isTrackingEnabled", "trackingPixelID", "openedAt", "openCount", "outboxStatus",
        "scheduledSendAt", "sendFailureReason", "isMuted", "spamScore", "remoteImagesLoaded",
        "listUnsubscribeHeader", "expirationDate", "flagColor", "isInbox", "inReplyTo", "isDone",
        "requestReadReceipt", "expiresAt", "pipelineState", "isExtraCopy"};
    return columns;
}

namespace detail {

namespace {

// A log of the rows of messages that each commit stored, changed or
// deleted, written by triggers in plain SQL, so every writer of the file
// keeps it: the other program, an older build of either, the sqlcipher tool.
// A program watching the file reads the entries after the last one it saw
// and tells its views of the rows (ExternalMessageChanges).
//
// - "kind": 0 a row stored, 1 changed, 2 deleted (an update of the id logs
//   the old id deleted and the new one stored);
// - "columns": for a change, the columns whose value differs, bit n for the
//   n-th name of changeLogColumns(); an update that changed nothing is not
//   logged;
// - "origin": the writer's origin (current_writer) when a pool of ours
//   wrote the row, else NULL.
//
// A pool whose own process hears its writes on its own feed (the desktop
// program, which reads the log) marks its transactions not logged, and its
// rows cost the log nothing.
//
// The log keeps its newest entries only: every 1024th entry takes out those
// more than 16384 entries older. A reader that fell further behind finds
// the entries after its last one gone and reads everything again.
void v80MessageChangeLog(DatabaseConnection &db)
{
    db.execute(QStringLiteral("CREATE TABLE IF NOT EXISTS \"message_change_log\" ("
                              "\"seq\" INTEGER PRIMARY KEY, \"messageID\" TEXT NOT NULL, "
                              "\"kind\" INTEGER NOT NULL, \"columns\" INTEGER NOT NULL DEFAULT 0, "
                              "\"origin\" INTEGER)"));
    const QString origin = QStringLiteral("(SELECT \"origin\" FROM \"current_writer\" LIMIT 1)");
    QStringList differences;
    const QStringList &columns = changeLogColumns();
    for (qsizetype bit = 0; bit < columns.size(); ++bit)
        differences.append(QStringLiteral("((old.\"%1\" IS NOT new.\"%1\") << %2)").arg(columns.at(bit)).arg(bit));
    const QString logged = QStringLiteral("WHEN NOT EXISTS (SELECT 1 FROM \"current_writer\" WHERE \"logged\" = 0) ");
    db.execute(QStringLiteral("CREATE TRIGGER \"message_change_log_ai\" AFTER INSERT ON \"messages\" %2BEGIN\n"
                              "    INSERT INTO \"message_change_log\"(\"messageID\", \"kind\", \"origin\")\n"
                              "    VALUES (new.\"id\", 0, %1);\n"
                              "END")
                   .arg(origin, logged));
    db.execute(QStringLiteral("CREATE TRIGGER \"message_change_log_au\" AFTER UPDATE ON \"messages\" %3BEGIN\n"
                              "    INSERT INTO \"message_change_log\"(\"messageID\", \"kind\", \"origin\")\n"
                              "    SELECT old.\"id\", 2, %1 WHERE old.\"id\" IS NOT new.\"id\";\n"
                              "    INSERT INTO \"message_change_log\"(\"messageID\", \"kind\", \"columns\", \"origin\")\n"
                              "    SELECT new.\"id\", CASE WHEN old.\"id\" IS NOT new.\"id\" THEN 0 ELSE 1 END, "
                              "changed.\"mask\", %1\n"
                              "    FROM (SELECT %2 AS \"mask\") AS changed WHERE changed.\"mask\" <> 0;\n"
                              "END")
                   .arg(origin, differences.join(QStringLiteral(" | ")), logged));
    db.execute(QStringLiteral("CREATE TRIGGER \"message_change_log_ad\" AFTER DELETE ON \"messages\" %2BEGIN\n"
                              "    INSERT INTO \"message_change_log\"(\"messageID\", \"kind\", \"origin\")\n"
                              "    VALUES (old.\"id\", 2, %1);\n"
                              "END")
                   .arg(origin, logged));
    db.execute(QStringLiteral("CREATE TRIGGER \"message_change_log_prune\" AFTER INSERT ON \"message_change_log\" "
                              "WHEN new.\"seq\" % 1024 = 0 BEGIN\n"
                              "    DELETE FROM \"message_change_log\" WHERE \"seq\" <= new.\"seq\" - 16384;\n"
                              "END"));
}

} // namespace

void registerChangeLogMigrations(DatabaseMigrator &migrator)
{
    migrator.registerMigration(QStringLiteral("v80_messageChangeLog"), v80MessageChangeLog);
}

} // namespace detail
} // namespace orvane::Migrations
