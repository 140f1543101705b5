#include "Orvane/AppDelegate.h"

#include "Orvane/BootstrapTrace.h"

#include "OrvaneCore/App/AppConstants.h"
#include "OrvaneCore/Lifecycle/AppLifecycle.h"
#include "OrvaneCore/Async/Async.h"
#include "OrvaneCore/Consent/Analytics.h"
#include "OrvaneCore/Diagnostics/CrashReporter.h"
#include "OrvaneCore/Foundation/NotificationCenter.h"
#include "OrvaneCore/Foundation/OrvaneError.h"
#include "OrvaneCore/Logging/Log.h"
#include "OrvaneCore/Notifications/NotificationNames.h"
#include "OrvaneCore/Security/KeychainManager.h"
#include "OrvaneCore/Security/SecurityAuditLog.h"
#include "OrvaneCore/Settings/PreferenceKeys.h"
#include "OrvaneCore/Settings/UserDefaults.h"
#include "OrvaneData/Store/DatabaseManager.h"
#include "OrvaneDomain/Accounts/AccountManager.h"
#include "OrvaneDomain/App/AppState.h"
#include "OrvaneNetwork/Timing/ContinuousClock.h"
#include "OrvaneUI/Support/AppPalettes.h"
#include "OrvaneUI/Support/UserDefaultsWatcher.h"
#include "PlatformDesktop/LoginItem/LoginItemService.h"
#include "PlatformDesktop/StatusItem/MenuBarAgent.h"

#include <QAction>
#include <QDBusConnection>
#include <QGuiApplication>
#include <QIcon>
#include <QPalette>
#include <QWindow>

