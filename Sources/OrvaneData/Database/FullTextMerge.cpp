#include "OrvaneData/Database/FullTextMerge.h"

#include "OrvaneData/Database/DatabaseConnection.h"

#include <sqlite3.h>

namespace orvane {

bool mergeFullTextStep(DatabaseConnection &db)
{
    Transaction transaction(db, Transaction::Kind::Immediate);
    const int before = sqlite3_total_changes(db.handle());
    db.execute(QStringLiteral("INSERT INTO \"messages_fts\"(\"messages_fts\", \"rank\") VALUES ('merge', %1)")
                   .arg(kFullTextMergePages));
    // Finding nothing to merge, the command changes at most the structure
    // record (SQLite's documented test: fewer than two changes).
    const bool merged = sqlite3_total_changes(db.handle()) - before >= 2;
    transaction.commit();
    return merged;
}

} // namespace orvane
