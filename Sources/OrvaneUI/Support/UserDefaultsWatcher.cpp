#include "OrvaneUI/Support/UserDefaultsWatcher.h"

#include "OrvaneCore/Settings/UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace orvane {

UserDefaultsWatcher::UserDefaultsWatcher(const UserDefaults &defaults, QObject *parent)
    : QObject(parent), m_filePath(defaults.filePath())
{
    const QString folder = QFileInfo(m_filePath).absolutePath();
    // A folder that does not exist yet cannot be watched; it is the one the
    // settings file will be written to, so it is made now, private.
    if (!QFileInfo::exists(folder) && QDir().mkpath(folder))
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    m_watcher.addPath(folder);
    if (QFileInfo::exists(m_filePath))
        m_watcher.addPath(m_filePath);
    connect(&m_watcher, &QFileSystemWatcher::directoryChanged, this, &UserDefaultsWatcher::onFolderChanged);
    connect(&m_watcher, &QFileSystemWatcher::fileChanged, this, &UserDefaultsWatcher::onFolderChanged);
}

void UserDefaultsWatcher::onFolderChanged()
{
    // The replaced file is a new one: watch it again.
    if (QFileInfo::exists(m_filePath) && !m_watcher.files().contains(m_filePath))
        m_watcher.addPath(m_filePath);
    Q_EMIT changed();
}

} // namespace orvane