namespace orvane {

ORVANE_LOG_CATEGORY(lcMCPPref, "MCPPref")

namespace {

const QString lastKnownSigningCDHashKey = QStringLiteral("lastKnownSigningCDHash");

constexpr auto unreadRefreshInterval = std::chrono::seconds(60);
// Qt's own bound on a window's size.
constexpr int largestWindowSide = (1 << 24) - 1;

// Runs `work` once the event loop next turns: the launch's tasks begin
// after the launch sequence has returned, as the window's would.
void startAfterLaunch(QObject *context, std::function<orvane::Task<>()> work, QString name)
{
    QMetaObject::invokeMethod(
        context, [work = std::move(work), name = std::move(name)]() { orvane::detach(work(), name); },
        Qt::QueuedConnection);
}

} // namespace

const QLoggingCategory &AppDelegate::mcpPreferenceLogger()
{
    return lcMCPPref();
}

void AppDelegate::applicationDidFinishLaunching()
{
    if (m_launched)
        return;
    m_launched = true;

    bootstrapTrace(QStringLiteral("applicationDidFinishLaunching ENTER"));
    CrashReporter::install();
    Analytics::configure();
    Analytics::appLaunched();
    qCInfo(logger(), "%s launched", qUtf8Printable(AppConstants::appName()));

    // The defaults the launch reads are registered before anything reads
    // them: registered later, the first launch would read "launch at login"
    // as off and remove the login item.
    registerSettingsDefaults();
    if (m_settingsBackup)
        m_settingsBackup->restoreIfNeeded();
    // The rules engine was made with the state, before the restore.
    if (const std::shared_ptr<AutomationEngine> engine = appState().automationEngine())
        engine->readStoredState();

    startAfterLaunch(
        this, [database = m_launch.database]() { return preInitializeDatabase(database); },
        QStringLiteral("database pre-initialisation"));
    startAfterLaunch(
        this, [self = QPointer<AppDelegate>(this)]() { return initializeSecurityAuditLog(self); },
        QStringLiteral("security audit log initialisation"));

    applyApplicationIcon();
    // Window tabbing does not exist here.
    applyTheme();
    applyLoginItemSetting();
    buildDockMenu();
    checkSigningIdentityContinuity();
    installNotificationDispatcher();
    // Activation is the window manager's to give when the window shows.
    observeWindows();
    observeSettings();

    NotificationCenter::defaultCenter().addObserver(
        orvMCPServerPreferenceChanged, this, [](const Notification &notification) {
            const QVariant value = notification.userInfo.value(QStringLiteral("enabled"));
            const bool enabled = value.typeId() == QMetaType::Bool
                ? value.toBool()
                : UserDefaults::standard().boolForKey(prefkeys::mcpServerEnabled);
            qCInfo(lcMCPPref, "MCP preference changed: enabled=%s — agent reads this on next launch",
                   enabled ? "true" : "false");
        });

    if (m_settingsBackup)
        m_settingsBackup->backupNow();

    const QPointer<AppDelegate> self(this);
    startAfterLaunch(
        this, [self, lifetime = m_lifetime]() { return headlessBootstrapTimer(self, lifetime); },
        QStringLiteral("headless bootstrap timer"));
    startAfterLaunch(
        this, [self, lifetime = m_lifetime]() { return unreadRefresher(self, lifetime); },
        QStringLiteral("tray unread refresher"));
}

void AppDelegate::registerSettingsDefaults()
{
    UserDefaults::standard().registerDefaults({{prefkeys::generalLaunchAtLogin, true}});
}

orvane::Task<> AppDelegate::preInitializeDatabase(DatabaseManager *database)
{
    KeychainManager &keychain = KeychainManager::shared();
    co_await keychain.migrateAdHocKeychainItems();
    co_await keychain.migrateKeychainACLs();
    // Quitting already: the store is not opened only to be closed again.
    if (AppLifecycle::shared().isTerminating())
        co_return;
    if (!database)
        co_return;
    try {
        co_await database->initialize();
        qCInfo(logger(), "Database pre-initialized in AppDelegate");
    } catch (...) {
        // The start-up tries again and records what it finds.
        qCCritical(logger(), "Database pre-init failed: %s", qUtf8Printable(errorDescription(std::current_exception())));
    }
}

orvane::Task<> AppDelegate::initializeSecurityAuditLog(QPointer<AppDelegate> self)
{
    std::exception_ptr failure;
    try {
        co_await runOnPool([]() { SecurityAuditLog::shared().initialize(); });
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure)
        co_return;
    const QString description = errorDescription(failure);
    qCCritical(logger(), "SecurityAuditLog init failed: %s", qUtf8Printable(description));
    if (self && self->m_launch.showWarning) {
        self->m_launch.showWarning(QStringLiteral("Security audit log could not be initialized"),
                                   QStringLiteral("Some security events may not be recorded. Details: ") + description);
    }
}

void AppDelegate::applyApplicationIcon()
{
    const QString name = AppConstants::bundleIdentifier();
    if (QIcon::hasThemeIcon(name))
        QGuiApplication::setWindowIcon(QIcon::fromTheme(name));
}

void AppDelegate::applyTheme()
{
    const QString theme = UserDefaults::standard().stringForKey(prefkeys::themeMode, QStringLiteral("system"));
    if (m_lastAppliedTheme == theme)
        return;
    m_lastAppliedTheme = theme;
    if (theme == QLatin1String("light"))
        QGuiApplication::setPalette(ui::AppPalettes::light());
    else if (theme == QLatin1String("dark"))
        QGuiApplication::setPalette(ui::AppPalettes::dark());
    else
        // A palette with no roles set gives the desktop's own back.
        QGuiApplication::setPalette(QPalette());
    qCDebug(logger(), "Applied theme %s: window colour %s", qUtf8Printable(theme),
            qUtf8Printable(QGuiApplication::palette().color(QPalette::Window).name()));
}

void AppDelegate::applyLoginItemSetting()
{
    const bool enabled = UserDefaults::standard().boolForKey(prefkeys::generalLaunchAtLogin);
    if (m_lastAppliedLoginItem == enabled)
        return;
    // Before the attempt, so a failure is not repeated until the setting
    // changes.
    m_lastAppliedLoginItem = enabled;
    if (!m_launch.loginItem)
        return;
    try {
        if (enabled) {
            m_launch.loginItem->registerLoginItem();
            qCInfo(logger(), "Registered login item");
        } else {
            m_launch.loginItem->unregisterLoginItem();
            qCDebug(logger(), "Unregistered login item");
        }
    } catch (...) {
        qCDebug(logger(), "Login item update skipped: %s", qUtf8Printable(errorDescription(std::current_exception())));
    }
}

void AppDelegate::buildDockMenu()
{
    qDeleteAll(m_dockMenu);
    m_dockMenu.clear();
    auto *compose = new QAction(QStringLiteral("New Message"), this);
    connect(compose, &QAction::triggered, this, &AppDelegate::dockComposeMessage);
    auto *getAll = new QAction(QStringLiteral("Get All Mail"), this);
    connect(getAll, &QAction::triggered, this, &AppDelegate::dockGetAllMail);
    m_dockMenu = {compose, getAll};
}

std::optional<QString> AppDelegate::readSigningCDHash() const
{
    if (!m_launch.signingCDHash)
        return std::nullopt;
    const std::optional<QByteArray> hash = m_launch.signingCDHash();
    if (!hash || hash->isEmpty())
        return std::nullopt;
    return QString::fromLatin1(hash->toHex());
}

void AppDelegate::checkSigningIdentityContinuity()
{
    const std::optional<QString> current = readSigningCDHash();
    if (!current) {
        qCCritical(logger(), "Could not read signing identity from running binary; skipping continuity check");
        return;
    }
    UserDefaults &defaults = UserDefaults::standard();
    const std::optional<QString> previous = defaults.stringValue(lastKnownSigningCDHashKey);
    defaults.set(lastKnownSigningCDHashKey, *current);
    if (!previous) {
        qCInfo(logger(), "First launch under signing identity %s", qUtf8Printable(*current));
        return;
    }
    if (*previous == *current)
        return;
    qCCritical(logger(),
               "Signing identity changed (%s -> %s) — Keychain ACLs from the previous signature are no longer "
               "accessible; accounts will require re-authentication",
               qUtf8Printable(*previous), qUtf8Printable(*current));
    NotificationCenter::defaultCenter().post(orvSigningIdentityChanged, {},
                                             {{QStringLiteral("previous"), *previous},
                                              {QStringLiteral("current"), *current}});
}

void AppDelegate::installNotificationDispatcher()
{
    if (m_launch.installNotificationDispatcher && m_launch.installNotificationDispatcher())
        return;
    // The registry keeps the dispatcher that posts nothing.
    qCCritical(logger(), "No bundle identifier — skipping UNUserNotificationCenter setup (ad-hoc signed build)");
}

void AppDelegate::observeWindows()
{
    auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance());
    if (!app)
        return;
    connect(app, &QGuiApplication::focusWindowChanged, this, [this](QWindow *window) {
        if (window)
            handleWindowDidBecomeMain(window);
    });
    connect(app, &QGuiApplication::applicationStateChanged, this,
            [this, previous = QGuiApplication::applicationState()](Qt::ApplicationState state) mutable {
                if (state == Qt::ApplicationActive && previous != Qt::ApplicationActive)
                    applicationDidBecomeActive();
                previous = state;
            });
}

