/*
 * Keeps one paging position per account and folder in backfill_positions, and lets a new one
 * replace the stored row only when that row is not already as far along.
 */
#include "OrvaneDomain/Repository/BackfillPositions.h"

#include "OrvaneData/Database/DatabaseConnection.h"

namespace orvane::BackfillPositions {

using namespace Qt::StringLiterals;

namespace {

// Looks columns up by name, so a field added here must also join the SELECT lists in read and
// record.
BackfillPosition positionOf(const Row &row)
{
    BackfillPosition position;
    position.folderPath = row.text(u"folderPath"_s);
    position.uidValidity = row.integer(u"uidValidity"_s);
    position.low = row.integer(u"low"_s);
    position.pageToken = row.optionalText(u"pageToken"_s);
    position.done = row.integer(u"done"_s) != 0;
    return position;
}

// Whether `stored` has come at least as far as `written` in the same folder.
bool storedStands(const BackfillPosition &stored, const BackfillPosition &written)
{
    // UIDs from different UIDVALIDITY values cannot be compared, so even a finished row gives way.
    if (stored.uidValidity != written.uidValidity)
        return false;
    if (stored.done)
        return true;
    // Must precede the low comparison: two page-token positions with low left at 0 would pass 0 <=
    // 0, and the next page would never be recorded.
    if (written.done || stored.pageToken || written.pageToken)
        return false;
    // Stored 500 stands against 800, and an equal value skips the write; stored 800 gives way to
    // 500.
    return stored.low <= written.low;
}

} // namespace

QList<BackfillPosition> read(DatabaseConnection &db, const QString &accountID)
{
    QList<BackfillPosition> positions;
    db.forEachRow(u"SELECT folderPath, uidValidity, low, pageToken, done FROM backfill_positions "
                  u"WHERE accountID = ? ORDER BY folderPath"_s,
                  {accountID}, [&](const Row &row) { positions.append(positionOf(row)); });
    return positions;
}

void record(DatabaseConnection &db, const QString &accountID, const BackfillPosition &position)
{
    const std::optional<Row> stored =
        db.fetchOne(u"SELECT folderPath, uidValidity, low, pageToken, done FROM backfill_positions "
                    u"WHERE accountID = ? AND folderPath = ?"_s,
                    {accountID, position.folderPath});
    if (stored && storedStands(positionOf(*stored), position))
        return;
    db.execute(u"INSERT OR REPLACE INTO backfill_positions (accountID, folderPath, uidValidity, low, pageToken, done) "
               u"VALUES (?, ?, ?, ?, ?, ?)"_s,
               {accountID, position.folderPath, position.uidValidity, position.low, position.pageToken,
                position.done});
}

void forget(DatabaseConnection &db, const QString &accountID)
{
    // With no row left, the next record call stores whatever position it is given.
    db.execute(u"DELETE FROM backfill_positions WHERE accountID = ?"_s, {accountID});
}

} // namespace orvane::BackfillPositions
