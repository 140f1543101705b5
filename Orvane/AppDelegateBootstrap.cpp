#include "Orvane/AppDelegate.h"

#include "Orvane/BootstrapTrace.h"
#include "Orvane/DesktopComposition.h"

#include "OrvaneCore/Lifecycle/AppLifecycle.h"
#include "OrvaneCore/Async/Async.h"
#include "OrvaneCore/Foundation/NotificationCenter.h"
#include "OrvaneCore/Notifications/NotificationNames.h"
#include "OrvaneDomain/App/AppState.h"
#include "OrvaneDomain/Repository/MessageSources.h"
#include "OrvaneNetwork/Timing/ContinuousClock.h"
#include "PlatformDesktop/StatusItem/MenuBarAgent.h"

namespace orvane {

namespace {

constexpr auto headlessBootstrapDelay = std::chrono::seconds(2);

bool hasStarted(const AppState &state)
{
    return state.isBootstrapComplete() || state.isBootstrapping();
}

// Once quitting has begun no start-up begins: it would open the store the
// termination is closing.
bool mayStart(const AppState &state)
{
    return !hasStarted(state) && !AppLifecycle::shared().isTerminating();
}

} // namespace

orvane::Task<> AppDelegate::runDailyExportIfDue()
{
    const std::shared_ptr<DailyStatsExport> exporter = m_launch.dailyExport;
    if (exporter && exporter->shouldExport())
        (void)co_await exporter->exportDailyStats();
}

void AppDelegate::mainWindowContentAppeared()
{
    if (!mayStart(appState()))
        return;
    orvane::detach(
        [](QPointer<AppDelegate> self) -> orvane::Task<> {
            if (!self)
                co_return;
            // Sources an import writes from now on are its own, not leftovers.
            const QDateTime started = QDateTime::currentDateTime();
            co_await self->appState().bootstrap();
            if (self)
                co_await self->runDailyExportIfDue();
            if (self && self->appState().isBootstrapComplete()) {
                try {
                    if (const qsizetype removed = co_await MessageSources::removeUnreferenced(
                            self->m_composition->database(), started))
                        qCInfo(logger(), "Removed %lld kept message source(s) of deleted mail",
                               static_cast<long long>(removed));
                } catch (const std::exception &error) {
                    qCWarning(logger(), "Could not look for kept sources of deleted mail: %s", error.what());
                }
            }
        }(QPointer<AppDelegate>(this)),
        QStringLiteral("window bootstrap"));
}

orvane::Task<> AppDelegate::headlessBootstrapTimer(QPointer<AppDelegate> self, CancellationToken lifetime)
{
    if (!self)
        co_return;
    const std::shared_ptr<net::ContinuousClock> clock = self->m_launch.clock;
    try {
        co_await clock->sleep(headlessBootstrapDelay, lifetime);
    } catch (const CancellationError &) {
        // Only the delegate's end interrupts the wait.
    }
    if (lifetime.isCancelled() || !self)
        co_return;
    AppState &state = self->appState();
    bootstrapTrace(QStringLiteral("headless 2s timer fired"),
                   QStringLiteral("headless 2s timer fired")
                       + bootstrapFlags(state.isBootstrapComplete(), state.isBootstrapping()));
    if (!mayStart(state))
        co_return;
    qCInfo(logger(), "No window appeared — running headless bootstrap for background sync");
    bootstrapTrace(QStringLiteral("about to call appState.bootstrap() (headless path)"));
    co_await state.bootstrap();
    bootstrapTrace(QStringLiteral("appState.bootstrap() returned (headless path)"));
    if (self)
        co_await self->runDailyExportIfDue();
}

void AppDelegate::applicationDidBecomeActive()
{
    trayItem().deactivate();
    NotificationCenter &center = NotificationCenter::defaultCenter();
    center.post(orvAppDidBecomeActive);
    center.post(orvAppActivityChanged, {}, {{QStringLiteral("isActive"), true}});
    runBootstrapIfNeeded();
}

void AppDelegate::runBootstrapIfNeeded()
{
    AppState &state = appState();
    bootstrapTrace(QStringLiteral("runBootstrapIfNeeded ENTER"),
                   QStringLiteral("runBootstrapIfNeeded ENTER")
                       + bootstrapFlags(state.isBootstrapComplete(), state.isBootstrapping()));
    if (!mayStart(state))
        return;
    qCInfo(logger(), "Priming bootstrap via detached thread (Tahoe ad-hoc fallback)");
    // Nothing waits for it; bootstrap() guards its own state object.
    orvane::detach(
        [](AppState *appState) -> orvane::Task<> {
            bootstrapTrace(QStringLiteral("about to call appState.bootstrap() (detached-thread path)"));
            co_await appState->bootstrap();
            bootstrapTrace(QStringLiteral("appState.bootstrap() returned (detached-thread path)"));
        }(&state),
        QStringLiteral("detached bootstrap"));
}

} // namespace orvane
