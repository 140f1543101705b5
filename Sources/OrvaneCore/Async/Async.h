#pragma once

#include "OrvaneCore/Async/AsyncResult.h"
#include "OrvaneCore/Async/CancellationToken.h"
#include "OrvaneCore/Foundation/OrvaneError.h"

#include "OrvaneCore/Async/Task.h"
#include <QProcess>
#include <QThreadPool>
#include <QTimer>

#include <chrono>
#include <functional>

namespace orvane {

class TimeoutError : public OrvaneError {
public:
    QString description() const override { return QStringLiteral("The operation timed out."); }
};

namespace detail {
template<typename T>
orvane::Task<> completeFrom(orvane::Task<T> task, AsyncResult<T> result)
{
    try {
        if constexpr (std::is_void_v<T>) {
            co_await task;
            result.setValue();
        } else {
            result.setValue(co_await task);
        }
    } catch (...) {
        result.setError(std::current_exception());
    }
}
} // namespace detail

// Awaits `task` for at most `timeout`; past it, throws TimeoutError. The task
// itself keeps running to its end (a coroutine cannot be stopped from outside):
// pair this with a CancellationToken where the work must stop too, and keep
// what the task uses alive (a member coroutine holds its object's guard).
template<typename T>
orvane::Task<T> withTimeout(orvane::Task<T> task, std::chrono::milliseconds timeout)
{
    AsyncResult<T> result;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, [result]() {
        result.setError(std::make_exception_ptr(TimeoutError()));
    });
    timer.start(timeout);
    // Owns the task and catches everything; dropping the handle lets it run on.
    orvane::Task<> completing = detail::completeFrom(std::move(task), result);
    co_return co_await result;
}

// Runs `fn` on a pool thread (the global pool unless one is given) and resumes
// the caller on its own thread with the result or the exception `fn` threw.
template<typename Fn>
auto runOnPool(Fn fn, QThreadPool *pool = nullptr) -> orvane::Task<std::invoke_result_t<Fn>>
{
    using R = std::invoke_result_t<Fn>;
    AsyncResult<R> result;
    (pool ? pool : QThreadPool::globalInstance())->start([fn = std::move(fn), result]() mutable {
        try {
            if constexpr (std::is_void_v<R>) {
                fn();
                result.setValue();
            } else {
                result.setValue(fn());
            }
        } catch (...) {
            result.setError(std::current_exception());
        }
    });
    co_return co_await result;
}

// Resumes once `process`, started by the caller, has ended, however it
// ended; at once when it is not running. The caller keeps the process alive
// until then. Written over AsyncResult rather than QCoro's process wait:
// that wait's signal awaiter resumes its coroutine from a queued call that
// holds the awaiter's own address, and in a build without optimisation that
// call read a null pointer on every short gpg run.
orvane::Task<> processEnded(QProcess &process);

// What happens to an exception that escapes a detached task. The default logs
// it and ends the process through std::terminate with the exception active, so
// the crash reporter sees it instead of it vanishing.
using UnhandledExceptionHandler = std::function<void(std::exception_ptr, const QString &context)>;
void setUnhandledExceptionHandler(UnhandledExceptionHandler handler);
void reportUnhandledException(std::exception_ptr error, const QString &context);

namespace detail {
// Counts itself among the running detached tasks for as long as it lives.
class DetachedTaskCount {
public:
    DetachedTaskCount();
    ~DetachedTaskCount();
    DetachedTaskCount(const DetachedTaskCount &) = delete;
    DetachedTaskCount &operator=(const DetachedTaskCount &) = delete;
};
} // namespace detail

// How many tasks handed to detach() have not ended yet (every thread). A
// program's shutdown waits for the work it cancelled to end before it frees
// what that work still uses.
int runningDetachedTasks();

// The one sanctioned way to let a task run without awaiting it: the runner
// below owns `task` in its frame until it ends, and an escaping exception goes
// to the unhandled-exception handler. Anything else that drops a task is
// refused by the compiler (Task is [[nodiscard]]).
template<typename T>
void detach(orvane::Task<T> task, QString context)
{
    orvane::Task<> runner = [](orvane::Task<T> t, QString ctx) -> orvane::Task<> {
        const detail::DetachedTaskCount counted;
        try {
            co_await t;
        } catch (...) {
            reportUnhandledException(std::current_exception(), ctx);
        }
    }(std::move(task), std::move(context));
}

} // namespace orvane
