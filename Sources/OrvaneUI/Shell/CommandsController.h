#pragma once

#include "OrvaneUI/Shell/ShellServices.h"
#include "OrvaneUI/Shell/ViewSession.h"
#include "OrvaneUI/Support/ViewServices.h"

#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QString>
#include <QUrl>
#include <QVariantList>
#include <QVariantMap>
#include <QWindow>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>

namespace orvane {

class UserDefaults;
class UserDefaultsWatcher;

// The menu bar: its menus, their items, separators and shortcuts, when each
// item can be chosen, and what it does. The window lays the menus out from
// `menus` and asks `enabled` for each item's state; the actions go to the
// view services (the selection, the commands on it, the undo offer,
// compose and sync), to the window's ViewSession, to the notification
// centre, or back to the window as a signal where a dialog or another
// window has to open.
class CommandsController : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    // The overlays and the triage panel the items show.
    Q_PROPERTY(orvane::ViewSession *session READ session WRITE setSession NOTIFY sessionChanged)
    // [{ title, objectName, items: [{ id, title, shortcut, shortcutText, separator }] }]
    Q_PROPERTY(QVariantList menus READ menus NOTIFY menusChanged)
    // [{ id, shortcut }] of every item with a key, in menu order.
    Q_PROPERTY(QVariantList shortcuts READ shortcuts NOTIFY menusChanged)
    // Item id to whether it can be chosen now.
    Q_PROPERTY(QVariantMap enabled READ enabledMap NOTIFY enabledChanged)
    // Item id to the title it shows now: Undo names what it will undo
    // ("Undo Move 2 messages").
    Q_PROPERTY(QVariantMap titles READ titlesMap NOTIFY enabledChanged)
    // The window the keys go to. Not a window's `active`, which also holds
    // for the windows beside the focused one (a window and those it is
    // transient for) and changes for them unannounced.
    Q_PROPERTY(QWindow *focusWindow READ focusWindow NOTIFY focusWindowChanged)

public:
    // Who may choose an item.
    enum class Condition { always, oneSelected, anySelected, undoAvailable, updateCheckPossible };

    struct Command {
        QString id;  // empty for a separator
        QString title;
        QString shortcut;  // portable text of a QKeySequence; empty for none
        Condition when = Condition::always;
        std::function<void(CommandsController &)> action;
        // What its key says while the command cannot run (the menu item is
        // greyed then); empty: the key rests with the item.
        QString refusal;

        bool isSeparator() const { return id.isEmpty(); }
    };
    struct Menu {
        QString title;
        QList<Command> items;
    };

    struct Services {
        std::shared_ptr<SoftwareUpdating> updater;
        MailboxTransfer mailbox;
        // What "Send Feedback…" puts in the subject; the program's own by default.
        QString version;
        QString build;
        QString feedbackAddress;
    };

    explicit CommandsController(QObject *parent = nullptr);
    CommandsController(UserDefaults &defaults, Services services, QObject *parent = nullptr);
    ~CommandsController() override;

    void classBegin() override { useServices(ViewServices::of(this)); }
    void componentComplete() override;

    void useServices(ViewServices services);
    const ViewServices &viewServices() const { return m_viewServices; }
    ViewSession *session() const { return m_session.data(); }
    void setSession(ViewSession *session);

    // The menus as they stand now: the import and export rows follow their
    // feature toggle.
    const QList<Menu> &menuList() const { return m_menus; }
    QVariantList menus() const;
    QVariantList shortcuts() const;
    QVariantMap enabledMap() const;
    QVariantMap titlesMap() const { return m_titles; }
    // The item's title as it stands now.
    QString currentTitle(const QString &id) const;
    static QWindow *focusWindow();

    // The key sequences that the shortcuts inside `root` (a window's
    // content) bind, in the portable form the menus use.
    Q_INVOKABLE static QStringList shortcutsWithin(QObject *root);
    bool isEnabled(const QString &id) const;

    // Runs the item's action when it can be chosen now; false otherwise.
    Q_INVOKABLE bool trigger(const QString &id);

    // The window's file dialogs answer the two requests below with these.
    Q_INVOKABLE void importMailbox(const QUrl &file);
    orvane::Task<> importMailboxAsync(QUrl file);
    Q_INVOKABLE void exportSelectedAsMBOX(const QUrl &file);
    orvane::Task<> exportSelectedAsMBOXAsync(QUrl file);

    void composeFeedback();
    void showAccountsSettings();
    void checkForUpdates();

Q_SIGNALS:
    void sessionChanged();
    void menusChanged();
    void enabledChanged();
    void focusWindowChanged();
    // The window shows an open dialog for one file, then calls importMailbox.
    void importFileRequested();
    // The window shows a save dialog proposing "messages.mbox", then calls
    // exportSelectedAsMBOX.
    void exportFileRequested();
    // The settings window opens, or comes to the front.
    void settingsWindowRequested();
    void sidebarToggleRequested();

private:
    void rebuildMenus();
    void updateEnabled();
    bool conditionHolds(Condition condition) const;
    QString currentTitle(const Command &item) const;
    const Command *command(const QString &id) const;

    UserDefaults &m_defaults;
    Services m_services;
    ViewServices m_viewServices;
    QList<QMetaObject::Connection> m_serviceConnections;
    QPointer<ViewSession> m_session;
    std::unique_ptr<UserDefaultsWatcher> m_watcher;
    QList<Menu> m_menus;
    QVariantMap m_enabled;
    QVariantMap m_titles;
    bool m_importExport = true;
    bool m_usesViewUpdater = false;
    bool m_usesViewMailbox = false;
};

} // namespace orvane
