#pragma once

#include "OrvaneCore/Async/AsyncResult.h"

#include "OrvaneCore/Async/Task.h"

#include <deque>
#include <utility>

namespace orvane::net {

// A first-come, first-served lock for coroutines on one thread: the way to
// keep one conversation on a connection from interleaving with another at its
// suspension points. Not recursive. The mutex must outlive every holder and
// waiter (keep it in the object whose coroutines keep that object alive).
class AsyncMutex {
public:
    class Guard {
    public:
        Guard() = default;
        explicit Guard(AsyncMutex *mutex) : m_mutex(mutex) {}
        Guard(Guard &&other) noexcept : m_mutex(std::exchange(other.m_mutex, nullptr)) {}
        Guard &operator=(Guard &&other) noexcept
        {
            if (this != &other) {
                unlock();
                m_mutex = std::exchange(other.m_mutex, nullptr);
            }
            return *this;
        }
        ~Guard() { unlock(); }
        void unlock()
        {
            if (m_mutex)
                std::exchange(m_mutex, nullptr)->release();
        }

    private:
        AsyncMutex *m_mutex = nullptr;
    };

    AsyncMutex() = default;
    AsyncMutex(const AsyncMutex &) = delete;
    AsyncMutex &operator=(const AsyncMutex &) = delete;

    // Resumes once every earlier caller has released the lock.
    orvane::Task<Guard> lock()
    {
        if (!m_locked) {
            m_locked = true;
            co_return Guard(this);
        }
        AsyncResult<void> turn;
        m_waiters.push_back(turn);
        co_await turn;
        // release() handed the lock over without unlocking it.
        co_return Guard(this);
    }

    bool isLocked() const { return m_locked; }

private:
    void release()
    {
        if (m_waiters.empty()) {
            m_locked = false;
            return;
        }
        AsyncResult<void> next = m_waiters.front();
        m_waiters.pop_front();
        next.setValue();
    }

    bool m_locked = false;
    std::deque<AsyncResult<void>> m_waiters;
};

} // namespace orvane::net
