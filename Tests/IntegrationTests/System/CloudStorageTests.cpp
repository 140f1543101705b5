/*
 * Runs CloudStorageManager against real folders in a temporary HOME, covering how drives are
 * found, how attachments are named and saved, and how a folder is listed. Before each test a new
 * environment is made and HOME is pointed into it; the test then creates the folders and client
 * settings that make a drive appear. The manager itself is kept from test to test, so its answers
 * have to follow HOME and the disk as they are at the time of the call.
 */
#include "AwaitTask.h"
#include "LogRecorder.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"

#include "OrvaneCore/Foundation/AppPaths.h"
#include "OrvaneIntegration/System/CloudStorageManager.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <memory>

using namespace orvane;

// A private HOME with drive folders in it.
class CloudStorageTests : public QObject {
    Q_OBJECT
    std::unique_ptr<test::TestEnvironment> m_env;
    CloudStorageManager m_cloud;
    QString m_home;

    QString dropbox() const { return m_home + QStringLiteral("/Dropbox"); }

    // Creates the parent folders first, so a test can name a deep path in one call. QVERIFY
    // returns without a value, which is why the helper is void; a failed check leaves the helper
    // but not the test that called it.
    static void write(const QString &path, const QByteArray &bytes = "x")
    {
        QVERIFY(QDir().mkpath(QFileInfo(path).path()));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    // Keeps the order of the listing and marks folders with a trailing slash, so one comparison
    // covers sorting, names and kinds.
    static QStringList names(const QList<CloudFile> &files)
    {
        QStringList out;
        for (const CloudFile &file : files)
            out << file.name + (file.isDirectory ? QStringLiteral("/") : QString());
        return out;
    }

    // Answers the path relative to the attachments folder, which is the name the manager settled
    // on. A file that lands elsewhere comes back with its full path, so the comparison fails and
    // shows where it went.
    QString save(const QString &filename, const QByteArray &bytes = "data")
    {
        const QUrl url = test::awaitTask(
            m_cloud.saveAttachment(bytes, filename, CloudStorageProvider::dropbox));
        const QString folder = dropbox() + QStringLiteral("/Orvane Attachments/");
        return url.toLocalFile().startsWith(folder) ? url.toLocalFile().mid(folder.size()) : url.toLocalFile();
    }

private Q_SLOTS:
    void init()
    {
        m_env = std::make_unique<test::TestEnvironment>();
        // HOME is one level below the environment's root, which leaves room beside it for files
        // that lie outside both HOME and the drives.
        m_home = m_env->root() + QStringLiteral("/home");
        QVERIFY(QDir().mkpath(m_home));
        m_env->setEnv("HOME", m_home.toLocal8Bit());
    }

    void cleanup() { m_env.reset(); }

    void findsTheDrivesThatExist()
    {
        CloudStorageManager &manager = m_cloud;
        QVERIFY(manager.availableProviders().isEmpty()); // iCloud Drive only where its folder is

        QVERIFY(QDir().mkpath(m_home + QStringLiteral("/Library/CloudStorage/GoogleDrive-ann@example.org/My Drive")));
        // A second candidate, with a lower-case name and no "My Drive" inside, must neither add a
        // provider nor be chosen as the path.
        QVERIFY(QDir().mkpath(m_home + QStringLiteral("/Library/CloudStorage/googledrive-other")));
        QVERIFY(QDir().mkpath(dropbox()));
        QVERIFY(QDir().mkpath(m_home + QStringLiteral("/OneDrive")));
        QCOMPARE(manager.availableProviders(), (QList<CloudStorageProvider>{CloudStorageProvider::googleDrive,
                                                                            CloudStorageProvider::dropbox,
                                                                            CloudStorageProvider::oneDrive}));
        QCOMPARE(CloudStorageProviders::localPath(CloudStorageProvider::googleDrive),
                 m_home + QStringLiteral("/Library/CloudStorage/GoogleDrive-ann@example.org/My Drive"));

        // The Dropbox client's own record of its folder, and onedrive's sync_dir.
        QVERIFY(QDir().mkpath(m_home + QStringLiteral("/Boxes/Work")));
        // The plain Dropbox folder from above still exists, so this shows that the recorded path
        // wins over the default one.
        write(m_home + QStringLiteral("/.dropbox/info.json"),
              "{\"personal\": {\"path\": \"" + (m_home + QStringLiteral("/Boxes/Work")).toUtf8() + "\"}}");
        QCOMPARE(CloudStorageProviders::localPath(CloudStorageProvider::dropbox), m_home + QStringLiteral("/Boxes/Work"));
        QVERIFY(QDir().mkpath(m_home + QStringLiteral("/Sync/One")));
        // The value needs its quotes removed and "~" expanded to HOME, and the comment line before
        // it must be skipped. It also wins over the existing OneDrive folder.
        write(AppPaths::configDirectory() + QStringLiteral("/onedrive/config"), "# mine\nsync_dir = \"~/Sync/One\"\n");
        QCOMPARE(CloudStorageProviders::localPath(CloudStorageProvider::oneDrive), m_home + QStringLiteral("/Sync/One"));

        QVERIFY(QDir().mkpath(m_home + QStringLiteral("/Library/Mobile Documents/com~apple~CloudDocs")));
        // Created last but listed first: the order of the providers does not depend on when their
        // folders appeared.
        QCOMPARE(manager.availableProviders().first(), CloudStorageProvider::iCloudDrive);
    }

    void savesNeverOverwrite()
    {
        QVERIFY(QDir().mkpath(dropbox()));
        QCOMPARE(save(QStringLiteral("invoice.pdf"), "one"), QStringLiteral("invoice.pdf"));
        QCOMPARE(save(QStringLiteral("invoice.pdf"), "two"), QStringLiteral("invoice (1).pdf"));
        QCOMPARE(save(QStringLiteral("invoice.pdf")), QStringLiteral("invoice (2).pdf"));
        // The first file still holds its own bytes after two more saves under the same name.
        QCOMPARE(m_cloud
                     .readFile(QUrl::fromLocalFile(dropbox() + QStringLiteral("/Orvane Attachments/invoice.pdf")))
                     .data,
                 QByteArray("one"));
        QCOMPARE(save(QStringLiteral("README")), QStringLiteral("README"));
        QCOMPARE(save(QStringLiteral("README")), QStringLiteral("README (1)"));
        QCOMPARE(save(QStringLiteral("archive.tar.gz")), QStringLiteral("archive.tar.gz"));
        // The number goes before the last extension only, so "archive.tar.gz" splits into
        // "archive.tar" and ".gz".
        QCOMPARE(save(QStringLiteral("archive.tar.gz")), QStringLiteral("archive.tar (1).gz"));
        QCOMPARE(save(QStringLiteral("report (1).pdf")), QStringLiteral("report (1).pdf"));
        // A number already in the name is treated as ordinary text: "report (1)" gets a further "
        // (1)" and is not counted up to 2.
        QCOMPARE(save(QStringLiteral("report (1).pdf")), QStringLiteral("report (1) (1).pdf"));
        // Only the last component of a name that contains a path is kept.
        QCOMPARE(save(QStringLiteral("x/../../evil.pdf")), QStringLiteral("evil.pdf"));
        QCOMPARE(save(QStringLiteral("..")), QStringLiteral("attachment"));
        // ".." and an empty name both fall back to "attachment". The line above already took that
        // name, so this one gets the number.
        QCOMPARE(save(QString()), QStringLiteral("attachment (1)"));

        // A link planted under the next name is left alone, and so is its target.
        const QString outside = m_env->root() + QStringLiteral("/outside.txt");
        write(outside, "mine");
        QVERIFY(QFile::link(outside, dropbox() + QStringLiteral("/Orvane Attachments/notes.txt")));
        QCOMPARE(save(QStringLiteral("notes.txt"), "theirs"), QStringLiteral("notes (1).txt"));
        QFile kept(outside);
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), QByteArray("mine"));
    }

    void savesStayInsideTheDrive()
    {
        QVERIFY(QDir().mkpath(dropbox()));
        CloudStorageManager &manager = m_cloud;
        QVERIFY_THROWS_EXCEPTION(FileSystemError,
                                 test::awaitTask(manager.saveAttachment("x", QStringLiteral("a.txt"),
                                                                        CloudStorageProvider::dropbox,
                                                                        QStringLiteral("../../escape"))));
        // The subfolder is resolved from the drive, which is home/Dropbox under the root, so two
        // steps up would have reached the root itself. The refusal must come before any folder is
        // made there.
        QVERIFY(!QFileInfo::exists(m_env->root() + QStringLiteral("/escape")));
        // A folder that is a link out of the drive stops the save too.
        QVERIFY(QDir().mkpath(m_env->root() + QStringLiteral("/elsewhere")));
        QVERIFY(QFile::link(m_env->root() + QStringLiteral("/elsewhere"), dropbox() + QStringLiteral("/Out")));
        QVERIFY_THROWS_EXCEPTION(FileSystemError,
                                 test::awaitTask(manager.saveAttachment("x", QStringLiteral("a.txt"),
                                                                        CloudStorageProvider::dropbox,
                                                                        QStringLiteral("Out/deeper"))));
        // "deeper" does not exist yet, so the link has to be noticed in the part of the path that
        // does. An empty target shows that no folder was created through it before the save was
        // refused.
        QVERIFY(QDir(m_env->root() + QStringLiteral("/elsewhere")).isEmpty());
        try {
            // No OneDrive folder exists in this HOME, so the save has to throw instead of creating
            // one.
            test::awaitTask(manager.saveAttachment("x", QStringLiteral("a.txt"), CloudStorageProvider::oneDrive));
            QFAIL("saved without the drive");
        } catch (const CloudStorageError &error) {
            QCOMPARE(error.description(),
                     QStringLiteral("OneDrive is not available. Make sure the app is installed and signed in."));
        }
    }

    void listsOneFolderOfTheDrive()
    {
        write(dropbox() + QStringLiteral("/b.txt"), "bb");
        write(dropbox() + QStringLiteral("/a.txt"));
        write(dropbox() + QStringLiteral("/.hidden"));
        write(dropbox() + QStringLiteral("/A/inner.txt"));
        write(m_home + QStringLiteral("/secret.txt"));
        CloudStorageManager &manager = m_cloud;
        const QList<CloudFile> files = test::awaitTask(manager.browseFiles(CloudStorageProvider::dropbox));
        // Folders come before files and names are sorted, although b.txt was written first. The
        // hidden file is left out, and inner.txt is absent because the listing does not descend.
        QCOMPARE(names(files), (QStringList{QStringLiteral("A/"), QStringLiteral("a.txt"), QStringLiteral("b.txt")}));
        QCOMPARE(files[2].size, 2);
        QVERIFY(files[2].modifiedDate);
        QCOMPARE(names(test::awaitTask(manager.browseFiles(CloudStorageProvider::dropbox, QStringLiteral("A")))),
                 QStringList{QStringLiteral("inner.txt")});

        // Nothing outside the drive, by steps or through a link.
        QVERIFY(QFile::link(m_home, dropbox() + QStringLiteral("/Home")));
        // The paths with dots and the link lead to HOME or above it, and HOME holds secret.txt, so
        // a listing that got out would not be empty. "A/../.." enters A, returns to the drive and
        // then leaves it. Unlike a save, browsing answers a refused or missing folder with an
        // empty list and does not throw.
        for (const QString &relative : {QStringLiteral(".."), QStringLiteral("../.."), QStringLiteral("A/../.."),
                                        QStringLiteral("Home"), QStringLiteral("missing")}) {
            QVERIFY2(test::awaitTask(manager.browseFiles(CloudStorageProvider::dropbox, relative)).isEmpty(),
                     qPrintable(relative));
        }
        QVERIFY(test::awaitTask(manager.browseFiles(CloudStorageProvider::oneDrive)).isEmpty());

        // An entry that cannot be read is logged and left out.
        QVERIFY(QFile::link(m_home + QStringLiteral("/gone"), dropbox() + QStringLiteral("/dangling")));
        test::LogRecorder log;
        // The four are A, Home, a.txt and b.txt. The link to HOME is still shown as an entry
        // although it cannot be opened, while the dangling one is dropped.
        QCOMPARE(names(test::awaitTask(manager.browseFiles(CloudStorageProvider::dropbox))).size(), 4);
        QCOMPARE(log.count(QStringLiteral("Error reading <private>:"), QtCriticalMsg), 1);
        // The call returned a list in spite of the unreadable entry, so the error is kept here for
        // the caller to find.
        QVERIFY(manager.lastError());
    }
};

ORVANE_TEST_CLASS(CloudStorageTests)

#include "CloudStorageTests.moc"
