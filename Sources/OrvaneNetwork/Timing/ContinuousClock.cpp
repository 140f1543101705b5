#include "OrvaneNetwork/Timing/ContinuousClock.h"

#include "OrvaneCore/Async/AsyncResult.h"

#include <QTimer>

#include <algorithm>

namespace orvane::net {

namespace {

class SystemContinuousClock final : public ContinuousClock {
public:
    Instant now() const override { return std::chrono::steady_clock::now(); }

    orvane::Task<> sleep(Duration duration, CancellationToken token) override
    {
        token.throwIfCancelled();
        const Instant deadline = now() + duration;
        // A timer holds at most about 24 days; longer waits go in steps.
        constexpr std::chrono::milliseconds longestStep = std::chrono::hours(24);
        while (now() < deadline) {
            const auto remaining = std::chrono::ceil<std::chrono::milliseconds>(deadline - now());
            AsyncResult<void> woken;
            QTimer timer;
            timer.setSingleShot(true);
            timer.setTimerType(Qt::PreciseTimer);
            QObject::connect(&timer, &QTimer::timeout, [woken]() { woken.setValue(); });
            token.onCancel([woken]() { woken.setError(std::make_exception_ptr(CancellationError())); });
            timer.start(std::min(remaining, longestStep));
            co_await woken;
        }
    }
};

} // namespace

std::shared_ptr<ContinuousClock> ContinuousClock::system()
{
    static const std::shared_ptr<ContinuousClock> clock = std::make_shared<SystemContinuousClock>();
    return clock;
}

} // namespace orvane::net
