#include "TestRegistry.h"

#include "OrvaneCore/Files/FolderBookmark.h"
#include "Platform/Files/LinuxFolderBookmarks.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace orvane;
using namespace Qt::StringLiterals;

class FolderBookmarkTests : public QObject {
    Q_OBJECT

    platform::LinuxFolderBookmarks m_bookmarks;

private Q_SLOTS:
    void aFolderResolvesToItselfUntilItIsReplaced()
    {
        QTemporaryDir root;
        const QString folder = root.filePath(u"Rules"_s);
        QVERIFY(QDir().mkpath(folder));
        const QByteArray bookmark = m_bookmarks.make(folder);

        FolderBookmarks::Resolved resolved = m_bookmarks.resolve(bookmark);
        QCOMPARE(resolved.folderPath, folder);
        QVERIFY(!resolved.isStale);
        QVERIFY(m_bookmarks.startAccess(folder));

        // Another folder at the same path: still found, but stale. The old
        // one is kept so its inode cannot come back for the new one.
        QVERIFY(QDir().rename(folder, root.filePath(u"Old"_s)));
        QVERIFY(QDir().mkpath(folder));
        resolved = m_bookmarks.resolve(bookmark);
        QCOMPARE(resolved.folderPath, folder);
        QVERIFY(resolved.isStale);
        // A fresh bookmark of the new folder is current again.
        QVERIFY(!m_bookmarks.resolve(m_bookmarks.make(folder)).isStale);

        // Gone, or a file in its place: no folder to resolve to.
        QVERIFY(QDir(folder).removeRecursively());
        QVERIFY_THROWS_EXCEPTION(FolderBookmarkError, m_bookmarks.resolve(bookmark));
        QFile file(folder);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        QVERIFY_THROWS_EXCEPTION(FolderBookmarkError, m_bookmarks.resolve(bookmark));
        QVERIFY_THROWS_EXCEPTION(FolderBookmarkError, m_bookmarks.make(folder));
    }

    void malformedBytesDoNotResolve_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("not JSON") << QByteArray("not a bookmark");
        QTest::newRow("array") << QByteArray("[]");
        QTest::newRow("relative path") << QByteArray(R"({"path":"tmp","device":"1","inode":"2"})");
        QTest::newRow("no inode") << QByteArray(R"({"path":"/tmp","device":"1"})");
        QTest::newRow("numeric identity") << QByteArray(R"({"path":"/tmp","device":1,"inode":2})");
    }
    void malformedBytesDoNotResolve()
    {
        QFETCH(QByteArray, bytes);
        QVERIFY_THROWS_EXCEPTION(FolderBookmarkError, m_bookmarks.resolve(bytes));
    }

    void base64IsDecodedStrictly_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<std::optional<QByteArray>>("expected");
        QTest::newRow("padded") << u"YWJjZA=="_s << std::optional<QByteArray>("abcd");
        QTest::newRow("unpadded") << u"YWJjZA"_s << std::optional<QByteArray>();
        QTest::newRow("empty") << QString() << std::optional<QByteArray>();
        QTest::newRow("blanks") << u"    "_s << std::optional<QByteArray>();
        QTest::newRow("line break inside") << u"YWJj\nZGVm"_s << std::optional<QByteArray>();
        QTest::newRow("plain text") << u"not base64!"_s << std::optional<QByteArray>();
        QTest::newRow("url alphabet") << u"-_-_"_s << std::optional<QByteArray>();
        QTest::newRow("non-Latin") << u"YWJ\u00e9"_s << std::optional<QByteArray>();
    }
    void base64IsDecodedStrictly()
    {
        QFETCH(QString, text);
        QFETCH(std::optional<QByteArray>, expected);
        QCOMPARE(FolderBookmarks::decodeBase64(text), expected);
    }
};

ORVANE_TEST_CLASS(FolderBookmarkTests)
#include "FolderBookmarkTests.moc"
