/*
 * Keeps attachments as files in one folder, each named by its id, and removes the least recently
 * used when their recorded sizes pass a limit. The methods that return a task run on a single
 * worker thread with m_mutex held; the two that set or resolve the folder take the same mutex on
 * the caller's thread. The first operation that needs the record of sizes and last uses fills it
 * by scanning the folder, and stores, reads and removals then update it. Failed writes, reads and
 * removals reach the caller as AttachmentCacheError.
 */
#include "OrvaneData/Cache/AttachmentCache.h"

#include "OrvaneCore/App/AppConstants.h"
#include "OrvaneCore/Async/Async.h"
#include "OrvaneCore/Foundation/AppPaths.h"
#include "OrvaneCore/Logging/Log.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvane {

ORVANE_LOG_CATEGORY(lcAttachmentCache, "AttachmentCache")

namespace {

// Takes the error number as an argument, so a caller can save errno before another call changes
// it.
QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// The description can hold file paths, so it goes through privateValue like the ids logged further
// down.
void logUnhandled(const QString &description)
{
    qCCritical(lcAttachmentCache).noquote()
        << QStringLiteral("Unhandled error in AttachmentCache: %1").arg(privateValue(description));
}

// Wall-clock milliseconds, the unit loadIfNeeded() also makes from file access times, so both
// kinds of last use sort together.
qint64 nowMSecs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

} // namespace

// MARK: - Errors

AttachmentCacheError AttachmentCacheError::directoryCreationFailed(QString path, QString underlying)
{
    return {Case::directoryCreationFailed, std::move(path), std::move(underlying)};
}

AttachmentCacheError AttachmentCacheError::writeFailed(QString path, QString underlying)
{
    return {Case::writeFailed, std::move(path), std::move(underlying)};
}

AttachmentCacheError AttachmentCacheError::readFailed(QString path, QString underlying)
{
    return {Case::readFailed, std::move(path), std::move(underlying)};
}

AttachmentCacheError AttachmentCacheError::applicationSupportNotFound()
{
    return {Case::applicationSupportNotFound, {}, {}};
}

AttachmentCacheError AttachmentCacheError::removeFailed(QString path, QString underlying)
{
    return {Case::removeFailed, std::move(path), std::move(underlying)};
}

QString AttachmentCacheError::description() const
{
    switch (m_case) {
    case Case::directoryCreationFailed:
        return QStringLiteral("Failed to create cache directory at ") + m_path + QStringLiteral(": ") + m_underlying;
    case Case::writeFailed:
        return QStringLiteral("Failed to write cache file at ") + m_path + QStringLiteral(": ") + m_underlying;
    case Case::readFailed:
        return QStringLiteral("Failed to read cache file at ") + m_path + QStringLiteral(": ") + m_underlying;
    case Case::applicationSupportNotFound:
        return QStringLiteral("Application Support directory not found");
    case Case::removeFailed:
        return QStringLiteral("Failed to remove cache file at ") + m_path + QStringLiteral(": ") + m_underlying;
    }
    return {};
}

// MARK: - Life

const qint64 AttachmentCache::defaultMaxSizeBytes = qint64(AppConstants::Limits::attachmentCacheMaxMB) * 1048576;

// Leaves the folder unset; resolveCacheDirectoryLocked() works it out when it is first needed.
AttachmentCache::AttachmentCache()
    : m_maxSizeBytes(defaultMaxSizeBytes)
{
    m_worker.setMaxThreadCount(1);
}

AttachmentCache::AttachmentCache(QString folder, qint64 maxSizeBytes)
    : m_maxSizeBytes(maxSizeBytes)
    , m_cacheDirectory(std::move(folder))
{
    m_worker.setMaxThreadCount(1);
}

AttachmentCache::~AttachmentCache()
{
    // Queued operations hold `this`, so they must finish while the members still exist.
    m_worker.waitForDone();
}

// `fn` runs with m_mutex held, so its work goes through resolveCacheDirectoryLocked() and not
// through the public method, which takes the lock itself.
template<typename Fn>
auto AttachmentCache::onWorker(Fn fn) -> orvane::Task<std::invoke_result_t<Fn>>
{
    // One worker thread plus the lock: operations never overlap, and a
    // synchronous caller (configureCacheDirectory) waits for the running one.
    return runOnPool(
        [this, fn = std::move(fn)]() mutable {
            std::lock_guard lock(m_mutex);
            return fn();
        },
        &m_worker);
}

// MARK: - Public operations

QString AttachmentCache::resolveCacheDirectory()
{
    // Waits for a running operation, since the worker holds the lock for the whole of it.
    std::lock_guard lock(m_mutex);
    return resolveCacheDirectoryLocked();
}

