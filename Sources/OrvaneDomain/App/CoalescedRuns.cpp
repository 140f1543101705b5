#include "OrvaneDomain/App/CoalescedRuns.h"

#include "OrvaneCore/Async/Async.h"

#include <utility>

namespace orvane {

CoalescedRuns::CoalescedRuns(Work work, QString label) : m_shared(std::make_shared<Shared>())
{
    m_shared->work = std::move(work);
    m_shared->label = std::move(label);
}

orvane::Task<> CoalescedRuns::request()
{
    const std::shared_ptr<Shared> shared = m_shared;
    AsyncResult<void> answered;
    shared->waiting.push_back(answered);
    if (!std::exchange(shared->running, true))
        detach(drain(shared), shared->label);
    co_await answered;
}

orvane::Task<> CoalescedRuns::drain(std::shared_ptr<Shared> shared)
{
    while (!shared->waiting.empty()) {
        const std::vector<AsyncResult<void>> answering = std::exchange(shared->waiting, {});
        co_await shared->work();
        for (const AsyncResult<void> &request : answering)
            request.setValue();
    }
    shared->running = false;
}

} // namespace orvane
