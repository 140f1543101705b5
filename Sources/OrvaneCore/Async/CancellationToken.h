#pragma once

#include "OrvaneCore/Foundation/OrvaneError.h"

#include <functional>
#include <memory>

namespace orvane {

class CancellationError : public OrvaneError {
public:
    QString description() const override { return QStringLiteral("The operation was cancelled."); }
};

// A shared flag that a task checks at each suspension point. Copies share one
// state; cancel() is safe from any thread and runs the registered callbacks
// once, on the cancelling thread.
class CancellationToken {
public:
    CancellationToken();

    void cancel() const;
    bool isCancelled() const;
    // Throws CancellationError once cancelled.
    void throwIfCancelled() const;
    // Runs `callback` when the token is cancelled (at once if it already is).
    void onCancel(std::function<void()> callback) const;

private:
    struct State;
    std::shared_ptr<State> d;
};

} // namespace orvane
