#pragma once

#include <QThread>

#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <variant>

namespace orvane {

namespace detail {
// Runs `fn` on `thread`'s event loop (queued, never inline).
void postToThread(QThread *thread, std::function<void()> fn);
} // namespace detail

// A one-shot result that one coroutine awaits and anybody completes, from any
// thread. The awaiting coroutine always resumes on its own thread, through its
// event loop, never inside the completer's call stack.
template<typename T>
class AsyncResult {
    using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

    struct State {
        std::mutex mutex;
        bool done = false;
        std::optional<Stored> value;
        std::exception_ptr error;
        std::coroutine_handle<> waiter;
        QThread *waiterThread = nullptr;
    };

public:
    AsyncResult() : d(std::make_shared<State>()) {}

    template<typename... Args>
    bool setValue(Args &&...args) const
    {
        return complete([&](State &s) { s.value.emplace(std::forward<Args>(args)...); });
    }

    bool setError(std::exception_ptr error) const
    {
        return complete([&](State &s) { s.error = std::move(error); });
    }

    bool isDone() const
    {
        std::lock_guard lock(d->mutex);
        return d->done;
    }

    bool await_ready() const noexcept
    {
        std::lock_guard lock(d->mutex);
        return d->done;
    }

    bool await_suspend(std::coroutine_handle<> handle) const
    {
        std::lock_guard lock(d->mutex);
        if (d->done)
            return false;
        d->waiter = handle;
        d->waiterThread = QThread::currentThread();
        return true;
    }

    T await_resume() const
    {
        std::lock_guard lock(d->mutex);
        if (d->error)
            std::rethrow_exception(d->error);
        if constexpr (!std::is_void_v<T>)
            return std::move(*d->value);
    }

private:
    // First completion wins; later ones are ignored and answer false.
    template<typename Fn>
    bool complete(Fn &&fill) const
    {
        std::coroutine_handle<> waiter;
        QThread *thread = nullptr;
        {
            std::lock_guard lock(d->mutex);
            if (d->done)
                return false;
            fill(*d);
            d->done = true;
            waiter = std::exchange(d->waiter, {});
            thread = d->waiterThread;
        }
        if (waiter)
            detail::postToThread(thread, [waiter]() { waiter.resume(); });
        return true;
    }

    std::shared_ptr<State> d;
};

} // namespace orvane