orvane::Task<> AttachmentCache::store(QString attachmentID, QByteArray data)
{
    // The id and the bytes move into the closure, so the queued work does not depend on the
    // caller's variables.
    return onWorker([this, attachmentID = std::move(attachmentID), data = std::move(data)] {
        storeNow(attachmentID, data);
    });
}

orvane::Task<std::optional<QByteArray>> AttachmentCache::retrieve(QString attachmentID)
{
    return onWorker([this, attachmentID = std::move(attachmentID)] { return retrieveNow(attachmentID); });
}

// Looks at the disk and not at the record, so a file the scan never saw counts too, and asking
// does not renew its last use. When this is the first operation, the load may evict files before
// the check.
orvane::Task<bool> AttachmentCache::holds(QString attachmentID)
{
    return onWorker([this, attachmentID = std::move(attachmentID)] {
        loadIfNeeded();
        const std::optional<QString> path = fileURL(attachmentID);
        return path && QFileInfo::exists(*path);
    });
}

orvane::Task<> AttachmentCache::deleteAttachment(QString attachmentID)
{
    return onWorker([this, attachmentID = std::move(attachmentID)] { deleteNow(attachmentID); });
}

orvane::Task<> AttachmentCache::clearAll()
{
    return onWorker([this] { clearAllNow(); });
}

// Forgets the old folder's record but leaves its files in place. Everything changes under one
// lock, so no operation sees the new folder with the old sizes. Operations still queued at that
// point work on the new folder, and the first that needs the record scans it.
void AttachmentCache::configureCacheDirectory(QString folder)
{
    std::lock_guard lock(m_mutex);
    m_cacheDirectory = std::move(folder);
    m_accessLog.clear();
    m_currentSizeBytes = 0;
    m_isLoaded = false;
}

// The sum of the recorded file lengths, not the disk space in use; a file that was put there
// behind the cache's back is missing until it is retrieved.
orvane::Task<qint64> AttachmentCache::totalSizeBytes()
{
    return onWorker([this] {
        loadIfNeeded();
        return m_currentSizeBytes;
    });
}

orvane::Task<qint64> AttachmentCache::fileCount()
{
    return onWorker([this] {
        loadIfNeeded();
        return qint64(m_accessLog.size());
    });
}

// MARK: - Folder and files

QString AttachmentCache::resolveCacheDirectoryLocked()
{
    if (m_cacheDirectory)
        return *m_cacheDirectory;
    const std::optional<QString> support = AppPaths::applicationSupportDirectory();
    // Nothing is remembered on failure, so the next call looks for the directory again.
    if (!support)
        throw AttachmentCacheError::applicationSupportNotFound();
    m_cacheDirectory = *support + QLatin1Char('/') + AppConstants::appShortName() + QStringLiteral("/Attachments");
    return *m_cacheDirectory;
}

std::optional<QString> AttachmentCache::fileURL(const QString &attachmentID)
{
    // The id becomes a file name as it is, so it must be one path component:
    // never empty, ".", "..", nor holding "/" or NUL.
    return AppPaths::childPath(resolveCacheDirectoryLocked(), attachmentID);
}

void AttachmentCache::ensureDirectory()
{
    const QString folder = resolveCacheDirectoryLocked();
    // exists() follows links and says no to a dangling one; the second test makes such a link
    // count as present, so no directory is created in its place.
    if (QFileInfo(folder).exists() || QFileInfo(folder).isSymLink())
        return;
    try {
        AppPaths::ensurePrivateDirectory(folder);
    } catch (const FileSystemError &error) {
        logUnhandled(error.description());
        throw AttachmentCacheError::directoryCreationFailed(folder, error.description());
    }
}

