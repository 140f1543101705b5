#include "Orvane/QmlDiskCache.h"

#include "OrvaneCore/Foundation/AppPaths.h"
#include "OrvaneCore/Foundation/OrvaneError.h"
#include "OrvaneCore/Logging/Log.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QStandardPaths>

#include <sys/stat.h>

namespace orvane {

ORVANE_LOG_CATEGORY(lcQmlDiskCache, "QmlDiskCache")

void keepQmlDiskCachePrivate()
{
    // Where Qt Quick puts it: the cache location's "qmlcache".
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::CacheLocation)
        + QStringLiteral("/qmlcache");
    try {
        AppPaths::ensurePrivateDirectory(folder);
    } catch (const std::exception &error) {
        qCWarning(lcQmlDiskCache).noquote() << "Could not make the compiled QML's folder:" << error.what();
        return;
    }
    const auto narrow = [](const QString &path, mode_t mode) {
        const QByteArray native = QFile::encodeName(path);
        struct stat info {};
        if (::lstat(native.constData(), &info) == 0 && (info.st_mode & 077) != 0
            && (S_ISDIR(info.st_mode) || S_ISREG(info.st_mode)) && ::chmod(native.constData(), mode) != 0)
            qCWarning(lcQmlDiskCache).noquote() << "Could not make" << path << "private";
    };
    narrow(folder, 0700);
    QDirIterator files(folder, QDir::Files | QDir::Hidden | QDir::NoSymLinks);
    while (files.hasNext())
        narrow(files.next(), 0600);
}

} // namespace orvane
