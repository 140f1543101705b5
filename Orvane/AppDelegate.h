#pragma once

#include "Orvane/OrvaneNotificationCenterDelegate.h"

#include "OrvaneCore/Async/Task.h"

#include <QCoreApplication>
#include <QList>
#include <QLoggingCategory>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QVariantMap>

class QEvent;
class QGuiApplication;

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace orvane {

class AppState;

// Copies the user's customisation keys aside at quit. The program's own form
// comes with the settings backup; until then nothing is copied.
class SettingsBackup {
public:
    virtual ~SettingsBackup() = default;
    virtual void backupNow() = 0;
};

// The desktop program's application delegate. It owns the one AppState and
// the notification-centre delegate, answers the program's resigning active,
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

    explicit AppDelegate(std::shared_ptr<SettingsBackup> settingsBackup = {}, QObject *parent = nullptr);
    ~AppDelegate() override;

    static const QLoggingCategory &logger();

    AppState &appState() const { return *m_appState; }
    OrvaneNotificationCenterDelegate &notificationCenterDelegate() { return m_notificationCenterDelegate; }

    // Tells the state the program is inactive and checkpoints the store's
    // write-ahead log in the background.
    void applicationDidResignActive();
    // Shows the tray item with the unread count; the program keeps running.
    bool applicationShouldTerminateAfterLastWindowClosed();
    // A start of the program while it runs, without anything to open. With
    // no visible window, the first hidden main-kind window comes back to the
    // front (and no other moves); in every case the program asks to be
    // active. `activationToken` is the new start's XDG activation token.
    bool applicationShouldHandleReopen(bool hasVisibleWindows, const QString &activationToken = {});
    static bool applicationSupportsSecureRestorableState() { return true; }
    // Whether a main-kind window (not a menu, tooltip or tray popup) shows.
    static bool hasVisibleWindows();
    // Backs up the settings, removes the agent's port file (when no agent
    // runs) and the two server keys, marks the process terminating, and
    // waits at most `limit` for the drain: pending propagations cancelled,
    // the account manager shut down, the store closed.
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
    static orvane::Task<> trackLinkClick(QString linkID, QString target);

Q_SIGNALS:
    // Termination has begun: stop taking work from outside.
    void terminationStarted();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void handleTrackURL(const QUrl &url);
    void handleMessageURL(const QUrl &url);
    orvane::Task<> drain();

    std::shared_ptr<SettingsBackup> m_settingsBackup;
    OrvaneNotificationCenterDelegate m_notificationCenterDelegate;
    std::unique_ptr<AppState> m_appState;
    bool m_terminationStarted = false;
    std::function<void(int)> m_exit = [](int status) { QCoreApplication::exit(status); };
};

} // namespace orvane
