#pragma once

#include "AwaitTask.h"

#include "OrvaneData/Database/DatabaseConnection.h"
#include "OrvaneData/Store/DatabaseManager.h"

#include <sqlite3.h>

#include <atomic>

namespace orvane::test {

// Counts the commits of the shared database's writer while it lives: a
// write that changes nothing still commits, so a count that stays shows no
// write was made.
class CommitCounter {
public:
    CommitCounter() { hook(this); }
    ~CommitCounter() { hook(nullptr); }
    CommitCounter(const CommitCounter &) = delete;
    CommitCounter &operator=(const CommitCounter &) = delete;
    int count() const { return m_commits.load(); }

private:
    static int counted(void *counter)
    {
        ++static_cast<CommitCounter *>(counter)->m_commits;
        return 0;
    }
    static void hook(CommitCounter *counter)
    {
        awaitTask(DatabaseManager::shared().writer()->writeWithoutTransaction([counter](DatabaseConnection &db) {
            sqlite3_commit_hook(db.handle(), counter ? counted : nullptr, counter);
        }));
    }
    std::atomic<int> m_commits = 0;
};

} // namespace orvane::test
