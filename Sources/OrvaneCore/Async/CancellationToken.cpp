/*
 * Lets one party signal cancellation and others poll for it, throw on it or register callbacks.
 * The mutex decides whether a callback is stored or run at once.
 */
#include "OrvaneCore/Async/CancellationToken.h"

#include <atomic>
#include <mutex>
#include <vector>

namespace orvane {

struct CancellationToken::State {
    std::atomic<bool> cancelled{false};
    std::mutex mutex;
    std::vector<std::function<void()>> callbacks;
};

CancellationToken::CancellationToken() : d(std::make_shared<State>()) {}

void CancellationToken::cancel() const
{
    std::vector<std::function<void()>> callbacks;
    {
        std::lock_guard lock(d->mutex);
        // The exchange lets only the first cancel() go on, so stored callbacks run once.
        if (d->cancelled.exchange(true))
            return;
        callbacks.swap(d->callbacks);
    }
    // Run outside the lock, so a callback may use this token again without deadlocking.
    for (auto &callback : callbacks)
        callback();
}

bool CancellationToken::isCancelled() const
{
    return d->cancelled.load();
}

void CancellationToken::throwIfCancelled() const
{
    if (isCancelled())
        throw CancellationError();
}

void CancellationToken::onCancel(std::function<void()> callback) const
{
    {
        std::lock_guard lock(d->mutex);
        // Checked under the lock: otherwise cancel() could empty the list just before the push,
        // and the callback would never run.
        if (!d->cancelled.load()) {
            d->callbacks.push_back(std::move(callback));
            return;
        }
    }
    callback();
}

} // namespace orvane
