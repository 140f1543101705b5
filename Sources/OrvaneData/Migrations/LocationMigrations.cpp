#include "OrvaneData/Migrations/MigrationSteps.h"

#include "OrvaneData/Records/StoredForms.h"

#include <QHash>
#include <QStringList>

#include <vector>

namespace orvane::Migrations::detail {

namespace {

// Where the server holds each copy of a message: one row per folder and UID
// of an account, naming the copy's Message-ID. An account stores one message
// row per Message-ID, which points at one copy; when that copy goes, the row
// moves to another copy found here, and only when none is left does the row
// go. labels are the copy's own, as the sync derived them from its folder.
// The sync keeps the table with the same writes that store the message rows.
// Rows stored before the table existed each give the copy they point at.
void v54MessageLocations(DatabaseConnection &db)
{
    db.execute(QStringLiteral("CREATE TABLE IF NOT EXISTS \"message_locations\" (\n"
                              "    \"accountID\" TEXT NOT NULL REFERENCES \"accounts\"(\"id\") ON DELETE CASCADE,\n"
                              "    \"folderPath\" TEXT NOT NULL,\n"
                              "    \"providerUID\" TEXT NOT NULL,\n"
                              "    \"messageIDRfc5322\" TEXT NOT NULL,\n"
                              "    \"labels\" TEXT,\n"
                              "    PRIMARY KEY (\"accountID\", \"folderPath\", \"providerUID\")\n"
                              ")"));
    db.execute(QStringLiteral("CREATE INDEX IF NOT EXISTS \"idx_message_locations_message\" "
                              "ON \"message_locations\"(\"accountID\", \"messageIDRfc5322\")"));
    db.execute(QStringLiteral(
        "INSERT OR IGNORE INTO \"message_locations\" "
        "(\"accountID\", \"folderPath\", \"providerUID\", \"messageIDRfc5322\", \"labels\") "
        "SELECT \"accountID\", \"folderPath\", \"providerUID\", \"messageIDRfc5322\", \"labels\" FROM \"messages\" "
        "WHERE \"messageIDRfc5322\" IS NOT NULL AND \"messageIDRfc5322\" != '' AND \"folderPath\" IS NOT NULL "
        "AND \"providerUID\" IS NOT NULL AND \"providerUID\" != '' "
        "AND \"accountID\" IN (SELECT \"id\" FROM \"accounts\")"));
}

QStringList storedLabels(const std::optional<QString> &text)
{
    return StoredForms::decodeTextList(text.value_or(QString())).value_or(QStringList());
}

// The one row of a message held in several folders carries the labels of
// every copy, so that each folder's view and count, and the inbox, find it.
// Rows stored before kept only the labels of the copy first seen: each now
// gains those of the other copies its account has on record, and the inbox
// when a copy lies there.
void v65CopyLabels(DatabaseConnection &db)
{
    struct Held {
        QStringList labels;
        bool inInbox = false;
    };
    QHash<std::pair<QString, QString>, Held> copies;
    db.forEachRow(QStringLiteral("SELECT \"accountID\", \"messageIDRfc5322\", \"labels\" FROM \"message_locations\" "
                                 "WHERE (\"accountID\", \"messageIDRfc5322\") IN (SELECT \"accountID\", "
                                 "\"messageIDRfc5322\" FROM \"message_locations\" GROUP BY \"accountID\", "
                                 "\"messageIDRfc5322\" HAVING COUNT(*) > 1) "
                                 "ORDER BY \"folderPath\" != 'INBOX' COLLATE NOCASE, \"folderPath\", \"providerUID\""),
                  {}, [&](const Row &row) {
                      Held &held = copies[{row.text(QStringLiteral("accountID")),
                                           row.text(QStringLiteral("messageIDRfc5322"))}];
                      for (const QString &label : storedLabels(row.optionalText(QStringLiteral("labels")))) {
                          if (!held.labels.contains(label))
                              held.labels.append(label);
                          if (label.compare(QLatin1String("INBOX"), Qt::CaseInsensitive) == 0)
                              held.inInbox = true;
                      }
                  });
    for (auto it = copies.cbegin(); it != copies.cend(); ++it) {
        std::vector<std::pair<QString, QStringList>> changes;
        db.forEachRow(QStringLiteral("SELECT \"id\", \"labels\" FROM \"messages\" WHERE \"accountID\" = ? "
                                     "AND \"messageIDRfc5322\" = ?"),
                      {it.key().first, it.key().second}, [&](const Row &row) {
                          QStringList labels = storedLabels(row.optionalText(QStringLiteral("labels")));
                          const qsizetype before = labels.size();
                          for (const QString &label : it->labels) {
                              if (!labels.contains(label))
                                  labels.append(label);
                          }
                          if (labels.size() != before)
                              changes.emplace_back(row.text(QStringLiteral("id")), labels);
                      });
        for (const auto &[id, labels] : changes) {
            db.execute(QStringLiteral("UPDATE \"messages\" SET \"labels\" = ?, \"isInbox\" = CASE WHEN ? THEN 1 "
                                      "ELSE \"isInbox\" END WHERE \"id\" = ?"),
                       {StoredForms::encodeTextList(labels), it->inInbox, id});
        }
    }
}

// A message the server holds more than once in one folder (appended twice:
// two UIDs, one Message-ID) shows there once per copy, as the server counts
// it. The account's one row for the Message-ID stands for one copy in each
// folder that holds it; every further copy in the same folder has a row of
// its own, marked here, which stands for that copy alone: it carries only
// that copy's labels, and goes when the copy goes.
void v70ExtraFolderCopies(DatabaseConnection &db)
{
    db.execute(QStringLiteral("ALTER TABLE \"messages\" ADD COLUMN \"isExtraCopy\" INTEGER NOT NULL DEFAULT 0"));
}

// How far the paging of an account's older mail has come, one row per
// folder (an IMAP folder's path; the empty path for a Gmail mailbox, which
// pages its whole listing). A batch writes its row in the transaction that
// stores its messages, so the position never runs ahead of what is stored,
// and both programs, which share this file, page on from the same place.
// `low` is the UID below which older mail remains, valid only under
// `uidValidity`; `pageToken` is the Gmail listing page to read next; `done`
// says nothing older remains.
void v71BackfillPositions(DatabaseConnection &db)
{
    db.execute(QStringLiteral("CREATE TABLE IF NOT EXISTS \"backfill_positions\" (\n"
                              "    \"accountID\" TEXT NOT NULL REFERENCES \"accounts\"(\"id\") ON DELETE CASCADE,\n"
                              "    \"folderPath\" TEXT NOT NULL,\n"
                              "    \"uidValidity\" INTEGER NOT NULL DEFAULT 0,\n"
                              "    \"low\" INTEGER NOT NULL DEFAULT 0,\n"
                              "    \"pageToken\" TEXT,\n"
                              "    \"done\" INTEGER NOT NULL DEFAULT 0,\n"
                              "    PRIMARY KEY (\"accountID\", \"folderPath\")\n"
                              ") WITHOUT ROWID"));
}

// What a server copy's UID means and which message it is. `uidValidity` is
// the UIDVALIDITY the copy's UID (and a row's `providerUID`) belongs to: once
// the folder is renumbered, a UID of another one names no message, and a row
// that held one lets go of it. `copyKey` tells two messages that share one
// Message-ID apart (the copies of one message share it). Rows stored before
// have neither: they keep standing for every copy of their Message-ID, and
// take both from the first copy the sync matches them with.
void v82CopyIdentity(DatabaseConnection &db)
{
    for (const char *table : {"messages", "message_locations"}) {
        const QString name = QString::fromLatin1(table);
        db.execute(QStringLiteral("ALTER TABLE \"%1\" ADD COLUMN \"uidValidity\" INTEGER").arg(name));
        db.execute(QStringLiteral("ALTER TABLE \"%1\" ADD COLUMN \"copyKey\" TEXT").arg(name));
    }
    // The rows a renumbered folder's pass lets go of, and finds again or
    // removes: few, and looked for in every pass that reads a folder afresh.
    db.execute(QStringLiteral("CREATE INDEX IF NOT EXISTS \"idx_messages_released\" ON \"messages\""
                              "(\"accountID\", \"folderPath\") WHERE \"providerUID\" IS NULL "
                              "AND \"uidValidity\" IS NOT NULL"));
    // A row's UIDVALIDITY is that of its folder: a write that moves the row
    // to another folder without naming the new one's (a move made here,
    // whose UID the server's answer gave) leaves it unknown, and the next
    // pass that meets the message there fills it in.
    db.execute(QStringLiteral("CREATE TRIGGER IF NOT EXISTS \"messages_folder_validity\" "
                              "AFTER UPDATE OF \"folderPath\" ON \"messages\" "
                              "WHEN NEW.\"folderPath\" IS NOT OLD.\"folderPath\" "
                              "AND NEW.\"uidValidity\" IS OLD.\"uidValidity\" AND NEW.\"uidValidity\" IS NOT NULL "
                              "BEGIN UPDATE \"messages\" SET \"uidValidity\" = NULL WHERE \"rowid\" = NEW.\"rowid\"; END"));
    writeChangeLogUpdateTrigger(db);
}

} // namespace

void registerCopyIdentityMigrations(DatabaseMigrator &migrator)
{
    migrator.registerMigration(QStringLiteral("v82_copyIdentity"), v82CopyIdentity);
}

void registerLocationMigrations(DatabaseMigrator &migrator)
{
    migrator.registerMigration(QStringLiteral("v54_messageLocations"), v54MessageLocations);
}

void registerCopyLabelMigrations(DatabaseMigrator &migrator)
{
    migrator.registerMigration(QStringLiteral("v65_copyLabels"), v65CopyLabels);
}

void registerExtraCopyMigrations(DatabaseMigrator &migrator)
{
    migrator.registerMigration(QStringLiteral("v70_extraFolderCopies"), v70ExtraFolderCopies);
}

void registerBackfillPositionMigrations(DatabaseMigrator &migrator)
{
    migrator.registerMigration(QStringLiteral("v71_backfillPositions"), v71BackfillPositions);
}

} // namespace orvane::Migrations::detail
