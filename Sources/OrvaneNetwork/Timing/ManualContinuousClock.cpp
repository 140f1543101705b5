#include "OrvaneNetwork/Timing/ManualContinuousClock.h"

#include <algorithm>

namespace orvane::net {

ManualContinuousClock::ManualContinuousClock()
    // Far from the epoch, so arithmetic below "now" in the code under test
    // never goes before it.
    : m_now(Instant(std::chrono::hours(24 * 365)))
{
}

orvane::Task<> ManualContinuousClock::sleep(Duration duration, CancellationToken token)
{
    m_requested.append(duration);
    token.throwIfCancelled();
    if (duration <= Duration::zero())
        co_return;
    const quint64 id = m_nextID++;
    AsyncResult<void> woken;
    m_sleepers.push_back(Sleeper{id, m_now + duration, woken});
    token.onCancel([woken]() { woken.setError(std::make_exception_ptr(CancellationError())); });
    try {
        co_await woken;
    } catch (...) {
        std::erase_if(m_sleepers, [id](const Sleeper &sleeper) { return sleeper.id == id; });
        throw;
    }
}

void ManualContinuousClock::advance(Duration duration)
{
    m_now += duration;
    std::vector<Sleeper> due;
    std::erase_if(m_sleepers, [&](const Sleeper &sleeper) {
        if (sleeper.deadline > m_now)
            return false;
        due.push_back(sleeper);
        return true;
    });
    std::stable_sort(due.begin(), due.end(),
                     [](const Sleeper &a, const Sleeper &b) { return a.deadline < b.deadline; });
    for (const Sleeper &sleeper : due)
        sleeper.woken.setValue();
}

void ManualContinuousClock::advanceToNextDeadline()
{
    if (m_sleepers.empty())
        return;
    const auto earliest = std::min_element(m_sleepers.begin(), m_sleepers.end(), [](const Sleeper &a, const Sleeper &b) {
        return a.deadline < b.deadline;
    });
    advance(std::max(Duration::zero(), earliest->deadline - m_now));
}

} // namespace orvane::net
