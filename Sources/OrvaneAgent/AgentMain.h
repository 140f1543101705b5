#pragma once

#include "OrvaneCore/Async/Task.h"

#include <atomic>
#include <chrono>
#include <cstdint>

namespace orvane {

class AgentBootstrap;

// Set to 1 by the SIGTERM/SIGINT handler and never cleared. Lock-free, so
// the handler may store into it and the main thread see the store.
extern std::atomic<std::int32_t> shutdownRequested;
static_assert(std::atomic<std::int32_t>::is_always_lock_free);

// The handler of SIGTERM and SIGINT: stores 1 into shutdownRequested and
// does nothing else (no logging, no allocation, no locks).
extern "C" void handleShutdownSignal(int signal);

// The entry of the background agent: logs its start, installs the crash
// reporter and the shutdown signals, starts the agent (`bootstrap`, the
// program's composition root, which main.cpp builds once), looks at the
// shutdown flag every 250 ms, then shuts the agent down in order.
class AgentMain {
public:
    static constexpr std::chrono::milliseconds shutdownPollInterval{250};

    // Runs on the main thread's event loop and answers the process's exit
    // status: 0 after an orderly shutdown, 1 when the start failed (after
    // taking down what the start had already set going).
    static orvane::Task<int> main(AgentBootstrap &bootstrap);

    // Installs handleShutdownSignal for SIGTERM, then SIGINT. Other signals
    // keep their default handling.
    static void installShutdownSignalHandlers();
};

} // namespace orvane
