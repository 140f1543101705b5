#pragma once

namespace orvane {

class AccountManager;

// Starting and stopping the outbox's loops around a backup restore.
class OutboxLifecycle {
public:
    virtual ~OutboxLifecycle() = default;
    // Settles rows left in the delivering state, then runs the loops again.
    virtual void start(AccountManager &accountManager) = 0;
    // Cancels the loops; returns at once.
    virtual void stop() = 0;
};

} // namespace orvane
