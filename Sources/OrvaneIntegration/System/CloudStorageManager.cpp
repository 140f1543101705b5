/*
 * Finds the folders that cloud drive clients keep on the local disk and lists, writes into and
 * opens them as ordinary files. Browsing and saving first resolve the drive's folder to a
 * canonical path, then hand the disk work to the pool, where paths are compared with that resolved
 * root. The lookup is repeated on each call, so a drive that appears or goes away is noticed
 * without a restart. A failed save throws through the awaited task, while a listing carries its
 * error back as a value beside the entries that could be read.
 */
#include "OrvaneIntegration/System/CloudStorageManager.h"

#include "OrvaneCore/App/AppConstants.h"
#include "OrvaneCore/Async/Async.h"
#include "OrvaneCore/Desktop/LinkHandler.h"
#include "OrvaneCore/Foundation/AppPaths.h"
#include "OrvaneCore/Logging/Log.h"

#include <QCollator>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QUuid>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace orvane {

ORVANE_LOG_CATEGORY(lcCloudStorage, "CloudStorage")

namespace {

QString home()
{
    return QDir::homePath();
}

// A link to a folder counts as a folder. The path comes back as given, not resolved; resolvedRoot
// does that where it matters.
std::optional<QString> existingFolder(const QString &path)
{
    if (QFileInfo(path).isDir())
        return path;
    return std::nullopt;
}

// Takes the first entry whose name starts with "GoogleDrive-". The entries are unsorted, so with
// several accounts the choice follows the file system's order. "GoogleDrive-work" with a "My
// Drive" inside gives ".../GoogleDrive-work/My Drive"; without it, the account folder itself is
// the answer.
std::optional<QString> googleDrivePath()
{
    const QDir cloudStorage(home() + QStringLiteral("/Library/CloudStorage"));
    if (!cloudStorage.exists())
        return std::nullopt;
    const QStringList entries = cloudStorage.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                                                       QDir::Unsorted);
    for (const QString &entry : entries) {
        if (!entry.startsWith(QLatin1String("GoogleDrive-")))
            continue;
        const QString account = cloudStorage.filePath(entry);
        const QString myDrive = account + QStringLiteral("/My Drive");
        return QFileInfo::exists(myDrive) ? myDrive : account;
    }
    return std::nullopt;
}

// The Dropbox client writes where its personal folder is.
std::optional<QString> dropboxInfoPath()
{
    QFile info(home() + QStringLiteral("/.dropbox/info.json"));
    if (!info.open(QIODevice::ReadOnly))
        return std::nullopt;
    // Broken JSON, a missing "personal" object and a path that is not a string all fall through
    // this chain as an empty string, which the next check turns into no answer.
    const QString path =
        QJsonDocument::fromJson(info.readAll()).object().value(u"personal").toObject().value(u"path").toString();
    if (path.isEmpty())
        return std::nullopt;
    return existingFolder(path);
}

// The onedrive client's sync_dir setting, "~/OneDrive" unless set.
QString oneDriveSyncDir()
{
    QString syncDir = QStringLiteral("~/OneDrive");
    QFile config(AppPaths::configDirectory() + QStringLiteral("/onedrive/config"));
    if (config.open(QIODevice::ReadOnly)) {
        // The multiline option lets ^ match at the start of each line, so the setting may stand
        // anywhere in the file, but a line that begins with "#" does not match. The value must be
        // in double quotes, and the first matching line counts.
        static const QRegularExpression line(QStringLiteral("^\\s*sync_dir\\s*=\\s*\"([^\"]*)\""),
                                             QRegularExpression::MultilineOption);
        const QRegularExpressionMatch match = line.match(QString::fromUtf8(config.readAll()));
        if (match.hasMatch() && !match.captured(1).isEmpty())
            syncDir = match.captured(1);
    }
    // No shell expands the tilde here, so it is done by hand. mid(1) drops only the tilde:
    // "~/OneDrive" under "/home/u" becomes "/home/u/OneDrive". A form such as "~other/x" is left
    // as it is.
    if (syncDir == u'~' || syncDir.startsWith(QLatin1String("~/")))
        syncDir = home() + syncDir.mid(1);
    return syncDir;
}

// Compares text only, so both paths must already be cleaned or canonical. The added slash keeps
// "/drive2/a" from counting as inside "/drive"; a root of "/" already ends in one and would
// otherwise become "//".
bool isInside(const QString &path, const QString &root)
{
    return path == root || path.startsWith(root == u'/' ? root : root + u'/');
}

