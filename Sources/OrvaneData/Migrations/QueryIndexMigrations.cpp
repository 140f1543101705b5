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

// Indexes for the mailbox views. Without them the planner, which has no
// statistics, led with the account index the view statements name, read
// every message of the mailbox from the table and sorted them: at 100,000
// messages an empty drafts or outbox view took over a second to come up empty
// and the all-mail count nearly as long.
//
// Each sparse view gets a partial index of its own, holding only the messages
// it lists, by date and with the account, so that its first page reads its
// newest entries and stops, and its count walks its entries without touching
// a row. The two busy views, the inbox and all mail, page well from the
// existing date-ordered indexes; their counts get partial indexes on the
// account alone, so that counting a set of accounts seeks each one and counts
// compact entries. The repository's view statements spell each condition as
// written here (fixed labels as literals, not bound values), since a partial
// index serves only a statement that repeats its condition, and name the
// index they read.
void v50FolderViewIndexes(DatabaseConnection &db)
{
    struct View {
        const char *name;
        const char *columns;
        const char *condition;
    };
    const char *const byDate = "\"date\", \"accountID\"";
    const View views[] = {
        {"idx_messages_count_inbox", "\"accountID\"",
         "\"isInbox\" = 1 AND \"isDone\" = 0 AND NOT (\"labels\" LIKE '%\"SET\\_ASIDE\"%' ESCAPE '\\') AND "
         "\"isTrashed\" = 0 AND \"isArchived\" = 0 AND \"isDraft\" = 0"},
        {"idx_messages_count_all_mail", "\"accountID\"", "\"isTrashed\" = 0"},
        {"idx_messages_view_sent", byDate, "\"labels\" LIKE '%\"SENT\"%' ESCAPE '\\'"},
        {"idx_messages_view_drafts", byDate, "(\"isDraft\" = 1 OR \"folderPath\" = 'DRAFT' COLLATE NOCASE)"},
        {"idx_messages_view_trash", byDate, "\"isTrashed\" = 1"},
        {"idx_messages_view_spam", byDate,
         "(\"folderPath\" = 'SPAM' COLLATE NOCASE OR \"labels\" LIKE '%\"SPAM\"%' ESCAPE '\\')"},
        {"idx_messages_view_pinned", byDate, "\"isPinned\" = 1"},
        {"idx_messages_view_snoozed", "\"snoozedUntil\", \"accountID\"", "\"snoozedUntil\" IS NOT NULL"},
        {"idx_messages_view_set_aside", byDate, "\"labels\" LIKE '%\"SET\\_ASIDE\"%' ESCAPE '\\'"},
        {"idx_messages_view_outbox", byDate, "\"outboxStatus\" IS NOT NULL"},
    };
    for (const View &view : views) {
        db.execute(QStringLiteral("CREATE INDEX IF NOT EXISTS \"%1\" ON \"messages\"(%2) WHERE %3")
                       .arg(QLatin1String(view.name), QLatin1String(view.columns), QLatin1String(view.condition)));
    }
}

// The words of the full-text index, one row per instance, without storage of
// its own. A search asks it whether any word goes on from a typed word: if
// none does, the word is searched as itself rather than as a prefix, which
// finds the same rows without merging prefix entries. The "instance" kind
// answers that with the first instance found; the "row" kind would first
// count every row of the word.
void v51FullTextTerms(DatabaseConnection &db)
{
    db.execute(QStringLiteral(
        "CREATE VIRTUAL TABLE IF NOT EXISTS \"messages_fts_terms\" USING fts5vocab('messages_fts', 'instance')"));
}

// The desktop program's unread badge and the sidebar's bundle rows, asked
// again after every page a sync stores. The columns they test lie after the
// bodies in each row, so without an index of their own every ask read every
// message, bodies and all, through the decryption: during a first sync of
// 20,000 messages five reader threads did nothing else, and the desktop
// program took its envelopes in more than twice the agent's time. Each
// partial index holds only the rows its statement counts, which name it.
void v62SidebarCountIndexes(DatabaseConnection &db)
{
    db.execute(QStringLiteral("CREATE INDEX IF NOT EXISTS \"idx_messages_unread_inbox\" ON \"messages\"(\"accountID\") "
                              "WHERE \"isRead\" = 0 AND \"isInbox\" = 1 AND \"isTrashed\" = 0"));
    db.execute(QStringLiteral("CREATE INDEX IF NOT EXISTS \"idx_messages_bundle_counts\" ON \"messages\"(\"bundleID\", "
                              "\"date\") WHERE \"bundleID\" IS NOT NULL AND \"isTrashed\" = 0"));
}

