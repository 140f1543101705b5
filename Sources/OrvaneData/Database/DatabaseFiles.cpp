#include "OrvaneData/Database/DatabaseFiles.h"

#include "OrvaneCore/Foundation/AppPaths.h"
#include "OrvaneCore/Logging/Log.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvane {

ORVANE_LOG_CATEGORY(lcDatabaseFiles, "Database")

namespace DatabaseFiles {

namespace {
QByteArray native(const QString &path)
{
    return QFile::encodeName(path);
}
} // namespace

QString walPath(const QString &database)
{
    return database + QStringLiteral("-wal");
}

QString shmPath(const QString &database)
{
    return database + QStringLiteral("-shm");
}

QString lockPath(const QString &database)
{
    return database + QStringLiteral(".lock");
}

QString encryptedCopyPath(const QString &database)
{
    const QFileInfo info(database);
    QString name = info.fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot > 0)
        name.truncate(dot);
    return info.path() + QLatin1Char('/') + name + QStringLiteral("-encrypted.sqlite");
}

QString plaintextBackupPath(const QString &database)
{
    return database + QStringLiteral(".plaintext-backup");
}

QString unreadableAsidePath(const QString &database, const QString &stamp)
{
    return database + QStringLiteral(".unreadable-") + stamp;
}

bool isLockedByAnotherProcess(const QString &path)
{
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return false;
    QFile table(QStringLiteral("/proc/locks"));
    if (!table.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;
    // "1: POSIX  ADVISORY  READ 26330 fe:00:11190533 128 128": the holder's
    // process id, then device and inode. The device is left aside: layered
    // file systems name another device there than the one stat() answers.
    const QByteArray inode = QByteArray::number(qulonglong(info.st_ino));
    const QByteArray self = QByteArray::number(qint64(::getpid()));
    for (const QByteArray &line : table.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        qsizetype at = 1;
        if (fields.size() > at && fields[at] == "->")
            ++at; // a waiter, shown below the lock it waits for
        if (fields.size() < at + 6)
            continue;
        const QByteArray &holder = fields[at + 3];
        const QByteArray &place = fields[at + 4];
        if (holder == self || holder == "-1" || holder == "0")
            continue;
        if (place.mid(place.lastIndexOf(':') + 1) == inode)
            return true;
    }
    return false;
}

bool isOpenInAnotherProcess(const QString &database)
{
    return isLockedByAnotherProcess(shmPath(database)) || isLockedByAnotherProcess(database);
}

bool exists(const QString &path)
{
    struct stat info;
    return ::lstat(native(path).constData(), &info) == 0;
}

QString lastSystemError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

bool looksEncrypted(const QString &path, const char *closeFailureMessage)
{
    const int fd = ::open(native(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char head[16];
    ssize_t total = 0;
    while (total < ssize_t(sizeof head)) {
        const ssize_t n = ::read(fd, head + total, sizeof head - size_t(total));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        total += n;
    }
    if (::close(fd) != 0)
        qCCritical(lcDatabaseFiles).noquote()
            << QString::fromUtf8(closeFailureMessage).replace(QStringLiteral("%s"), privateValue(lastSystemError()));
    static const char header[16] = {'S', 'Q', 'L', 'i', 't', 'e', ' ', 'f', 'o', 'r', 'm', 'a', 't', ' ', '3', '\0'};
    return total < ssize_t(sizeof head) || std::memcmp(head, header, sizeof header) != 0;
}

void remove(const QString &path)
{
    if (::unlink(native(path).constData()) != 0)
        throw FileSystemError(path, QStringLiteral("Could not remove %1: %2").arg(path, lastSystemError()));
}

void move(const QString &from, const QString &to)
{
    if (::rename(native(from).constData(), native(to).constData()) != 0)
        throw FileSystemError(from, QStringLiteral("Could not move %1 to %2: %3").arg(from, to, lastSystemError()));
}

void moveSidecarIfPresent(const QString &from, const QString &to, const QString &suffix)
{
    const QString source = from + suffix;
    if (!exists(source))
        return;
    const QString target = to + suffix;
    if (exists(target))
        remove(target);
    move(source, target);
}

void ensurePrivateFile(const QString &path)
{
    const int fd = ::open(native(path).constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        throw FileSystemError(path, QStringLiteral("Could not create %1: %2").arg(path, lastSystemError()));
    const int changed = ::fchmod(fd, 0600);
    ::close(fd);
    if (changed != 0)
        throw FileSystemError(path, QStringLiteral("Could not protect %1: %2").arg(path, lastSystemError()));
    for (const QString &sidecar : {walPath(path), shmPath(path)}) {
        if (exists(sidecar))
            ::chmod(native(sidecar).constData(), 0600);
    }
}

} // namespace DatabaseFiles

DatabaseFileLock::DatabaseFileLock(const QString &databasePath, std::chrono::milliseconds timeout)
    : m_lock(DatabaseFiles::lockPath(databasePath), timeout)
{
}

} // namespace orvane
