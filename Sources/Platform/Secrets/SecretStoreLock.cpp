#include "Platform/Secrets/SecretStoreLock.h"

#include "OrvaneCore/Foundation/AppPaths.h"
#include "OrvaneCore/Logging/Log.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace orvane::platform {

ORVANE_LOG_CATEGORY(lcSecretLock, "SecretStore")

SecretStoreLock::SecretStoreLock(const QString &path)
{
    try {
        AppPaths::ensurePrivateDirectory(QFileInfo(path).absolutePath());
    } catch (const std::exception &) {
    }
    m_fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (m_fd < 0) {
        qCWarning(lcSecretLock, "Could not open the secret store lock %s; going on without it",
                  qUtf8Printable(privateValue(path)));
        return;
    }
    while (::flock(m_fd, LOCK_EX) != 0) {
        if (errno != EINTR) {
            ::close(m_fd);
            m_fd = -1;
            return;
        }
    }
}

SecretStoreLock::~SecretStoreLock()
{
    if (m_fd >= 0)
        ::close(m_fd); // closing releases the lock
}

} // namespace orvane::platform
