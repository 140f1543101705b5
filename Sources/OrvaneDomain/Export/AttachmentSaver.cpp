#include "OrvaneDomain/Export/AttachmentSaver.h"

#include "OrvaneCore/Async/Async.h"
#include "OrvaneCore/Foundation/AppPaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QStringList>
#include <QTextBoundaryFinder>
#include <QUuid>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvane {

namespace {

QString systemText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

// The folders of the copies handed to the default application in this run.
QMutex g_openedFoldersMutex;
QStringList g_openedFolders;

// Whether `path` lies strictly inside `folder` (both clean and absolute).
bool isInside(const QString &path, const QString &folder)
{
    return QDir::cleanPath(path).startsWith(folder + QLatin1Char('/'));
}

// Moves `from` to `to` unless `to` exists; answers errno (0 on success).
int moveWithoutReplacing(const QByteArray &from, const QByteArray &to)
{
#ifdef RENAME_NOREPLACE
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
#endif
    // File systems without the exclusive rename: a hard link fails the same way.
    if (::link(from.constData(), to.constData()) != 0)
        return errno;
    ::unlink(from.constData());
    return 0;
}

bool writeAll(int fd, const QByteArray &data)
{
    qsizetype written = 0;
    while (written < data.size()) {
        const ssize_t n = ::write(fd, data.constData() + written, size_t(data.size() - written));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        written += n;
    }
    return ::fsync(fd) == 0;
}

} // namespace

QString AttachmentSaver::AttachmentSaverError::description() const
{
    return QStringLiteral("Unsafe attachment filename: '%1'").arg(m_filename);
}

QString AttachmentSaver::SaveError::description() const
{
    return QStringLiteral("Failed to save attachment: %1").arg(m_underlying);
}

QString AttachmentSaver::sanitized(const QString &filename)
{
    QString name = filename;
    while (name.size() > 1 && name.endsWith(QLatin1Char('/')))
        name.chop(1);
    const qsizetype slash = name.lastIndexOf(QLatin1Char('/'));
    if (slash >= 0 && name.size() > 1)
        name = name.mid(slash + 1);
    name = shortened(withControlsReplaced(name));
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..") ||
        name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\')))
        throw AttachmentSaverError(filename);
    return name;
}

QString AttachmentSaver::withControlsReplaced(const QString &filename)
{
    QString name = filename;
    std::replace_if(name.begin(), name.end(), [](QChar c) { return c.category() == QChar::Other_Control; },
                    QLatin1Char('_'));
    return name;
}

QString AttachmentSaver::shortened(const QString &name, qsizetype limit, bool keepExtension)
{
    if (QFile::encodeName(name).size() <= limit)
        return name;
    const qsizetype dot = keepExtension ? name.lastIndexOf(QLatin1Char('.')) : -1;
    const QString extension = dot > 0 && name.size() - dot <= 17 ? name.mid(dot) : QString();
    const QString base = name.left(name.size() - extension.size());
    const qsizetype room = limit - QFile::encodeName(extension).size();
    // The longest run of whole characters that fits; when even the first is
    // longer than the room (a letter under a thousand accents), code points.
    qsizetype kept = 0;
    qsizetype bytes = 0;
    QTextBoundaryFinder characters(QTextBoundaryFinder::Grapheme, base);
    for (qsizetype at = characters.toNextBoundary(); at > 0; at = characters.toNextBoundary()) {
        bytes += QFile::encodeName(base.mid(kept, at - kept)).size();
        if (bytes > room)
            break;
        kept = at;
    }
    if (kept == 0) {
        bytes = 0;
        while (kept < base.size()) {
            const qsizetype next = kept + (base.at(kept).isHighSurrogate() && kept + 1 < base.size() ? 2 : 1);
            bytes += QFile::encodeName(base.mid(kept, next - kept)).size();
            if (bytes > room)
                break;
            kept = next;
        }
    }
    return base.left(kept) + extension;
}

QString AttachmentSaver::numberedName(const QString &filename, int n)
{
    const qsizetype dot = filename.lastIndexOf(QLatin1Char('.'));
    // A leading dot starts a hidden name, not an extension.
    const bool hasExtension = dot > 0 && dot < filename.size() - 1;
    const QString counter = QStringLiteral(" (%1)").arg(n);
    if (!hasExtension)
        return filename + counter;
    return filename.left(dot) + counter + filename.mid(dot);
}

