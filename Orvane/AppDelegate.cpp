#include "Orvane/AppDelegate.h"

#include "Orvane/DesktopComposition.h"
#include "Orvane/IntegrationBootstrap.h"

#include "OrvaneCore/App/AppConstants.h"
#include "OrvaneCore/Lifecycle/AppLifecycle.h"
#include "OrvaneCore/Async/Async.h"
#include "OrvaneCore/Foundation/NotificationCenter.h"
#include "OrvaneCore/Foundation/OrvaneError.h"
#include "OrvaneCore/Logging/Log.h"
#include "OrvaneCore/Notifications/NotificationNames.h"
#include "OrvaneCore/Settings/PreferenceKeys.h"
#include "OrvaneCore/Settings/UserDefaults.h"
#include "OrvaneCore/Settings/UserDefaultsBackup.h"
#include "OrvaneData/Store/DatabaseManager.h"
#include "OrvaneDomain/Accounts/AccountManager.h"
#include "OrvaneDomain/App/AppState.h"
#include "OrvaneDomain/Export/AttachmentSaver.h"
#include "OrvaneDomain/Outbox/OutboxManager.h"
#include "OrvaneUI/Compose/ComposeSession.h"
#include "OrvaneUI/Support/UserDefaultsWatcher.h"
#include "PlatformDesktop/StatusItem/MenuBarAgent.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QWindow>

#include <algorithm>