// The root with links resolved, or nothing when the drive is absent.
std::optional<QString> resolvedRoot(CloudStorageProvider provider)
{
    const std::optional<QString> root = CloudStorageProviders::localPath(provider);
    if (!root)
        return std::nullopt;
    // The canonical path is empty when the path no longer resolves, for example because the folder
    // went away after the lookup.
    const QString canonical = QFileInfo(*root).canonicalFilePath();
    if (canonical.isEmpty())
        return std::nullopt;
    return canonical;
}

// A last component that names a file: "", "." and ".." name none.
QString fileNameOf(const QString &filename)
{
    // Keeps only what follows the last slash: "a/b/report.pdf" gives "report.pdf", and "a/b/"
    // gives an empty name and so "attachment". A null character is refused because the name ends
    // up as a C string in open(), which would cut it short there.
    const QString last = filename.section(u'/', -1);
    if (last.isEmpty() || last == u'.' || last == QLatin1String("..") || last.contains(QChar(u'\0')))
        return QStringLiteral("attachment");
    return last;
}

// Puts the number before the last extension: "scan.pdf" with 1 gives "scan (1).pdf", and
// "a.tar.gz" gives "a.tar (1).gz". A dot in first place does not start an extension, so ".env"
// gives ".env (1)".
QString numbered(const QString &name, int n)
{
    const qsizetype dot = name.lastIndexOf(u'.');
    if (dot <= 0)
        return QStringLiteral("%1 (%2)").arg(name).arg(n);
    return QStringLiteral("%1 (%2).%3").arg(name.left(dot)).arg(n).arg(name.mid(dot + 1));
}

// Creates the folder below the root one step at a time, so that a step that
// is a link leading out of the drive stops the save before anything is
// made outside it.
QString makeFolderInside(const QString &root, const QString &subdirectory)
{
    // cleanPath folds ".." away, so "a/../../x" is seen to leave the root before any folder is
    // made. An empty subdirectory cleans to the root itself; the loop then has no steps and the
    // root is returned.
    const QString cleaned = QDir::cleanPath(root + u'/' + subdirectory);
    if (!isInside(cleaned, root))
        throw FileSystemError(cleaned, QStringLiteral("The folder lies outside the drive."));
    QString current = root;
    for (const QString &part : cleaned.mid(root.size()).split(u'/', Qt::SkipEmptyParts)) {
        current += u'/' + part;
        // The second isDir covers another save making the same folder between the first check and
        // mkdir, which fails when the name already exists.
        if (!QFileInfo(current).isDir() && !QDir().mkdir(current) && !QFileInfo(current).isDir())
            throw FileSystemError(current, QStringLiteral("The folder could not be created."));
        // Links are followed after each step, and the next part is added to the resolved path. A
        // link that stays within the drive is therefore accepted, and one that leaves it ends the
        // save here.
        const QString resolved = QFileInfo(current).canonicalFilePath();
        if (resolved.isEmpty() || !isInside(resolved, root))
            throw FileSystemError(current, QStringLiteral("The folder lies outside the drive."));
        current = resolved;
    }
    return current;
}

// write() may take fewer bytes than it was given, so the loop goes on from the count done so far,
// and a call interrupted by a signal is repeated. Empty data succeeds without a write and leaves
// an empty file. On false, errno holds the reason.
bool writeAll(int fd, const QByteArray &data)
{
    qsizetype done = 0;
    while (done < data.size()) {
        const ssize_t written = ::write(fd, data.constData() + done, size_t(data.size() - done));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        done += written;
    }
    return true;
}

QUrl writeNewFile(const QString &folder, const QString &name, const QByteArray &data)
{
    QString candidate = name;
    for (int n = 1;; ++n) {
        const QString path = folder + u'/' + candidate;
        // O_EXCL makes the test for a free name and the creation one step, so two saves running at
        // once cannot end up in the same file. A link under that name, even a dangling one, also
        // counts as taken. The mode gives access to the owner alone.
        const int fd = ::open(QFile::encodeName(path).constData(),
                              O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST) {
                // Numbers are put on the original name, not on the last candidate, so the second
                // try is "scan (2).pdf" and not "scan (1) (2).pdf".
                candidate = numbered(name, n);
                continue;
            }
            if (errno == EINTR) {
                // Cancels the loop's increment, so the same candidate is tried again and no number
                // is skipped.
                --n;
                continue;
            }
            throw FileSystemError(path, QString::fromLocal8Bit(std::strerror(errno)));
        }
        const bool written = writeAll(fd, data);
        // close() may overwrite errno, so the reason for a failed write is kept first.
        const int savedErrno = errno;
        // Some file systems report a failed write only at close, so a failing close makes the save
        // fail too.
        const bool closed = ::close(fd) == 0;
        if (!written || !closed) {
            // No half-written attachment is left behind.
            ::unlink(QFile::encodeName(path).constData());
            throw FileSystemError(path, QString::fromLocal8Bit(std::strerror(written ? errno : savedErrno)));
        }
        return QUrl::fromLocalFile(path);
    }
}

