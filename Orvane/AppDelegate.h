#pragma once

#include "Orvane/LaunchServices.h"
#include "Orvane/OrvaneNotificationCenterDelegate.h"

#include "OrvaneCore/Async/CancellationToken.h"
#include "OrvaneCore/Async/Task.h"

#include <QCoreApplication>
#include <QList>
#include <QLoggingCategory>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QVariantMap>
#include <QWindow>

class QAction;
class QEvent;
class QGuiApplication;

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace orvane {

class AppState;
class DesktopComposition;
class MenuBarAgent;
class SearchProvider;
struct ViewServices;

class UserDefaultsWatcher;

// Posted when the running program's signature differs from the one recorded
// at the previous launch: "previous" and "current", the two hashes.
inline constexpr QLatin1String orvSigningIdentityChanged{"orvSigningIdentityChanged"};

// Keeps the user's settings in a copy beside them: put back at launch when
// the settings lost every customisation, written after every change and at
// quit. The program passes userDefaultsSettingsBackup(); tests pass their own.
class SettingsBackup {
public:
    virtual ~SettingsBackup() = default;
    virtual void restoreIfNeeded() = 0;
    virtual void backupNow() = 0;
};

// The property-list copy of the settings domain (UserDefaultsBackup).
std::shared_ptr<SettingsBackup> userDefaultsSettingsBackup();

// The desktop program's application delegate. It owns the one AppState and
// the notification-centre delegate, runs the launch sequence and the three
// start-up triggers of the state object (the main window's first frame, a
// 2 s timer when nothing else started it, and every activation), tracks the
// main window, keeps the theme and the login item in step with the
// settings, answers the program's resigning active,
// its last window closing and its termination (with a drain bounded at 5 s),
// and is how the program is entered from outside besides its windows. URLs (mailto: and orvane:), a search
// result naming a message, and the two launcher actions become in-process
// notifications that the application state observes; a link-tracking URL
// records the click and opens its web target.
//
// Main thread.
class AppDelegate : public QObject {
    Q_OBJECT
public:
    // A search provider's request to show one of our items.
    struct UserActivity {
        QString activityType;
        std::optional<QVariantMap> userInfo;
    };
    static QString searchableItemActivityType() { return QStringLiteral("com.orvane.app.searchable-item"); }
    static QString searchableItemIdentifierKey() { return QStringLiteral("searchableItemIdentifier"); }

    static constexpr std::chrono::milliseconds drainLimit{5000};

    // `launch`: what the launch reaches outside the process; none (or one
    // without a clock) is the program's own,
    // DesktopComposition::programLaunchServices(). The
    // composition root is built with it here, so the state's hooks are fixed
    // before anything can start it.
    explicit AppDelegate(std::shared_ptr<SettingsBackup> settingsBackup = {},
                         std::optional<LaunchServices> launch = std::nullopt, QObject *parent = nullptr);
    ~AppDelegate() override;

    static const QLoggingCategory &logger();
    // The agent tool-server preference's own channel.
    static const QLoggingCategory &mcpPreferenceLogger();

    // --- Launch (AppDelegateLaunch.cpp).

    // The launch sequence, on the main thread, once. Returns without waiting
    // for the tasks it starts; they begin once the event loop runs.
    void applicationDidFinishLaunching();
    // "themeMode": "light" and "dark" set that palette on the application,
    // anything else (absent: "system") gives the desktop's own back. Applied
    // only when the value differs from the last one applied.
    void applyTheme();
    // "general.launchAtLogin": the autostart entry written or removed, only
    // when the value differs from the last one applied (also after a failure).
    void applyLoginItemSetting();
    // The launcher menu's "New Message" and "Get All Mail"; the desktop
    // entry's actions reach the same two.
    void buildDockMenu();
    const QList<QAction *> &dockMenu() const { return m_dockMenu; }
    // Compares the running program's signing hash with the one recorded at
    // the previous launch and records it.
    void checkSigningIdentityContinuity();
    // The hash of the running program in lower-case hex, none when it has no
    // readable signature.
    std::optional<QString> readSigningCDHash() const;

    // The first window that becomes active is the main window: it is titled
    // and announced visible each time it becomes active again, and announced
    // hidden when it closes; any other window is made resizable.
    void handleWindowDidBecomeMain(QWindow *window);
    void handleWindowWillClose(QWindow *window);
    QWindow *mainWindow() const { return m_mainWindowRef; }

    // --- Start-up triggers (AppDelegateBootstrap.cpp).

    // The window trigger: run as the main window starts to load, so the
    // store opens and the first sync starts while the window is made, as the
    // agent's do; run again at the window's first frame, which finds it
    // begun unless nothing could start before.
    void mainWindowContentAppeared();
    // Removes the tray item, announces the program active and runs
    // runBootstrapIfNeeded().
    void applicationDidBecomeActive();
    // Starts the state object's start-up from a detached task unless it has
    // begun or ended; returns at once.
    void runBootstrapIfNeeded();

    AppState &appState() const;
    // The composition's services for the views' models.
    ViewServices viewServices() const;
    // The composition's desktop search provider and tray item.
    SearchProvider &searchProvider() const;
    MenuBarAgent &trayItem() const;
    OrvaneNotificationCenterDelegate &notificationCenterDelegate() { return m_notificationCenterDelegate; }

    // Tells the state the program is inactive and checkpoints the store's
    // write-ahead log in the background.
    void applicationDidResignActive();
    // Shows the tray item with the unread count and the program keeps
    // running; where the desktop has no tray (stock GNOME) nothing would be
    // left to bring the window back or quit, so the program ends with its
    // last window.
    bool applicationShouldTerminateAfterLastWindowClosed();
    // Whether the desktop shows tray items; the system's answer unless a
    // test says otherwise.
    void setSystemTrayCheck(std::function<bool()> check) { m_trayAvailable = std::move(check); }
    // A start of the program while it runs, without anything to open. With
    // no visible window, the first hidden main-kind window comes back to the
    // front (and no other moves); in every case the program asks to be
    // active. `activationToken` is the new start's XDG activation token.
    bool applicationShouldHandleReopen(bool hasVisibleWindows, const QString &activationToken = {});
    static bool applicationSupportsSecureRestorableState() { return true; }
    // Whether a main-kind window (not a menu, tooltip or tray popup) shows.
    static bool hasVisibleWindows();
    // Backs up the settings, removes the agent's port file (when no agent
    // runs) and the two server keys, and waits at most `limit` for the
    // drain: messages in their undo countdown queued, the outbox stopped
    // with its sends ended, then the process marked terminating, pending
    // propagations cancelled, the account manager shut down, the store
    // closed. The process is marked terminating when the wait ends either way.
    orvane::Task<> applicationWillTerminate(std::chrono::milliseconds limit = drainLimit);

    // Wires the application's events to this delegate: resigning active,
    // the last window closing, and every quit request (QCoreApplication::quit
    // from menus, the tray or a session's end) to terminate().
    void attach(QGuiApplication &app);
    // The one way out: runs applicationWillTerminate() while the event loop
    // still runs, then ends the loop with `status`. Later calls do nothing.
    void terminate(int status = 0);
    bool isTerminationStarted() const { return m_terminationStarted; }
    // How terminate() ends the loop: QCoreApplication::exit unless a test
    // that runs no loop of its own says otherwise.
    void setExitFunction(std::function<void(int)> exit) { m_exit = std::move(exit); }

    // What a start of the program asks for (its arguments after the program
    // name): URLs opened in order, "--new-message" and "--get-all-mail" as the
    // launcher's actions, nothing at all as a reopen.
    void handleLaunchArguments(const QStringList &arguments, const QString &activationToken = {});
    static QString newMessageOption() { return QStringLiteral("--new-message"); }
    static QString getAllMailOption() { return QStringLiteral("--get-all-mail"); }

    // A request the state answers (compose, open a message, sync all) is
    // posted once the state observes them; one that comes earlier, as a
    // start's own link does, is held until then and posted in order.
    void postRequest(const QString &name, const QVariantMap &userInfo = {});
    // Tests of the requests themselves, not of their timing, turn the
    // holding off.
    void setHoldsRequestsForTheState(bool hold) { m_holdsRequests = hold; }

    // Each URL in turn, each handled completely before the next.
    void openURLs(const QList<QUrl> &urls);
    // The same for URLs as the user wrote them (a start's arguments).
    void openURLTexts(const QStringList &texts);
    void handleOpenURL(const QUrl &url);
    void handleOrvaneURL(const QUrl &url);

    // True when the activity was a search result that named a message.
    bool continueUserActivity(const UserActivity &activity);
    bool handleSpotlightContinuation(const UserActivity &activity);

    // The launcher's "New Message" and "Get All Mail".
    void dockComposeMessage();
    void dockGetAllMail();

    // Records a tracked link's click, then opens its target when it is a web
    // address. Never throws.
    static orvane::Task<> trackLinkClick(MessageRepository *repository, QString linkID, QString target);

Q_SIGNALS:
    // Termination has begun: stop taking work from outside.
    void terminationStarted();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    orvane::Task<> runDailyExportIfDue();
    static orvane::Task<> headlessBootstrapTimer(QPointer<AppDelegate> self, CancellationToken lifetime);
    static orvane::Task<> unreadRefresher(QPointer<AppDelegate> self, CancellationToken lifetime);
    static orvane::Task<> preInitializeDatabase(DatabaseManager *database);
    static orvane::Task<> initializeSecurityAuditLog(QPointer<AppDelegate> self);
    void registerSettingsDefaults();
    void applyApplicationIcon();
    void installNotificationDispatcher();
    void observeWindows();
    void observeSettings();
    void trackWindow(QWindow *window);

    // The state observes the program's requests from now on: posts those
    // held until then, in order, unless termination has begun.
    void releaseHeldRequests();
    void handleTrackURL(const QUrl &url);
    void handleMessageURL(const QUrl &url);
    orvane::Task<> drain();

    std::shared_ptr<SettingsBackup> m_settingsBackup;
    OrvaneNotificationCenterDelegate m_notificationCenterDelegate;
    LaunchServices m_launch;
    // The state object and its engines, built with m_launch.
    std::unique_ptr<DesktopComposition> m_composition;
    bool m_launched = false;
    std::optional<QString> m_lastAppliedTheme;
    std::optional<bool> m_lastAppliedLoginItem;
    QPointer<QWindow> m_mainWindowRef;
    QList<QAction *> m_dockMenu;
    std::unique_ptr<UserDefaultsWatcher> m_settingsWatcher;
    // Cancelled when the delegate goes: ends the start-up timer and the tray
    // refresher, which would otherwise wait on.
    CancellationToken m_lifetime;
    bool m_terminationStarted = false;
    std::function<void(int)> m_exit = [](int status) { QCoreApplication::exit(status); };
    std::function<bool()> m_trayAvailable;
    bool m_holdsRequests = true;
    // Set once the state's observers are installed.
    bool m_stateObservesRequests = false;
    QList<std::pair<QString, QVariantMap>> m_heldRequests;
};

} // namespace orvane
