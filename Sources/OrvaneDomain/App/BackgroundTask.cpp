#include "OrvaneDomain/App/BackgroundTask.h"

#include "OrvaneCore/Async/Async.h"

namespace orvane {

BackgroundTask BackgroundTask::start(Work work, QString context)
{
    BackgroundTask handle;
    handle.d = std::make_shared<State>();
    // The work function lives in the runner's frame until its task has been
    // awaited: a coroutine lambda reads its captures from the closure.
    orvane::Task<> runner = [](Work fn, std::shared_ptr<State> state) -> orvane::Task<> {
        try {
            co_await fn(state->token);
        } catch (const CancellationError &) {
            // Stopped as asked.
        } catch (...) {
            state->finished = true;
            throw;
        }
        state->finished = true;
    }(std::move(work), handle.d);
    detach(std::move(runner), std::move(context));
    return handle;
}

void BackgroundTask::cancel() const
{
    if (d)
        d->token.cancel();
}

bool BackgroundTask::isCancelled() const
{
    return d && d->token.isCancelled();
}

bool BackgroundTask::isFinished() const
{
    return d && d->finished;
}

} // namespace orvane
