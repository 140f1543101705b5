#include "OrvaneCore/Foundation/AppPresenceLock.h"

#include "OrvaneCore/App/AppConstants.h"
#include "OrvaneCore/Foundation/AppPaths.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace orvane {

QString AppPresenceLock::lockFilePath()
{
    const QString folder = AppPaths::privateRuntimeDirectory();
    AppPaths::requirePrivateFolder(folder);
    return folder + QLatin1Char('/') + AppConstants::bundleIdentifier() + QStringLiteral(".lock");
}

QString AppPresenceLock::agentLockFilePath()
{
    const QString folder = AppPaths::privateRuntimeDirectory();
    AppPaths::requirePrivateFolder(folder);
    return folder + QStringLiteral("/com.orvane.agent.lock");
}

AppPresenceLock::AppPresenceLock(const QString &path) : m_lock(path, FileLock::defaultTimeout, FileLock::Mode::shared)
{
}

bool AppPresenceLock::isHeld(const QString &path)
{
    try {
        AppPaths::requirePrivateFolder(QFileInfo(path).absolutePath());
    } catch (const FileSystemError &) {
        return false;
    }
    // Never created here: no file means no holder.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return false;
    int result;
    do {
        result = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    const bool held = result != 0 && errno == EWOULDBLOCK;
    ::close(fd); // also releases the probe's own lock
    return held;
}

bool AppPresenceLock::isHeld()
{
    try {
        return isHeld(lockFilePath());
    } catch (const FileSystemError &) {
        return false;
    }
}

} // namespace orvane
