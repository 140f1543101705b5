/*
 * Puts attachment bytes on disk, leaving naming, folder checks and archiving to AttachmentSaver
 * and AttachmentZipper. The drag file and the archive are written on the pool, so the caller's
 * thread does not wait for the disk.
 */
#include "OrvaneUI/MessageDetail/AttachmentFiles.h"

#include "OrvaneCore/Async/Async.h"
#include "OrvaneCore/Foundation/AppPaths.h"
#include "OrvaneDomain/Export/AttachmentSaver.h"
#include "OrvaneDomain/Export/AttachmentZipper.h"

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

} // namespace

QString LocalAttachmentFiles::temporaryRoot()
{
    return AttachmentSaver::temporaryRoot();
}

orvane::Task<QString> LocalAttachmentFiles::writeTemporaryOpenableFile(QByteArray data, QString filename)
{
    co_return co_await AttachmentSaver::writeTemporaryOpenableFile(std::move(data), std::move(filename));
}

orvane::Task<QString> LocalAttachmentFiles::writeDragFile(QByteArray data, QString filename)
{
    // The name becomes part of a path, so it is sanitised before it is joined to the folder.
    const QString name = AttachmentSaver::sanitized(filename);
    const QString folder = temporaryRoot() + u'/' + QLatin1String(dragFolderName);
    // Comes before the write, so nothing is written when the folder is refused.
    AttachmentSaver::requireOwnFolder(folder);
    const QString path = folder + u'/' + name;
    // The bytes are moved into the job, but `path` is copied because it is still returned
    // afterwards.
    co_await runOnPool([data = std::move(data), path] {
        try {
            AppPaths::writeFileAtomically(path, data);
        } catch (const FileSystemError &error) {
            // Gives a failed write the same error type that temporaryRoot() throws.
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
    // The job owns the list and the destination, so neither depends on the caller while the pool
    // works.
    co_await runOnPool([files = std::move(files), destination = std::move(destination)] {
        AttachmentZipper::zip(files, destination);
    });
}

QString LocalAttachmentFiles::downloadsFolder()
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    // mkpath also succeeds for a folder that already exists, so it can run on every call.
    QDir().mkpath(folder);
    return folder;
}

} // namespace orvane