// What a listing brings back from the pool. The error belongs to the last unreadable entry, and
// the files that could be read are kept beside it.
struct Listing {
    QList<CloudFile> files;
    std::optional<QString> error;
};

Listing listFolder(const QString &target, CloudStorageProvider provider)
{
    Listing listing;
    // The System filter makes the iterator report links whose target is gone, which it would
    // otherwise pass over in silence. Hidden is not asked for, so names starting with a dot are
    // left out.
    QDirIterator it(target, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        if (!info.exists()) {
            // A link whose target is gone: nothing about it can be read.
            const QString message = QStringLiteral("The entry's details could not be read.");
            qCCritical(lcCloudStorage, "Error reading %s: %s", qUtf8Printable(privateValue(info.filePath())),
                       qUtf8Printable(message));
            listing.error = message;
            continue;
        }
        const QDateTime modified = info.lastModified();
        listing.files.append(CloudFile(info.fileName(), QUrl::fromLocalFile(info.filePath()),
                                       info.isDir() ? 0 : info.size(), info.isDir(),
                                       modified.isValid() ? std::optional(modified) : std::nullopt, provider));
    }
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    // For a folder "z" and the files "b.txt" and "A.txt" the order is z, A.txt, b.txt. Names the
    // collator finds equal keep the order in which they were read, because the sort is stable.
    std::stable_sort(listing.files.begin(), listing.files.end(), [&collator](const CloudFile &a, const CloudFile &b) {
        if (a.isDirectory != b.isDirectory)
            return a.isDirectory;
        return collator.compare(a.name, b.name) < 0;
    });
    return listing;
}

} // namespace

// fromRawValue and availableProviders walk this list, so a provider left out of it could be
// neither read back from its raw value nor offered.
const QList<CloudStorageProvider> &CloudStorageProviders::allCases()
{
    static const QList<CloudStorageProvider> cases{CloudStorageProvider::iCloudDrive, CloudStorageProvider::googleDrive,
                                                   CloudStorageProvider::dropbox, CloudStorageProvider::oneDrive};
    return cases;
}

// These strings are stored, so changing one would stop settings saved with the old text from being
// recognised. The return after the switch is reached only for a value outside the enum.
QString CloudStorageProviders::rawValue(CloudStorageProvider provider)
{
    switch (provider) {
    case CloudStorageProvider::iCloudDrive: return QStringLiteral("icloud");
    case CloudStorageProvider::googleDrive: return QStringLiteral("google_drive");
    case CloudStorageProvider::dropbox: return QStringLiteral("dropbox");
    case CloudStorageProvider::oneDrive: return QStringLiteral("onedrive");
    }
    return {};
}

// The comparison is exact, letter case included: "dropbox" is found, "Dropbox" is not.
std::optional<CloudStorageProvider> CloudStorageProviders::fromRawValue(const QString &value)
{
    for (CloudStorageProvider provider : allCases()) {
        if (rawValue(provider) == value)
            return provider;
    }
    return std::nullopt;
}

QString CloudStorageProviders::displayName(CloudStorageProvider provider)
{
    switch (provider) {
    case CloudStorageProvider::iCloudDrive: return QStringLiteral("iCloud Drive");
    case CloudStorageProvider::googleDrive: return QStringLiteral("Google Drive");
    case CloudStorageProvider::dropbox: return QStringLiteral("Dropbox");
    case CloudStorageProvider::oneDrive: return QStringLiteral("OneDrive");
    }
    return {};
}

QString CloudStorageProviders::iconName(CloudStorageProvider provider)
{
    switch (provider) {
    case CloudStorageProvider::iCloudDrive: return QStringLiteral("icloud.fill");
    case CloudStorageProvider::googleDrive: return QStringLiteral("externaldrive.fill");
    case CloudStorageProvider::dropbox: return QStringLiteral("shippingbox.fill");
    case CloudStorageProvider::oneDrive: return QStringLiteral("cloud.fill");
    }
    return {};
}

