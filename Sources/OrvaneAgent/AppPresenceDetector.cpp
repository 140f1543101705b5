#include "OrvaneAgent/AppPresenceDetector.h"

#include "OrvaneCore/Foundation/AppPresenceLock.h"
#include "OrvaneCore/Logging/Log.h"

namespace orvane {

ORVANE_LOG_CATEGORY(lcPresence, "AppPresenceDetector")

namespace {

// A sleep that ends early (cancelled) is no failure here: the caller looks at
// the token itself.
orvane::Task<> sleepUnlessCancelled(net::ContinuousClock &clock, std::chrono::nanoseconds duration,
                                    CancellationToken token)
{
    try {
        co_await clock.sleep(duration, token);
    } catch (const CancellationError &) {
    }
}

// The callbacks report nothing back; one that throws must not end the watch.
orvane::Task<> callSafely(const AppPresenceDetector::Callback &callback, const char *name)
{
    if (!callback)
        co_return;
    try {
        co_await callback();
    } catch (...) {
        qCWarning(lcPresence, "%s failed: %s", name, qUtf8Printable(errorDescription(std::current_exception())));
    }
}

} // namespace

bool AppPresenceDetector::isMainAppRunningNow()
{
    return AppPresenceLock::isHeld();
}

AppPresenceDetector::AppPresenceDetector(Callback onAppAppeared, Callback onAppDisappeared, Probe probe,
                                         std::shared_ptr<net::ContinuousClock> clock)
    : m_shared(std::make_shared<Shared>(Shared{std::move(onAppAppeared), std::move(onAppDisappeared),
                                               probe ? std::move(probe) : Probe(&isMainAppRunningNow),
                                               clock ? std::move(clock) : net::ContinuousClock::system()}))
{
}

AppPresenceDetector::~AppPresenceDetector()
{
    stop();
}

void AppPresenceDetector::start()
{
    stop();
    CancellationToken token;
    m_pollToken = token;
    m_pollTask.emplace(poll(m_shared, token));
}

void AppPresenceDetector::stop()
{
    if (m_pollToken)
        m_pollToken->cancel();
    m_pollToken.reset();
    // A dropped task runs on to its end, which the cancellation makes prompt.
    m_pollTask.reset();
}

bool AppPresenceDetector::isMainAppRunning() const
{
    return m_shared->probe();
}

orvane::Task<> AppPresenceDetector::simulateAppAppeared()
{
    co_await callSafely(m_shared->onAppAppeared, "onAppAppeared");
}

orvane::Task<> AppPresenceDetector::simulateAppDisappeared()
{
    co_await callSafely(m_shared->onAppDisappeared, "onAppDisappeared");
}

orvane::Task<> AppPresenceDetector::poll(std::shared_ptr<Shared> shared, CancellationToken token)
{
    bool wasRunning = shared->probe();
    while (!token.isCancelled()) {
        co_await sleepUnlessCancelled(*shared->clock, pollInterval, token);
        if (token.isCancelled())
            break;
        const bool nowRunning = shared->probe();
        if (nowRunning && !wasRunning) {
            co_await callSafely(shared->onAppAppeared, "onAppAppeared");
        } else if (!nowRunning && wasRunning) {
            // Not looked at again after the grace: a quick restart still
            // resumes, and the next look suspends again.
            co_await sleepUnlessCancelled(*shared->clock, disappearanceGrace, token);
            co_await callSafely(shared->onAppDisappeared, "onAppDisappeared");
        }
        wasRunning = nowRunning;
    }
}

} // namespace orvane
