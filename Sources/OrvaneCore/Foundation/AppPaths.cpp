#include "OrvaneCore/Foundation/AppPaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvane::AppPaths {

namespace {
std::optional<QString> orvaneHome(const char *sub)
{
    const QString home = qEnvironmentVariable("ORVANE_HOME");
    if (home.isEmpty())
        return std::nullopt;
    return QDir::cleanPath(home + QLatin1Char('/') + QLatin1String(sub));
}

QString xdg(const char *variable, const char *fallbackUnderHome)
{
    const QString value = qEnvironmentVariable(variable);
    // The XDG rules ignore relative paths.
    if (!value.isEmpty() && QDir::isAbsolutePath(value))
        return QDir::cleanPath(value);
    return QDir::cleanPath(userHomeDirectory() + QLatin1Char('/') + QLatin1String(fallbackUnderHome));
}

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}
} // namespace

std::optional<QString> applicationSupportDirectory()
{
    if (auto home = orvaneHome("data"))
        return home;
    const QString path = xdg("XDG_DATA_HOME", ".local/share");
    if (path.isEmpty() || path == QLatin1String("/"))
        return std::nullopt;
    return path;
}

QString configDirectory()
{
    if (auto home = orvaneHome("config"))
        return *home;
    return xdg("XDG_CONFIG_HOME", ".config");
}

QString runtimeDirectory()
{
    if (auto home = orvaneHome("run"))
        return *home;
    const QString value = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!value.isEmpty() && QDir::isAbsolutePath(value))
        return QDir::cleanPath(value);
    return QStringLiteral("/tmp/orvane-runtime-%1").arg(::getuid());
}

QString cacheDirectory()
{
    if (auto home = orvaneHome("cache"))
        return *home;
    return xdg("XDG_CACHE_HOME", ".cache");
}

QString userHomeDirectory()
{
    struct passwd entry {};
    struct passwd *result = nullptr;
    char buffer[4096];
    if (::getpwuid_r(::getuid(), &entry, buffer, sizeof buffer, &result) == 0 && result && result->pw_dir)
        return QString::fromLocal8Bit(result->pw_dir);
    return QDir::homePath();
}

void ensurePrivateDirectory(const QString &path)
{
    const QString clean = QDir::cleanPath(path);
    QStringList missing;
    QString current = clean;
    while (!current.isEmpty() && !QFileInfo::exists(current)) {
        missing.prepend(current);
        const QString parent = QFileInfo(current).path();
        if (parent == current)
            break;
        current = parent;
    }
    for (const QString &folder : missing) {
        const QByteArray native = QFile::encodeName(folder);
        if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
            throw FileSystemError(folder, QStringLiteral("Could not create folder %1: %2").arg(folder, systemError(errno)));
    }
    if (!QFileInfo(clean).isDir())
        throw FileSystemError(clean, QStringLiteral("Not a folder: %1").arg(clean));
}

void writeFileAtomically(const QString &path, const QByteArray &data)
{
    const QFileInfo target(path);
    ensurePrivateDirectory(target.path());
    const QString temporary = target.path() + QStringLiteral("/.") + target.fileName()
        + QStringLiteral(".tmp-%1").arg(::getpid());
    const QByteArray tempNative = QFile::encodeName(temporary);
    const int fd = ::open(tempNative.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        throw FileSystemError(path, QStringLiteral("Could not write %1: %2").arg(path, systemError(errno)));
    qsizetype written = 0;
    while (written < data.size()) {
        const ssize_t n = ::write(fd, data.constData() + written, size_t(data.size() - written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            const int error = errno;
            ::close(fd);
            ::unlink(tempNative.constData());
            throw FileSystemError(path, QStringLiteral("Could not write %1: %2").arg(path, systemError(error)));
        }
        written += n;
    }
    if (::fchmod(fd, 0600) != 0 || ::fsync(fd) != 0) {
        const int error = errno;
        ::close(fd);
        ::unlink(tempNative.constData());
        throw FileSystemError(path, QStringLiteral("Could not write %1: %2").arg(path, systemError(error)));
    }
    ::close(fd);
    if (::rename(tempNative.constData(), QFile::encodeName(path).constData()) != 0) {
        const int error = errno;
        ::unlink(tempNative.constData());
        throw FileSystemError(path, QStringLiteral("Could not write %1: %2").arg(path, systemError(error)));
    }
}

bool isSafeFileName(const QString &name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
        && !name.contains(QLatin1Char('/')) && !name.contains(QChar(0));
}

std::optional<QString> childPath(const QString &base, const QString &name)
{
    if (!isSafeFileName(name))
        return std::nullopt;
    return base + QLatin1Char('/') + name;
}

} // namespace orvane::AppPaths
