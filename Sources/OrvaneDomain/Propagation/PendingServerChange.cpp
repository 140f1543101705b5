/*
 * Keeps local mail changes as rows of pending_server_changes, so that they outlast a failed send.
 * add() writes a row and answers the sequence that names it from then on; pending() turns an
 * account's rows back into changes. After a try, completed() or remove() deletes the row, or
 * keep() holds it with the place tried. kindName() and flagOf() encode a change for storing and
 * for matching, so they must change together with the decoding in pending().
 */
#include "OrvaneDomain/Propagation/PendingServerChange.h"

#include "OrvaneData/Store/DatabaseManager.h"
#include "OrvaneData/Records/RecordSupport.h"

using namespace Qt::StringLiterals;

namespace orvane {

namespace {

// A label change is stored as a flag change of the flag "keyword": a build
// that knows no labels leaves it for the build that stored it, as it leaves
// any flag it does not know.
const QString keywordFlag = u"keyword"_s;

// A label answers "flag" too, so the kind column alone does not tell labels from flags; the flag
// column has to be looked at as well.
QString kindName(PendingServerChange::Kind kind)
{
    return kind == PendingServerChange::Kind::move ? u"move"_s : u"flag"_s;
}

// Null for a move, which is why completed() compares this column with IS: in SQL, `= NULL` matches
// no row.
DatabaseValue flagOf(const PendingServerChange &change)
{
    switch (change.kind) {
    case PendingServerChange::Kind::move:
        return DatabaseValue();
    case PendingServerChange::Kind::flag:
        return DatabaseValue(toString(change.flag));
    case PendingServerChange::Kind::label:
        return DatabaseValue(keywordFlag);
    }
    return DatabaseValue();
}

} // namespace

orvane::Task<qint64> PendingServerChangeStore::add(PendingServerChange change)
{
    co_return co_await m_database.write([change](DatabaseConnection &db) { return add(db, change); });
}

// Leaves `change` as it is; a caller that goes on using the change sets its sequence from the
// result.
qint64 PendingServerChangeStore::add(DatabaseConnection &db, const PendingServerChange &change)
{
    const bool isFlag = change.kind == PendingServerChange::Kind::flag;
    const bool isMove = change.kind == PendingServerChange::Kind::move;
    // A move fills folder and leaves flag and value null; a flag change fills flag and value and
    // leaves folder null. A label fills all three: giving "Work" stores folder "Work", flag
    // "keyword" and value true.
    db.execute(u"INSERT INTO pending_server_changes (accountID, messageID, kind, folder, flag, value, "
               u"sourceFolder, providerUID, uidValidity, createdAt) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"_s,
               {change.accountID, change.messageID, kindName(change.kind),
                isFlag ? DatabaseValue() : DatabaseValue(change.folder), flagOf(change),
                isMove ? DatabaseValue() : DatabaseValue(change.value), DatabaseValue(change.location.folderPath),
                DatabaseValue(change.location.providerUID), DatabaseValue(change.location.uidValidity),
                RecordClock::now()});
    return db.lastInsertRowId();
}

orvane::Task<QList<PendingServerChange>> PendingServerChangeStore::pending(QString accountID)
{
    co_return co_await m_database.read([accountID](DatabaseConnection &db) {
        QList<PendingServerChange> result;
        db.forEachRow(u"SELECT * FROM pending_server_changes WHERE accountID = ? ORDER BY sequence"_s, {accountID},
                      [&](const Row &row) {
                          // Starts as a move by its default kind, so the last branch below sets
                          // only the folder.
                          PendingServerChange change;
                          change.sequence = row.integer(u"sequence"_s);
                          change.accountID = row.text(u"accountID"_s);
                          change.messageID = row.text(u"messageID"_s);
                          // Tested before the plain flag branch, which would take a label's row as
                          // well.
                          if (row.text(u"kind"_s) == u"flag"_s
                              && row.optionalText(u"flag"_s) == keywordFlag) {
                              change.kind = PendingServerChange::Kind::label;
                              change.folder = row.optionalText(u"folder"_s).value_or(QString());
                              change.value = row.optionalInteger(u"value"_s).value_or(0) != 0;
                          } else if (row.text(u"kind"_s) == u"flag"_s) {
                              const std::optional<MessageFlag> flag =
                                  fromString<MessageFlag>(row.optionalText(u"flag"_s).value_or(QString()));
                              // A flag this build does not know is left for
                              // the build that stored it.
                              if (!flag)
                                  return;
                              change.kind = PendingServerChange::Kind::flag;
                              change.flag = *flag;
                              change.value = row.optionalInteger(u"value"_s).value_or(0) != 0;
                          } else {
                              change.folder = row.optionalText(u"folder"_s).value_or(QString());
                          }
                          // Null columns stay unset here, so the sender can tell an unknown place
                          // from a stored one.
                          change.location.folderPath = row.optionalText(u"sourceFolder"_s);
                          change.location.providerUID = row.optionalText(u"providerUID"_s);
                          change.location.uidValidity = row.optionalInteger(u"uidValidity"_s);
                          result.append(change);
                      });
        return result;
    });
}

// A replay asks this once it holds the account's lock, since a newer change may have deleted the
// row after pending() read it.
orvane::Task<bool> PendingServerChangeStore::contains(qint64 sequence)
{
    co_return co_await m_database.read([sequence](DatabaseConnection &db) {
        return db.fetchInteger(u"SELECT COUNT(*) FROM pending_server_changes WHERE sequence = ?"_s, {sequence})
                   .value_or(0)
               > 0;
    });
}

orvane::Task<> PendingServerChangeStore::completed(PendingServerChange change, ServerLocation tried)
{
    co_await m_database.write([change, tried](DatabaseConnection &db) {
        // A label's change makes moot only the older changes of that label.
        const bool isLabel = change.kind == PendingServerChange::Kind::label;
        // The change's own row goes by its sequence alone; other rows must match in every
        // remaining condition. Each `? = 0 OR` switches its test off: the folder counts only for
        // labels, and the age only for a stored change. Once label "Work" with sequence 7 is done,
        // an older "Work" row 5 of the same copy goes, while row 6 for "Home" and the newer row 9
        // stay. With sequence 0 the age is not compared.
        db.execute(u"DELETE FROM pending_server_changes WHERE sequence = ? OR (accountID = ? AND messageID = ? "
                   u"AND kind = ? AND flag IS ? AND (? = 0 OR folder IS ?) AND (? = 0 OR sequence < ?) AND "
                   u"((sourceFolder IS ? AND providerUID IS ?) OR (sourceFolder IS ? AND providerUID IS ?)))"_s,
                   {change.sequence, change.accountID, change.messageID, kindName(change.kind), flagOf(change),
                    isLabel, change.folder, change.sequence, change.sequence,
                    DatabaseValue(change.location.folderPath),
                    DatabaseValue(change.location.providerUID), DatabaseValue(tried.folderPath),
                    DatabaseValue(tried.providerUID)});
    });
}

// Takes this one row only; unlike completed(), it leaves older changes of the message stored.
orvane::Task<> PendingServerChangeStore::remove(qint64 sequence)
{
    co_await m_database.write([sequence](DatabaseConnection &db) {
        db.execute(u"DELETE FROM pending_server_changes WHERE sequence = ?"_s, {sequence});
    });
}

orvane::Task<PendingServerChangeStore::Failures> PendingServerChangeStore::keep(qint64 sequence, ServerLocation tried,
                                                                               QDateTime now)
{
    co_return co_await m_database.write([sequence, tried, now](DatabaseConnection &db) {
        // COALESCE keeps the first failure's time: after failures at 10:00 and 10:05, attempts has
        // grown by two and firstFailedAt is still 10:00. The place tried replaces the stored one,
        // so the next replay starts from it.
        db.execute(u"UPDATE pending_server_changes SET sourceFolder = ?, providerUID = ?, uidValidity = ?, "
                   u"attempts = attempts + 1, firstFailedAt = COALESCE(firstFailedAt, ?) WHERE sequence = ?"_s,
                   {DatabaseValue(tried.folderPath), DatabaseValue(tried.providerUID),
                    DatabaseValue(tried.uidValidity), now, sequence});
        // If the row is gone, the update changed nothing and the defaults are answered: 0 attempts
        // and no date.
        Failures failures;
        if (const std::optional<Row> row = db.fetchOne(
                u"SELECT attempts, firstFailedAt FROM pending_server_changes WHERE sequence = ?"_s, {sequence})) {
            failures.attempts = row->integer(u"attempts"_s);
            failures.firstFailedAt = row->optionalDate(u"firstFailedAt"_s);
        }
        return failures;
    });
}

} // namespace orvane
