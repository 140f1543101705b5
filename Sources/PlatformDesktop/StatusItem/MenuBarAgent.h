#pragma once

#include <QIcon>
#include <QObject>
#include <QString>

#include <memory>

class QMenu;
class QSystemTrayIcon;

namespace orvane {

// The unread count outside the main window while no window is open: a tray
// icon (status item) with an envelope, the count drawn into the icon and its
// tooltip (a tray icon has no title text), and a menu to open or quit the
// application. The desktop application activates it when its last window
// closes, updates it every minute and deactivates it when it becomes active.
//
// Main thread only. Needs a QApplication (the tray icon and its menu are
// widgets); without one it logs and shows nothing.
class MenuBarAgent : public QObject {
    Q_OBJECT
public:
    static constexpr bool defaultShowMenuBarAgent = true;

    // Made once by the desktop composition root, on the main thread, and
    // gone before the application object.
    MenuBarAgent();

    // The setting "general.showMenuBarAgent"; on while nothing is stored.
    static bool isEnabled();
    // "" for 0 or less, "99+" from 100 on, the decimal count otherwise.
    static QString badgeTitle(qint64 count);

    void activate(qint64 unreadCount);
    void updateBadge(qint64 count);
    void deactivate();

    bool isActive() const { return m_statusItem != nullptr; }
    QSystemTrayIcon *statusItem() const { return m_statusItem.get(); }
    QMenu *menu() const { return m_menu.get(); }
    // The item's title (what the count shows as).
    QString title() const { return m_title; }

    ~MenuBarAgent() override;

private Q_SLOTS:
    void openApp();
    void quitApp();

private:
    void setTitle(const QString &title);
    static QIcon iconWithTitle(const QString &title);

    std::unique_ptr<QMenu> m_menu;
    std::unique_ptr<QSystemTrayIcon> m_statusItem;
    QString m_title;
};

} // namespace orvane