// The full-text index's update trigger, fired only by the columns it holds.
// Fired by every update, it took each message out of the index and put it
// back, body and all, when it was read, flagged, filed, scored or bundled:
// a first sync re-indexed every envelope once more for its bundle and its
// score, and again when its attachment count came with its body. The index
// holds the same entries either way.
void v63FullTextUpdateColumns(DatabaseConnection &db)
{
    db.execute(QStringLiteral("DROP TRIGGER IF EXISTS \"__messages_fts_au\""));
    db.execute(QStringLiteral("CREATE TRIGGER \"__messages_fts_au\" AFTER UPDATE OF \"subject\", \"snippet\", "
                              "\"bodyText\", \"fromName\", \"fromAddress\" ON \"messages\" BEGIN\n")
               + fullTextReindexStatements() + QStringLiteral("END"));
}

// The REST API's message list: every column of its summaries, after the
// two it filters and orders by. Most of them lie after the bodies in each
// row, so reading them from the table walks the whole overflow chain of a
// large body: with a 20 MiB message newest, every list of the newest mail
// read its 5,000 pages. The list reads this index alone.
void v69ListedSummaryIndex(DatabaseConnection &db)
{
    db.execute(QStringLiteral("CREATE INDEX IF NOT EXISTS \"idx_messages_listed_summary\" ON \"messages\"(\"isTrashed\", "
                              "\"date\", \"id\", \"accountID\", \"fromAddress\", \"fromName\", \"subject\", \"snippet\", "
                              "\"isRead\", \"isStarred\", \"hasAttachments\", \"folderPath\", \"labels\")"));
}

// The body fetch's selection: the account's newest messages in (or out of)
// the inbox that have no body yet. Read through the account's date index,
// every batch walked past all the mail already given its body, newest
// first, before it found the next body-less message: the reader's page
// cache filled with the whole mailbox during a first sync. This index holds
// only the body-less rows, in the selection's order, so a batch reads its
// own rows and nothing else; a row leaves it when its body comes.
void v72BodylessIndex(DatabaseConnection &db)
{
    db.execute(QStringLiteral("CREATE INDEX IF NOT EXISTS \"idx_messages_bodyless\" ON \"messages\"(\"accountID\", "
                              "\"isInbox\", \"date\") WHERE \"bodyText\" IS NULL AND \"bodyHTML\" IS NULL"));
}

// The new-mail pipeline's queue: the messages stored and waiting for their
// arrival phases. Read through the account's date index, each batch walked
// the account's whole mailbox (every row's page, bodies included) to find the
// few rows waiting; this index holds only those rows, in the batch's order.
void v73PipelineWaitingIndex(DatabaseConnection &db)
{
    db.execute(QStringLiteral("CREATE INDEX IF NOT EXISTS \"idx_messages_pipeline_waiting\" ON \"messages\"("
                              "\"accountID\", \"date\") WHERE \"pipelineState\" = 1"));
}

// A folder's stored UIDs, which a sync pass reads in full for each folder to
// find the rows whose message the server no longer holds. Through the
// account's UID index each row's folder came from the table, and a row's
// folder is stored after its bodies: the read walked every body's pages, the
// whole mailbox, through a reader's page cache (32 MiB of it after a first
// sync of 20,000 messages). This index answers it from its own pages.
void v85FolderUIDIndex(DatabaseConnection &db)
{
    db.execute(QStringLiteral("CREATE INDEX IF NOT EXISTS \"idx_messages_folder_uids\" ON \"messages\"(\"accountID\", "
                              "\"folderPath\", \"providerUID\")"));
}

// Each sender's messages, by address and date, with the sender's name. The
// palette's quick search finds the messages of a sender's word in the
// full-text index, spread over the whole table; the dates and names of a few
// hundred of them (the senders of one domain) took as many row reads, each a
// page decrypted. From one row of each address this index gives the rest of
// that sender's messages on a page or two.
void v86SenderIndex(DatabaseConnection &db)
{
    db.execute(QStringLiteral("CREATE INDEX IF NOT EXISTS \"idx_messages_sender_date\" ON \"messages\"(\"fromAddress\", "
                              "\"date\", \"fromName\")"));
}

