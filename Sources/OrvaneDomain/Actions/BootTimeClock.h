#pragma once

#include "OrvaneNetwork/Timing/ContinuousClock.h"

#include <memory>

namespace orvane {

// A continuous clock that keeps counting while the computer sleeps
// (CLOCK_BOOTTIME), waiting on a timerfd watched by the event loop. An offer
// that lasts a few seconds thus ends on time after a suspend, instead of
// reappearing for the rest of its seconds on resume.
class BootTimeClock final : public net::ContinuousClock {
public:
    Instant now() const override;
    orvane::Task<> sleep(Duration duration, CancellationToken token = {}) override;

    static std::shared_ptr<net::ContinuousClock> shared();
};

} // namespace orvane
