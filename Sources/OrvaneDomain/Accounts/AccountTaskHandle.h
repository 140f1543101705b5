#pragma once

#include "OrvaneCore/Async/CancellationToken.h"
#include "OrvaneCore/Async/Task.h"

#include <QString>

#include <functional>
#include <memory>

namespace orvane {

// The handle of a background task the account manager keeps per account
// (push starts, backfills, body fetches, refreshes). Copies name the same
// task; two handles are equal when they name the same task. Cancelling
// raises the task's token; the task decides where it stops.
class AccountTaskHandle {
public:
    using Body = std::function<orvane::Task<>(CancellationToken token)>;

    // An empty handle: names no task, is never finished.
    AccountTaskHandle() = default;

    // Starts `body` at once with a fresh token. An exception escaping the
    // body is logged under `context` and ends the task.
    static AccountTaskHandle start(Body body, QString context);

    bool isValid() const { return bool(d); }
    void cancel() const;
    bool isCancelled() const;
    bool isFinished() const;
    CancellationToken token() const;
    // Resumes once the task has ended (at once when it has).
    orvane::Task<> finished() const;

    bool operator==(const AccountTaskHandle &other) const { return d == other.d; }

private:
    struct State;
    static orvane::Task<> run(std::shared_ptr<State> state, Body body, QString context);
    std::shared_ptr<State> d;
};

} // namespace orvane
