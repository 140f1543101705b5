#pragma once

#include "OrvaneCore/Foundation/OrvaneError.h"

#include "OrvaneCore/Async/AsyncResult.h"
#include "OrvaneCore/Async/Task.h"
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>

namespace orvane::test {

class TaskTimedOut : public OrvaneError {
public:
    QString description() const override { return QStringLiteral("The awaited task did not finish in time."); }
};

// Runs the event loop until `task` ends and answers its result, or rethrows
// the exception it ended with. Past `timeout` it throws TaskTimedOut, which
// fails the test (see ORV_AWAIT).
template<typename T>
T awaitTask(orvane::Task<T> task, std::chrono::milliseconds timeout = std::chrono::seconds(30))
{
    using Stored = std::conditional_t<std::is_void_v<T>, bool, T>;
    // Shared with the runner, which may outlive this call when the task
    // times out and finishes later.
    struct State {
        std::optional<Stored> value;
        std::exception_ptr error;
        bool finished = false;
        QEventLoop *loop = nullptr;
    };
    auto state = std::make_shared<State>();
    // Dropped on a time-out, the runner goes on to the task's end on its own.
    const orvane::Task<> runner = [](orvane::Task<T> awaited, std::shared_ptr<State> s) -> orvane::Task<> {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await awaited;
                s->value.emplace(true);
            } else {
                s->value.emplace(co_await awaited);
            }
        } catch (...) {
            s->error = std::current_exception();
        }
        s->finished = true;
        if (s->loop)
            s->loop->quit();
    }(std::move(task), state);
    if (!state->finished) {
        QEventLoop loop;
        QTimer timer;
        timer.setSingleShot(true);
        QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
        timer.start(timeout);
        state->loop = &loop;
        loop.exec();
        state->loop = nullptr;
    }
    if (!state->finished) {
        // QtTest names an exception out of a test function only "Caught
        // unhandled exception": this says which it was, and after how long.
        std::fprintf(stderr, "awaitTask: the awaited task had not ended after %lld ms\n",
                     static_cast<long long>(timeout.count()));
        throw TaskTimedOut();
    }
    if (state->error)
        std::rethrow_exception(state->error);
    if constexpr (!std::is_void_v<T>)
        return std::move(*state->value);
}

// The sentence of the error that awaiting `task` ends with; empty when it
// succeeds. An error that is not one of ours escapes, failing the test.
template<typename T>
QString awaitFailure(orvane::Task<T> task, std::chrono::milliseconds timeout = std::chrono::seconds(30))
{
    try {
        awaitTask(std::move(task), timeout);
    } catch (const TaskTimedOut &) {
        throw;
    } catch (const OrvaneError &error) {
        return error.description();
    }
    return {};
}

// Lets everything already posted to this thread's event loop run: a drain or
// a wake-up that was going to start has started, and a cancelled wait has
// ended, once this returns.
inline void settlePostedWork()
{
    for (int turn = 0; turn < 3; ++turn) {
        auto hop = []() -> orvane::Task<> {
            AsyncResult<void> posted;
            detail::postToThread(QThread::currentThread(), [posted]() { posted.setValue(); });
            co_await posted;
        };
        awaitTask(hop());
    }
}

} // namespace orvane::test

// In a test function: awaits a task; a time-out or an unexpected exception
// fails the test with the error's sentence.
#define ORV_AWAIT(expression)                                                             \
    ([&]() -> decltype(auto) {                                                            \
        return ::orvane::test::awaitTask(expression);                                     \
    }())

// Fails the test unless awaiting `expression` throws `ExceptionType`.
#define ORV_AWAIT_THROWS(expression, ExceptionType)                                       \
    do {                                                                                  \
        bool orvThrew = false;                                                            \
        try {                                                                             \
            ::orvane::test::awaitTask(expression);                                        \
        } catch (const ExceptionType &) {                                                 \
            orvThrew = true;                                                              \
        }                                                                                 \
        QVERIFY2(orvThrew, "expected " #ExceptionType);                                   \
    } while (false)
