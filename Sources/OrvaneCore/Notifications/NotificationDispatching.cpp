/*
 * Keeps one process-wide dispatcher behind a mutex, together with the no-op dispatcher that fills
 * the slot whenever no real one is installed. Readers take a shared pointer out of the slot, so
 * the lock covers the pointer swap and never a delivery.
 */
#include "OrvaneCore/Notifications/NotificationDispatching.h"

#include <mutex>

namespace orvane {

orvane::Task<> NoOpNotificationDispatcher::deliver(NotificationEnvelope)
{
    co_return;
}

orvane::Task<> NoOpNotificationDispatcher::removePending(QStringList)
{
    co_return;
}

orvane::Task<> NoOpNotificationDispatcher::requestAuthorizationIfNeeded()
{
    co_return;
}

namespace NotificationDispatchRegistry {

namespace {
struct Installed {
    std::mutex lock;
    std::shared_ptr<NotificationDispatching> dispatcher = std::make_shared<NoOpNotificationDispatcher>();
};

Installed &installed()
{
    // Built on first use, which C++ makes safe when several threads arrive at once.
    static Installed instance;
    return instance;
}
} // namespace

std::shared_ptr<NotificationDispatching> current()
{
    Installed &state = installed();
    std::lock_guard guard(state.lock);
    // The copy is made before the guard unlocks, so a concurrent set() cannot release the
    // dispatcher in between.
    return state.dispatcher;
}

void set(std::shared_ptr<NotificationDispatching> dispatcher)
{
    if (!dispatcher)
        dispatcher = std::make_shared<NoOpNotificationDispatcher>();
    Installed &state = installed();
    std::shared_ptr<NotificationDispatching> previous;
    {
        std::lock_guard guard(state.lock);
        previous = std::exchange(state.dispatcher, std::move(dispatcher));
    }
    // `previous` is released outside the lock: its destructor may do anything.
}

} // namespace NotificationDispatchRegistry
} // namespace orvane
