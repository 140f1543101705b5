#pragma once

#include "OrvaneCore/Foundation/OrvaneError.h"

#include <QByteArray>
#include "OrvaneCore/Async/Task.h"
#include <QHash>
#include <QString>
#include <QThreadPool>

#include <mutex>
#include <optional>

namespace orvane {

// Failures of the attachment byte cache. Each case carries the folder or file
// it concerns and the sentence of the underlying failure.
class AttachmentCacheError : public OrvaneError {
public:
    enum class Case {
        directoryCreationFailed,
        writeFailed,
        readFailed,
        applicationSupportNotFound,
        removeFailed,
    };

    static AttachmentCacheError directoryCreationFailed(QString path, QString underlying);
    static AttachmentCacheError writeFailed(QString path, QString underlying);
    static AttachmentCacheError readFailed(QString path, QString underlying);
    static AttachmentCacheError applicationSupportNotFound();
    static AttachmentCacheError removeFailed(QString path, QString underlying);

    Case errorCase() const { return m_case; }
    QString path() const { return m_path; }
    QString underlyingDescription() const { return m_underlying; }

    QString description() const override;
    QString domain() const override { return QStringLiteral("OrvaneData.AttachmentCacheError"); }
    int code() const override { return int(m_case); }

private:
    AttachmentCacheError(Case errorCase, QString path, QString underlying)
        : m_case(errorCase), m_path(std::move(path)), m_underlying(std::move(underlying))
    {
    }

    Case m_case;
    QString m_path;
    QString m_underlying;
};

// Bytes of attachments already downloaded, one file per attachment row id in
// one folder ("Attachments" under the product's data folder), so that opening
// an attachment again does not download it again. The folder is kept under a
// byte limit: when a store takes the running total above it, the least
// recently used entries go first.
//
// The in-memory record (last use and size of every known entry, and their
// running total) is built by one scan of the folder and then kept step by
// step; nothing is written to disk besides the entry files themselves. Each
// process has its own record of the same folder.
//
// Operations run one at a time on the cache's own worker thread, so large
// files never block the caller's event loop; callers may await them from any
// thread and resume on their own.
class AttachmentCache {
public:
    // 2000 MiB, from AppConstants::Limits::attachmentCacheMaxMB.
    static const qint64 defaultMaxSizeBytes;

    // A cache over the default folder with the default limit: the one a
    // program's root makes and hands to whatever keeps attachment bytes.
    AttachmentCache();
    // A cache over `folder` with its own byte limit; tests and tools use this
    // to work in a folder of their own.
    explicit AttachmentCache(QString folder, qint64 maxSizeBytes = defaultMaxSizeBytes);
    ~AttachmentCache();
    AttachmentCache(const AttachmentCache &) = delete;
    AttachmentCache &operator=(const AttachmentCache &) = delete;

    qint64 maxSizeBytes() const { return m_maxSizeBytes; }

    // The cache folder: the configured one, else <data home>/Orv/Attachments.
    // Resolved once and kept; not created here. Throws
    // AttachmentCacheError::applicationSupportNotFound when there is no data
    // home (and then asks again next time).
    QString resolveCacheDirectory();

    // Writes `data` as the entry of `attachmentID` (0600, atomically) and
    // evicts least recently used entries while the total is above the limit.
    // An id that cannot be a single file name fails with writeFailed.
    orvane::Task<> store(QString attachmentID, QByteArray data);

    // The entry's bytes, or none on a miss (and for an id that cannot name a
    // file). A hit counts as a use.
    orvane::Task<std::optional<QByteArray>> retrieve(QString attachmentID);
    // Whether there is an entry for the id, without reading it or counting
    // a use.
    orvane::Task<bool> holds(QString attachmentID);

    // Removes the entry. Nothing happens when there is no file. When the file
    // cannot be removed the entry is kept and removeFailed is thrown.
    orvane::Task<> deleteAttachment(QString attachmentID);

    // Removes the folder with everything in it and creates it again empty.
    // Does not scan first; nothing happens when the folder does not exist.
    orvane::Task<> clearAll();

    // Points the cache at another folder and forgets what it knew; the next
    // operation scans the new folder. Files in the old folder stay.
    void configureCacheDirectory(QString folder);

    orvane::Task<qint64> totalSizeBytes();
    // The number of entries the cache knows, not a fresh count of files.
    orvane::Task<qint64> fileCount();

private:
    struct Entry {
        qint64 lastUse = 0; // ms since the epoch
        quint64 useOrder = 0; // breaks ties between equal times in use order
        qint64 size = 0;
    };

    QString resolveCacheDirectoryLocked();
    std::optional<QString> fileURL(const QString &attachmentID);
    void ensureDirectory();
    void loadIfNeeded();
    void evictIfNeeded();
    void touch(const QString &attachmentID, qint64 size);
    void dropEntry(const QString &attachmentID);

    void storeNow(const QString &attachmentID, const QByteArray &data);
    std::optional<QByteArray> retrieveNow(const QString &attachmentID);
    void deleteNow(const QString &attachmentID);
    void clearAllNow();

    template<typename Fn>
    auto onWorker(Fn fn) -> orvane::Task<std::invoke_result_t<Fn>>;

    const qint64 m_maxSizeBytes;
    std::mutex m_mutex;
    QHash<QString, Entry> m_accessLog;
    qint64 m_currentSizeBytes = 0;
    quint64 m_nextUseOrder = 0;
    bool m_isLoaded = false;
    std::optional<QString> m_cacheDirectory;
    QThreadPool m_worker;
};

} // namespace orvane
