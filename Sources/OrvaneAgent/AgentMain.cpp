#include "OrvaneAgent/AgentMain.h"

#include "OrvaneAgent/AgentBootstrap.h"
#include "OrvaneCore/Diagnostics/CrashReporter.h"
#include "OrvaneCore/Foundation/AppPaths.h"
#include "OrvaneCore/Foundation/AppPresenceLock.h"
#include "OrvaneCore/Foundation/FileLock.h"
#include "OrvaneCore/Logging/Log.h"
#include "OrvaneNetwork/Timing/ContinuousClock.h"

#include <csignal>
#include <memory>

namespace orvane {

ORVANE_LOG_CATEGORY(lcAgentMain, "AgentMain")

std::atomic<std::int32_t> shutdownRequested{0};

namespace {
// Paths stay private in the log.
QString loggableDescription(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const FileSystemError &fileError) {
        return fileError.loggableDescription();
    } catch (...) {
        return errorDescription(error);
    }
}
} // namespace

extern "C" void handleShutdownSignal(int)
{
    shutdownRequested.store(1, std::memory_order_relaxed);
}

void AgentMain::installShutdownSignalHandlers()
{
    struct sigaction action {};
    action.sa_handler = &handleShutdownSignal;
    sigemptyset(&action.sa_mask);
    // Restarted, so a signal does not make a blocking call on another
    // thread (a database or secret-store read) fail with EINTR.
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}

orvane::Task<int> AgentMain::main(AgentBootstrap &bootstrap)
{
    qCInfo(lcAgentMain, "OrvaneAgent starting");
    CrashReporter::install();
    installShutdownSignalHandlers();

    // One agent per user: a second would sync the same accounts into the
    // same database beside the first. Held until the process ends; the kernel
    // drops it however the process ends.
    std::unique_ptr<FileLock> instanceLock;
    QString lockPath;
    try {
        lockPath = AppPresenceLock::agentLockFilePath();
        instanceLock = std::make_unique<FileLock>(lockPath, std::chrono::milliseconds(0));
    } catch (const FileSystemError &error) {
        const bool held = !lockPath.isEmpty() && AppPresenceLock::isHeld(lockPath);
        qCCritical(lcAgentMain, "OrvaneAgent failed to start: %s",
                   held ? "another OrvaneAgent is already running" : qUtf8Printable(error.loggableDescription()));
        co_return 1;
    }

    std::exception_ptr startFailure;
    try {
        co_await bootstrap.start();
    } catch (...) {
        startFailure = std::current_exception();
    }
    if (startFailure) {
        qCCritical(lcAgentMain, "OrvaneAgent failed to start: %s", qUtf8Printable(loggableDescription(startFailure)));
        // The account manager may already be connecting and syncing: stop it
        // and close the store before leaving, and say the start failed.
        co_await bootstrap.abandonStart();
        co_return 1;
    }
    qCInfo(lcAgentMain, "OrvaneAgent running");

    // A signal that came during the start is seen here before any sleep.
    const std::shared_ptr<net::ContinuousClock> clock = net::ContinuousClock::system();
    while (shutdownRequested.load(std::memory_order_relaxed) == 0) {
        try {
            co_await clock->sleep(shutdownPollInterval);
        } catch (...) {
        }
    }

    qCInfo(lcAgentMain, "Shutdown signal received");
    co_await bootstrap.shutdown();
    qCInfo(lcAgentMain, "OrvaneAgent exited cleanly");
    co_return 0;
}

} // namespace orvane
