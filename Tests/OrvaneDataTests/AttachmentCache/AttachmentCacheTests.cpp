#include "AwaitTask.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"

#include "OrvaneCore/Logging/Log.h"
#include "OrvaneData/Cache/AttachmentCache.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>

using orvane::AttachmentCache;
using orvane::AttachmentCacheError;

namespace {

void writeFile(const QString &path, const QByteArray &data)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(data), data.size());
}

// A file of `size` bytes that takes no space on disk.
void writeSparseFile(const QString &path, qint64 size, qint64 accessedSecondsAgo)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QVERIFY(file.resize(size));
    file.close();
    const timespec times[2] = {{::time(nullptr) - accessedSecondsAgo, 0}, {0, UTIME_OMIT}};
    QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
}

int permissions(const QString &path)
{
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return -1;
    return int(info.st_mode & 07777);
}

QStringList entries(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

template<typename T>
AttachmentCacheError::Case errorCaseOf(orvane::Task<T> task)
{
    try {
        orvane::test::awaitTask(std::move(task));
    } catch (const AttachmentCacheError &error) {
        return error.errorCase();
    }
    throw std::runtime_error("expected an AttachmentCacheError");
}

} // namespace

class AttachmentCacheTests : public QObject {
    Q_OBJECT

    std::unique_ptr<orvane::test::TestEnvironment> m_env;
    QString m_folder;

private Q_SLOTS:
    void initTestCase() { orvane::logging::setDebugLoggingEnabled(true); }

    void init()
    {
        m_env = std::make_unique<orvane::test::TestEnvironment>();
        m_folder = m_env->root() + QStringLiteral("/cache/Attachments");
    }

    void cleanup() { m_env.reset(); }

    void storesPrivateFilesAtomicallyAndReadsThemBack()
    {
        AttachmentCache cache(m_folder, 1000);
        ORV_AWAIT(cache.store(QStringLiteral("A1"), QByteArray("hello")));
        QCOMPARE(ORV_AWAIT(cache.retrieve(QStringLiteral("A1"))), std::optional<QByteArray>(QByteArray("hello")));
        QCOMPARE(ORV_AWAIT(cache.retrieve(QStringLiteral("missing"))), std::optional<QByteArray>());

        QCOMPARE(permissions(m_folder), 0700);
        QCOMPARE(permissions(m_folder + QStringLiteral("/A1")), 0600);
        QCOMPARE(entries(m_folder), QStringList{QStringLiteral("A1")}); // no temporary file left behind
        QCOMPARE(ORV_AWAIT(cache.totalSizeBytes()), 5);
        QCOMPARE(ORV_AWAIT(cache.fileCount()), 1);

        // Storing the same id again counts only the new bytes.
        ORV_AWAIT(cache.store(QStringLiteral("A1"), QByteArray("hi")));
        QCOMPARE(ORV_AWAIT(cache.totalSizeBytes()), 2);
        QCOMPARE(ORV_AWAIT(cache.retrieve(QStringLiteral("A1"))), std::optional<QByteArray>(QByteArray("hi")));
    }

