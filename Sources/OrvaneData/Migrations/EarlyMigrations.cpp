// Migrations "v2_trackingAndOutbox" to "v14_savedSearches": tracking and
// outbox columns, templates and teams, aliases and sender lists, the screener,
// analytics and subscription tables, breach alerts, vacation replies and
// saved searches.

#include "OrvaneData/Migrations/MigrationSteps.h"
#include "OrvaneData/Migrations/Migrations.h"

namespace orvane::Migrations::detail {

namespace {

// Adds the tracking and outbox columns to messages, then the indexes that read two of them.
// SQLite's ADD COLUMN has no "if not exists" form, so a column that is already there makes this
// step fail; v4, v9 and v10 ask columnNames first instead.
void v2TrackingAndOutbox(DatabaseConnection &db)
{
    // SQLite accepts a NOT NULL column on an existing table only with a default that is not NULL,
    // so messages stored before this step read 0 here. The nullable columns below need no default
    // and read NULL.
    db.execute(QStringLiteral("ALTER TABLE \"messages\" ADD COLUMN \"isTrackingEnabled\" BOOLEAN NOT NULL DEFAULT 0"));
    db.execute(QStringLiteral("ALTER TABLE \"messages\" ADD COLUMN \"trackingPixelID\" TEXT"));
    db.execute(QStringLiteral("ALTER TABLE \"messages\" ADD COLUMN \"openedAt\" DATETIME"));
    db.execute(QStringLiteral("ALTER TABLE \"messages\" ADD COLUMN \"openCount\" INTEGER NOT NULL DEFAULT 0"));
    db.execute(QStringLiteral("ALTER TABLE \"messages\" ADD COLUMN \"outboxStatus\" TEXT"));
    db.execute(QStringLiteral("ALTER TABLE \"messages\" ADD COLUMN \"scheduledSendAt\" DATETIME"));
    db.execute(QStringLiteral("ALTER TABLE \"messages\" ADD COLUMN \"sendFailureReason\" TEXT"));
    // A partial index: messages without a pixel ID take no entry in it. A lookup by equality can
    // still use it, since a value that equals something is not NULL.
    db.execute(QStringLiteral("CREATE INDEX \"idx_messages_trackingPixelID\" ON \"messages\"(\"trackingPixelID\") "
                              "WHERE \"trackingPixelID\" IS NOT NULL"));
    db.execute(QStringLiteral("CREATE INDEX \"idx_messages_outboxStatus\" ON \"messages\"(\"outboxStatus\") "
                              "WHERE \"outboxStatus\" IS NOT NULL"));
}

// The table definitions live in the two shared helpers, so a change to either helper changes what
// this step creates.
void v3TemplatesAndTeams(DatabaseConnection &db)
{
    createEmailTemplatesTable(db);
    createTeamTables(db);
}

// Creates the alias, blocked sender and muted thread tables, then adds to messages whichever of
// three columns it lacks.
void v4AliasesAndBlocking(DatabaseConnection &db)
{
    // One address may be an alias of several accounts, but appears once within each. accountID is
    // a plain value at this point; v6 rebuilds the table to tie it to accounts.
    db.execute(QStringLiteral("CREATE TABLE IF NOT EXISTS \"email_aliases\" ("
                              "\"id\" TEXT PRIMARY KEY NOT NULL, "
                              "\"accountID\" TEXT NOT NULL, "
                              "\"address\" TEXT NOT NULL, "
                              "\"displayName\" TEXT, "
                              "\"isDefault\" BOOLEAN NOT NULL DEFAULT 0, "
                              "\"replyTo\" TEXT, "
                              "UNIQUE (\"accountID\", \"address\"))"));
    // The UNIQUE on "value" refuses a second row for the same text. The comparison is SQLite's
    // default one, so two values that differ in letter case are two entries.
    db.execute(QStringLiteral("CREATE TABLE IF NOT EXISTS \"blocked_senders\" ("
                              "\"id\" TEXT PRIMARY KEY NOT NULL, "
                              "\"value\" TEXT NOT NULL UNIQUE, "
                              "\"blockedAt\" DATETIME NOT NULL, "
                              "\"reason\" TEXT)"));
    // Keyed by the thread alone, with no account: a thread has at most one row, and muting it is
    // not tied to one account's copy.
    db.execute(QStringLiteral("CREATE TABLE IF NOT EXISTS \"muted_threads\" ("
                              "\"threadID\" TEXT PRIMARY KEY NOT NULL, "
                              "\"mutedAt\" DATETIME NOT NULL)"));
    // The names are read once, before the first ALTER. That is enough, because each check below
    // asks for a different column and none depends on one added here.
    const QSet<QString> columns = db.columnNames(QStringLiteral("messages"));
    if (!columns.contains(QStringLiteral("isMuted")))
        db.execute(QStringLiteral("ALTER TABLE messages ADD COLUMN isMuted BOOLEAN DEFAULT 0"));
    if (!columns.contains(QStringLiteral("spamScore")))
        db.execute(QStringLiteral("ALTER TABLE messages ADD COLUMN spamScore REAL"));
    if (!columns.contains(QStringLiteral("remoteImagesLoaded")))
        db.execute(QStringLiteral("ALTER TABLE messages ADD COLUMN remoteImagesLoaded BOOLEAN DEFAULT 0"));
}

// Adds indexes to messages without touching its rows; each is skipped if an index of that name
// exists.
void v5PerformanceIndexes(DatabaseConnection &db)
{
    // The column order matters: with folder and account fixed by equality, the matching entries
    // lie together sorted by date, so a page can be read in date order without a sort. A query
    // that names no folder cannot seek in it this way.
    db.execute(QStringLiteral("CREATE INDEX IF NOT EXISTS \"idx_messages_folder_account_date\" "
                              "ON \"messages\"(\"folderPath\", \"accountID\", \"date\")"));
    db.execute(QStringLiteral("CREATE INDEX IF NOT EXISTS \"idx_messages_labels\" ON \"messages\"(\"labels\")"));
    // Unlike the index v2 made on the same column, this one has no WHERE and so holds the messages
    // with a NULL status too. Its name differs from that one's, so IF NOT EXISTS does not skip it.
    db.execute(
        QStringLiteral("CREATE INDEX IF NOT EXISTS \"idx_messages_outbox_status\" ON \"messages\"(\"outboxStatus\")"));
}

// Indexes message_assignments by message, then gives email_aliases a foreign key. SQLite cannot
// add a constraint to an existing column, so the table is built anew, filled, and put in the old
// one's place.
void v6IndexAndForeignKey(DatabaseConnection &db)
{
    db.execute(QStringLiteral("CREATE INDEX IF NOT EXISTS \"idx_message_assignments_messageID\" "
                              "ON \"message_assignments\"(\"messageID\")"));
    // Aliases whose account is gone are deleted before the copy: with foreign keys enforced, their
    // rows would break the new table's reference and fail the step.
    db.execute(QStringLiteral("DELETE FROM email_aliases WHERE accountID NOT IN (SELECT id FROM accounts)"));
    // With foreign keys enforced, deleting an account now deletes its aliases. The other columns
    // and the UNIQUE pair repeat v4's definition, so every row that remains fits.
    db.execute(QStringLiteral("CREATE TABLE \"email_aliases_new\" ("
                              "\"id\" TEXT PRIMARY KEY NOT NULL, "
                              "\"accountID\" TEXT NOT NULL REFERENCES \"accounts\"(\"id\") ON DELETE CASCADE, "
                              "\"address\" TEXT NOT NULL, "
                              "\"displayName\" TEXT, "
                              "\"isDefault\" BOOLEAN NOT NULL DEFAULT 0, "
                              "\"replyTo\" TEXT, "
                              "UNIQUE (\"accountID\", \"address\"))"));
    // Both column lists are spelled out, so the copy goes by name and does not depend on the order
    // of columns in either table.
    db.execute(QStringLiteral(
        "INSERT INTO email_aliases_new (id, accountID, address, displayName, isDefault, replyTo)\n"
        "SELECT id, accountID, address, displayName, isDefault, replyTo FROM email_aliases"));
    // The old table must go before the rename, which fails while its name is still taken. It must
    // also come after the copy, as the rows are lost with it.
    db.execute(QStringLiteral("DROP TABLE \"email_aliases\""));
    db.execute(QStringLiteral("ALTER TABLE \"email_aliases_new\" RENAME TO \"email_aliases\""));
}

// Creates three tables whose rows belong to an account and, with foreign keys enforced, are
// deleted with it.
void v7ScreenerAnalyticsSubscriptions(DatabaseConnection &db)
{
    db.execute(QStringLiteral("CREATE TABLE IF NOT EXISTS \"screener_queue\" ("
                              "\"id\" TEXT PRIMARY KEY NOT NULL, "
                              "\"senderEmail\" TEXT NOT NULL, "
                              "\"senderName\" TEXT, "
                              "\"accountID\" TEXT NOT NULL REFERENCES \"accounts\"(\"id\") ON DELETE CASCADE, "
                              "\"firstMessageID\" TEXT, "
                              "\"receivedAt\" TEXT, "
                              "\"decision\" TEXT, "
                              "\"decidedAt\" TEXT)"));
    // The key is the day and the account together, so each account has one row per date, and its
    // counts are updated in place rather than added as new rows.
    db.execute(QStringLiteral("CREATE TABLE IF NOT EXISTS \"email_analytics\" ("
                              "\"date\" TEXT NOT NULL, "
                              "\"accountID\" TEXT NOT NULL REFERENCES \"accounts\"(\"id\") ON DELETE CASCADE, "
                              "\"receivedCount\" INTEGER DEFAULT 0, "
                              "\"sentCount\" INTEGER DEFAULT 0, "
                              "\"readCount\" INTEGER DEFAULT 0, "
                              "\"responseTimeAvgSeconds\" INTEGER, "
                              "\"topSenders\" TEXT, "
                              "PRIMARY KEY (\"date\", \"accountID\"))"));
    // v9 and v10 extend this table. v10 copies firstSeen, lastSeen, unsubscribeURL and costMonthly
    // into columns of other names and leaves these in place.
    db.execute(QStringLiteral("CREATE TABLE IF NOT EXISTS \"subscriptions\" ("
                              "\"id\" TEXT PRIMARY KEY NOT NULL, "
                              "\"senderEmail\" TEXT NOT NULL, "
                              "\"senderName\" TEXT, "
                              "\"accountID\" TEXT NOT NULL REFERENCES \"accounts\"(\"id\") ON DELETE CASCADE, "
                              "\"frequency\" TEXT, "
                              "\"category\" TEXT, "
                              "\"firstSeen\" TEXT, "
                              "\"lastSeen\" TEXT, "
                              "\"messageCount\" INTEGER DEFAULT 0, "
                              "\"isUnsubscribed\" INTEGER DEFAULT 0, "
                              "\"unsubscribeURL\" TEXT, "
                              "\"costMonthly\" DOUBLE)"));
}

void v8ListUnsubscribeHeader(DatabaseConnection &db)
{
    db.execute(QStringLiteral("ALTER TABLE \"messages\" ADD COLUMN \"listUnsubscribeHeader\" TEXT"));
}

// Adds the columns subscriptions lacks, each behind its own check, so a table that already has
// some of them gets just the rest.
void v9AlignSubscriptionsSchema(DatabaseConnection &db)
{
    const QSet<QString> columns = db.columnNames(QStringLiteral("subscriptions"));
    if (!columns.contains(QStringLiteral("readCount")))
        db.execute(QStringLiteral("ALTER TABLE subscriptions ADD COLUMN readCount INTEGER DEFAULT 0"));
    if (!columns.contains(QStringLiteral("listUnsubscribeHeader")))
        db.execute(QStringLiteral("ALTER TABLE subscriptions ADD COLUMN listUnsubscribeHeader TEXT"));
    if (!columns.contains(QStringLiteral("isMuted")))
        db.execute(QStringLiteral("ALTER TABLE subscriptions ADD COLUMN isMuted INTEGER DEFAULT 0"));
    if (!columns.contains(QStringLiteral("updatedAt")))
        db.execute(QStringLiteral("ALTER TABLE subscriptions ADD COLUMN updatedAt TEXT"));
    // The fill is inside the check on purpose: a status column that was already there keeps its
    // values, and isUnsubscribed does not overwrite them.
    if (!columns.contains(QStringLiteral("status"))) {
        // The default gives every existing row 'active'; the UPDATE then corrects those with
        // isUnsubscribed = 1. A row where it is 0 or NULL stays 'active'.
        db.execute(QStringLiteral("ALTER TABLE subscriptions ADD COLUMN status TEXT DEFAULT 'active'"));
        db.execute(QStringLiteral("UPDATE subscriptions SET status = 'unsubscribed'\n"
                                  "WHERE isUnsubscribed = 1"));
    }
}

// Adds columns under new names and fills them from the older ones. "columns" describes the table
// as it was before this step, and an older column is read only if it is in that set, since SQL
// naming a missing column would fail.
void v10SubscriptionsColumnAlignment(DatabaseConnection &db)
{
    const QSet<QString> columns = db.columnNames(QStringLiteral("subscriptions"));
    if (!columns.contains(QStringLiteral("senderDomain"))) {
        db.execute(QStringLiteral("ALTER TABLE subscriptions ADD COLUMN senderDomain TEXT DEFAULT ''"));
        db.execute(QStringLiteral(
            "UPDATE subscriptions SET senderDomain = SUBSTR(senderEmail, INSTR(senderEmail, '@') + 1)\n"
            "WHERE senderEmail LIKE '%@%'"));
    }
    if (!columns.contains(QStringLiteral("firstSeenDate"))) {
        db.execute(QStringLiteral("ALTER TABLE subscriptions ADD COLUMN firstSeenDate TEXT"));
        if (columns.contains(QStringLiteral("firstSeen")))
            db.execute(QStringLiteral("UPDATE subscriptions SET firstSeenDate = firstSeen"));
    }
    if (!columns.contains(QStringLiteral("lastReceivedDate"))) {
        db.execute(QStringLiteral("ALTER TABLE subscriptions ADD COLUMN lastReceivedDate TEXT"));
        if (columns.contains(QStringLiteral("lastSeen")))
            db.execute(QStringLiteral("UPDATE subscriptions SET lastReceivedDate = lastSeen"));
    }
    if (!columns.contains(QStringLiteral("unsubscribeLink"))) {
        db.execute(QStringLiteral("ALTER TABLE subscriptions ADD COLUMN unsubscribeLink TEXT"));
        if (columns.contains(QStringLiteral("unsubscribeURL")))
            db.execute(QStringLiteral("UPDATE subscriptions SET unsubscribeLink = unsubscribeURL"));
    }
    if (!columns.contains(QStringLiteral("estimatedMonthlyCost"))) {
        db.execute(QStringLiteral("ALTER TABLE subscriptions ADD COLUMN estimatedMonthlyCost TEXT"));
        if (columns.contains(QStringLiteral("costMonthly"))) {
            // The old cost is a floating-point number and the new column is text, so 9.99 becomes
            // '9.99'. Rows without a cost are left NULL.
            db.execute(QStringLiteral("UPDATE subscriptions SET estimatedMonthlyCost = CAST(costMonthly AS TEXT)\n"
                                      "WHERE costMonthly IS NOT NULL"));
        }
    }
    if (!columns.contains(QStringLiteral("notes")))
        db.execute(QStringLiteral("ALTER TABLE subscriptions ADD COLUMN notes TEXT"));
}

// An address has at most one alert per breach name, so storing the same breach again conflicts
// with the row that holds its dismissed mark.
void v11BreachAlerts(DatabaseConnection &db)
{
    db.execute(QStringLiteral("CREATE TABLE IF NOT EXISTS \"breach_alerts\" ("
                              "\"id\" TEXT PRIMARY KEY NOT NULL, "
                              "\"email\" TEXT NOT NULL, "
                              "\"breachName\" TEXT NOT NULL, "
                              "\"breachTitle\" TEXT, "
                              "\"breachDomain\" TEXT, "
                              "\"breachDate\" TEXT, "
                              "\"dataClasses\" TEXT, "
                              "\"isVerified\" INTEGER DEFAULT 0, "
                              "\"isSensitive\" INTEGER DEFAULT 0, "
                              "\"checkedAt\" TEXT NOT NULL, "
                              "\"dismissed\" INTEGER DEFAULT 0, "
                              "UNIQUE (\"email\", \"breachName\"))"));
    db.execute(
        QStringLiteral("CREATE INDEX IF NOT EXISTS \"idx_breach_alerts_email\" ON \"breach_alerts\"(\"email\")"));
}

void v12ScreenerIndexes(DatabaseConnection &db)
{
    // v7 keyed the queue by id alone; from here a sender can be queued once per account, and still
    // separately under another account.
    db.execute(QStringLiteral("CREATE UNIQUE INDEX IF NOT EXISTS \"idx_screener_queue_sender_account\" "
                              "ON \"screener_queue\"(\"senderEmail\", \"accountID\")"));
    db.execute(QStringLiteral(
        "CREATE INDEX IF NOT EXISTS \"idx_screener_queue_decision\" ON \"screener_queue\"(\"decision\")"));
    // Expects messages to have screenerStatus already; the step fails if the column is missing.
    db.execute(QStringLiteral(
        "CREATE INDEX IF NOT EXISTS \"idx_messages_screenerStatus\" ON \"messages\"(\"screenerStatus\")"));
}

void v13VacationReplies(DatabaseConnection &db)
{
    db.execute(QStringLiteral("CREATE TABLE IF NOT EXISTS \"vacation_replies\" ("
                              "\"id\" TEXT PRIMARY KEY NOT NULL, "
                              "\"senderEmail\" TEXT NOT NULL, "
                              "\"repliedAt\" TEXT NOT NULL, "
                              "\"vacationPeriodID\" TEXT NOT NULL)"));
    // Lets a sender be recorded once per vacation period. The same sender in a later period has
    // another vacationPeriodID and so gets a new row.
    db.execute(QStringLiteral("CREATE UNIQUE INDEX IF NOT EXISTS \"idx_vacation_replies_sender_period\" "
                              "ON \"vacation_replies\"(\"senderEmail\", \"vacationPeriodID\")"));
}

// Two searches may share a name or a query, as only the id is unique.
void v14SavedSearches(DatabaseConnection &db)
{
    db.execute(QStringLiteral("CREATE TABLE IF NOT EXISTS \"saved_searches\" ("
                              "\"id\" TEXT PRIMARY KEY NOT NULL, "
                              "\"name\" TEXT NOT NULL, "
                              "\"query\" TEXT NOT NULL, "
                              "\"createdAt\" TEXT NOT NULL, "
                              "\"usageCount\" INTEGER NOT NULL DEFAULT 0)"));
}

} // namespace

// Registers the steps in the order they build on each other: v6 rebuilds the email_aliases of v4,
// v9 and v10 extend the subscriptions of v7, and v12 indexes its screener_queue. A step that needs
// a table or column must stay after the one that makes it.
void registerEarlyMigrations(DatabaseMigrator &migrator)
{
    migrator.registerMigration(QStringLiteral("v2_trackingAndOutbox"), v2TrackingAndOutbox);
    migrator.registerMigration(QStringLiteral("v3_templatesAndTeams"), v3TemplatesAndTeams);
    migrator.registerMigration(QStringLiteral("v4_aliasesAndBlocking"), v4AliasesAndBlocking);
    migrator.registerMigration(QStringLiteral("v5_performanceIndexes"), v5PerformanceIndexes);
    // The migrator is given this string, not the function's name, and the two differ here; a
    // rename of the function need not touch the string.
    migrator.registerMigration(QStringLiteral("v6_indexAndFK"), v6IndexAndForeignKey);
    migrator.registerMigration(QStringLiteral("v7_screenerAnalyticsSubscriptions"), v7ScreenerAnalyticsSubscriptions);
    migrator.registerMigration(QStringLiteral("v8_listUnsubscribeHeader"), v8ListUnsubscribeHeader);
    migrator.registerMigration(QStringLiteral("v9_alignSubscriptionsSchema"), v9AlignSubscriptionsSchema);
    migrator.registerMigration(QStringLiteral("v10_subscriptionsColumnAlignment"), v10SubscriptionsColumnAlignment);
    migrator.registerMigration(QStringLiteral("v11_breachAlerts"), v11BreachAlerts);
    migrator.registerMigration(QStringLiteral("v12_screenerIndexes"), v12ScreenerIndexes);
    migrator.registerMigration(QStringLiteral("v13_vacationReplies"), v13VacationReplies);
    migrator.registerMigration(QStringLiteral("v14_savedSearches"), v14SavedSearches);
}

} // namespace orvane::Migrations::detail
