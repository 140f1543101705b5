#pragma once

#include "OrvaneDomain/Accounts/AccountManagerObserver.h"

#include <memory>

namespace orvane {

class AccountManager;
class DatabaseManager;
class MessageChanges;

// The background agent's part in running each stored message through the
// new-message pipeline once: the agent runs no pipeline of its own (so the
// two programs never both run it on one message), and the sync token it
// moves on makes its mail new to no later pass of the desktop program. So
// it marks every message it stores as waiting; the desktop program's
// pipeline runs the waiting mail after its sync passes, at start first. The
// mail of an account's first pass (the desktop program may have been closed
// before its own ended) is marked as such, so that none of it is announced
// or answered as news.
class WaitingMailMarker final : public AccountManagerObserver {
public:
    // `manager` is the one this marker observes: its accounts say which have
    // completed a pass.
    WaitingMailMarker(DatabaseManager &database, MessageChanges &changes, std::weak_ptr<AccountManager> manager)
        : m_database(database), m_changes(changes), m_manager(std::move(manager))
    {
    }

    // Logs a failed mark and goes on.
    orvane::Task<> newMessagesSynced(QString accountID, QList<MessageEnvelope> envelopes) override;

private:
    DatabaseManager &m_database;
    MessageChanges &m_changes;
    std::weak_ptr<AccountManager> m_manager;
};

} // namespace orvane