namespace orvane {

std::shared_ptr<SettingsBackup> userDefaultsSettingsBackup()
{
    struct Backup final : SettingsBackup {
        void restoreIfNeeded() override { UserDefaultsBackup::restoreIfNeeded(); }
        void backupNow() override { UserDefaultsBackup::backupNow(); }
    };
    return std::make_shared<Backup>();
}

AppDelegate::AppDelegate(std::shared_ptr<SettingsBackup> settingsBackup, std::optional<LaunchServices> launch,
                         QObject *parent)
    : QObject(parent), m_settingsBackup(std::move(settingsBackup))
{
    m_launch = launch && launch->clock ? std::move(*launch) : DesktopComposition::programLaunchServices(*this);
    m_composition = std::make_unique<DesktopComposition>(m_launch, [this]() { releaseHeldRequests(); });
    // A click on one of our notifications asks for the program, as it does
    // where the system itself activates the application on a click: the
    // window comes forward (shown again when it was closed to the tray).
    connect(&m_notificationCenterDelegate, &OrvaneNotificationCenterDelegate::notificationResponseReceived, this,
            [this](const QString &, const QString &activationToken) {
                applicationShouldHandleReopen(hasVisibleWindows(), activationToken);
            });
}

AppDelegate::~AppDelegate()
{
    m_lifetime.cancel();
}

AppState &AppDelegate::appState() const
{
    return m_composition->state();
}

ViewServices AppDelegate::viewServices() const
{
    return m_composition->viewServices();
}

SearchProvider &AppDelegate::searchProvider() const
{
    return m_composition->searchProvider();
}

MenuBarAgent &AppDelegate::trayItem() const
{
    return m_composition->trayItem();
}

void AppDelegate::applicationDidResignActive()
{
    NotificationCenter::defaultCenter().post(orvAppActivityChanged, {}, {{QStringLiteral("isActive"), false}});
    if (DatabaseManager *database = m_launch.database)
        orvane::detach(database->checkpointWAL(), QStringLiteral("checkpointing on resigning active"));
}

bool AppDelegate::applicationShouldTerminateAfterLastWindowClosed()
{
    const bool trayAvailable = m_trayAvailable ? m_trayAvailable() : QSystemTrayIcon::isSystemTrayAvailable();
    if (!trayAvailable) {
        qCInfo(logger(), "No system tray: the last window closed, so the program quits");
        return true;
    }
    trayItem().activate(appState().totalUnreadCount());
    return false;
}

namespace {

// A window that can be the program's main window: a top-level normal window
// or dialog, not a menu, tooltip or popup, nor the X11 tray item's window
// (a frameless one the window manager never sees).
bool canBecomeMain(const QWindow *window)
{
    const Qt::WindowType type = window->type();
    return !window->parent() && (type == Qt::Window || type == Qt::Dialog)
        && !window->flags().testFlag(Qt::BypassWindowManagerHint);
}

} // namespace

bool AppDelegate::hasVisibleWindows()
{
    const QList<QWindow *> windows = QGuiApplication::topLevelWindows();
    return std::any_of(windows.cbegin(), windows.cend(),
                       [](const QWindow *window) { return canBecomeMain(window) && window->isVisible(); });
}

bool AppDelegate::applicationShouldHandleReopen(bool hasVisibleWindows, const QString &activationToken)
{
    // Wayland's activation protocol lets a window come forward only with
    // the token of the start the user made; the platform plugin takes it
    // from the environment at the next activation.
    if (!activationToken.isEmpty())
        qputenv("XDG_ACTIVATION_TOKEN", activationToken.toUtf8());
    QWindow *activate = nullptr;
    const QList<QWindow *> windows = QGuiApplication::topLevelWindows();
    if (!hasVisibleWindows) {
        for (QWindow *window : windows) {
            if (canBecomeMain(window)) {
                window->show();
                window->raise();
                activate = window;
                break;
            }
        }
    } else if (!QGuiApplication::focusWindow()) {
        // Active without reordering: the window the user saw last asks for
        // the focus.
        for (QWindow *window : windows) {
            if (canBecomeMain(window) && window->isVisible()) {
                activate = window;
                break;
            }
        }
    }
    if (activate)
        activate->requestActivate();
    return true;
}

void AppDelegate::attach(QGuiApplication &app)
{
    QGuiApplication::setQuitOnLastWindowClosed(false);
    connect(&app, &QGuiApplication::applicationStateChanged, this,
            [this, previous = QGuiApplication::applicationState()](Qt::ApplicationState state) mutable {
                if (previous == Qt::ApplicationActive && state != Qt::ApplicationActive)
                    applicationDidResignActive();
                previous = state;
            });
    connect(&app, &QGuiApplication::lastWindowClosed, this,
            [this]() {
                if (applicationShouldTerminateAfterLastWindowClosed())
                    terminate();
            });
    app.installEventFilter(this);
}

bool AppDelegate::eventFilter(QObject *watched, QEvent *event)
{
    // QCoreApplication::quit() asks the application with a Quit event, which
    // may be refused: refused here, the request goes the one way out.
    if (event->type() == QEvent::Quit && watched == QCoreApplication::instance()) {
        terminate();
        return true;
    }
    if (event->type() == QEvent::Close && watched->isWindowType())
        handleWindowWillClose(static_cast<QWindow *>(watched));
    return QObject::eventFilter(watched, event);
}

void AppDelegate::terminate(int status)
{
    if (m_terminationStarted)
        return;
    m_terminationStarted = true;
    Q_EMIT terminationStarted();
    orvane::detach(
        [](QPointer<AppDelegate> self, int status) -> orvane::Task<> {
            if (!self)
                co_return;
            co_await self->applicationWillTerminate();
            if (self)
                self->m_exit(status);
        }(QPointer<AppDelegate>(this), status),
        QStringLiteral("terminating"));
}

void AppDelegate::handleLaunchArguments(const QStringList &arguments, const QString &activationToken)
{
    if (arguments.isEmpty()) {
        applicationShouldHandleReopen(hasVisibleWindows(), activationToken);
        return;
    }
    // A window that comes forward for what the start asked (a message, a
    // compose window) may take the focus only with the start's token.
    if (!activationToken.isEmpty())
        qputenv("XDG_ACTIVATION_TOKEN", activationToken.toUtf8());
    for (const QString &argument : arguments) {
        if (argument == newMessageOption())
            dockComposeMessage();
        else if (argument == getAllMailOption())
            dockGetAllMail();
        else if (argument.startsWith(QLatin1Char('-')))
            qCWarning(logger(), "Ignored unknown option %s", qUtf8Printable(privateValue(argument)));
        else
            openURLTexts({argument});
    }
}

orvane::Task<> AppDelegate::applicationWillTerminate(std::chrono::milliseconds limit)
{
    if (m_settingsBackup)
        m_settingsBackup->backupNow();
    IntegrationBootstrap::removeMCPPortFile();
    // The copies handed to other applications hold the user's attachments
    // in clear: none outlives the run.
    AttachmentSaver::removeTemporaryOpenableFiles();
    UserDefaults &defaults = UserDefaults::standard();
    defaults.remove(prefkeys::mcpServerBoundPort);
    defaults.remove(prefkeys::mcpServerError);
    // The launch's own loops (the headless trigger, the unread refresher)
    // end now, while the event loop still runs to unwind them.
    m_lifetime.cancel();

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
    AppLifecycle::shared().markTerminating();
    qCInfo(logger(), "%s terminating", qUtf8Printable(AppConstants::appName()));
}

orvane::Task<> AppDelegate::drain()
{
    QPointer<AppDelegate> self(this);
    // What still writes the user's mail ends first, while the store takes
    // writes (once the process is marked terminating it refuses them all):
    // a message in its undo countdown goes to the outbox, and the outbox's
    // loops and sends end before the store closes under them.
    co_await ui::ComposeSession::settleAllForQuit();
    if (OutboxManager *outbox = m_launch.outboxQueue)
        co_await outbox->drain();
    if (!self)
        co_return;
    AppLifecycle::shared().markTerminating();
    m_composition->stopBackgroundWork();
    appState().cancelPropagationTasks();
    co_await appState().accountManager().shutdown();
    // The launch opens the store early: an opening still under way finishes
    // before the close, or its worker would outlive the process's teardown.
    DatabaseManager *database = m_launch.database;
    if (!database)
        co_return;
    co_await database->settleOpening();
    if (!self)
        co_return;
    try {
        database->close();
    } catch (...) {
        qCCritical(logger(), "Database close during termination failed: %s",
                   qUtf8Printable(errorDescription(std::current_exception())));
    }
}

} // namespace orvane
