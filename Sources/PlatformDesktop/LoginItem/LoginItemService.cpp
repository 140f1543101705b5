#include "PlatformDesktop/LoginItem/LoginItemService.h"

#include "OrvaneCore/Foundation/AppPaths.h"

#include <QFile>
#include <QFileInfo>

namespace orvane {

AutostartLoginItem::AutostartLoginItem(QByteArray desktopEntry, QString fileName)
    : m_desktopEntry(std::move(desktopEntry)), m_fileName(std::move(fileName))
{
}

QString AutostartLoginItem::filePath() const
{
    return AppPaths::configDirectory() + QStringLiteral("/autostart/") + m_fileName;
}

void AutostartLoginItem::registerLoginItem()
{
    // The autostart folder is shared with other programs: an existing one
    // keeps its mode, a new one is private.
    AppPaths::writeFileAtomically(filePath(), m_desktopEntry);
}

void AutostartLoginItem::unregisterLoginItem()
{
    const QString path = filePath();
    const QFileInfo file(path);
    if (!file.exists() && !file.isSymLink())
        return;
    QFile entry(path);
    if (!entry.remove())
        throw FileSystemError(path, entry.errorString());
}

} // namespace orvane
