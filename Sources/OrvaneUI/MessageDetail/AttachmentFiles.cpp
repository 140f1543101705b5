#include "OrvaneUI/MessageDetail/AttachmentFiles.h"

#include "OrvaneCore/Async/Async.h"
#include "OrvaneCore/Foundation/AppPaths.h"
#include "OrvaneDomain/Export/AttachmentSaver.h"
#include "OrvaneUI/MessageDetail/AttachmentZipper.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QUuid>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace orvane {

namespace {

[[noreturn]] void fail(const QString &reason)
{
    throw AttachmentSaver::SaveError(reason);
}

// Makes `path` (its parent exists) a folder only this user may open: created
// 0700 when missing; a link, something else than a folder, or a folder of
// another user is refused; a folder of ours that others may open is closed.
void requireOwnFolder(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
        fail(u"%1: %2"_s.arg(path, QString::fromLocal8Bit(std::strerror(errno))));
    struct stat info {};
    if (::lstat(native.constData(), &info) != 0)
        fail(u"%1: %2"_s.arg(path, QString::fromLocal8Bit(std::strerror(errno))));
    if (S_ISLNK(info.st_mode) || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid())
        fail(u"%1 is a link or not a folder of this user"_s.arg(path));
    if ((info.st_mode & 077) != 0 && ::chmod(native.constData(), 0700) != 0)
        fail(u"%1: %2"_s.arg(path, QString::fromLocal8Bit(std::strerror(errno))));
}

} // namespace

QString LocalAttachmentFiles::temporaryRoot()
{
    QString runtime;
    try {
        runtime = AppPaths::privateRuntimeDirectory();
    } catch (const FileSystemError &error) {
        fail(error.description());
    }
    const QString root = runtime + u"/orvane"_s;
    requireOwnFolder(root);
    return root;
}

orvane::Task<QString> LocalAttachmentFiles::writeTemporaryOpenableFile(QByteArray data, QString filename)
{
    // The name is checked before any folder is made for it.
    AttachmentSaver::sanitized(filename);
    const QString folder = temporaryRoot() + u'/' + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    requireOwnFolder(folder);
    co_return co_await AttachmentSaver::write(std::move(data), std::move(filename), folder);
}

orvane::Task<QString> LocalAttachmentFiles::writeDragFile(QByteArray data, QString filename)
{
    const QString name = AttachmentSaver::sanitized(filename);
    const QString folder = temporaryRoot() + u'/' + QLatin1String(dragFolderName);
    requireOwnFolder(folder);
    const QString path = folder + u'/' + name;
    co_await runOnPool([data = std::move(data), path] {
        try {
            AppPaths::writeFileAtomically(path, data);
        } catch (const FileSystemError &error) {
            fail(error.description());
        }
    });
    co_return path;
}

orvane::Task<QString> LocalAttachmentFiles::write(QByteArray data, QString filename, QString folder)
{
    co_return co_await AttachmentSaver::write(std::move(data), std::move(filename), std::move(folder));
}

QString LocalAttachmentFiles::resolvedPath(const QString &filename, const QString &folder)
{
    return AttachmentSaver::resolvedURL(filename, folder);
}

orvane::Task<> LocalAttachmentFiles::zip(QList<File> files, QString destination)
{
    co_await runOnPool([files = std::move(files), destination = std::move(destination)] {
        AttachmentZipper::zip(files, destination);
    });
}

QString LocalAttachmentFiles::downloadsFolder()
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    QDir().mkpath(folder);
    return folder;
}

} // namespace orvane
