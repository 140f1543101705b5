#include "OrvaneData/Database/FullTextUpkeep.h"

#include "OrvaneData/Database/DatabaseConnection.h"
#include "OrvaneData/Database/SQLiteError.h"

#include <sqlite3.h>

#include <QByteArray>

#include <algorithm>

namespace orvane {
namespace {

// A table b-tree leaf keeps a cell's whole payload on its page while the
// payload is at most the page's usable bytes less this (SQLite's file
// format).
constexpr int kLeafCellOverhead = 35;
// The record of a row of "<table>_data" around its block: its header size,
// the id's type (the id is the rowid, stored as NULL) and the block's type,
// two bytes for any block of a page's size.
constexpr int kDataRecordHeader = 4;
// FTS5 fills a leaf up to its page size, then may still add a row id and a
// page index entry before it starts the next one.
constexpr int kLeafOverrun = 16;

bool isUpkeepIdentifier(const QString &text)
{
    return !text.isEmpty() && std::all_of(text.begin(), text.end(), [](QChar c) {
        const char16_t u = c.unicode();
        return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') || u == u'_';
    });
}

void requireUpkeepIdentifier(const QString &table)
{
    if (!isUpkeepIdentifier(table))
        throw SQLiteError(SQLITE_MISUSE, QStringLiteral("not a full-text table name"));
}

// The index's structure record, which every merge step that did any work
// rewrites.
QByteArray indexStructure(DatabaseConnection &db, const QString &table)
{
    const std::optional<DatabaseValue> block =
        db.fetchValue(QStringLiteral("SELECT \"block\" FROM \"%1_data\" WHERE \"id\" = 10").arg(table));
    if (!block)
        return {};
    return block->blob().value_or(QByteArray());
}

} // namespace

int fullTextLeafSize(DatabaseConnection &db)
{
    // SQLCipher answers this pragma itself, as text.
    const std::optional<DatabaseValue> size = db.fetchValue(QStringLiteral("PRAGMA page_size"));
    const int pageSize = size ? size->integer().value_or(size->text().value_or(QString()).toInt()) : 0;
    if (pageSize <= 0)
        throw SQLiteError(SQLITE_ERROR, QStringLiteral("the database's page size cannot be read"));
    int reserved = -1; // asks without changing it
    if (sqlite3_file_control(db.handle(), "main", SQLITE_FCNTL_RESERVE_BYTES, &reserved) != SQLITE_OK || reserved < 0)
        reserved = 0;
    return pageSize - reserved - kLeafCellOverhead - kDataRecordHeader - kLeafOverrun;
}

bool fullTextLeafSizeIsSet(DatabaseConnection &db, const QString &table)
{
    requireUpkeepIdentifier(table);
    const std::optional<qint64> current =
        db.fetchInteger(QStringLiteral("SELECT \"v\" FROM \"%1_config\" WHERE \"k\" = 'pgsz'").arg(table));
    return current && *current == fullTextLeafSize(db);
}

bool applyFullTextLeafSize(DatabaseConnection &db, const QString &table)
{
    if (fullTextLeafSizeIsSet(db, table))
        return false;
    db.execute(QStringLiteral("INSERT INTO \"%1\"(\"%1\", \"rank\") VALUES ('pgsz', ?)").arg(table),
               {fullTextLeafSize(db)});
    return true;
}

bool mergeFullTextIndexStep(DatabaseConnection &db, const QString &table, int pages)
{
    requireUpkeepIdentifier(table);
    const QByteArray before = indexStructure(db, table);
    // A negative count lets FTS5 merge segments of every level together,
    // as 'optimize' does, but a bounded amount at a time.
    db.execute(QStringLiteral("INSERT INTO \"%1\"(\"%1\", \"rank\") VALUES ('merge', ?)").arg(table),
               {-std::max(1, pages)});
    return indexStructure(db, table) != before;
}

} // namespace orvane
