// Migrations "v34_domainBlocking" to "v48_messageIDRfc5322Index": sender-list
// kinds, reply threading, watch-for-reply, the done marker, comments, priority
// senders, send identities, link clicks, message expiry, the contacts
// backfill, the snippet in the full-text index and query indexes.

#include "OrvaneData/Migrations/MigrationSteps.h"
#include "OrvaneData/Migrations/Migrations.h"

#include <QDateTime>
#include <QUuid>

namespace orvane::Migrations {

namespace {

void v34DomainBlocking(DatabaseConnection &db)
{
    db.execute(
        QStringLiteral("ALTER TABLE \"blocked_senders\" ADD COLUMN \"entryType\" TEXT NOT NULL DEFAULT 'address'"));
}

void v35InReplyToColumn(DatabaseConnection &db)
{
    db.execute(QStringLiteral("ALTER TABLE \"messages\" ADD COLUMN \"inReplyTo\" TEXT"));
}

void v36WatchForReply(DatabaseConnection &db)
{
    db.execute(QStringLiteral("CREATE TABLE \"watch_for_reply\" ("
                              "\"id\" TEXT PRIMARY KEY NOT NULL, "
                              "\"messageID\" TEXT NOT NULL, "
                              "\"threadID\" TEXT, "
                              "\"accountID\" TEXT NOT NULL, "
                              "\"deadline\" DATETIME NOT NULL, "
                              "\"firedAt\" DATETIME, "
                              "\"dismissedAt\" DATETIME, "
                              "\"createdAt\" DATETIME NOT NULL)"));
    db.execute(QStringLiteral("CREATE INDEX \"watch_for_reply_deadline\" ON \"watch_for_reply\"(\"deadline\")"));
    db.execute(QStringLiteral("CREATE INDEX \"watch_for_reply_threadID\" ON \"watch_for_reply\"(\"threadID\")"));
}

void v37IsDone(DatabaseConnection &db)
{
    const QSet<QString> columns = db.columnNames(QStringLiteral("messages"));
    if (!columns.contains(QStringLiteral("isDone")))
        db.execute(QStringLiteral("ALTER TABLE messages ADD COLUMN isDone BOOLEAN NOT NULL DEFAULT 0"));
    db.execute(QStringLiteral(
        "CREATE INDEX IF NOT EXISTS \"idx_messages_isDone\" ON \"messages\"(\"isDone\", \"isInbox\", \"date\")"));
}

void v38ThreadComments(DatabaseConnection &db)
{
    db.execute(QStringLiteral("CREATE TABLE IF NOT EXISTS \"thread_comments\" ("
                              "\"id\" TEXT PRIMARY KEY NOT NULL, "
                              "\"threadID\" TEXT NOT NULL, "
                              "\"body\" TEXT NOT NULL, "
                              "\"createdAt\" DATETIME NOT NULL)"));
    db.execute(QStringLiteral("CREATE INDEX IF NOT EXISTS \"idx_thread_comments_threadID_createdAt\" "
                              "ON \"thread_comments\"(\"threadID\", \"createdAt\")"));
}

void v39PrioritySenders(DatabaseConnection &db)
{
    db.execute(QStringLiteral("CREATE TABLE IF NOT EXISTS \"priority_senders\" ("
                              "\"id\" TEXT PRIMARY KEY NOT NULL, "
                              "\"email\" TEXT NOT NULL UNIQUE ON CONFLICT REPLACE, "
                              "\"addedAt\" DATETIME NOT NULL)"));
    db.execute(QStringLiteral(
        "CREATE UNIQUE INDEX IF NOT EXISTS \"idx_priority_senders_email\" ON \"priority_senders\"(\"email\")"));
}

void v40MutedConversationColumn(DatabaseConnection &db)
{
    const QSet<QString> columns = db.columnNames(QStringLiteral("messages"));
    if (!columns.contains(QStringLiteral("isMuted")))
        db.execute(QStringLiteral("ALTER TABLE messages ADD COLUMN isMuted BOOLEAN NOT NULL DEFAULT 0"));
    db.execute(QStringLiteral("CREATE INDEX IF NOT EXISTS \"idx_messages_threadID_isMuted\" "
                              "ON \"messages\"(\"threadID\", \"isMuted\")"));
}

void v41SendIdentities(DatabaseConnection &db)
{
    db.execute(QStringLiteral("CREATE TABLE IF NOT EXISTS \"send_identities\" ("
                              "\"id\" TEXT PRIMARY KEY NOT NULL, "
                              "\"accountID\" TEXT NOT NULL REFERENCES \"accounts\"(\"id\") ON DELETE CASCADE, "
                              "\"fromName\" TEXT NOT NULL, "
                              "\"fromAddress\" TEXT NOT NULL, "
                              "\"replyTo\" TEXT, "
                              "\"isDefault\" BOOLEAN NOT NULL DEFAULT 0, "
                              "UNIQUE (\"accountID\", \"fromAddress\"))"));
    db.execute(QStringLiteral("CREATE INDEX IF NOT EXISTS \"idx_send_identities_accountID\" "
                              "ON \"send_identities\"(\"accountID\")"));
}

void v42LinkClicksAndReceipts(DatabaseConnection &db)
{
    db.execute(QStringLiteral("CREATE TABLE IF NOT EXISTS \"link_clicks\" ("
                              "\"id\" TEXT PRIMARY KEY NOT NULL, "
                              "\"messageID\" TEXT NOT NULL REFERENCES \"messages\"(\"id\") ON DELETE CASCADE, "
                              "\"url\" TEXT NOT NULL, "
                              "\"clickedAt\" DATETIME NOT NULL)"));
    const QSet<QString> columns = db.columnNames(QStringLiteral("messages"));
    if (!columns.contains(QStringLiteral("requestReadReceipt")))
        db.execute(QStringLiteral("ALTER TABLE messages ADD COLUMN requestReadReceipt BOOLEAN NOT NULL DEFAULT 0"));
    db.execute(QStringLiteral("CREATE INDEX IF NOT EXISTS \"idx_link_clicks_messageID_clickedAt\" "
                              "ON \"link_clicks\"(\"messageID\", \"clickedAt\")"));
}

void v43MessageExpiresAt(DatabaseConnection &db)
{
    const QSet<QString> columns = db.columnNames(QStringLiteral("messages"));
    if (!columns.contains(QStringLiteral("expiresAt"))) {
        db.execute(QStringLiteral("ALTER TABLE messages ADD COLUMN expiresAt DATETIME"));
        if (columns.contains(QStringLiteral("expirationDate")))
            db.execute(
                QStringLiteral("UPDATE messages SET expiresAt = expirationDate WHERE expirationDate IS NOT NULL"));
    }
    db.execute(
        QStringLiteral("CREATE INDEX IF NOT EXISTS \"idx_messages_expiresAt\" ON \"messages\"(\"expiresAt\")"));
}

void v44DropDuplicateOutboxIndex(DatabaseConnection &db)
{
    if (db.fetchOne(QStringLiteral(
            "SELECT name FROM sqlite_master WHERE type='index' AND name='idx_messages_outbox_status'")))
        db.execute(QStringLiteral("DROP INDEX IF EXISTS idx_messages_outbox_status"));
}

void v45BackfillContactsFromMessages(DatabaseConnection &db)
{
    if (db.fetchInteger(QStringLiteral("SELECT COUNT(*) FROM contacts")).value_or(0) != 0)
        return;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const std::vector<Row> senders = db.fetchAll(QStringLiteral("    SELECT\n"
                                                                "        orvane_fold_address(fromAddress) as email,\n"
                                                                "        fromName as name,\n"
                                                                "        COUNT(*) as cnt,\n"
                                                                "        MIN(date) as firstSeen,\n"
                                                                "        MAX(date) as lastSeen\n"
                                                                "    FROM messages\n"
                                                                "    WHERE fromAddress IS NOT NULL AND fromAddress != ''\n"
                                                                "    GROUP BY orvane_fold_address(fromAddress)\n"
                                                                "    LIMIT 50000"));
    Statement insert = db.cachedStatement(
        QStringLiteral("    INSERT OR IGNORE INTO contacts\n"
                       "        (id, email, name, firstSeenDate, lastSeenDate, messageCount, createdAt, updatedAt)\n"
                       "    VALUES (?, ?, ?, ?, ?, ?, ?, ?)"));
    for (const Row &sender : senders) {
        const std::optional<QString> email = sender.at(0).text();
        if (!email || email->isEmpty())
            continue;
        const DatabaseValue &name = sender.at(1);
        const std::optional<QDateTime> firstSeen = sender.at(3).date();
        const std::optional<QDateTime> lastSeen = sender.at(4).date();
        insert.execute({QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(), *email,
                        name.text() ? DatabaseValue(*name.text()) : DatabaseValue(), firstSeen.value_or(now),
                        lastSeen.value_or(now), sender.at(2).integer().value_or(1), now, now});
    }
}

void v46AddSnippetToFTS(DatabaseConnection &db)
{
    db.execute(QStringLiteral("DROP TRIGGER IF EXISTS \"__messages_fts_ai\""));
    db.execute(QStringLiteral("DROP TRIGGER IF EXISTS \"__messages_fts_ad\""));
    db.execute(QStringLiteral("DROP TRIGGER IF EXISTS \"__messages_fts_au\""));
    db.execute(QStringLiteral("DROP TABLE IF EXISTS messages_fts"));
    createFTSTable(db);
}

void v47FolderQueryIndexes(DatabaseConnection &db)
{
    db.execute(QStringLiteral(
        "CREATE INDEX IF NOT EXISTS \"idx_messages_isTrashed_date\" ON \"messages\"(\"isTrashed\", \"date\")"));
    db.execute(QStringLiteral(
        "CREATE INDEX IF NOT EXISTS \"idx_messages_isDraft_date\" ON \"messages\"(\"isDraft\", \"date\")"));
    db.execute(QStringLiteral(
        "CREATE INDEX IF NOT EXISTS \"idx_messages_folderPath_date\" ON \"messages\"(\"folderPath\", \"date\")"));
}

void v48MessageIDRfc5322Index(DatabaseConnection &db)
{
    db.execute(QStringLiteral("CREATE INDEX IF NOT EXISTS \"idx_messages_accountID_messageIDRfc5322\" "
                              "ON \"messages\"(\"accountID\", \"messageIDRfc5322\")"));
}

} // namespace

void registerRecentMigrations(DatabaseMigrator &migrator)
{
    migrator.registerMigration(QStringLiteral("v34_domainBlocking"), v34DomainBlocking);
    migrator.registerMigration(QStringLiteral("v35_inReplyToColumn"), v35InReplyToColumn);
    migrator.registerMigration(QStringLiteral("v36_watchForReply"), v36WatchForReply);
    migrator.registerMigration(QStringLiteral("v37_isDone"), v37IsDone);
    migrator.registerMigration(QStringLiteral("v38_threadComments"), v38ThreadComments);
    migrator.registerMigration(QStringLiteral("v39_prioritySenders"), v39PrioritySenders);
    migrator.registerMigration(QStringLiteral("v40_mutedConversationColumn"), v40MutedConversationColumn);
    migrator.registerMigration(QStringLiteral("v41_sendIdentities"), v41SendIdentities);
    migrator.registerMigration(QStringLiteral("v42_linkClicksAndReceipts"), v42LinkClicksAndReceipts);
    migrator.registerMigration(QStringLiteral("v43_messageExpiresAt"), v43MessageExpiresAt);
    migrator.registerMigration(QStringLiteral("v44_dropDuplicateOutboxIndex"), v44DropDuplicateOutboxIndex);
    migrator.registerMigration(QStringLiteral("v45_backfillContactsFromMessages"), v45BackfillContactsFromMessages);
    migrator.registerMigration(QStringLiteral("v46_addSnippetToFTS"), v46AddSnippetToFTS);
    migrator.registerMigration(QStringLiteral("v47_folderQueryIndexes"), v47FolderQueryIndexes);
    migrator.registerMigration(QStringLiteral("v48_messageIDRfc5322Index"), v48MessageIDRfc5322Index);
}

} // namespace orvane::Migrations
