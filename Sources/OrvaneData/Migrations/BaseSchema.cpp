// The first migration's tables, the full-text index, the base indexes and the
// unified view, and the template and team tables of the third migration.

#include "OrvaneData/Migrations/MigrationSteps.h"
#include "OrvaneData/Migrations/Migrations.h"

#include "OrvaneCore/App/AppConstants.h"

namespace orvane::Migrations {

namespace {
// An SQL string literal of one of our own constants.
QString sqlLiteral(const QString &text)
{
    QString escaped = text;
    escaped.replace(QLatin1Char('\''), QStringLiteral("''"));
    return QLatin1Char('\'') + escaped + QLatin1Char('\'');
}
} // namespace

void createAccountsTable(DatabaseConnection &db)
{
    db.execute(QStringLiteral(
                   "CREATE TABLE \"accounts\" ("
                   "\"id\" TEXT PRIMARY KEY NOT NULL, "
                   "\"email\" TEXT NOT NULL, "
                   "\"displayName\" TEXT NOT NULL, "
                   "\"provider\" TEXT NOT NULL, "
                   "\"imapHost\" TEXT NOT NULL, "
                   "\"imapPort\" INTEGER NOT NULL, "
                   "\"smtpHost\" TEXT NOT NULL, "
                   "\"smtpPort\" INTEGER NOT NULL, "
                   "\"oauthTokenID\" TEXT, "
                   "\"lastSyncedAt\" DATETIME, "
                   "\"syncState\" TEXT NOT NULL DEFAULT 'idle', "
                   "\"isEnabled\" BOOLEAN NOT NULL DEFAULT 1, "
                   "\"sortOrder\" INTEGER NOT NULL DEFAULT 0, "
                   "\"owner\" TEXT NOT NULL DEFAULT 'personal', "
                   "\"tier\" TEXT NOT NULL DEFAULT 'primary', "
                   "\"color\" TEXT NOT NULL DEFAULT %1, "
                   "\"createdAt\" DATETIME NOT NULL, "
                   "\"updatedAt\" DATETIME NOT NULL, "
                   "UNIQUE (\"email\"))")
                   .arg(sqlLiteral(AppConstants::Colors::navyHex())));
}

void createMessagesTable(DatabaseConnection &db)
{
    db.execute(QStringLiteral(
        "CREATE TABLE \"messages\" ("
        "\"id\" TEXT PRIMARY KEY NOT NULL, "
        "\"accountID\" TEXT NOT NULL REFERENCES \"accounts\"(\"id\") ON DELETE CASCADE, "
        "\"messageIDRfc5322\" TEXT, "
        "\"threadID\" TEXT, "
        "\"fromAddress\" TEXT NOT NULL, "
        "\"fromName\" TEXT, "
        "\"toAddresses\" TEXT NOT NULL DEFAULT '[]', "
        "\"ccAddresses\" TEXT NOT NULL DEFAULT '[]', "
        "\"bccAddresses\" TEXT NOT NULL DEFAULT '[]', "
        "\"subject\" TEXT, "
        "\"bodyText\" TEXT, "
        "\"bodyHTML\" TEXT, "
        "\"snippet\" TEXT, "
        "\"date\" DATETIME NOT NULL, "
        "\"receivedDate\" DATETIME, "
        "\"isRead\" BOOLEAN NOT NULL DEFAULT 0, "
        "\"isStarred\" BOOLEAN NOT NULL DEFAULT 0, "
        "\"isTrashed\" BOOLEAN NOT NULL DEFAULT 0, "
        "\"isDraft\" BOOLEAN NOT NULL DEFAULT 0, "
        "\"isArchived\" BOOLEAN NOT NULL DEFAULT 0, "
        "\"isPinned\" BOOLEAN NOT NULL DEFAULT 0, "
        "\"priorityScore\" DOUBLE, "
        "\"bundleID\" TEXT, "
        "\"snoozedUntil\" DATETIME, "
        "\"screenerStatus\" TEXT, "
        "\"providerUID\" TEXT, "
        "\"folderPath\" TEXT, "
        "\"labels\" TEXT NOT NULL DEFAULT '[]', "
        "\"hasAttachments\" BOOLEAN NOT NULL DEFAULT 0, "
        "\"attachmentCount\" INTEGER NOT NULL DEFAULT 0, "
        "\"size\" INTEGER NOT NULL DEFAULT 0, "
        "\"createdAt\" DATETIME NOT NULL, "
        "\"updatedAt\" DATETIME NOT NULL)"));
}

void createContactsTable(DatabaseConnection &db)
{
    db.execute(QStringLiteral(
        "CREATE TABLE \"contacts\" ("
        "\"id\" TEXT PRIMARY KEY NOT NULL, "
        "\"email\" TEXT NOT NULL, "
        "\"name\" TEXT, "
        "\"avatarURL\" TEXT, "
        "\"companyName\" TEXT, "
        "\"title\" TEXT, "
        "\"firstSeenDate\" DATETIME NOT NULL, "
        "\"lastSeenDate\" DATETIME NOT NULL, "
        "\"messageCount\" INTEGER NOT NULL DEFAULT 0, "
        "\"lastMessageID\" TEXT, "
        "\"enrichmentData\" TEXT, "
        "\"identityClusterID\" TEXT, "
        "\"createdAt\" DATETIME NOT NULL, "
        "\"updatedAt\" DATETIME NOT NULL, "
        "UNIQUE (\"email\"))"));
}

void createAttachmentsTable(DatabaseConnection &db)
{
    db.execute(QStringLiteral(
        "CREATE TABLE \"attachments\" ("
        "\"id\" TEXT PRIMARY KEY NOT NULL, "
        "\"messageID\" TEXT NOT NULL REFERENCES \"messages\"(\"id\") ON DELETE CASCADE, "
        "\"filename\" TEXT NOT NULL, "
        "\"mimeType\" TEXT NOT NULL, "
        "\"size\" INTEGER NOT NULL DEFAULT 0, "
        "\"localPath\" TEXT, "
        "\"downloadState\" TEXT NOT NULL DEFAULT 'not_downloaded', "
        "\"contentID\" TEXT, "
        "\"isInline\" BOOLEAN NOT NULL DEFAULT 0, "
        "\"remotePartID\" TEXT, "
        "\"transferEncoding\" TEXT, "
        "\"createdAt\" DATETIME NOT NULL, "
        "\"updatedAt\" DATETIME NOT NULL)"));
}

void createLabelsTable(DatabaseConnection &db)
{
    db.execute(QStringLiteral(
        "CREATE TABLE \"labels\" ("
        "\"id\" TEXT PRIMARY KEY NOT NULL, "
        "\"accountID\" TEXT NOT NULL REFERENCES \"accounts\"(\"id\") ON DELETE CASCADE, "
        "\"name\" TEXT NOT NULL, "
        "\"color\" TEXT, "
        "\"providerLabelID\" TEXT, "
        "\"isSystem\" BOOLEAN NOT NULL DEFAULT 0, "
        "\"createdAt\" DATETIME NOT NULL, "
        "\"updatedAt\" DATETIME NOT NULL, "
        "UNIQUE (\"accountID\", \"name\"))"));
}

void createRulesTable(DatabaseConnection &db)
{
    db.execute(QStringLiteral(
        "CREATE TABLE \"rules\" ("
        "\"id\" TEXT PRIMARY KEY NOT NULL, "
        "\"name\" TEXT NOT NULL, "
        "\"isEnabled\" BOOLEAN NOT NULL DEFAULT 1, "
        "\"priority\" INTEGER NOT NULL DEFAULT 0, "
        "\"conditions\" TEXT NOT NULL DEFAULT '[]', "
        "\"actions\" TEXT NOT NULL DEFAULT '[]', "
        "\"naturalLanguageDescription\" TEXT, "
        "\"createdAt\" DATETIME NOT NULL, "
        "\"updatedAt\" DATETIME NOT NULL)"));
}

void createFTSTable(DatabaseConnection &db)
{
    // External content: the index rows are keyed by the implicit rowid of
    // messages (its primary key is TEXT), and every search joins on it.
    db.execute(QStringLiteral(
        "CREATE VIRTUAL TABLE \"messages_fts\" USING fts5("
        "subject, snippet, bodyText, fromName, fromAddress, "
        "content=\"messages\", tokenize='unicode61')"));
    db.execute(QStringLiteral(
        "CREATE TRIGGER \"__messages_fts_ai\" AFTER INSERT ON \"messages\" BEGIN\n"
        "    INSERT INTO \"messages_fts\"(\"rowid\", \"subject\", \"snippet\", \"bodyText\", \"fromName\", "
        "\"fromAddress\")\n"
        "    VALUES (new.\"rowid\", new.\"subject\", new.\"snippet\", new.\"bodyText\", new.\"fromName\", "
        "new.\"fromAddress\");\n"
        "END"));
    db.execute(QStringLiteral(
        "CREATE TRIGGER \"__messages_fts_ad\" AFTER DELETE ON \"messages\" BEGIN\n"
        "    INSERT INTO \"messages_fts\"(\"messages_fts\", \"rowid\", \"subject\", \"snippet\", \"bodyText\", "
        "\"fromName\", \"fromAddress\")\n"
        "    VALUES ('delete', old.\"rowid\", old.\"subject\", old.\"snippet\", old.\"bodyText\", old.\"fromName\", "
        "old.\"fromAddress\");\n"
        "END"));
    db.execute(QStringLiteral("CREATE TRIGGER \"__messages_fts_au\" AFTER UPDATE ON \"messages\" BEGIN\n")
               + detail::fullTextReindexStatements() + QStringLiteral("END"));
    db.execute(QStringLiteral("INSERT INTO \"messages_fts\"(\"messages_fts\") VALUES ('rebuild')"));
}

void createIndexes(DatabaseConnection &db)
{
    const char *const statements[] = {
        "CREATE INDEX \"idx_messages_accountID_date\" ON \"messages\"(\"accountID\", \"date\")",
        "CREATE INDEX \"idx_messages_threadID\" ON \"messages\"(\"threadID\")",
        "CREATE INDEX \"idx_messages_isRead\" ON \"messages\"(\"isRead\")",
        "CREATE INDEX \"idx_messages_accountID_isRead\" ON \"messages\"(\"accountID\", \"isRead\")",
        "CREATE INDEX \"idx_messages_providerUID\" ON \"messages\"(\"accountID\", \"providerUID\")",
        "CREATE INDEX \"idx_messages_isPinned\" ON \"messages\"(\"isPinned\") WHERE \"isPinned\" = 1",
        "CREATE INDEX \"idx_messages_snoozedUntil\" ON \"messages\"(\"snoozedUntil\") WHERE \"snoozedUntil\" IS NOT NULL",
        "CREATE INDEX \"idx_messages_screenerStatus\" ON \"messages\"(\"screenerStatus\") "
        "WHERE \"screenerStatus\" IS NOT NULL",
        "CREATE INDEX \"idx_contacts_email\" ON \"contacts\"(\"email\")",
        "CREATE INDEX \"idx_contacts_identityClusterID\" ON \"contacts\"(\"identityClusterID\") "
        "WHERE \"identityClusterID\" IS NOT NULL",
        "CREATE INDEX \"idx_attachments_messageID\" ON \"attachments\"(\"messageID\")",
        "CREATE INDEX \"idx_labels_accountID\" ON \"labels\"(\"accountID\")",
    };
    for (const char *statement : statements)
        db.execute(QString::fromUtf8(statement));
}

void createUnifiedMessagesView(DatabaseConnection &db)
{
    db.execute(QStringLiteral("CREATE VIEW IF NOT EXISTS unified_messages AS\n"
                              "SELECT\n"
                              "    m.id,\n"
                              "    m.accountID,\n"
                              "    a.email AS accountEmail,\n"
                              "    a.displayName AS accountDisplayName,\n"
                              "    a.provider AS accountProvider,\n"
                              "    a.owner AS accountOwner,\n"
                              "    a.color AS accountColor,\n"
                              "    m.messageIDRfc5322,\n"
                              "    m.threadID,\n"
                              "    m.fromAddress,\n"
                              "    m.fromName,\n"
                              "    m.toAddresses,\n"
                              "    m.ccAddresses,\n"
                              "    m.subject,\n"
                              "    m.snippet,\n"
                              "    m.date,\n"
                              "    m.receivedDate,\n"
                              "    m.isRead,\n"
                              "    m.isStarred,\n"
                              "    m.isTrashed,\n"
                              "    m.isDraft,\n"
                              "    m.isArchived,\n"
                              "    m.isPinned,\n"
                              "    m.priorityScore,\n"
                              "    m.bundleID,\n"
                              "    m.snoozedUntil,\n"
                              "    m.screenerStatus,\n"
                              "    m.folderPath,\n"
                              "    m.labels,\n"
                              "    m.hasAttachments,\n"
                              "    m.attachmentCount,\n"
                              "    m.size\n"
                              "FROM messages m\n"
                              "INNER JOIN accounts a ON m.accountID = a.id\n"
                              "WHERE a.isEnabled = 1\n"
                              "ORDER BY m.date DESC"));
}

void createEmailTemplatesTable(DatabaseConnection &db)
{
    db.execute(QStringLiteral(
        "CREATE TABLE \"email_templates\" ("
        "\"id\" TEXT PRIMARY KEY NOT NULL, "
        "\"name\" TEXT NOT NULL, "
        "\"subject\" TEXT, "
        "\"bodyText\" TEXT NOT NULL, "
        "\"bodyHTML\" TEXT, "
        "\"category\" TEXT, "
        "\"shortcut\" TEXT, "
        "\"accountID\" TEXT REFERENCES \"accounts\"(\"id\") ON DELETE SET NULL, "
        "\"usageCount\" INTEGER NOT NULL DEFAULT 0, "
        "\"lastUsedAt\" DATETIME, "
        "\"createdAt\" DATETIME NOT NULL, "
        "\"updatedAt\" DATETIME NOT NULL)"));
}

void createTeamTables(DatabaseConnection &db)
{
    db.execute(QStringLiteral(
        "CREATE TABLE \"teams\" ("
        "\"id\" TEXT PRIMARY KEY NOT NULL, "
        "\"name\" TEXT NOT NULL, "
        "\"ownerAccountID\" TEXT NOT NULL REFERENCES \"accounts\"(\"id\") ON DELETE CASCADE, "
        "\"createdAt\" DATETIME NOT NULL, "
        "\"updatedAt\" DATETIME NOT NULL)"));
    db.execute(QStringLiteral(
        "CREATE TABLE \"team_members\" ("
        "\"id\" TEXT PRIMARY KEY NOT NULL, "
        "\"teamID\" TEXT NOT NULL REFERENCES \"teams\"(\"id\") ON DELETE CASCADE, "
        "\"email\" TEXT NOT NULL, "
        "\"displayName\" TEXT NOT NULL, "
        "\"role\" TEXT NOT NULL DEFAULT 'member', "
        "\"joinedAt\" DATETIME NOT NULL, "
        "UNIQUE (\"teamID\", \"email\"))"));
    db.execute(QStringLiteral(
        "CREATE TABLE \"shared_inboxes\" ("
        "\"id\" TEXT PRIMARY KEY NOT NULL, "
        "\"teamID\" TEXT NOT NULL REFERENCES \"teams\"(\"id\") ON DELETE CASCADE, "
        "\"name\" TEXT NOT NULL, "
        "\"email\" TEXT NOT NULL, "
        "\"assigneeID\" TEXT, "
        "\"isActive\" BOOLEAN NOT NULL DEFAULT 1, "
        "\"createdAt\" DATETIME NOT NULL)"));
    db.execute(QStringLiteral(
        "CREATE TABLE \"message_assignments\" ("
        "\"id\" TEXT PRIMARY KEY NOT NULL, "
        "\"messageID\" TEXT NOT NULL REFERENCES \"messages\"(\"id\") ON DELETE CASCADE, "
        "\"sharedInboxID\" TEXT NOT NULL REFERENCES \"shared_inboxes\"(\"id\") ON DELETE CASCADE, "
        "\"assigneeID\" TEXT, "
        "\"status\" TEXT NOT NULL DEFAULT 'open', "
        "\"internalNote\" TEXT, "
        "\"assignedAt\" DATETIME NOT NULL, "
        "\"resolvedAt\" DATETIME)"));
    db.execute(QStringLiteral(
        "CREATE INDEX \"idx_message_assignments_status\" ON \"message_assignments\"(\"status\")"));
}

namespace detail {

QString fullTextReindexStatements()
{
    return QStringLiteral(
        "    INSERT INTO \"messages_fts\"(\"messages_fts\", \"rowid\", \"subject\", \"snippet\", \"bodyText\", "
        "\"fromName\", \"fromAddress\")\n"
        "    VALUES ('delete', old.\"rowid\", old.\"subject\", old.\"snippet\", old.\"bodyText\", old.\"fromName\", "
        "old.\"fromAddress\");\n"
        "    INSERT INTO \"messages_fts\"(\"rowid\", \"subject\", \"snippet\", \"bodyText\", \"fromName\", "
        "\"fromAddress\")\n"
        "    VALUES (new.\"rowid\", new.\"subject\", new.\"snippet\", new.\"bodyText\", new.\"fromName\", "
        "new.\"fromAddress\");\n");
}

void registerCreateTables(DatabaseMigrator &migrator)
{
    migrator.registerMigration(QStringLiteral("v1_createTables"), [](DatabaseConnection &db) {
        createAccountsTable(db);
        createMessagesTable(db);
        createContactsTable(db);
        createAttachmentsTable(db);
        createLabelsTable(db);
        createRulesTable(db);
        createFTSTable(db);
        createIndexes(db);
        createUnifiedMessagesView(db);
    });
}

void deleteRowsOfDeletedMessages(DatabaseConnection &db)
{
    db.execute(QStringLiteral("DELETE FROM attachments WHERE messageID NOT IN (SELECT id FROM messages)"));
    if (db.tableExists(QStringLiteral("body_fetch_failures")))
        db.execute(QStringLiteral("DELETE FROM body_fetch_failures WHERE messageID NOT IN (SELECT id FROM messages)"));
    if (db.tableExists(QStringLiteral("message_assignments")))
        db.execute(QStringLiteral("DELETE FROM message_assignments WHERE messageID NOT IN (SELECT id FROM messages)"));
    if (db.tableExists(QStringLiteral("link_clicks")))
        db.execute(QStringLiteral("DELETE FROM link_clicks WHERE messageID NOT IN (SELECT id FROM messages)"));
    if (db.tableExists(QStringLiteral("attachment_check_queue")))
        db.execute(
            QStringLiteral("DELETE FROM attachment_check_queue WHERE messageID NOT IN (SELECT id FROM messages)"));
}

} // namespace detail

DatabaseMigrator migrator()
{
    DatabaseMigrator result;
    detail::registerCreateTables(result);
    detail::registerEarlyMigrations(result);
    detail::registerRepairMigrations(result);
    registerRecentMigrations(result);
    detail::registerQueryIndexMigrations(result);
    detail::registerPendingChangeMigrations(result);
    detail::registerNotificationMigrations(result);
    detail::registerLocationMigrations(result);
    detail::registerRetryMigrations(result);
    detail::registerCountMigrations(result);
    detail::registerSearchIndexMigrations(result);
    detail::registerFollowUpMigrations(result);
    detail::registerSidebarCountMigrations(result);
    detail::registerConnectionSecurityMigrations(result);
    detail::registerCopyLabelMigrations(result);
    detail::registerAccountUserNameMigrations(result);
    detail::registerPipelineMigrations(result);
    detail::registerArchiveTrashCopyMigrations(result);
    detail::registerListedSummaryMigrations(result);
    detail::registerExtraCopyMigrations(result);
    detail::registerBackfillPositionMigrations(result);
    detail::registerBodylessIndexMigrations(result);
    detail::registerPipelineWaitingIndexMigrations(result);
    detail::registerFullTextUpkeepMigrations(result);
    detail::registerRedundantIndexMigrations(result);
    detail::registerRowLengthMigrations(result);
    detail::registerRecipientNameMigrations(result);
    detail::registerOutboxRetryMigrations(result);
    detail::registerPlainFullTextMigrations(result);
    detail::registerChangeLogMigrations(result);
    detail::registerAttachmentCheckMigrations(result);
    detail::registerCopyIdentityMigrations(result);
    detail::registerFullTextMergeMigrations(result);
    detail::registerPendingChangeValidityMigrations(result);
    detail::registerFolderUIDIndexMigrations(result);
    detail::registerSenderIndexMigrations(result);
    detail::registerMessageCopyIndexMigrations(result);
    detail::registerFullTextIdleMergeMigrations(result);
    detail::registerPipelineFirstSyncMigrations(result);
    detail::registerLoopMarkMigrations(result);
    detail::registerReplyToMigrations(result);
    return result;
}

} // namespace orvane::Migrations