QString AttachmentSaver::resolvedURL(const QString &filename, const QString &folder)
{
    const QDir dir(folder);
    QString candidate = dir.filePath(filename);
    if (!QFileInfo::exists(candidate))
        return candidate;
    for (int n = 1; n <= maximumCounter; ++n) {
        candidate = dir.filePath(numberedName(filename, n));
        if (!QFileInfo::exists(candidate))
            return candidate;
    }
    return candidate;
}

orvane::Task<QString> AttachmentSaver::write(QByteArray data, QString filename, QString folder)
{
    co_return co_await runOnPool([data = std::move(data), filename = std::move(filename),
                                  folder = std::move(folder)]() { return writeNow(data, filename, folder); });
}

QString AttachmentSaver::writeNow(const QByteArray &data, const QString &filename, const QString &folder)
{
    const QString name = sanitized(filename);
    const QString root = QFileInfo(folder).canonicalFilePath();
    if (root.isEmpty() || !QFileInfo(root).isDir())
        throw SaveError(systemText(ENOENT));

    // The bytes go to a hidden file in the folder first, so the final name
    // appears complete or not at all.
    QByteArray temporary = QFile::encodeName(root + QStringLiteral("/.orvane-save-XXXXXX"));
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0)
        throw SaveError(systemText(errno));
    const bool written = writeAll(fd, data);
    const int writeError = errno;
    ::close(fd);
    if (!written) {
        ::unlink(temporary.constData());
        throw SaveError(systemText(writeError));
    }

    for (int n = 0; n <= maximumCounter; ++n) {
        const QString candidate = root + QLatin1Char('/') + (n == 0 ? name : numberedName(name, n));
        const QByteArray encoded = QFile::encodeName(candidate);
        struct stat info {};
        if (!isInside(candidate, root)) {
            ::unlink(temporary.constData());
            throw AttachmentSaverError(filename);
        }
        // A link under the name, wherever it leads and even when it leads
        // nowhere, is a taken name: the bytes go to the next free name and
        // never through the link.
        if (::lstat(encoded.constData(), &info) == 0)
            continue;
        const int error = moveWithoutReplacing(temporary, encoded);
        if (error == 0)
            return candidate;
        if (error != EEXIST) {
            ::unlink(temporary.constData());
            throw SaveError(systemText(error));
        }
    }
    ::unlink(temporary.constData());
    throw SaveError(systemText(EEXIST));
}

void AttachmentSaver::requireOwnFolder(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    const auto fail = [&path](const QString &reason) { throw SaveError(path + QStringLiteral(": ") + reason); };
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
        fail(systemText(errno));
    struct stat info {};
    if (::lstat(native.constData(), &info) != 0)
        fail(systemText(errno));
    if (S_ISLNK(info.st_mode) || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid())
        throw SaveError(path + QStringLiteral(" is a link or not a folder of this user"));
    if ((info.st_mode & 077) != 0 && ::chmod(native.constData(), 0700) != 0)
        fail(systemText(errno));
}

QString AttachmentSaver::temporaryRoot()
{
    QString runtime;
    try {
        runtime = AppPaths::privateRuntimeDirectory();
    } catch (const FileSystemError &error) {
        throw SaveError(error.description());
    }
    const QString root = runtime + QStringLiteral("/orvane");
    requireOwnFolder(root);
    return root;
}

orvane::Task<QString> AttachmentSaver::writeTemporaryOpenableFile(QByteArray data, QString filename)
{
    // The name is checked before any folder is made for it.
    sanitized(filename);
    const QString folder = temporaryRoot() + QLatin1Char('/') + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    requireOwnFolder(folder);
    {
        QMutexLocker lock(&g_openedFoldersMutex);
        g_openedFolders.append(folder);
    }
    co_return co_await write(std::move(data), std::move(filename), folder);
}

int AttachmentSaver::removeTemporaryOpenableFiles()
{
    QStringList folders;
    {
        QMutexLocker lock(&g_openedFoldersMutex);
        folders = std::exchange(g_openedFolders, {});
    }
    int removed = 0;
    for (const QString &folder : folders) {
        // Only a real folder is emptied: a link put in its place is removed
        // itself, never followed.
        const QFileInfo info(folder);
        if (info.isSymLink())
            removed += QFile::remove(folder) ? 1 : 0;
        else if (info.isDir())
            removed += QDir(folder).removeRecursively() ? 1 : 0;
    }
    return removed;
}

} // namespace orvane