std::optional<QString> CloudStorageProviders::localPath(CloudStorageProvider provider)
{
    switch (provider) {
    case CloudStorageProvider::iCloudDrive:
        // Only where the folder is there: a save must land where something
        // syncs it.
        return existingFolder(home() + QStringLiteral("/Library/Mobile Documents/com~apple~CloudDocs"));
    case CloudStorageProvider::googleDrive: return googleDrivePath();
    case CloudStorageProvider::dropbox:
        // The candidates are tried in this order and the first existing folder wins: the
        // CloudStorage folder, then the one named in Dropbox's own info file, then "~/Dropbox".
        if (auto path = existingFolder(home() + QStringLiteral("/Library/CloudStorage/Dropbox")))
            return path;
        if (auto path = dropboxInfoPath())
            return path;
        return existingFolder(home() + QStringLiteral("/Dropbox"));
    case CloudStorageProvider::oneDrive:
        if (auto path = existingFolder(home() + QStringLiteral("/Library/CloudStorage/OneDrive-Personal")))
            return path;
        return existingFolder(oneDriveSyncDir());
    }
    return std::nullopt;
}

// The id is random for each object, so listing the same folder twice gives the same file two ids.
// Match entries across listings by url instead.
CloudFile::CloudFile(QString name_, QUrl url_, qint64 size_, bool isDirectory_, std::optional<QDateTime> modifiedDate_,
                     CloudStorageProvider provider_)
    : id(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper())
    , name(std::move(name_))
    , url(std::move(url_))
    , size(size_)
    , isDirectory(isDirectory_)
    , modifiedDate(std::move(modifiedDate_))
    , provider(provider_)
{
}

QString CloudStorageManager::defaultSubdirectory()
{
    return AppConstants::appName() + QStringLiteral(" Attachments");
}

QList<CloudStorageProvider> CloudStorageManager::availableProviders() const
{
    QList<CloudStorageProvider> available;
    for (CloudStorageProvider provider : CloudStorageProviders::allCases()) {
        // Only the folder's presence counts; whether the drive's client is running or signed in is
        // not looked at.
        if (CloudStorageProviders::localPath(provider))
            available.append(provider);
    }
    return available;
}

orvane::Task<QList<CloudFile>> CloudStorageManager::browseFiles(CloudStorageProvider provider, QString relativePath)
{
    const std::optional<QString> root = resolvedRoot(provider);
    if (!root)
        co_return {};
    // The lambda captures copies and not the manager, so the pool thread never touches its
    // members.
    Listing listing = co_await runOnPool([root = *root, relativePath, provider] {
        // Links followed, the folder must still be the drive's.
        const QString target =
            QFileInfo(relativePath.isEmpty() ? root : root + u'/' + relativePath).canonicalFilePath();
        // A missing folder, a path such as "../.." or a link that leads out of the drive, and a
        // plain file all give an empty listing without an error.
        if (target.isEmpty() || !isInside(target, root) || !QFileInfo(target).isDir())
            return Listing{};
        return listFolder(target, provider);
    });
    // Set after the await and not in the lambda, so the manager has to outlive the task. A listing
    // without errors leaves an earlier message in place.
    if (listing.error)
        m_lastError = listing.error;
    co_return std::move(listing.files);
}

orvane::Task<QUrl> CloudStorageManager::saveAttachment(QByteArray data, QString filename,
                                                       CloudStorageProvider provider,
                                                       std::optional<QString> subdirectory)
{
    const std::optional<QString> root = resolvedRoot(provider);
    if (!root)
        throw CloudStorageError(CloudStorageProviders::displayName(provider));
    // Only a missing value selects the default folder. An empty string is kept and means the
    // drive's own folder.
    const QString sub = subdirectory.value_or(defaultSubdirectory());
    co_return co_await runOnPool([root = *root, sub, data = std::move(data), filename] {
        const QString folder = makeFolderInside(root, sub);
        return writeNewFile(folder, fileNameOf(filename), data);
    });
}

// A URL that is not a local file yields an empty path, so the open fails and the call throws. The
// whole file is read into memory on the calling thread.
CloudStorageManager::ReadFile CloudStorageManager::readFile(const QUrl &url) const
{
    QFile file(url.toLocalFile());
    if (!file.open(QIODevice::ReadOnly))
        throw FileSystemError(file.fileName(), file.errorString());
    return {file.readAll(), url.fileName()};
}

void CloudStorageManager::openProviderFolder(CloudStorageProvider provider) const
{
    // Without the drive's folder nothing happens, and the result of opening it is dropped, so the
    // caller is not told either way.
    if (const std::optional<QString> path = CloudStorageProviders::localPath(provider))
        (void)LinkHandler::openSafe(QUrl::fromLocalFile(*path), LinkHandler::fileURLSchemes());
}

} // namespace orvane