// Must run before the record or its total is used. When the folder cannot be created, the
// exception leaves m_isLoaded false and the next operation tries again.
void AttachmentCache::loadIfNeeded()
{
    if (m_isLoaded)
        return;
    ensureDirectory();
    const QString folder = resolveCacheDirectoryLocked();

    DIR *dir = ::opendir(QFile::encodeName(folder).constData());
    if (!dir) {
        // An unlistable folder leaves the cache empty rather than failing
        // every operation; stores still try to write into it.
        logUnhandled(QStringLiteral("Could not list %1: %2").arg(folder, systemError(errno)));
        // Marks the failed listing as done: the folder is not scanned again until
        // configureCacheDirectory() resets the flag.
        m_isLoaded = true;
        return;
    }
    // Built aside and moved in at the end, so the members never hold half a scan.
    QHash<QString, Entry> record;
    qint64 total = 0;
    // This descriptor belongs to `dir` and is closed with it, so it needs no close of its own.
    const int dirFd = ::dirfd(dir);
    while (dirent *item = ::readdir(dir)) {
        // Hidden names include "." and ".." and our own temporary files.
        if (item->d_name[0] == '.')
            continue;
        struct stat info {};
        // With no flags, links are followed: the size is the target's, and a dangling link fails
        // here and is skipped.
        if (::fstatat(dirFd, item->d_name, &info, 0) != 0)
            continue;
        if (S_ISDIR(info.st_mode))
            continue;
        Entry entry;
        entry.size = qint64(info.st_size);
        // 12 s and 345678901 ns become 12345 ms. The access time carries the order of use over a
        // restart, as closely as the file system keeps it up to date.
        entry.lastUse = qint64(info.st_atim.tv_sec) * 1000 + info.st_atim.tv_nsec / 1000000;
        // Files with the same access time keep the order in which the folder listed them.
        entry.useOrder = m_nextUseOrder++;
        total += entry.size;
        record.insert(QFile::decodeName(item->d_name), entry);
    }
    ::closedir(dir);

    m_accessLog = std::move(record);
    m_currentSizeBytes = total;
    m_isLoaded = true;
    qCInfo(lcAttachmentCache, "Cache loaded: %ld files, %lld bytes", long(m_accessLog.size()),
           static_cast<long long>(m_currentSizeBytes));
    // A folder that is already over the limit is cut down at once, without waiting for a store.
    evictIfNeeded();
}

// A total equal to the limit stays. With a limit of 100 and files of 60, 30 and 40, oldest first,
// the total of 130 falls to 70 with the first removal and the loop stops there.
void AttachmentCache::evictIfNeeded()
{
    if (m_currentSizeBytes <= m_maxSizeBytes)
        return;
    struct Candidate {
        QString id;
        qint64 lastUse;
        quint64 useOrder;
    };
    // A copy of the record, because dropEntry() erases from m_accessLog while the loop runs.
    std::vector<Candidate> oldestFirst;
    oldestFirst.reserve(size_t(m_accessLog.size()));
    for (auto it = m_accessLog.cbegin(); it != m_accessLog.cend(); ++it)
        oldestFirst.push_back({it.key(), it->lastUse, it->useOrder});
    // useOrder comes from a rising counter, so two uses within the same millisecond still have a
    // definite order.
    std::sort(oldestFirst.begin(), oldestFirst.end(), [](const Candidate &a, const Candidate &b) {
        return a.lastUse != b.lastUse ? a.lastUse < b.lastUse : a.useOrder < b.useOrder;
    });

    for (const Candidate &candidate : oldestFirst) {
        if (m_currentSizeBytes <= m_maxSizeBytes)
            break;
        const std::optional<QString> path = fileURL(candidate.id);
        if (path && ::unlink(QFile::encodeName(*path).constData()) != 0) {
            qCCritical(lcAttachmentCache).noquote()
                << QStringLiteral("Failed to evict cached attachment %1: %2")
                       .arg(privateValue(candidate.id), privateValue(systemError(errno)));
        }
        // The entry goes even when its file could not be removed (it may be
        // gone already); its recorded size goes with it.
        dropEntry(candidate.id);
        qCDebug(lcAttachmentCache).noquote()
            << QStringLiteral("Evicted attachment %1 (LRU)").arg(privateValue(candidate.id));
    }
}

// Creates or renews the entry but leaves m_currentSizeBytes alone: a caller that adds an entry
// must add its size to the total as well.
void AttachmentCache::touch(const QString &attachmentID, qint64 size)
{
    Entry &entry = m_accessLog[attachmentID];
    entry.lastUse = nowMSecs();
    entry.useOrder = m_nextUseOrder++;
    entry.size = size;
}

// Takes an entry and its recorded size out together. An unknown id changes nothing, and the total
// never goes below zero.
void AttachmentCache::dropEntry(const QString &attachmentID)
{
    const auto it = m_accessLog.constFind(attachmentID);
    if (it == m_accessLog.constEnd())
        return;
    m_currentSizeBytes = std::max<qint64>(0, m_currentSizeBytes - it->size);
    m_accessLog.erase(it);
}

// MARK: - Operations on the worker

