#include "OrvaneCore/Foundation/FileLock.h"

#include "OrvaneCore/Foundation/AppPaths.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace orvane {

FileLock::FileLock(const QString &path, std::chrono::milliseconds timeout, Mode mode)
{
    const int operation = (mode == Mode::shared ? LOCK_SH : LOCK_EX) | LOCK_NB;
    m_fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (m_fd < 0)
        throw FileSystemError(path, QStringLiteral("Could not open the lock file %1: %2")
                                        .arg(path, QString::fromLocal8Bit(std::strerror(errno))));
    // flock has no time-out of its own: try, and sleep a little longer each
    // time, until the deadline.
    const QDeadlineTimer deadline(timeout);
    qint64 pause = 1;
    while (::flock(m_fd, operation) != 0) {
        const int error = errno;
        if (error == EINTR)
            continue;
        if (error != EWOULDBLOCK || deadline.hasExpired()) {
            ::close(m_fd);
            m_fd = -1;
            if (error == EWOULDBLOCK)
                throw FileSystemError(path, QStringLiteral("Gave up after %1 s waiting for the lock %2: another "
                                                           "program has held it all that time")
                                                .arg(double(timeout.count()) / 1000.0)
                                                .arg(path));
            throw FileSystemError(path, QStringLiteral("Could not lock %1: %2")
                                            .arg(path, QString::fromLocal8Bit(std::strerror(error))));
        }
        QThread::msleep(static_cast<unsigned long>(std::clamp<qint64>(deadline.remainingTime(), 0, pause)));
        pause = std::min<qint64>(pause * 2, 50);
    }
}

FileLock::~FileLock()
{
    if (m_fd >= 0)
        ::close(m_fd); // releases the lock
}

} // namespace orvane