void AppDelegate::trackWindow(QWindow *window)
{
    if (window->property("orvaneTracked").toBool())
        return;
    window->setProperty("orvaneTracked", true);
    window->installEventFilter(this);
}

void AppDelegate::handleWindowDidBecomeMain(QWindow *window)
{
    if (!window)
        return;
    // Menus, tooltips and popups come and go with focus; only top-level
    // windows count.
    if (window->parent() || (window->type() != Qt::Window && window->type() != Qt::Dialog))
        return;
    trackWindow(window);
    if (!m_mainWindowRef)
        m_mainWindowRef = window;
    if (m_mainWindowRef == window) {
        window->setTitle(AppConstants::displayName());
        NotificationCenter::defaultCenter().post(orvMainWindowVisibilityChanged, {},
                                                 {{QStringLiteral("isVisible"), true}});
        return;
    }
    // A fixed-size window cannot be resized: open it up, with a floor.
    if (window->minimumSize() == window->maximumSize()) {
        window->setMaximumSize(QSize(largestWindowSide, largestWindowSide));
        window->setMinimumSize(QSize(700, 500));
    }
}

void AppDelegate::handleWindowWillClose(QWindow *window)
{
    if (window && window == m_mainWindowRef) {
        NotificationCenter::defaultCenter().post(orvMainWindowVisibilityChanged, {},
                                                 {{QStringLiteral("isVisible"), false}});
    }
}

void AppDelegate::observeSettings()
{
    m_settingsWatcher = std::make_unique<UserDefaultsWatcher>(UserDefaults::standard());
    connect(m_settingsWatcher.get(), &UserDefaultsWatcher::changed, this, [this]() {
        applyTheme();
        applyLoginItemSetting();
        if (m_settingsBackup)
            m_settingsBackup->backupNow();
    });
}

orvane::Task<> AppDelegate::unreadRefresher(QPointer<AppDelegate> self, CancellationToken lifetime)
{
    const std::shared_ptr<net::ContinuousClock> clock = self ? self->m_launch.clock : nullptr;
    if (!clock)
        co_return;
    while (!lifetime.isCancelled()) {
        try {
            co_await clock->sleep(unreadRefreshInterval, lifetime);
        } catch (const CancellationError &) {
            // Only the delegate's end interrupts the wait.
        }
        if (lifetime.isCancelled() || !self)
            co_return;
        self->trayItem().updateBadge(self->appState().totalUnreadCount());
    }
}

} // namespace orvane
