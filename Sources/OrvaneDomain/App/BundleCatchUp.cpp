#include "OrvaneDomain/App/BundleCatchUp.h"

#include "OrvaneCore/Async/Async.h"

#include <utility>

namespace orvane {

BundleCatchUp::BundleCatchUp(Backfill backfill, ClockSource clock, const CancellationToken &until)
    : m_backfill(std::move(backfill)), m_clock(std::move(clock))
{
    until.onCancel([stop = m_stop]() { stop.cancel(); });
}

orvane::Task<> BundleCatchUp::request()
{
    return run(weak_from_this());
}

orvane::Task<> BundleCatchUp::run(std::weak_ptr<BundleCatchUp> weak)
{
    std::shared_ptr<BundleCatchUp> self = weak.lock();
    if (!self || self->m_stop.isCancelled())
        co_return;
    const std::shared_ptr<net::ContinuousClock> clock = self->m_clock();
    const auto dueAt = self->m_lastStarted ? *self->m_lastStarted + interval
                                           : std::chrono::steady_clock::time_point::min();
    if (self->m_running || clock->now() < dueAt) {
        self->m_again = true;
        if (self->m_running || self->m_waiting)
            co_return;
        // Nothing else will come back for this request: wait out the
        // interval here, apart from the report that asked.
        self->m_waiting = true;
        detach(runAfter(weak, clock, std::chrono::duration_cast<net::ContinuousClock::Duration>(dueAt - clock->now()),
                        self->m_stop),
               QStringLiteral("AppState.bundleCatchUp"));
        co_return;
    }
    self->m_running = true;
    self->m_again = false;
    self->m_lastStarted = clock->now();
    const Backfill backfill = self->m_backfill;
    // Not held across the work: the owner may go meanwhile.
    self.reset();
    co_await backfill(limit);
    self = weak.lock();
    if (!self)
        co_return;
    self->m_running = false;
    // Asked for while it ran: once more after the interval.
    if (std::exchange(self->m_again, false)) {
        self.reset();
        co_await run(weak);
    }
}

orvane::Task<> BundleCatchUp::runAfter(std::weak_ptr<BundleCatchUp> weak, std::shared_ptr<net::ContinuousClock> clock,
                                       net::ContinuousClock::Duration wait, CancellationToken stop)
{
    try {
        co_await clock->sleep(wait, stop);
    } catch (const CancellationError &) {
        co_return;
    }
    std::shared_ptr<BundleCatchUp> self = weak.lock();
    if (!self || stop.isCancelled())
        co_return;
    self->m_waiting = false;
    if (std::exchange(self->m_again, false)) {
        self.reset();
        co_await run(weak);
    }
}

} // namespace orvane
