#include "OrvaneDomain/Repository/RepositoryMaintenance.h"

#include "OrvaneCore/Lifecycle/AppLifecycle.h"
#include "OrvaneData/Store/DatabaseManager.h"
#include "OrvaneData/Database/SQLiteError.h"

namespace orvane {

using namespace Qt::StringLiterals;

orvane::Task<> RepositoryMaintenance::compactDatabase()
{
    // VACUUM cannot run inside a transaction, so it takes the writer
    // directly; the refusals of an ordinary write still apply.
    if (m_lifecycle.isTerminating())
        throw DatabaseError::databaseClosing();
    std::shared_ptr<DatabasePool> pool = m_database.writer();
    co_await pool->writeWithoutTransaction([](DatabaseConnection &db) {
        db.execute(u"VACUUM"_s);
        // The full-text index refers to messages by rowid, which VACUUM may
        // renumber for a table without an INTEGER PRIMARY KEY. Compare the
        // index with its content and rebuild it when they disagree.
        try {
            db.execute(u"INSERT INTO messages_fts(messages_fts, rank) VALUES('integrity-check', 1)"_s);
        } catch (const SQLiteError &) {
            db.execute(u"INSERT INTO messages_fts(messages_fts) VALUES('rebuild')"_s);
        }
    });
}

orvane::Task<bool> RepositoryMaintenance::isDatabaseEncrypted()
{
    co_return co_await m_database.isDatabaseEncrypted();
}

} // namespace orvane
