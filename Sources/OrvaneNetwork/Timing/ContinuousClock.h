#pragma once

#include "OrvaneCore/Async/CancellationToken.h"

#include "OrvaneCore/Async/Task.h"

#include <chrono>
#include <memory>

namespace orvane::net {

// The monotonic clock that spacings, waits and time-outs are measured on. It
// never jumps with the wall clock, so a changed system time neither shortens
// nor stretches a wait. Services take one so tests can move time by hand
// (ManualContinuousClock) instead of waiting for it.
class ContinuousClock {
public:
    using Duration = std::chrono::nanoseconds;
    using Instant = std::chrono::steady_clock::time_point;

    virtual ~ContinuousClock() = default;

    virtual Instant now() const = 0;

    // Resumes once `duration` has passed on this clock; at once for zero or a
    // negative duration. Throws CancellationError when `token` is cancelled
    // first (also when it already is).
    virtual orvane::Task<> sleep(Duration duration, CancellationToken token = {}) = 0;

    // The steady clock of the process, waiting on the event loop's timers.
    static std::shared_ptr<ContinuousClock> system();
};

} // namespace orvane::net