// A message's rows by Message-ID with their copy key, which tells two
// messages that share one Message-ID apart. A sync pass asks, for every copy
// the server lists in a folder, whether a row stands for its message; through
// the account's Message-ID index each answer read the row from the table, and
// a row's copy key is stored after its bodies: 34 MB of a reader's page cache
// at each pass over a 20,000-message inbox. This index answers it from its
// own pages and serves every statement the Message-ID index served, which it
// replaces, so a new row is written into no more indexes than before.
void v87MessageCopyIndex(DatabaseConnection &db)
{
    db.execute(QStringLiteral("CREATE INDEX IF NOT EXISTS \"idx_messages_message_copies\" ON \"messages\"(\"accountID\", "
                              "\"messageIDRfc5322\", \"copyKey\")"));
    db.execute(QStringLiteral("DROP INDEX IF EXISTS \"idx_messages_accountID_messageIDRfc5322\""));
}

// Indexes of messages that no statement needs: every new row is written
// into each index of the table, and in a first sync those writes, with the
// pages they change in the WAL, were most of the writer's work. Each of
// these is either the first columns of another index, which serves every
// statement it served (a conversation's rows by its id, the unread rows,
// the pipeline's waiting rows), or one no statement can use (the expiry
// sweep tests an expression over both expiry columns and walks the
// non-trashed rows by another index).
void v75RedundantMessageIndexes(DatabaseConnection &db)
{
    for (const char *index : {"idx_messages_threadID", "idx_messages_threadID_isMuted", "idx_messages_isRead",
                              "idx_messages_expirationDate", "idx_messages_expiresAt",
                              "idx_messages_pipelineWaiting"})
        db.execute(QStringLiteral("DROP INDEX IF EXISTS \"%1\"").arg(QLatin1String(index)));
}

} // namespace

void registerRedundantIndexMigrations(DatabaseMigrator &migrator)
{
    migrator.registerMigration(QStringLiteral("v75_redundantMessageIndexes"), v75RedundantMessageIndexes);
}

void registerFolderUIDIndexMigrations(DatabaseMigrator &migrator)
{
    migrator.registerMigration(QStringLiteral("v85_folderUIDIndex"), v85FolderUIDIndex);
}

void registerSenderIndexMigrations(DatabaseMigrator &migrator)
{
    migrator.registerMigration(QStringLiteral("v86_senderIndex"), v86SenderIndex);
}

void registerMessageCopyIndexMigrations(DatabaseMigrator &migrator)
{
    migrator.registerMigration(QStringLiteral("v87_messageCopyIndex"), v87MessageCopyIndex);
}

void registerBodylessIndexMigrations(DatabaseMigrator &migrator)
{
    migrator.registerMigration(QStringLiteral("v72_bodylessIndex"), v72BodylessIndex);
}

void registerPipelineWaitingIndexMigrations(DatabaseMigrator &migrator)
{
    migrator.registerMigration(QStringLiteral("v73_pipelineWaitingIndex"), v73PipelineWaitingIndex);
}

void registerSidebarCountMigrations(DatabaseMigrator &migrator)
{
    migrator.registerMigration(QStringLiteral("v62_sidebarCountIndexes"), v62SidebarCountIndexes);
    migrator.registerMigration(QStringLiteral("v63_fullTextUpdateColumns"), v63FullTextUpdateColumns);
}

void registerListedSummaryMigrations(DatabaseMigrator &migrator)
{
    migrator.registerMigration(QStringLiteral("v69_listedSummaryIndex"), v69ListedSummaryIndex);
}

void registerQueryIndexMigrations(DatabaseMigrator &migrator)
{
    migrator.registerMigration(QStringLiteral("v49_mailboxCountIndexes"), v49MailboxCountIndexes);
    migrator.registerMigration(QStringLiteral("v50_folderViewIndexes"), v50FolderViewIndexes);
    migrator.registerMigration(QStringLiteral("v51_fullTextTerms"), v51FullTextTerms);
}

} // namespace orvane::Migrations::detail
