#include "OrvaneCore/Foundation/AppPaths.h"

#include "OrvaneCore/App/AppConstants.h"
#include "OrvaneCore/Logging/Log.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvane {

QString FileSystemError::loggableDescription() const
{
    if (m_path.isEmpty())
        return m_reason;
    return QString(m_reason).replace(m_path, privateValue(m_path));
}

} // namespace orvane

namespace orvane::AppPaths {

ORVANE_LOG_CATEGORY(lcAppPaths, "AppPaths")

namespace {
QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// In the system's temporary folder: /tmp unless TMPDIR names another.
QString sharedTmpRuntimeDirectory()
{
    return QDir::cleanPath(QDir::tempPath()) + QStringLiteral("/orvane-runtime-%1").arg(::getuid());
}
} // namespace

QString configDirectory()
{
    if (auto home = orvaneHomeDirectory("config"))
        return *home;
    return xdgBaseDirectory("XDG_CONFIG_HOME", ".config");
}

QString runtimeDirectory()
{
    if (auto home = orvaneHomeDirectory("run"))
        return *home;
    const QString value = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!value.isEmpty() && QDir::isAbsolutePath(value))
        return QDir::cleanPath(value);
    return sharedTmpRuntimeDirectory();
}

QString privateRuntimeDirectory()
{
    const QString path = runtimeDirectory();
    if (path != sharedTmpRuntimeDirectory()) {
        ensurePrivateDirectory(path);
        return path;
    }
    // Anyone can create this name in /tmp before us: whatever is there must
    // be our own private folder, or locks in it could be held (or files in
    // it replaced) by another user.
    const QByteArray native = QFile::encodeName(path);
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
        throw FileSystemError(path, QStringLiteral("Could not create the runtime folder %1: %2").arg(path, systemError(errno)));
    requirePrivateFolder(path);
    return path;
}

void requirePrivateFolder(const QString &path)
{
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        throw FileSystemError(path, QStringLiteral("Could not inspect the runtime folder %1: %2").arg(path, systemError(errno)));
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::getuid() || (info.st_mode & 077) != 0)
        throw FileSystemError(path, QStringLiteral("The runtime folder %1 is not a private folder of this user (it is "
                                                   "a link, belongs to someone else or others may open it); remove it "
                                                   "or set XDG_RUNTIME_DIR")
                                        .arg(path));
}

QString cacheDirectory()
{
    if (auto home = orvaneHomeDirectory("cache"))
        return *home;
    return xdgBaseDirectory("XDG_CACHE_HOME", ".cache");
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
    // A new file of a short name of its own: the target's name may be as
    // long as a name can be, and a name known in advance could be a link,
    // planted in a folder others write to, to a file elsewhere.
    QByteArray tempNative = QFile::encodeName(target.path() + QStringLiteral("/.orvane-write-XXXXXX"));
    const int fd = ::mkostemp(tempNative.data(), O_CLOEXEC);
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

qsizetype tightenDataFolderModes()
{
    const std::optional<QString> base = applicationSupportDirectory();
    if (!base)
        return 0;
    const QString root = *base + QLatin1Char('/') + AppConstants::appShortName();
    qsizetype changed = 0;
    qsizetype failed = 0;
    const auto tighten = [&](const QString &path) {
        const QByteArray native = QFile::encodeName(path);
        struct stat info {};
        if (::lstat(native.constData(), &info) != 0 || (info.st_mode & 077) == 0)
            return;
        if (!S_ISDIR(info.st_mode) && !S_ISREG(info.st_mode))
            return;
        if (::chmod(native.constData(), S_ISDIR(info.st_mode) ? 0700 : 0600) == 0)
            ++changed;
        else
            ++failed;
    };
    if (!QFileInfo(root).isDir() || QFileInfo(root).isSymLink())
        return 0;
    tighten(root);
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot | QDir::NoSymLinks,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        tighten(it.next());
    if (changed > 0 || failed > 0)
        qCWarning(lcAppPaths, "Found %lld files and folders in the data folder open to other users; made %lld "
                              "private (0600 files, 0700 folders), %lld could not be changed",
                  static_cast<long long>(changed + failed), static_cast<long long>(changed),
                  static_cast<long long>(failed));
    return changed;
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
