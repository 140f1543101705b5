#pragma once

#include "OrvaneNetwork/Timing/ContinuousClock.h"

#include "OrvaneCore/Async/AsyncResult.h"

#include <QList>

#include <vector>

namespace orvane::net {

// A continuous clock that moves only when told to: the stand-in that lets
// tests of waits, spacings and time-outs run without waiting. Lives on one
// thread; sleepers resume through that thread's event loop after advance()
// returns, earliest deadline first.
class ManualContinuousClock final : public ContinuousClock {
public:
    ManualContinuousClock();

    Instant now() const override { return m_now; }
    orvane::Task<> sleep(Duration duration, CancellationToken token = {}) override;

    // Moves time forward and wakes every sleeper whose deadline has come.
    void advance(Duration duration);
    // Moves time forward to the earliest pending deadline, if any.
    void advanceToNextDeadline();

    // Sleepers waiting now.
    int sleeperCount() const { return int(m_sleepers.size()); }
    // Every duration asked of sleep(), in the order asked, zero and negative
    // ones included.
    const QList<Duration> &requestedSleeps() const { return m_requested; }

private:
    struct Sleeper {
        quint64 id;
        Instant deadline;
        AsyncResult<void> woken;
    };

    Instant m_now;
    quint64 m_nextID = 0;
    std::vector<Sleeper> m_sleepers;
    QList<Duration> m_requested;
};

} // namespace orvane::net
