#pragma once

#include <QCoro/QCoroTask>

#include <coroutine>
#include <exception>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <variant>

namespace orvane {

template<typename T = void>
class Task;

namespace detail {

// The promise of orvane::Task. Starting, finishing and awaiting are QCoro's
// (its promise base: the task starts at once, resumes its awaiters when it
// ends, and every QCoro awaitable and QCoro::Task can be awaited inside).
// What differs is how the result is kept: `co_return name;` copies when
// `name` is not a local (a member, a global, a reference parameter), where
// QCoro 0.8 moves from whatever it is given and so empties the member.
template<typename T>
class TaskPromise final : public QCoro::detail::TaskPromiseBase {
public:
    Task<T> get_return_object() noexcept;

    void unhandled_exception() noexcept { m_result.template emplace<2>(std::current_exception()); }

    // Locals arrive as xvalues (implicit move on co_return) and are moved;
    // anything else is an lvalue and is copied.
    void return_value(T &&value) { m_result.template emplace<1>(std::move(value)); }
    void return_value(const T &value) { m_result.template emplace<1>(value); }
    template<typename U>
        requires(!std::is_same_v<std::remove_cvref_t<U>, T> && std::is_constructible_v<T, U &&>)
    void return_value(U &&value)
    {
        m_result.template emplace<1>(std::forward<U>(value));
    }

    T takeResult()
    {
        if (m_result.index() == 2)
            std::rethrow_exception(std::get<2>(m_result));
        if (m_result.index() != 1)
            throw std::logic_error("the task has no result");
        return std::move(std::get<1>(m_result));
    }

private:
    std::variant<std::monostate, T, std::exception_ptr> m_result;
};

template<>
class TaskPromise<void> final : public QCoro::detail::TaskPromiseBase {
public:
    Task<void> get_return_object() noexcept;

    void unhandled_exception() noexcept { m_error = std::current_exception(); }
    void return_void() noexcept {}

    void takeResult()
    {
        if (m_error)
            std::rethrow_exception(m_error);
    }

private:
    std::exception_ptr m_error;
};

} // namespace detail

// The result of every asynchronous operation of the project. It starts at
// once, like QCoro::Task, and is [[nodiscard]]: a call whose task is neither
// awaited, kept nor handed to orvane::detach() is a compile-time warning
// (an error in this build), since such a task would run unowned and lose the
// exception it throws.
//
// Dropping a running task does not stop it: the coroutine finishes on its own
// and frees itself. A QCoro::Task (what QCoro's own helpers return) converts
// into this type and can be awaited directly.
template<typename T>
class [[nodiscard]] Task {
public:
    using promise_type = detail::TaskPromise<T>;
    using value_type = T;

    Task() noexcept = default;
    explicit Task(std::coroutine_handle<promise_type> coroutine) noexcept : m_coroutine(coroutine) {}
    // Adopts a task made by QCoro (sleepFor, qCoro(...) helpers).
    Task(QCoro::Task<T> &&library) : Task(adopt(std::move(library))) {}

    Task(const Task &) = delete;
    Task &operator=(const Task &) = delete;
    Task(Task &&other) noexcept : m_coroutine(std::exchange(other.m_coroutine, nullptr)) {}
    Task &operator=(Task &&other) noexcept
    {
        if (this != &other) {
            release();
            m_coroutine = std::exchange(other.m_coroutine, nullptr);
        }
        return *this;
    }
    ~Task() { release(); }

    bool isReady() const { return !m_coroutine || m_coroutine.done(); }

    auto operator co_await() const noexcept
    {
        struct Awaiter {
            std::coroutine_handle<promise_type> coroutine;

            bool await_ready() const noexcept { return !coroutine || coroutine.done(); }
            void await_suspend(std::coroutine_handle<> awaiting) noexcept
            {
                coroutine.promise().addAwaitingCoroutine(awaiting);
            }
            T await_resume()
            {
                if (!coroutine)
                    throw std::logic_error("awaiting an empty task");
                return coroutine.promise().takeResult();
            }
        };
        return Awaiter{m_coroutine};
    }

private:
    static Task adopt(QCoro::Task<T> library) { co_return co_await library; }

    // Whichever of the task and its coroutine lets go second frees the frame.
    void release() noexcept
    {
        if (m_coroutine && m_coroutine.promise().setDestroyHandle())
            m_coroutine.destroy();
        m_coroutine = nullptr;
    }

    std::coroutine_handle<promise_type> m_coroutine;
};

namespace detail {

template<typename T>
Task<T> TaskPromise<T>::get_return_object() noexcept
{
    return Task<T>(std::coroutine_handle<TaskPromise>::from_promise(*this));
}

inline Task<void> TaskPromise<void>::get_return_object() noexcept
{
    return Task<void>(std::coroutine_handle<TaskPromise>::from_promise(*this));
}

} // namespace detail

} // namespace orvane