    void evictsTheLeastRecentlyUsedEntriesDownToTheLimit()
    {
        AttachmentCache cache(m_folder, 100);
        ORV_AWAIT(cache.store(QStringLiteral("a"), QByteArray(40, 'a')));
        ORV_AWAIT(cache.store(QStringLiteral("b"), QByteArray(40, 'b')));
        ORV_AWAIT(cache.store(QStringLiteral("c"), QByteArray(20, 'c'))); // exactly the limit: nothing goes
        QCOMPARE(ORV_AWAIT(cache.fileCount()), 3);

        ORV_AWAIT(cache.retrieve(QStringLiteral("a"))); // a is now more recent than b
        QTest::ignoreMessage(QtDebugMsg, "Evicted attachment b (LRU)");
        ORV_AWAIT(cache.store(QStringLiteral("d"), QByteArray(1, 'd')));
        QCOMPARE(entries(m_folder), (QStringList{QStringLiteral("a"), QStringLiteral("c"), QStringLiteral("d")}));
        QCOMPARE(ORV_AWAIT(cache.totalSizeBytes()), 61);

        // An entry larger than the limit is written, then everything older
        // goes first and the entry itself last.
        QTest::ignoreMessage(QtDebugMsg, "Evicted attachment c (LRU)");
        QTest::ignoreMessage(QtDebugMsg, "Evicted attachment a (LRU)");
        QTest::ignoreMessage(QtDebugMsg, "Evicted attachment d (LRU)");
        QTest::ignoreMessage(QtDebugMsg, "Evicted attachment huge (LRU)");
        ORV_AWAIT(cache.store(QStringLiteral("huge"), QByteArray(150, 'h')));
        QCOMPARE(entries(m_folder), QStringList());
        QCOMPARE(ORV_AWAIT(cache.totalSizeBytes()), 0);
        QCOMPARE(ORV_AWAIT(cache.fileCount()), 0);
    }

    void enforcesTheRealLimitOnSparseFiles()
    {
        QCOMPARE(AttachmentCache::defaultMaxSizeBytes, Q_INT64_C(2097152000));
        QVERIFY(QDir().mkpath(m_folder));
        writeSparseFile(m_folder + QStringLiteral("/older"), 1048576000, 3600);
        writeSparseFile(m_folder + QStringLiteral("/newer"), 1048576000, 60);

        AttachmentCache cache(m_folder);
        QTest::ignoreMessage(QtInfoMsg, "Cache loaded: 2 files, 2097152000 bytes");
        QCOMPARE(ORV_AWAIT(cache.totalSizeBytes()), Q_INT64_C(2097152000)); // at the limit: no eviction
        QCOMPARE(ORV_AWAIT(cache.fileCount()), 2);

        QTest::ignoreMessage(QtDebugMsg, "Cached attachment one (1 bytes)");
        QTest::ignoreMessage(QtDebugMsg, "Evicted attachment older (LRU)");
        ORV_AWAIT(cache.store(QStringLiteral("one"), QByteArray("1")));
        QCOMPARE(ORV_AWAIT(cache.totalSizeBytes()), Q_INT64_C(1048576001));
        QCOMPARE(entries(m_folder), (QStringList{QStringLiteral("newer"), QStringLiteral("one")}));
    }

    void unsafeIdsNeverNameAFile_data()
    {
        QTest::addColumn<QString>("id");
        QTest::newRow("empty") << QString();
        QTest::newRow("dot") << QStringLiteral(".");
        QTest::newRow("dot dot") << QStringLiteral("..");
        QTest::newRow("slash") << QStringLiteral("a/b");
        QTest::newRow("parent path") << QStringLiteral("../outside");
        QTest::newRow("absolute") << QStringLiteral("/tmp/outside");
        QTest::newRow("nul") << (QStringLiteral("outside") + QChar(0) + QStringLiteral("x"));
    }

    void unsafeIdsNeverNameAFile()
    {
        QFETCH(QString, id);
        const QString outside = m_env->root() + QStringLiteral("/cache/outside");
        QVERIFY(QDir().mkpath(m_folder + QStringLiteral("/a")));
        writeFile(outside, "keep");
        writeFile(m_folder + QStringLiteral("/a/b"), "nested");

        AttachmentCache cache(m_folder, 1000);
        QCOMPARE(errorCaseOf(cache.store(id, QByteArray("evil"))), AttachmentCacheError::Case::writeFailed);
        QCOMPARE(ORV_AWAIT(cache.retrieve(id)), std::optional<QByteArray>());
        ORV_AWAIT(cache.deleteAttachment(id));

        QCOMPARE(QFileInfo(outside).size(), 4);
        QCOMPARE(QFileInfo(m_folder + QStringLiteral("/a/b")).size(), 6);
        QCOMPARE(entries(m_folder), QStringList{QStringLiteral("a")});
        QCOMPARE(ORV_AWAIT(cache.totalSizeBytes()), 0);
    }

