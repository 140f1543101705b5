#include "Orvane/AppDelegate.h"

#include "Orvane/IntegrationBootstrap.h"

#include "OrvaneCore/App/AppConstants.h"
#include "OrvaneCore/App/AppLifecycle.h"
#include "OrvaneCore/Async/Async.h"
#include "OrvaneCore/Foundation/NotificationCenter.h"
#include "OrvaneCore/Foundation/OrvaneError.h"
#include "OrvaneCore/Notifications/NotificationNames.h"
#include "OrvaneCore/Settings/UserDefaults.h"
#include "OrvaneData/Database/DatabaseManager.h"
#include "OrvaneDomain/Accounts/AccountManager.h"
#include "OrvaneDomain/App/AppState.h"
#include "PlatformDesktop/StatusItem/MenuBarAgent.h"

#include <QPointer>

namespace orvane {

AppDelegate::AppDelegate(std::shared_ptr<SettingsBackup> settingsBackup, QObject *parent)
    : QObject(parent), m_settingsBackup(std::move(settingsBackup)), m_appState(std::make_unique<AppState>())
{
}

AppDelegate::~AppDelegate() = default;

void AppDelegate::applicationDidResignActive()
{
    NotificationCenter::defaultCenter().post(orvAppActivityChanged, {}, {{QStringLiteral("isActive"), false}});
    orvane::detach(DatabaseManager::shared().checkpointWAL(), QStringLiteral("checkpointing on resigning active"));
}

bool AppDelegate::applicationShouldTerminateAfterLastWindowClosed()
{
    MenuBarAgent::shared().activate(m_appState->totalUnreadCount());
    return false;
}

orvane::Task<> AppDelegate::applicationWillTerminate(std::chrono::milliseconds limit)
{
    if (m_settingsBackup)
        m_settingsBackup->backupNow();
    IntegrationBootstrap::removeMCPPortFile();
    UserDefaults &defaults = UserDefaults::standard();
    defaults.remove(QStringLiteral("mcpServerBoundPort"));
    defaults.remove(QStringLiteral("mcpServerError"));
    AppLifecycle::shared().markTerminating();

    // The drain goes on by itself when the wait gives up on it; it keeps this
    // delegate alive only through a guard.
    AsyncResult<void> drained;
    orvane::detach(
        [](QPointer<AppDelegate> self, AsyncResult<void> done) -> orvane::Task<> {
            if (self)
                co_await self->drain();
            done.setValue();
        }(QPointer<AppDelegate>(this), drained),
        QStringLiteral("the termination drain"));
    try {
        co_await withTimeout(
            [](AsyncResult<void> done) -> orvane::Task<> { co_await done; }(drained), limit);
    } catch (const TimeoutError &) {
        qCCritical(logger(), "DB drain timed out after 5s on terminate; proceeding with exit");
    }
    qCInfo(logger(), "%s terminating", qUtf8Printable(AppConstants::appName()));
}

orvane::Task<> AppDelegate::drain()
{
    QPointer<AppDelegate> self(this);
    m_appState->cancelPropagationTasks();
    co_await m_appState->accountManager().shutdown();
    if (!self)
        co_return;
    try {
        DatabaseManager::shared().close();
    } catch (...) {
        qCCritical(logger(), "Database close during termination failed: %s",
                   qUtf8Printable(errorDescription(std::current_exception())));
    }
}

} // namespace orvane
