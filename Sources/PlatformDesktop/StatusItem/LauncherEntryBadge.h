#pragma once

#include <QDBusConnection>
#include <QString>

namespace orvane {

// The application's badge count for docks and launchers: the
// com.canonical.Unity.LauncherEntry "Update" signal on the session bus, which
// common Linux docks (Dash to Dock, Plank, KDE's task manager) show on the
// application's launcher. A count below 1 hides the badge; there is no cap.
class LauncherEntryBadge {
public:
    // `desktopFileName` names the application's .desktop file, by default
    // "<bundle identifier>.desktop".
    explicit LauncherEntryBadge(QDBusConnection connection = QDBusConnection::sessionBus(),
                                QString desktopFileName = {});

    // False when no bus is connected or the signal could not be sent.
    bool setCount(qint64 count);

    QString applicationURI() const { return m_applicationURI; }
    QString objectPath() const { return m_objectPath; }

private:
    QDBusConnection m_connection;
    QString m_applicationURI;
    QString m_objectPath;
};

} // namespace orvane