    void sizeBookkeepingFollowsTheRecordedSizes()
    {
        AttachmentCache cache(m_folder, 20);

        // A file that grew behind the cache's back gives back only what it
        // was counted with: the total never goes below zero.
        ORV_AWAIT(cache.store(QStringLiteral("grown"), QByteArray(5, 'g')));
        writeFile(m_folder + QStringLiteral("/grown"), QByteArray(50, 'G'));
        QTest::ignoreMessage(QtDebugMsg, "Removed cached attachment grown");
        ORV_AWAIT(cache.deleteAttachment(QStringLiteral("grown")));
        QCOMPARE(ORV_AWAIT(cache.totalSizeBytes()), 0);

        // A file removed behind the cache's back leaves no phantom bytes when
        // its id is stored again.
        ORV_AWAIT(cache.store(QStringLiteral("gone"), QByteArray(10, 'x')));
        QVERIFY(QFile::remove(m_folder + QStringLiteral("/gone")));
        ORV_AWAIT(cache.store(QStringLiteral("gone"), QByteArray(5, 'y')));
        QCOMPARE(ORV_AWAIT(cache.totalSizeBytes()), 5);

        // A file the record did not know is adopted with its size on retrieve.
        writeFile(m_folder + QStringLiteral("/foreign"), QByteArray(7, 'f'));
        QCOMPARE(ORV_AWAIT(cache.retrieve(QStringLiteral("foreign")))->size(), 7);
        QCOMPARE(ORV_AWAIT(cache.totalSizeBytes()), 12);
        QCOMPARE(ORV_AWAIT(cache.fileCount()), 2);

        // Eviction that reaches a vanished file logs the failure, drops the
        // entry with its recorded size and goes on.
        QVERIFY(QFile::remove(m_folder + QStringLiteral("/gone")));
        QTest::ignoreMessage(QtCriticalMsg, "Failed to evict cached attachment gone: No such file or directory");
        QTest::ignoreMessage(QtDebugMsg, "Evicted attachment gone (LRU)");
        ORV_AWAIT(cache.store(QStringLiteral("new"), QByteArray(9, 'n')));
        QCOMPARE(ORV_AWAIT(cache.totalSizeBytes()), 16);
        QCOMPARE(entries(m_folder), (QStringList{QStringLiteral("foreign"), QStringLiteral("new")}));
    }

    void deleteReportsARemovalThatFailed()
    {
        AttachmentCache cache(m_folder, 1000);
        ORV_AWAIT(cache.store(QStringLiteral("stuck"), QByteArray(4, 's')));
        // A non-empty folder in the entry's place cannot be unlinked, even by root.
        const QString path = m_folder + QStringLiteral("/stuck");
        QVERIFY(QFile::remove(path));
        QVERIFY(QDir().mkpath(path));
        writeFile(path + QStringLiteral("/inner"), "x");

        QTest::ignoreMessage(QtCriticalMsg, "Failed to remove cached attachment stuck: Is a directory");
        QCOMPARE(errorCaseOf(cache.deleteAttachment(QStringLiteral("stuck"))), AttachmentCacheError::Case::removeFailed);
        QCOMPARE(ORV_AWAIT(cache.fileCount()), 1);
        QCOMPARE(ORV_AWAIT(cache.totalSizeBytes()), 4);

        // Deleting an id without a file does nothing.
        ORV_AWAIT(cache.deleteAttachment(QStringLiteral("never-stored")));
        QCOMPARE(ORV_AWAIT(cache.fileCount()), 1);
    }

