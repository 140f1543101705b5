#pragma once

#include "OrvaneDomain/Accounts/AccountManagerObserver.h"

namespace orvane {

class DatabaseManager;
class MessageChanges;

// The background agent's part in running each stored message through the
// new-message pipeline once: the agent runs no pipeline of its own (so the
// two programs never both run it on one message), and the sync token it
// moves on makes its mail new to no later pass of the desktop program. So
// it marks every message it stores as waiting; the desktop program's
// pipeline runs the waiting mail after its sync passes, at start first.
class WaitingMailMarker final : public AccountManagerObserver {
public:
    WaitingMailMarker(DatabaseManager &database, MessageChanges &changes) : m_database(database), m_changes(changes) {}

    // Logs a failed mark and goes on.
    orvane::Task<> newMessagesSynced(QString accountID, QList<MessageEnvelope> envelopes) override;

private:
    DatabaseManager &m_database;
    MessageChanges &m_changes;
};

} // namespace orvane
