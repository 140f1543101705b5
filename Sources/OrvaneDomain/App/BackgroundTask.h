#pragma once

#include "OrvaneCore/Async/CancellationToken.h"
#include "OrvaneCore/Async/Task.h"

#include <QString>

#include <functional>
#include <memory>

namespace orvane {

// The handle of a task that runs on the main thread's loop without anyone
// awaiting it: the undo timer, a server propagation. The handle can ask the
// task to stop (cooperatively, through the token the work was given) and
// tell whether it has ended. Copies share one task and compare equal; a
// default handle refers to no task.
class BackgroundTask {
public:
    using Work = std::function<orvane::Task<>(CancellationToken token)>;

    BackgroundTask() = default;

    // Starts `work` at once. A CancellationError that ends it is the expected
    // way out of a cancelled task; any other exception goes to the
    // unhandled-exception handler under `context`.
    static BackgroundTask start(Work work, QString context);

    bool isValid() const { return bool(d); }
    // Asks the task to stop; harmless on a finished task or an empty handle.
    void cancel() const;
    bool isCancelled() const;
    bool isFinished() const;

    bool operator==(const BackgroundTask &other) const { return d == other.d; }

private:
    struct State {
        CancellationToken token;
        bool finished = false;
    };
    std::shared_ptr<State> d;
};

} // namespace orvane
