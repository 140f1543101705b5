#pragma once

#include "OrvaneCore/Async/CancellationToken.h"
#include "OrvaneCore/Async/Task.h"
#include "OrvaneNetwork/Timing/ContinuousClock.h"

#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace orvane {

// Tells the agent when the desktop program starts and quits. Every 10 s it
// looks whether the desktop program runs (by its presence lock, see
// AppPresenceLock); when it sees it appear it calls onAppAppeared at once,
// when it sees it go it waits 5 s and calls onAppDisappeared. The first look
// only records the situation: a desktop program already running when the
// detector starts produces no call until it has quit and started again.
//
// Lives on its owner's thread. The poll task keeps what it uses (callbacks,
// probe, clock) itself, so the detector may go away while it sleeps; stop()
// or the detector's end wakes it and it ends at once, except that a grace
// wait cut short still makes its onAppDisappeared call before the task ends.
class AppPresenceDetector {
public:
    using Callback = std::function<orvane::Task<>()>;
    using Probe = std::function<bool()>;

    static constexpr std::chrono::seconds pollInterval{10};
    static constexpr std::chrono::seconds disappearanceGrace{5};

    static QString mainAppBundleID() { return QStringLiteral("com.orvane.app"); }
    // Whether the desktop program holds its presence lock now.
    static bool isMainAppRunningNow();

    // Without a probe, isMainAppRunningNow; without a clock, the system's.
    AppPresenceDetector(Callback onAppAppeared, Callback onAppDisappeared, Probe probe = {},
                        std::shared_ptr<net::ContinuousClock> clock = {});
    ~AppPresenceDetector();
    AppPresenceDetector(const AppPresenceDetector &) = delete;
    AppPresenceDetector &operator=(const AppPresenceDetector &) = delete;

    // Starts the poll task; a running one is stopped first.
    void start();
    // Cancels the poll task, if any. Callable any number of times.
    void stop();
    bool isPolling() const { return m_pollTask.has_value(); }

    bool isMainAppRunning() const;

    // Await the callback directly, without a look and without the grace wait.
    orvane::Task<> simulateAppAppeared();
    orvane::Task<> simulateAppDisappeared();

private:
    struct Shared {
        Callback onAppAppeared;
        Callback onAppDisappeared;
        Probe probe;
        std::shared_ptr<net::ContinuousClock> clock;
    };
    static orvane::Task<> poll(std::shared_ptr<Shared> shared, CancellationToken token);

    std::shared_ptr<Shared> m_shared;
    std::optional<orvane::Task<>> m_pollTask;
    std::optional<CancellationToken> m_pollToken;
};

} // namespace orvane
