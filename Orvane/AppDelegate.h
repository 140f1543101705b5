#pragma once

#include "Orvane/OrvaneNotificationCenterDelegate.h"

#include "OrvaneCore/Async/Task.h"

#include <QList>
#include <QLoggingCategory>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QVariantMap>

#include <chrono>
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
    // Backs up the settings, removes the agent's port file (when no agent
    // runs) and the two server keys, marks the process terminating, and
    // waits at most `limit` for the drain: pending propagations cancelled,
    // the account manager shut down, the store closed.
    orvane::Task<> applicationWillTerminate(std::chrono::milliseconds limit = drainLimit);

    // Each URL in turn, each handled completely before the next.
    void openURLs(const QList<QUrl> &urls);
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

private:
    void handleTrackURL(const QUrl &url);
    void handleMessageURL(const QUrl &url);
    orvane::Task<> drain();

    std::shared_ptr<SettingsBackup> m_settingsBackup;
    OrvaneNotificationCenterDelegate m_notificationCenterDelegate;
    std::unique_ptr<AppState> m_appState;
};

} // namespace orvane
