// Migrations "v15_fixGraphLabels" to "v33_isInboxColumn": repairs of rows
// stored by earlier versions (labels, encoded-word subjects, duplicates,
// unfetchable rows) and the indexes and columns added alongside.
//
// The statements are part of the file format's history and stay as they are,
// with two additions. The migrations that delete messages run with foreign
// keys off, so they also delete the attachments and assignments of the
// messages they removed (deleteRowsOfDeletedMessages); otherwise the
// foreign-key check at the end of the migration fails and the file can never
// be opened again. And the deletes of rows the sync could never fetch again
// spare drafts and outgoing mail: those were written on this machine, have no
// server UID until they reach a server, and get a Message-ID only when handed
// to one, so they matched every one of those tests and were the user's only
// copy.

#include "OrvaneData/Migrations/MigrationSteps.h"
#include "OrvaneData/Migrations/Migrations.h"

#include "OrvaneCore/Mail/EncodedWordDecoder.h"

namespace orvane::Migrations::detail {

namespace {

const char kGraphLabelsDelete[] = "DELETE FROM messages\n"
                                  "WHERE accountID = ?\n"
                                  "  AND isDraft = 0\n"
                                  "  AND outboxStatus IS NULL\n"
                                  "  AND (\n"
                                  "    folderPath IS NULL\n"
                                  "    OR folderPath = ''\n"
                                  "    OR labels = '[]'\n"
                                  "    OR (\n"
                                  "      labels NOT LIKE '%\"INBOX\"%'\n"
                                  "      AND labels NOT LIKE '%\"SENT\"%'\n"
                                  "      AND labels NOT LIKE '%\"DRAFT\"%'\n"
                                  "      AND labels NOT LIKE '%\"TRASH\"%'\n"
                                  "      AND labels NOT LIKE '%\"JUNK\"%'\n"
                                  "      AND labels NOT LIKE '%\"ARCHIVE\"%'\n"
                                  "    )\n"
                                  "  )";

const char kGraphLabelsCaseDelete[] = "DELETE FROM messages\n"
                                      "WHERE accountID = ?\n"
                                      "  AND isDraft = 0\n"
                                      "  AND outboxStatus IS NULL\n"
                                      "  AND (\n"
                                      "    folderPath IS NULL\n"
                                      "    OR folderPath = ''\n"
                                      "    OR labels = '[]'\n"
                                      "    OR (\n"
                                      "      labels NOT LIKE '%\"INBOX\"%'\n"
                                      "      AND labels NOT LIKE '%\"Inbox\"%'\n"
                                      "      AND labels NOT LIKE '%\"SENT\"%'\n"
                                      "      AND labels NOT LIKE '%\"Sent Items\"%'\n"
                                      "      AND labels NOT LIKE '%\"DRAFT\"%'\n"
                                      "      AND labels NOT LIKE '%\"Drafts\"%'\n"
                                      "      AND labels NOT LIKE '%\"TRASH\"%'\n"
                                      "      AND labels NOT LIKE '%\"Deleted Items\"%'\n"
                                      "      AND labels NOT LIKE '%\"JUNK\"%'\n"
                                      "      AND labels NOT LIKE '%\"Junk Email\"%'\n"
                                      "      AND labels NOT LIKE '%\"ARCHIVE\"%'\n"
                                      "      AND labels NOT LIKE '%\"Archive\"%'\n"
                                      "    )\n"
                                      "  )";

// Runs `deleteStatement` once per Microsoft Graph account.
void deleteGraphMessages(DatabaseConnection &db, const char *deleteStatement)
{
    QStringList accountIDs;
    db.forEachRow(QStringLiteral("SELECT id FROM accounts WHERE provider = 'outlook_graph'"), {}, [&](const Row &row) {
        if (std::optional<QString> id = row.at(0).text())
            accountIDs.append(*id);
    });
    if (accountIDs.isEmpty())
        return;
    int deleted = 0;
    for (const QString &accountID : std::as_const(accountIDs)) {
        db.execute(QString::fromUtf8(deleteStatement), {accountID});
        deleted += db.changes();
    }
    if (deleted > 0)
        deleteRowsOfDeletedMessages(db);
}

// Runs one message-deleting statement and the cleanup of its dependents.
void deleteMessages(DatabaseConnection &db, const QString &deleteStatement)
{
    db.execute(deleteStatement);
    if (db.changes() > 0)
        deleteRowsOfDeletedMessages(db);
}

// Decodes the encoded words of one text column where it starts with "=?",
// writing back only what changed.
void decodeEncodedWords(DatabaseConnection &db, const QString &select, const QString &update, const QString &column)
{
    const std::vector<Row> rows = db.fetchAll(select);
    for (const Row &row : rows) {
        const std::optional<QString> id = row.find(QStringLiteral("id"))->text();
        const std::optional<QString> text = row.find(column)->text();
        if (!id || !text)
            continue;
        const QString decoded = RFC2047::decode(*text);
        if (decoded != *text)
            db.execute(update, {decoded, *id});
    }
}

void v15FixGraphLabels(DatabaseConnection &db)
{
    deleteGraphMessages(db, kGraphLabelsDelete);
}

void v16AttachmentFetchMetadata(DatabaseConnection &db)
{
    const QSet<QString> columns = db.columnNames(QStringLiteral("attachments"));
    if (!columns.contains(QStringLiteral("remotePartID")))
        db.execute(QStringLiteral("ALTER TABLE attachments ADD COLUMN remotePartID TEXT"));
    if (!columns.contains(QStringLiteral("transferEncoding")))
        db.execute(QStringLiteral("ALTER TABLE attachments ADD COLUMN transferEncoding TEXT"));
}

void v17VacationRepliesPerAccount(DatabaseConnection &db)
{
    const QSet<QString> columns = db.columnNames(QStringLiteral("vacation_replies"));
    if (!columns.contains(QStringLiteral("accountID")))
        db.execute(QStringLiteral("ALTER TABLE vacation_replies ADD COLUMN accountID TEXT"));
    db.execute(QStringLiteral("DROP INDEX IF EXISTS idx_vacation_replies_sender_period"));
    db.execute(QStringLiteral("CREATE INDEX IF NOT EXISTS \"idx_vacation_replies_sender_account_repliedAt\" "
                              "ON \"vacation_replies\"(\"senderEmail\", \"accountID\", \"repliedAt\")"));
}

void v18ExpiringEmail(DatabaseConnection &db)
{
    const QSet<QString> columns = db.columnNames(QStringLiteral("messages"));
    if (!columns.contains(QStringLiteral("expirationDate")))
        db.execute(QStringLiteral("ALTER TABLE messages ADD COLUMN expirationDate DATETIME"));
    db.execute(QStringLiteral(
        "CREATE INDEX IF NOT EXISTS \"idx_messages_expirationDate\" ON \"messages\"(\"expirationDate\")"));
}

void v19FlagColor(DatabaseConnection &db)
{
    db.execute(QStringLiteral("ALTER TABLE \"messages\" ADD COLUMN \"flagColor\" TEXT"));
}

void v20FixGraphLabelsCase(DatabaseConnection &db)
{
    deleteGraphMessages(db, kGraphLabelsCaseDelete);
}

void v21ScreenerQueueDateTypes(DatabaseConnection &db)
{
    // Rows of a deleted account would otherwise be copied into a table whose
    // foreign key they break, failing this migration on every start.
    db.execute(QStringLiteral("DELETE FROM screener_queue WHERE accountID NOT IN (SELECT id FROM accounts)"));
    db.execute(QStringLiteral("CREATE TABLE IF NOT EXISTS screener_queue_v21 (\n"
                              "    id TEXT PRIMARY KEY,\n"
                              "    senderEmail TEXT NOT NULL,\n"
                              "    senderName TEXT,\n"
                              "    accountID TEXT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,\n"
                              "    firstMessageID TEXT,\n"
                              "    receivedAt DATETIME,\n"
                              "    decision TEXT,\n"
                              "    decidedAt DATETIME\n"
                              ")"));
    db.execute(QStringLiteral("INSERT OR IGNORE INTO screener_queue_v21\n"
                              "    (id, senderEmail, senderName, accountID, firstMessageID,\n"
                              "     receivedAt, decision, decidedAt)\n"
                              "SELECT id, senderEmail, senderName, accountID, firstMessageID,\n"
                              "       receivedAt, decision, decidedAt\n"
                              "FROM screener_queue"));
    db.execute(QStringLiteral("DROP TABLE screener_queue"));
    db.execute(QStringLiteral("ALTER TABLE screener_queue_v21 RENAME TO screener_queue"));
    db.execute(QStringLiteral("CREATE UNIQUE INDEX IF NOT EXISTS\n"
                              "idx_screener_queue_sender_account\n"
                              "ON screener_queue (senderEmail, accountID)"));
}

void v22VacationRepliesBackfillAccountID(DatabaseConnection &db)
{
    db.execute(QStringLiteral("UPDATE vacation_replies\n"
                              "SET accountID = 'legacy'\n"
                              "WHERE accountID IS NULL"));
}

void v23BackfillIMAPLabels(DatabaseConnection &db)
{
    const char *const statements[] = {
        "UPDATE messages SET labels = '[\"SENT\"]' WHERE labels = '[]' AND (folderPath LIKE '%Sent Mail' OR "
        "folderPath = 'Sent Items' OR folderPath = 'Sent Messages')",
        "UPDATE messages SET labels = '[\"DRAFT\"]' WHERE labels = '[]' AND (folderPath LIKE '%Drafts' OR "
        "folderPath = 'Drafts')",
        "UPDATE messages SET labels = '[\"TRASH\"]' WHERE labels = '[]' AND (folderPath LIKE '%Trash' OR "
        "folderPath = 'Trash' OR folderPath = 'Deleted Items')",
        "UPDATE messages SET labels = '[\"SPAM\"]' WHERE labels = '[]' AND (folderPath LIKE '%Spam' OR "
        "folderPath = 'Junk' OR folderPath = 'Junk Email')",
        "UPDATE messages SET labels = '[\"INBOX\"]' WHERE labels = '[]' AND folderPath = 'INBOX'",
        "UPDATE messages SET labels = '[\"INBOX\"]' WHERE labels = '[]' AND isTrashed = 0 AND isDraft = 0 AND "
        "(folderPath IS NULL OR folderPath = '')",
    };
    for (const char *statement : statements)
        db.execute(QString::fromUtf8(statement));
}

void v24DecodeRFC2047Subjects(DatabaseConnection &db)
{
    decodeEncodedWords(db, QStringLiteral("SELECT id, subject FROM messages WHERE subject LIKE '=?%'"),
                       QStringLiteral("UPDATE messages SET subject = ? WHERE id = ?"), QStringLiteral("subject"));
}

void v24bDecodeRFC2047FromName(DatabaseConnection &db)
{
    decodeEncodedWords(db, QStringLiteral("SELECT id, fromName FROM messages WHERE fromName LIKE '=?%'"),
                       QStringLiteral("UPDATE messages SET fromName = ? WHERE id = ?"), QStringLiteral("fromName"));
}

void v25ClearBrokenDecodedSubjects(DatabaseConnection &db)
{
    db.execute(QStringLiteral("UPDATE messages SET subject = NULL WHERE subject LIKE '%\uFFFD%'"));
}

void v25bClearFailedEmojiSubjects(DatabaseConnection &db)
{
    db.execute(QStringLiteral("UPDATE messages SET subject = NULL WHERE subject LIKE '%???%'"));
}

void v25dRemoveOldRESTMessages(DatabaseConnection &db)
{
    deleteMessages(db, QStringLiteral(
                           "DELETE FROM messages\n"
                           "WHERE LENGTH(id) = 16\n"
                           "  AND id GLOB "
                           "'[0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f]"
                           "[0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f]'\n"
                           "  AND (providerUID IS NULL OR providerUID = id)"));
}

void v26DeduplicateByRfc5322MessageID(DatabaseConnection &db)
{
    deleteMessages(db, QStringLiteral("DELETE FROM messages\n"
                                      "WHERE id NOT IN (\n"
                                      "    SELECT id FROM (\n"
                                      "        SELECT id,\n"
                                      "            ROW_NUMBER() OVER (\n"
                                      "                PARTITION BY messageIDRfc5322, accountID\n"
                                      "                ORDER BY\n"
                                      "                    CASE folderPath\n"
                                      "                        WHEN 'INBOX' THEN 0\n"
                                      "                        WHEN '[Gmail]/All Mail' THEN 9\n"
                                      "                        WHEN '[Gmail]/Important' THEN 8\n"
                                      "                        ELSE 1\n"
                                      "                    END ASC,\n"
                                      "                    id ASC\n"
                                      "            ) AS rn\n"
                                      "        FROM messages\n"
                                      "        WHERE messageIDRfc5322 IS NOT NULL AND messageIDRfc5322 != ''\n"
                                      "    ) ranked\n"
                                      "    WHERE rn = 1\n"
                                      ")\n"
                                      "AND messageIDRfc5322 IS NOT NULL AND messageIDRfc5322 != ''"));
}

void v27DeduplicateRetry(DatabaseConnection &db)
{
    // The file has no index on the Message-ID yet (v48 adds one), and the
    // planner joined every message with every other: 30,000 messages held
    // the writer for about a minute, a large mailbox for far longer. An index
    // for this statement alone, gone again at its end, makes it one lookup a
    // row.
    db.execute(QStringLiteral("CREATE INDEX \"v27_dedup_lookup\" ON \"messages\"(\"messageIDRfc5322\", "
                              "\"accountID\")"));
    deleteMessages(
        db, QStringLiteral(
                "DELETE FROM messages\n"
                "WHERE messageIDRfc5322 IS NOT NULL AND messageIDRfc5322 != ''\n"
                "  AND id IN (\n"
                "    SELECT dup.id FROM messages dup\n"
                "    INNER JOIN messages keeper\n"
                "      ON keeper.messageIDRfc5322 = dup.messageIDRfc5322\n"
                "     AND keeper.accountID = dup.accountID\n"
                "     AND keeper.id != dup.id\n"
                "     AND (\n"
                "       CASE keeper.folderPath WHEN 'INBOX' THEN 0 WHEN '[Gmail]/All Mail' THEN 9 WHEN "
                "'[Gmail]/Important' THEN 8 ELSE 1 END\n"
                "       <\n"
                "       CASE dup.folderPath WHEN 'INBOX' THEN 0 WHEN '[Gmail]/All Mail' THEN 9 WHEN "
                "'[Gmail]/Important' THEN 8 ELSE 1 END\n"
                "       OR (\n"
                "         CASE keeper.folderPath WHEN 'INBOX' THEN 0 WHEN '[Gmail]/All Mail' THEN 9 WHEN "
                "'[Gmail]/Important' THEN 8 ELSE 1 END\n"
                "         = CASE dup.folderPath WHEN 'INBOX' THEN 0 WHEN '[Gmail]/All Mail' THEN 9 WHEN "
                "'[Gmail]/Important' THEN 8 ELSE 1 END\n"
                "         AND keeper.id < dup.id\n"
                "       )\n"
                "     )\n"
                "  )"));
    db.execute(QStringLiteral("DROP INDEX \"v27_dedup_lookup\""));
}

void v28ResetBatchDownloadTimestamps(DatabaseConnection &db)
{
    const qint64 total = db.fetchInteger(QStringLiteral("SELECT COUNT(*) FROM messages")).value_or(0);
    if (total <= 0)
        return;
    const qint64 threshold = std::max<qint64>(10, total / 10);
    // The threshold is our own integer, written into the text as the
    // statement has always been run.
    db.execute(QStringLiteral("UPDATE messages\n"
                              "SET date = 0\n"
                              "WHERE date IN (\n"
                              "    SELECT date FROM messages\n"
                              "    GROUP BY date\n"
                              "    HAVING COUNT(*) >= %1\n"
                              ")\n"
                              "AND date > 0")
                   .arg(threshold));
}

void v29cDeleteUnfetchableZombieRows(DatabaseConnection &db)
{
    deleteMessages(db, QStringLiteral("DELETE FROM messages\n"
                                      "WHERE (providerUID IS NULL OR (providerUID GLOB '*[^0-9]*' AND providerUID "
                                      "!= ''))\n"
                                      "  AND messageIDRfc5322 IS NULL\n"
                                      "  AND isDraft = 0 AND outboxStatus IS NULL"));
}

void v31DeleteUnfetchableIMAPIdentifierRows(DatabaseConnection &db)
{
    deleteMessages(db, QStringLiteral("DELETE FROM messages\n"
                                      "WHERE (providerUID IS NULL OR TRIM(providerUID) = '' OR providerUID GLOB "
                                      "'*[^0-9]*')\n"
                                      "  AND (messageIDRfc5322 IS NULL OR TRIM(messageIDRfc5322) = '')\n"
                                      "  AND isDraft = 0 AND outboxStatus IS NULL"));
}

void v32InboxCompositeIndex(DatabaseConnection &db)
{
    db.execute(QStringLiteral("CREATE INDEX IF NOT EXISTS \"idx_messages_inbox_date\" "
                              "ON \"messages\"(\"isTrashed\", \"isArchived\", \"isDraft\", \"date\")"));
}

void v33IsInboxColumn(DatabaseConnection &db)
{
    db.execute(QStringLiteral("ALTER TABLE \"messages\" ADD COLUMN \"isInbox\" BOOLEAN NOT NULL DEFAULT 0"));
    db.execute(QStringLiteral("UPDATE messages\n"
                              "SET isInbox = (labels LIKE '%\"INBOX\"%' OR labels LIKE '%\"Inbox\"%')\n"
                              "WHERE 1=1"));
    db.execute(QStringLiteral(
        "CREATE INDEX IF NOT EXISTS \"idx_messages_accountID_isInbox_date\" "
        "ON \"messages\"(\"accountID\", \"isInbox\", \"isTrashed\", \"isArchived\", \"isDraft\", \"date\")"));
}

} // namespace

void registerRepairMigrations(DatabaseMigrator &migrator)
{
    migrator.registerMigration(QStringLiteral("v15_fixGraphLabels"), v15FixGraphLabels);
    migrator.registerMigration(QStringLiteral("v16_attachmentFetchMetadata"), v16AttachmentFetchMetadata);
    migrator.registerMigration(QStringLiteral("v17_vacationRepliesPerAccount"), v17VacationRepliesPerAccount);
    migrator.registerMigration(QStringLiteral("v18_expiringEmail"), v18ExpiringEmail);
    migrator.registerMigration(QStringLiteral("v19_flagColor"), v19FlagColor);
    migrator.registerMigration(QStringLiteral("v20_fixGraphLabelsCase"), v20FixGraphLabelsCase);
    migrator.registerMigration(QStringLiteral("v21_screenerQueueDateTypes"), v21ScreenerQueueDateTypes);
    migrator.registerMigration(QStringLiteral("v22_vacationRepliesBackfillAccountID"),
                               v22VacationRepliesBackfillAccountID);
    migrator.registerMigration(QStringLiteral("v23_backfillIMAPLabels"), v23BackfillIMAPLabels);
    migrator.registerMigration(QStringLiteral("v24_decodeRFC2047Subjects"), v24DecodeRFC2047Subjects);
    migrator.registerMigration(QStringLiteral("v24b_decodeRFC2047FromName"), v24bDecodeRFC2047FromName);
    migrator.registerMigration(QStringLiteral("v25_clearBrokenDecodedSubjects"), v25ClearBrokenDecodedSubjects);
    migrator.registerMigration(QStringLiteral("v25b_clearFailedEmojiSubjects"), v25bClearFailedEmojiSubjects);
    // The same statement again: files that ran the one before still record both.
    migrator.registerMigration(QStringLiteral("v25c_clearThreeQuestionMarkSubjects"), v25bClearFailedEmojiSubjects);
    migrator.registerMigration(QStringLiteral("v25d_removeOldRESTMessages"), v25dRemoveOldRESTMessages);
    migrator.registerMigration(QStringLiteral("v26_deduplicateByRfc5322MessageID"), v26DeduplicateByRfc5322MessageID);
    migrator.registerMigration(QStringLiteral("v27_deduplicateRetry"), v27DeduplicateRetry);
    migrator.registerMigration(QStringLiteral("v28_resetBatchDownloadTimestamps"), v28ResetBatchDownloadTimestamps);
    migrator.registerMigration(QStringLiteral("v29c_deleteUnfetchableZombieRows"), v29cDeleteUnfetchableZombieRows);
    migrator.registerMigration(QStringLiteral("v31_deleteUnfetchableIMAPIdentifierRows"),
                               v31DeleteUnfetchableIMAPIdentifierRows);
    migrator.registerMigration(QStringLiteral("v32_inboxCompositeIndex"), v32InboxCompositeIndex);
    migrator.registerMigration(QStringLiteral("v33_isInboxColumn"), v33IsInboxColumn);
}

} // namespace orvane::Migrations::detail
