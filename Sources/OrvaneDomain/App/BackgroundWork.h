#pragma once

#include "OrvaneCore/Async/CancellationToken.h"
#include "OrvaneCore/Async/Task.h"
#include "OrvaneDomain/Accounts/AccountTaskHandle.h"

#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace orvane {

namespace net {
class ContinuousClock;
}

// The work an object starts on the main loop beside its own: single tasks
// begun once the loop is free again, and one loop that repeats a check.
// Everything is queued on an object of its own, so what has not begun yet is
// dropped with it; once stopped, nothing more begins and the loop ends. It
// stops itself when it goes, so whoever owns it (the state alone, or the
// program's composition root that hands it to the state) decides how long
// the work may run. Made and used on the main thread.
class BackgroundWork {
public:
    BackgroundWork() = default;
    ~BackgroundWork() { stop(); }
    BackgroundWork(const BackgroundWork &) = delete;
    BackgroundWork &operator=(const BackgroundWork &) = delete;

    // Runs `work` as a task of its own once the main loop is free again.
    // `label` names the task in the log of a failed one.
    void launch(std::function<orvane::Task<>()> work, QString label);
    // Once the main loop is free: `check` at once, then again `interval`
    // after each check ended (so the period drifts by the checks'
    // durations), sleeping on `clock`, until stopped.
    void launchRepeating(std::function<orvane::Task<>()> check, std::shared_ptr<net::ContinuousClock> clock,
                         std::chrono::seconds interval, QString label);
    // Ends the loop and keeps anything queued or launched later from
    // beginning. Waits for nothing.
    void stop();
    bool isStopped() const { return m_stopped.isCancelled(); }
    // Cancelled by stop(): what the owner runs beside this work (the bundle
    // catch-up) ends with it.
    const CancellationToken &stopToken() const { return m_stopped; }

private:
    QObject m_context;
    CancellationToken m_stopped;
    std::optional<AccountTaskHandle> m_loop;
};

} // namespace orvane
