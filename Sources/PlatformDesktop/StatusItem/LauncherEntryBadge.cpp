/*
 * Builds the launcher URI and the object path once from the desktop file name, then sends one
 * signal carrying the URI for each count.
 */
#include "PlatformDesktop/StatusItem/LauncherEntryBadge.h"

#include "OrvaneCore/App/AppConstants.h"

#include <QDBusMessage>
#include <QVariantMap>

namespace orvane {

LauncherEntryBadge::LauncherEntryBadge(QDBusConnection connection, QString desktopFileName)
    : m_connection(std::move(connection))
{
    if (desktopFileName.isEmpty())
        desktopFileName = AppConstants::bundleIdentifier() + QStringLiteral(".desktop");
    m_applicationURI = QStringLiteral("application://") + desktopFileName;
    // Object path elements allow only [A-Za-z0-9_].
    QString element;
    // "org.example.App.desktop" becomes "org_example_App_desktop"; letters beyond ASCII turn into
    // underscores too.
    for (QChar c : desktopFileName)
        element += (c.isLetterOrNumber() && c.unicode() < 128) ? c : QChar(u'_');
    m_objectPath = QStringLiteral("/com/canonical/unity/launcherentry/") + element;
}

bool LauncherEntryBadge::setCount(qint64 count)
{
    if (!m_connection.isConnected())
        return false;
    QDBusMessage signal = QDBusMessage::createSignal(m_objectPath, QStringLiteral("com.canonical.Unity.LauncherEntry"),
                                                     QStringLiteral("Update"));
    // A count of -3 goes out as 0 with count-visible false, which hides the badge.
    const QVariantMap properties{
        {QStringLiteral("count"), QVariant::fromValue<qint64>(count > 0 ? count : 0)},
        {QStringLiteral("count-visible"), count > 0},
    };
    signal << m_applicationURI << properties;
    // True means the signal was queued, not that a dock received it.
    return m_connection.send(signal);
}

} // namespace orvane