void AttachmentCache::storeNow(const QString &attachmentID, const QByteArray &data)
{
    // loadIfNeeded() returns early once loaded, so this call is what brings back a folder that was
    // removed in the meantime.
    ensureDirectory();
    loadIfNeeded();
    const std::optional<QString> path = fileURL(attachmentID);
    // An unusable id is an error only here; reading, asking and deleting treat it as an attachment
    // that is not cached.
    if (!path) {
        throw AttachmentCacheError::writeFailed(resolveCacheDirectoryLocked(),
                                                QStringLiteral("The attachment id is not a valid file name"));
    }
    // The file is written before the record changes, so a failed write leaves an earlier entry and
    // the total as they were.
    try {
        AppPaths::writeFileAtomically(*path, data);
    } catch (const FileSystemError &error) {
        logUnhandled(error.description());
        throw AttachmentCacheError::writeFailed(*path, error.description());
    }
    // The total follows the recorded sizes: an earlier entry of this id gives
    // back what it was counted with, whatever happened to its file since.
    dropEntry(attachmentID);
    // Replacing 100 bytes with 40 in a total of 500 goes to 400 in dropEntry() and then to 440.
    touch(attachmentID, data.size());
    m_currentSizeBytes += data.size();
    qCDebug(lcAttachmentCache, "Cached attachment %s (%lld bytes)", qUtf8Printable(privateValue(attachmentID)),
            static_cast<long long>(data.size()));
    // Comes last so that the new file is counted. A file larger than the whole limit can be
    // removed again right here, and the store still ends without an error.
    evictIfNeeded();
}

std::optional<QByteArray> AttachmentCache::retrieveNow(const QString &attachmentID)
{
    loadIfNeeded();
    const std::optional<QString> path = fileURL(attachmentID);
    if (!path || !QFileInfo::exists(*path))
        return std::nullopt;
    QFile file(*path);
    if (!file.open(QIODevice::ReadOnly)) {
        logUnhandled(file.errorString());
        throw AttachmentCacheError::readFailed(*path, file.errorString());
    }
    QByteArray bytes = file.readAll();
    // readAll() returns whatever it got, so only the error state tells a broken read from a short
    // file.
    if (file.error() != QFileDevice::NoError) {
        logUnhandled(file.errorString());
        throw AttachmentCacheError::readFailed(*path, file.errorString());
    }
    const auto known = m_accessLog.constFind(attachmentID);
    if (known == m_accessLog.constEnd()) {
        // A file the record did not know (written by the other program, or
        // after the scan) is adopted with its size, so the limit covers it.
        touch(attachmentID, bytes.size());
        // Nothing is evicted on a read; if this takes the total past the limit, the next store
        // brings it down.
        m_currentSizeBytes += bytes.size();
    } else {
        // Keeps the recorded size even when the file's length has changed, because the total was
        // built from that figure and dropEntry() will subtract it.
        touch(attachmentID, known->size);
    }
    return bytes;
}

void AttachmentCache::deleteNow(const QString &attachmentID)
{
    loadIfNeeded();
    const std::optional<QString> path = fileURL(attachmentID);
    if (!path)
        return;
    const QByteArray native = QFile::encodeName(*path);
    struct stat info {};
    // lstat looks at the link itself, so a dangling link is still found and removed.
    if (::lstat(native.constData(), &info) != 0)
        return;
    // A file that vanished between the two calls counts as removed.
    if (::unlink(native.constData()) != 0 && errno != ENOENT) {
        // Saved first, since the logging below may change errno.
        const QString reason = systemError(errno);
        qCCritical(lcAttachmentCache).noquote() << QStringLiteral("Failed to remove cached attachment %1: %2")
                                                       .arg(privateValue(attachmentID), privateValue(reason));
        // The bytes are still there, so the entry and its size stay counted.
        throw AttachmentCacheError::removeFailed(*path, reason);
    }
    dropEntry(attachmentID);
    qCDebug(lcAttachmentCache).noquote() << QStringLiteral("Removed cached attachment %1").arg(privateValue(attachmentID));
}

void AttachmentCache::clearAllNow()
{
    const QString folder = resolveCacheDirectoryLocked();
    if (!QFileInfo(folder).exists())
        return;
    if (!QDir(folder).removeRecursively()) {
        // Whatever did go must not stay counted.
        for (auto it = m_accessLog.begin(); it != m_accessLog.end();) {
            // Only entries whose files are gone lose their size; the rest stay counted, and the
            // caller still gets the error.
            if (!QFileInfo::exists(folder + QLatin1Char('/') + it.key())) {
                m_currentSizeBytes = std::max<qint64>(0, m_currentSizeBytes - it->size);
                it = m_accessLog.erase(it);
            } else {
                ++it;
            }
        }
        throw AttachmentCacheError::removeFailed(folder, QStringLiteral("The folder could not be removed completely"));
    }
    // Puts an empty folder back for later stores. m_isLoaded stays as it is: a cache not yet
    // loaded will scan the empty folder, and a loaded one already has its empty record.
    ensureDirectory();
    m_accessLog.clear();
    m_currentSizeBytes = 0;
    qCInfo(lcAttachmentCache, "Cleared all cached attachments");
}

} // namespace orvane
