#include "OrvaneData/Migrations/MigrationSteps.h"

#include <QString>

#include <span>

namespace orvane::Migrations::detail {

namespace {

// The busy mailboxes whose message counts the writes keep, per account.
// Counting them from an index still walked one entry per message: at 100,000
// messages the unified inbox count took 4 ms from a covering index (most of a
// second before, when each entry was looked up in the table), all mail 3.5 ms
// and sent mail 2.5 ms, and each grows with the mailbox. Each condition is the
// view's own, as the repository spells it and the partial indexes of
// "v50_folderViewIndexes" repeat it, with ROW. in place of the row the trigger
// looks at. The inbox's snooze condition depends on the moment of reading, so
// it is not kept: the reader takes away the inbox messages snoozed beyond that
// moment.
struct CountedMailbox {
    const char *name;
    const char *condition;
};

const char *const kInboxCondition =
    "ROW.\"isInbox\" = 1 AND ROW.\"isDone\" = 0 AND NOT (ROW.\"labels\" LIKE '%\"SET\\_ASIDE\"%' ESCAPE '\\') AND "
    "ROW.\"isTrashed\" = 0 AND ROW.\"isArchived\" = 0 AND ROW.\"isDraft\" = 0";
const char *const kAllMailCondition = "ROW.\"isTrashed\" = 0";
const char *const kSentCondition = "ROW.\"labels\" LIKE '%\"SENT\"%' ESCAPE '\\'";

// As "v57_mailboxCounts" kept them.
const CountedMailbox kFirstCountedMailboxes[] = {
    {"inbox", kInboxCondition},
    {"allMail", kAllMailCondition},
    {"sent", kSentCondition},
    {"archive", "ROW.\"isArchived\" = 1"},
};

// As "v68_copiesInArchiveAndTrash" keeps them: the archive holds what was
// archived here and what has a copy in the server's archive folder.
const CountedMailbox kCountedMailboxes[] = {
    {"inbox", kInboxCondition},
    {"allMail", kAllMailCondition},
    {"sent", kSentCondition},
    {"archive", "(ROW.\"isArchived\" = 1 OR ROW.\"labels\" LIKE '%\"ARCHIVE\"%' ESCAPE '\\')"},
};

using CountedMailboxes = std::span<const CountedMailbox>;

QString conditionOn(const CountedMailbox &mailbox, const QString &row)
{
    return QString::fromLatin1(mailbox.condition).replace(QStringLiteral("ROW."), row + QLatin1Char('.'));
}

// The statements a trigger runs to count the row `row` (NEW) in, or out (OLD),
// of every mailbox whose condition it meets.
QString countIn(CountedMailboxes mailboxes, const QString &row)
{
    QString statements;
    for (const CountedMailbox &mailbox : mailboxes) {
        statements += QStringLiteral("    INSERT INTO \"mailbox_counts\" (\"accountID\", \"mailbox\", \"messages\") "
                                     "SELECT %1.\"accountID\", '%2', 1 WHERE %3\n"
                                     "        ON CONFLICT (\"accountID\", \"mailbox\") DO UPDATE SET \"messages\" = "
                                     "\"messages\" + 1;\n")
                          .arg(row, QLatin1String(mailbox.name), conditionOn(mailbox, row));
    }
    return statements;
}

QString countOut(CountedMailboxes mailboxes, const QString &row)
{
    QString statements;
    for (const CountedMailbox &mailbox : mailboxes) {
        statements += QStringLiteral("    UPDATE \"mailbox_counts\" SET \"messages\" = \"messages\" - 1 "
                                     "WHERE \"accountID\" = %1.\"accountID\" AND \"mailbox\" = '%2' AND %3;\n")
                          .arg(row, QLatin1String(mailbox.name), conditionOn(mailbox, row));
    }
    return statements;
}

// Counts `mailboxes` afresh and has their triggers keep them. The triggers
// run in the writing statement's transaction, so a count never disagrees
// with the rows; an update that changes none of the columns the conditions
// read (reading, flagging, a body arriving) fires none of them.
void keepMailboxCounts(DatabaseConnection &db, CountedMailboxes mailboxes)
{
    db.execute(QStringLiteral("DELETE FROM \"mailbox_counts\""));
    for (const CountedMailbox &mailbox : mailboxes) {
        db.execute(QStringLiteral("INSERT INTO \"mailbox_counts\" (\"accountID\", \"mailbox\", \"messages\") "
                                  "SELECT \"accountID\", '%1', COUNT(*) FROM \"messages\" WHERE %2 "
                                  "GROUP BY \"accountID\"")
                       .arg(QLatin1String(mailbox.name), conditionOn(mailbox, QStringLiteral("\"messages\""))));
    }
    db.execute(QStringLiteral("CREATE TRIGGER IF NOT EXISTS \"mailbox_counts_ai\" AFTER INSERT ON \"messages\" BEGIN\n")
               + countIn(mailboxes, QStringLiteral("NEW")) + QStringLiteral("END"));
    db.execute(QStringLiteral("CREATE TRIGGER IF NOT EXISTS \"mailbox_counts_ad\" AFTER DELETE ON \"messages\" BEGIN\n")
               + countOut(mailboxes, QStringLiteral("OLD")) + QStringLiteral("END"));
    db.execute(QStringLiteral("CREATE TRIGGER IF NOT EXISTS \"mailbox_counts_au\" AFTER UPDATE OF \"accountID\", "
                              "\"isInbox\", \"isDone\", \"labels\", \"isTrashed\", \"isArchived\", \"isDraft\" "
                              "ON \"messages\" BEGIN\n")
               + countOut(mailboxes, QStringLiteral("OLD")) + countIn(mailboxes, QStringLiteral("NEW"))
               + QStringLiteral("END"));
}

// The counts table, its triggers and its first counts.
//
// With it, an index of the inbox messages snoozed beyond now by wake-up time,
// which the unified inbox count takes away from the kept count.
void v57MailboxCounts(DatabaseConnection &db)
{
    db.execute(QStringLiteral("CREATE TABLE IF NOT EXISTS \"mailbox_counts\" (\n"
                              "    \"accountID\" TEXT NOT NULL,\n"
                              "    \"mailbox\" TEXT NOT NULL,\n"
                              "    \"messages\" INTEGER NOT NULL DEFAULT 0,\n"
                              "    PRIMARY KEY (\"accountID\", \"mailbox\")\n"
                              ") WITHOUT ROWID"));
    keepMailboxCounts(db, kFirstCountedMailboxes);

    db.execute(QStringLiteral(
        "CREATE INDEX IF NOT EXISTS \"idx_messages_inbox_snoozed\" ON \"messages\"(\"snoozedUntil\", \"accountID\") "
        "WHERE \"isInbox\" = 1 AND \"isDone\" = 0 AND NOT (\"labels\" LIKE '%\"SET\\_ASIDE\"%' ESCAPE '\\') AND "
        "\"isTrashed\" = 0 AND \"isArchived\" = 0 AND \"isDraft\" = 0 AND \"snoozedUntil\" IS NOT NULL"));
}

// The labels of `row` (NEW or OLD) as rows of json_each, each label in
// "value". A label list that is not valid JSON gives none rather than failing
// the write that fired the trigger.
QString labelsOf(const QString &row)
{
    return QStringLiteral("json_each(CASE WHEN json_valid(%1.\"labels\") THEN %1.\"labels\" ELSE '[]' END)")
        .arg(row);
}

// The entries of `row`: each label, then the folder unless a label of the
// same name (in any letter case) holds the place already.
QString enter(const QString &row)
{
    return QStringLiteral("    INSERT OR IGNORE INTO \"message_folders\" (\"folderName\", \"folderAccountID\", "
                          "\"messageDate\", \"messageID\", \"isLabel\") SELECT \"value\", %1.\"accountID\", "
                          "%1.\"date\", %1.\"id\", 1 FROM %2 WHERE \"type\" = 'text';\n"
                          "    INSERT OR IGNORE INTO \"message_folders\" (\"folderName\", \"folderAccountID\", "
                          "\"messageDate\", \"messageID\", \"isLabel\") SELECT %1.\"folderPath\", %1.\"accountID\", "
                          "%1.\"date\", %1.\"id\", 0 WHERE %1.\"folderPath\" IS NOT NULL;\n")
        .arg(row, labelsOf(row));
}

// Removes the entries of `row`, each found by its whole key.
QString leave(const QString &row)
{
    return QStringLiteral("    DELETE FROM \"message_folders\" WHERE \"folderName\" IN (SELECT \"value\" FROM %2 "
                          "UNION ALL SELECT %1.\"folderPath\") AND \"folderAccountID\" = %1.\"accountID\" AND "
                          "\"messageDate\" = %1.\"date\" AND \"messageID\" = %1.\"id\";\n")
        .arg(row, labelsOf(row));
}

// The folders and labels of every message, one entry each, kept by the
// writes. A folder or label of one account ("Archive/2019", a user label)
// tested each message's folder and label list, so its page and count read
// every message of the account: an empty folder's first page took a third of
// a second at 100,000 messages, and even an index holding the folder and the
// labels left 3 to 6 ms that grew with the account. Here the entries of
// one folder lie together by date: its first page walks its newest entries,
// its count counts its own entries, an empty one finds none at once.
//
// Names compare without regard to ASCII letter case, as the folder views
// always have. A message filed in a folder of the same name as one of its
// labels has one entry, marked as a label, so that a folder-or-label view
// counts it once and a label view finds it. "messageDate" and "messageID"
// repeat the message's date and id, the page order and its cursor.
void v58MessageFolders(DatabaseConnection &db)
{
    db.execute(QStringLiteral("CREATE TABLE IF NOT EXISTS \"message_folders\" (\n"
                              "    \"folderName\" TEXT NOT NULL COLLATE NOCASE,\n"
                              "    \"folderAccountID\" TEXT NOT NULL,\n"
                              "    \"messageDate\" DATETIME NOT NULL,\n"
                              "    \"messageID\" TEXT NOT NULL,\n"
                              "    \"isLabel\" INTEGER NOT NULL,\n"
                              "    PRIMARY KEY (\"folderName\", \"folderAccountID\", \"messageDate\", \"messageID\")\n"
                              ") WITHOUT ROWID"));
    db.execute(QStringLiteral("DELETE FROM \"message_folders\""));
    db.execute(QStringLiteral("INSERT OR IGNORE INTO \"message_folders\" (\"folderName\", \"folderAccountID\", "
                              "\"messageDate\", \"messageID\", \"isLabel\") SELECT j.\"value\", m.\"accountID\", "
                              "m.\"date\", m.\"id\", 1 FROM \"messages\" AS m, %1 AS j WHERE j.\"type\" = 'text'")
                   .arg(labelsOf(QStringLiteral("m"))));
    db.execute(QStringLiteral("INSERT OR IGNORE INTO \"message_folders\" (\"folderName\", \"folderAccountID\", "
                              "\"messageDate\", \"messageID\", \"isLabel\") SELECT \"folderPath\", \"accountID\", "
                              "\"date\", \"id\", 0 FROM \"messages\" WHERE \"folderPath\" IS NOT NULL"));
    db.execute(QStringLiteral("CREATE TRIGGER IF NOT EXISTS \"message_folders_ai\" AFTER INSERT ON \"messages\" "
                              "BEGIN\n")
               + enter(QStringLiteral("NEW")) + QStringLiteral("END"));
    db.execute(QStringLiteral("CREATE TRIGGER IF NOT EXISTS \"message_folders_ad\" AFTER DELETE ON \"messages\" "
                              "BEGIN\n")
               + leave(QStringLiteral("OLD")) + QStringLiteral("END"));
    db.execute(QStringLiteral("CREATE TRIGGER IF NOT EXISTS \"message_folders_au\" AFTER UPDATE OF \"id\", "
                              "\"accountID\", \"date\", \"folderPath\", \"labels\" ON \"messages\" BEGIN\n")
               + leave(QStringLiteral("OLD")) + enter(QStringLiteral("NEW")) + QStringLiteral("END"));
}

// The local Archive and Trash views list what the server's archive and trash
// folders hold: the messages archived or deleted here, and those with a copy
// there (the one row of a message held in several folders carries the labels
// of each copy, and a copy in the trash folder is labelled "TRASH"). The kept
// archive count follows its new condition, counted afresh; the trash view's
// partial index gives way to one of its new condition, which its page and
// count name.
void v68CopiesInArchiveAndTrash(DatabaseConnection &db)
{
    for (const char *trigger : {"mailbox_counts_ai", "mailbox_counts_ad", "mailbox_counts_au"})
        db.execute(QStringLiteral("DROP TRIGGER IF EXISTS \"%1\"").arg(QLatin1String(trigger)));
    keepMailboxCounts(db, kCountedMailboxes);
    db.execute(QStringLiteral("CREATE INDEX IF NOT EXISTS \"idx_messages_view_trash_copies\" ON \"messages\"(\"date\", "
                              "\"accountID\") WHERE (\"isTrashed\" = 1 OR \"labels\" LIKE '%\"TRASH\"%' ESCAPE '\\')"));
    db.execute(QStringLiteral("DROP INDEX IF EXISTS \"idx_messages_view_trash\""));
}

} // namespace

void registerCountMigrations(DatabaseMigrator &migrator)
{
    migrator.registerMigration(QStringLiteral("v57_mailboxCounts"), v57MailboxCounts);
    migrator.registerMigration(QStringLiteral("v58_messageFolders"), v58MessageFolders);
}

void registerArchiveTrashCopyMigrations(DatabaseMigrator &migrator)
{
    migrator.registerMigration(QStringLiteral("v68_copiesInArchiveAndTrash"), v68CopiesInArchiveAndTrash);
}

} // namespace orvane::Migrations::detail
