#include "OrvaneDomain/App/BackgroundWork.h"

#include "OrvaneCore/Async/Async.h"
#include "OrvaneCore/Async/CancellationToken.h"
#include "OrvaneNetwork/Timing/ContinuousClock.h"

#include <QMetaObject>

namespace orvane {

namespace {

// Keeps `work`'s closure alive for as long as the task it returns runs.
orvane::Task<> runWork(std::function<orvane::Task<>()> work)
{
    co_await work();
}

} // namespace

void BackgroundWork::launch(std::function<orvane::Task<>()> work, QString label)
{
    // Queued on the context: the work starts once the main loop is free
    // again, and is dropped with the queued call when this object is gone.
    QMetaObject::invokeMethod(
        &m_context,
        [this, work = std::move(work), label = std::move(label)]() {
            if (!isStopped())
                detach(runWork(work), label);
        },
        Qt::QueuedConnection);
}

void BackgroundWork::launchRepeating(std::function<orvane::Task<>()> check,
                                     std::shared_ptr<net::ContinuousClock> clock, std::chrono::seconds interval,
                                     QString label)
{
    QMetaObject::invokeMethod(
        &m_context,
        [this, check = std::move(check), clock = std::move(clock), interval, label = std::move(label)]() {
            if (isStopped())
                return;
            m_loop = AccountTaskHandle::start(
                [check, clock, interval](CancellationToken token) -> orvane::Task<> {
                    co_await check();
                    while (!token.isCancelled()) {
                        try {
                            co_await clock->sleep(interval, token);
                        } catch (const CancellationError &) {
                            co_return;
                        }
                        if (token.isCancelled())
                            co_return;
                        co_await check();
                    }
                },
                label);
        },
        Qt::QueuedConnection);
}

void BackgroundWork::stop()
{
    m_stopped.cancel();
    if (m_loop) {
        m_loop->cancel();
        m_loop.reset();
    }
}

} // namespace orvane