    void theScanSkipsHiddenEntriesAndFolders()
    {
        QVERIFY(QDir().mkpath(m_folder + QStringLiteral("/sub")));
        writeFile(m_folder + QStringLiteral("/visible"), "abc");
        writeFile(m_folder + QStringLiteral("/.hidden"), "hidden");
        writeFile(m_folder + QStringLiteral("/sub/inner"), "inner");

        AttachmentCache cache(m_folder, 1000);
        QTest::ignoreMessage(QtInfoMsg, "Cache loaded: 1 files, 3 bytes");
        QCOMPARE(ORV_AWAIT(cache.fileCount()), 1);
        QCOMPARE(ORV_AWAIT(cache.totalSizeBytes()), 3);
        QCOMPARE(ORV_AWAIT(cache.retrieve(QStringLiteral(".hidden"))), std::optional<QByteArray>("hidden"));
    }

    void aFileInPlaceOfTheFolderLoadsEmptyAndFailsStores()
    {
        QVERIFY(QDir().mkpath(QFileInfo(m_folder).path()));
        writeFile(m_folder, "not a folder");
        AttachmentCache cache(m_folder, 1000);
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral("^Unhandled error in AttachmentCache: ")));
        QCOMPARE(ORV_AWAIT(cache.fileCount()), 0);
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral("^Unhandled error in AttachmentCache: ")));
        QCOMPARE(errorCaseOf(cache.store(QStringLiteral("x"), QByteArray("x"))), AttachmentCacheError::Case::writeFailed);
    }

    void clearAllEmptiesTheFolderWithoutScanning()
    {
        AttachmentCache missing(m_folder, 1000);
        ORV_AWAIT(missing.clearAll()); // no folder: nothing happens, nothing is created
        QVERIFY(!QFileInfo::exists(m_folder));

        QVERIFY(QDir().mkpath(m_folder));
        writeFile(m_folder + QStringLiteral("/old"), "old bytes");
        AttachmentCache cache(m_folder, 1000);
        QTest::ignoreMessage(QtInfoMsg, "Cleared all cached attachments");
        ORV_AWAIT(cache.clearAll());
        QCOMPARE(entries(m_folder), QStringList());
        QCOMPARE(permissions(m_folder), 0700);
        QTest::ignoreMessage(QtInfoMsg, "Cache loaded: 0 files, 0 bytes");
        QCOMPARE(ORV_AWAIT(cache.totalSizeBytes()), 0);
    }

    void configuringAnotherFolderStartsAfresh()
    {
        AttachmentCache cache(m_folder, 1000);
        ORV_AWAIT(cache.store(QStringLiteral("kept"), QByteArray("bytes")));
        const QString other = m_env->root() + QStringLiteral("/elsewhere/Attachments");
        cache.configureCacheDirectory(other);
        QCOMPARE(cache.resolveCacheDirectory(), other);
        QCOMPARE(ORV_AWAIT(cache.fileCount()), 0);
        QCOMPARE(permissions(other), 0700);
        QCOMPARE(entries(m_folder), QStringList{QStringLiteral("kept")});
    }

    void theDefaultCacheLivesUnderTheDataHome()
    {
        AttachmentCache cache;
        QCOMPARE(cache.maxSizeBytes(), AttachmentCache::defaultMaxSizeBytes);
        QCOMPARE(cache.resolveCacheDirectory(), m_env->dataHome() + QStringLiteral("/Orv/Attachments"));
    }

    void errorSentences()
    {
        QCOMPARE(AttachmentCacheError::directoryCreationFailed(QStringLiteral("/p"), QStringLiteral("why")).description(),
                 QStringLiteral("Failed to create cache directory at /p: why"));
        QCOMPARE(AttachmentCacheError::writeFailed(QStringLiteral("/p/f"), QStringLiteral("why")).description(),
                 QStringLiteral("Failed to write cache file at /p/f: why"));
        QCOMPARE(AttachmentCacheError::readFailed(QStringLiteral("/p/f"), QStringLiteral("why")).description(),
                 QStringLiteral("Failed to read cache file at /p/f: why"));
        QCOMPARE(AttachmentCacheError::applicationSupportNotFound().description(),
                 QStringLiteral("Application Support directory not found"));
    }
};

ORVANE_TEST_CLASS(AttachmentCacheTests)
#include "AttachmentCacheTests.moc"
