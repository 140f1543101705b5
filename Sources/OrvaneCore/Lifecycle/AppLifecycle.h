#pragma once

#include <mutex>

namespace orvane {

// The process-wide terminating flag. Once shutdown has begun, the database
// refuses new work instead of racing the shutdown; readers poll the flag, no
// signal announces the change. All members are callable from any thread.
class AppLifecycle {
public:
    static AppLifecycle &shared();

    bool isTerminating() const;
    // Idempotent; the flag stays set until the process ends.
    void markTerminating();
    // Tests only.
    void resetForTesting();

    AppLifecycle(const AppLifecycle &) = delete;
    AppLifecycle &operator=(const AppLifecycle &) = delete;

private:
    AppLifecycle();

    mutable std::mutex m_lock;
    bool _isTerminating = false;
};

} // namespace orvane
