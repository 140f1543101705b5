#pragma once

#include "OrvaneCore/Async/Task.h"

namespace orvane {

class AppLifecycle;
class DatabaseManager;

// Upkeep of the database file under the repository's tables.
class RepositoryMaintenance {
public:
    RepositoryMaintenance(DatabaseManager &database, AppLifecycle &lifecycle)
        : m_database(database), m_lifecycle(lifecycle)
    {
    }

    // VACUUM outside a transaction, then a check of the full-text index, which
    // is keyed by rowid; VACUUM may renumber rowids, so a failing check
    // rebuilds the index.
    orvane::Task<> compactDatabase();
    orvane::Task<bool> isDatabaseEncrypted();

private:
    DatabaseManager &m_database;
    AppLifecycle &m_lifecycle;
};

} // namespace orvane
