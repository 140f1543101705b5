#pragma once

#include "OrvaneCore/Async/AsyncResult.h"

#include <optional>

namespace orvane {

// The payload-free channel that wakes the periodic sync loop. Signals sent
// while nobody receives are counted without limit; each receive takes one.
// Once closed, every receive, present and future, answers at once.
// Main thread only.
class SyncWakeupChannel {
public:
    void send();
    void close();
    bool isClosed() const { return m_closed; }
    int pendingSignals() const { return m_pending; }

    // Takes a pending signal (or sees the channel closed) and answers true;
    // otherwise registers `receiver`, which send() or close() completes with
    // true, and answers false. A receiver already completed by someone else
    // (a timeout) takes no signal.
    bool receive(AsyncResult<bool> receiver);
    // Drops a registered receiver without taking anything.
    void abandon(const AsyncResult<bool> &receiver);

private:
    int m_pending = 0;
    bool m_closed = false;
    std::optional<AsyncResult<bool>> m_receiver;
};

} // namespace orvane
