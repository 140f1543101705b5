#include "OrvaneData/Migrations/MigrationSteps.h"

#include <QString>

namespace orvane::Migrations::detail {

namespace {

// The two busy mailboxes whose message counts the writes keep, per account.
// Counting them from an index still walked one entry per message: at 100,000
// messages the unified inbox count took 4 ms from a covering index (most of a
// second before, when each entry was looked up in the table) and all mail
// 3.5 ms, and both grow with the mailbox. Each condition is the view's own, as
// the repository spells it and the partial indexes of "v50_folderViewIndexes"
// repeat it, with ROW. in place of the row the trigger looks at. The inbox's
// snooze condition depends on the moment of reading, so it is not kept: the
// reader takes away the inbox messages snoozed beyond that moment.
struct CountedMailbox {
    const char *name;
    const char *condition;
};

const CountedMailbox kCountedMailboxes[] = {
    {"inbox",
     "ROW.\"isInbox\" = 1 AND ROW.\"isDone\" = 0 AND NOT (ROW.\"labels\" LIKE '%\"SET\\_ASIDE\"%' ESCAPE '\\') AND "
     "ROW.\"isTrashed\" = 0 AND ROW.\"isArchived\" = 0 AND ROW.\"isDraft\" = 0"},
    {"allMail", "ROW.\"isTrashed\" = 0"},
};

QString conditionOn(const CountedMailbox &mailbox, const QString &row)
{
    return QString::fromLatin1(mailbox.condition).replace(QStringLiteral("ROW."), row + QLatin1Char('.'));
}

// The statements a trigger runs to count the row `row` (NEW) in, or out (OLD),
// of every mailbox whose condition it meets.
QString countIn(const QString &row)
{
    QString statements;
    for (const CountedMailbox &mailbox : kCountedMailboxes) {
        statements += QStringLiteral("    INSERT INTO \"mailbox_counts\" (\"accountID\", \"mailbox\", \"messages\") "
                                     "SELECT %1.\"accountID\", '%2', 1 WHERE %3\n"
                                     "        ON CONFLICT (\"accountID\", \"mailbox\") DO UPDATE SET \"messages\" = "
                                     "\"messages\" + 1;\n")
                          .arg(row, QLatin1String(mailbox.name), conditionOn(mailbox, row));
    }
    return statements;
}

QString countOut(const QString &row)
{
    QString statements;
    for (const CountedMailbox &mailbox : kCountedMailboxes) {
        statements += QStringLiteral("    UPDATE \"mailbox_counts\" SET \"messages\" = \"messages\" - 1 "
                                     "WHERE \"accountID\" = %1.\"accountID\" AND \"mailbox\" = '%2' AND %3;\n")
                          .arg(row, QLatin1String(mailbox.name), conditionOn(mailbox, row));
    }
    return statements;
}

// The counts table, its triggers and its first counts. The triggers run in
// the writing statement's transaction, so a count never disagrees with the
// rows; an update that changes none of the columns the conditions read
// (reading, flagging, a body arriving) fires none of them.
//
// With it, two indexes for the reads that remain:
// - the inbox messages snoozed beyond now, which the unified inbox count
//   takes away from the kept count, by wake-up time;
// - one account's messages by date with their folder and labels, for a
//   folder or label of the account's own ("Archive/2019", a user label): the
//   first page walks the account's newest entries, reads a row only when its
//   folder or labels match and stops at the page's end, and the count reads
//   the index alone. The account's date index made an empty folder's first
//   page read every message of the account (a third of a second at 100,000).
void v57MailboxCounts(DatabaseConnection &db)
{
    db.execute(QStringLiteral("CREATE TABLE IF NOT EXISTS \"mailbox_counts\" (\n"
                              "    \"accountID\" TEXT NOT NULL,\n"
                              "    \"mailbox\" TEXT NOT NULL,\n"
                              "    \"messages\" INTEGER NOT NULL DEFAULT 0,\n"
                              "    PRIMARY KEY (\"accountID\", \"mailbox\")\n"
                              ") WITHOUT ROWID"));
    db.execute(QStringLiteral("DELETE FROM \"mailbox_counts\""));
    for (const CountedMailbox &mailbox : kCountedMailboxes) {
        db.execute(QStringLiteral("INSERT INTO \"mailbox_counts\" (\"accountID\", \"mailbox\", \"messages\") "
                                  "SELECT \"accountID\", '%1', COUNT(*) FROM \"messages\" WHERE %2 "
                                  "GROUP BY \"accountID\"")
                       .arg(QLatin1String(mailbox.name), conditionOn(mailbox, QStringLiteral("\"messages\""))));
    }
    db.execute(QStringLiteral("CREATE TRIGGER IF NOT EXISTS \"mailbox_counts_ai\" AFTER INSERT ON \"messages\" BEGIN\n")
               + countIn(QStringLiteral("NEW")) + QStringLiteral("END"));
    db.execute(QStringLiteral("CREATE TRIGGER IF NOT EXISTS \"mailbox_counts_ad\" AFTER DELETE ON \"messages\" BEGIN\n")
               + countOut(QStringLiteral("OLD")) + QStringLiteral("END"));
    db.execute(QStringLiteral("CREATE TRIGGER IF NOT EXISTS \"mailbox_counts_au\" AFTER UPDATE OF \"accountID\", "
                              "\"isInbox\", \"isDone\", \"labels\", \"isTrashed\", \"isArchived\", \"isDraft\" "
                              "ON \"messages\" BEGIN\n")
               + countOut(QStringLiteral("OLD")) + countIn(QStringLiteral("NEW")) + QStringLiteral("END"));

    db.execute(QStringLiteral(
        "CREATE INDEX IF NOT EXISTS \"idx_messages_inbox_snoozed\" ON \"messages\"(\"snoozedUntil\", \"accountID\") "
        "WHERE \"isInbox\" = 1 AND \"isDone\" = 0 AND NOT (\"labels\" LIKE '%\"SET\\_ASIDE\"%' ESCAPE '\\') AND "
        "\"isTrashed\" = 0 AND \"isArchived\" = 0 AND \"isDraft\" = 0 AND \"snoozedUntil\" IS NOT NULL"));
    db.execute(QStringLiteral("CREATE INDEX IF NOT EXISTS \"idx_messages_account_folders\" "
                              "ON \"messages\"(\"accountID\", \"date\", \"folderPath\", \"labels\")"));
}

} // namespace

void registerCountMigrations(DatabaseMigrator &migrator)
{
    migrator.registerMigration(QStringLiteral("v57_mailboxCounts"), v57MailboxCounts);
}

} // namespace orvane::Migrations::detail
