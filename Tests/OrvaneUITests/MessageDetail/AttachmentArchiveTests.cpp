#include "AwaitTask.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"

#include "OrvaneDomain/Export/AttachmentSaver.h"
#include "OrvaneUI/MessageDetail/AttachmentFiles.h"
#include "OrvaneUI/MessageDetail/AttachmentText.h"
#include "OrvaneDomain/Export/AttachmentZipper.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace orvane;
using namespace Qt::StringLiterals;
using orvane::test::awaitTask;

namespace {

// zipinfo's listing of an archive: one line per entry, "stor" or "defN" in
// the sixth column and the name last.
QStringList zipinfo(const QString &archive)
{
    QProcess process;
    process.start(u"zipinfo"_s, {archive});
    process.waitForFinished(30000);
    QStringList entries;
    for (const QString &line : QString::fromUtf8(process.readAllStandardOutput()).split(u'\n')) {
        const QStringList columns = line.split(u' ', Qt::SkipEmptyParts);
        if (columns.size() >= 9 && (line.startsWith(u'-') || line.startsWith(u'?')))
            entries.append(columns.at(5) + u' ' + columns.mid(8).join(u' '));
    }
    return entries;
}

int mode(const QString &path)
{
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return -1;
    return int(info.st_mode & 0777);
}

} // namespace

// The texts around the tiles and the archive's name.
class AttachmentTextTests : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void sizeText_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("expected");
        QTest::newRow("nothing") << qint64(0) << u"Zero KB"_s;
        QTest::newRow("one byte") << qint64(1) << u"1 byte"_s;
        QTest::newRow("bytes") << qint64(999) << u"999 bytes"_s;
        QTest::newRow("a kilobyte is a thousand") << qint64(1000) << u"1 KB"_s;
        QTest::newRow("kilobytes round whole") << qint64(1500) << u"2 KB"_s;
        QTest::newRow("just under a megabyte") << qint64(999'999) << u"1 MB"_s;
        QTest::newRow("megabytes keep one digit") << qint64(1'234'567) << u"1.2 MB"_s;
        QTest::newRow("no trailing zero") << qint64(3'000'000) << u"3 MB"_s;
        QTest::newRow("warning size") << qint64(52'428'800) << u"52.4 MB"_s;
        QTest::newRow("refusal size") << qint64(104'857'600) << u"104.9 MB"_s;
        QTest::newRow("gigabytes keep two") << qint64(1'234'567'890) << u"1.23 GB"_s;
    }
    void sizeText()
    {
        QFETCH(qint64, bytes);
        QFETCH(QString, expected);
        QCOMPARE(AttachmentText::sizeText(bytes), expected);
    }

    void countAndAlertTexts()
    {
        QCOMPARE(AttachmentText::countText(1), u"1 Attachment"_s);
        QCOMPARE(AttachmentText::countText(2), u"2 Attachments"_s);
        QCOMPARE(AttachmentText::countText(0), u"0 Attachments"_s);
        QCOMPARE(AttachmentText::folderChooserMessage(1), u"Choose a folder to save 1 attachments"_s);
        QCOMPARE(AttachmentText::alertText(u"The attachment is too large to download right now."_s),
                 u"Attachment download failed: The attachment is too large to download right now."_s);
        // A network failure's description already carries the prefix.
        QCOMPARE(AttachmentText::alertText(u"Attachment download failed: timed out"_s),
                 u"Attachment download failed: timed out"_s);
    }

    void zipFilename_data()
    {
        QTest::addColumn<QString>("subject");
        QTest::addColumn<QString>("expected");
        QTest::newRow("plain") << u"Invoice"_s << u"Invoice attachments.zip"_s;
        QTest::newRow("empty") << QString() << u"attachments attachments.zip"_s;
        QTest::newRow("white space only") << u" \t\n "_s << u"attachments attachments.zip"_s;
        QTest::newRow("separators") << u"a/b\\c:d"_s << u"a-b-c-d attachments.zip"_s;
        QTest::newRow("trimmed after replacing") << u"  Re: March  "_s << u"Re- March attachments.zip"_s;
        QTest::newRow("only separators") << u"/"_s << u"- attachments.zip"_s;
        QTest::newRow("control characters") << QString::fromUtf16(u"Invoice\0March\nplans", 19)
                                            << u"Invoice-March plans attachments.zip"_s;
        // Cut to fit a file name with room for a counter, between whole
        // characters: 74 of three bytes and the suffix's 16.
        QTest::newRow("long subject") << QString(120, QChar(0x5831)) + u".v2"_s
                                      << QString(74, QChar(0x5831)) + u" attachments.zip"_s;
    }
    void zipFilename()
    {
        QFETCH(QString, subject);
        QFETCH(QString, expected);
        QCOMPARE(AttachmentZipper::zipFilename(subject), expected);
    }
};

// The archive and the files the strip writes.
class AttachmentFilesTests : public QObject {
    Q_OBJECT

    std::unique_ptr<test::TestEnvironment> env;
    LocalAttachmentFiles files;

private Q_SLOTS:
    void init() { env = std::make_unique<test::TestEnvironment>(); }
    void cleanup() { env.reset(); }

    void archiveStoresEntriesInOrderUnderSafeNames()
    {
        const QString archive = env->root() + u"/a.zip"_s;
        AttachmentZipper::zip({{u"b.txt"_s, "second"}, {u"../../x.pdf"_s, "%PDF"}, {u"b.txt"_s, "again"},
                               {u"a.txt"_s, QByteArray(40000, 'a')}},
                              archive);
        // Every entry stored, none compressed, none leading out of the
        // folder it is unpacked into, a repeated name numbered.
        QCOMPARE(zipinfo(archive), (QStringList{u"stor b.txt"_s, u"stor x.pdf"_s, u"stor b (1).txt"_s,
                                                u"stor a.txt"_s}));
        QProcess unzip;
        unzip.start(u"unzip"_s, {u"-p"_s, archive, u"b (1).txt"_s});
        QVERIFY(unzip.waitForFinished(30000));
        QCOMPARE(unzip.readAllStandardOutput(), QByteArray("again"));
    }

    // However long the subject, the archive is written under its name (the
    // name and the partial file beside it were over the file system's
    // limit).
    void aLongSubjectStillMakesItsArchive()
    {
        const QString name = AttachmentZipper::zipFilename(QString(300, QChar(0x5831)));
        for (int round = 0; round < 2; ++round) {
            // The second beside the first, under a counter.
            const QString archive = AttachmentSaver::resolvedURL(name, env->root());
            QCOMPARE(archive, env->root() + u'/' + (round == 0 ? name : AttachmentSaver::numberedName(name, 1)));
            AttachmentZipper::zip({{u"a.txt"_s, "x"}}, archive);
            QCOMPARE(zipinfo(archive), QStringList{u"stor a.txt"_s});
        }
    }

    void archiveRefusesWhatItCannotWrite()
    {
        const QString archive = env->root() + u"/b.zip"_s;
        try {
            AttachmentZipper::zip({{u".."_s, "x"}}, archive);
            QFAIL("a name without a safe component was archived");
        } catch (const AttachmentSaver::AttachmentSaverError &error) {
            QCOMPARE(error.description(), u"Unsafe attachment filename: '..'"_s);
        }
        QVERIFY(!QFile::exists(archive));

        // An archive never replaces a file, nor is a folder made for one: a
        // missing folder is the same refusal, in the same words, not the
        // archive writer's own. With entries or without.
        const auto refusedAt = [](const QString &destination) {
            int refusals = 0;
            for (const QList<AttachmentZipper::File> &files : {QList<AttachmentZipper::File>{{u"a"_s, "x"}},
                                                               QList<AttachmentZipper::File>{}}) {
                try {
                    AttachmentZipper::zip(files, destination);
                } catch (const AttachmentZipper::ZipError &error) {
                    refusals += error.description() == u"Could not create zip archive."_s ? 1 : 0;
                }
            }
            return refusals;
        };
        QFile existing(archive);
        QVERIFY(existing.open(QIODevice::WriteOnly));
        existing.write("keep");
        existing.close();
        QCOMPARE(refusedAt(archive), 2);
        QVERIFY(existing.open(QIODevice::ReadOnly));
        QCOMPARE(existing.readAll(), QByteArray("keep"));
        QCOMPARE(refusedAt(env->root() + u"/missing/c.zip"_s), 2);
        QVERIFY(!QFileInfo::exists(env->root() + u"/missing"_s));
    }

    void fileAppearingWhileZippingStays()
    {
        const QString archive = env->root() + u"/race.zip"_s;
        AttachmentZipper::setBeforeLinkHookForTesting([](const QString &destination) {
            QFile appeared(destination);
            if (appeared.open(QIODevice::WriteOnly))
                appeared.write("theirs");
        });
        bool refused = false;
        try {
            AttachmentZipper::zip({{u"a.txt"_s, "ours"}}, archive);
        } catch (const AttachmentZipper::ZipError &error) {
            refused = error.kind() == AttachmentZipper::ZipError::Kind::archiveCreationFailed;
        }
        AttachmentZipper::setBeforeLinkHookForTesting({});
        QVERIFY(refused);
        QFile appeared(archive);
        QVERIFY(appeared.open(QIODevice::ReadOnly));
        QCOMPARE(appeared.readAll(), QByteArray("theirs"));
        // Nothing of ours is left beside it.
        QCOMPARE(QDir(env->root()).entryList({u"*race.zip*"_s}, QDir::Files | QDir::Hidden), QStringList{u"race.zip"_s});
    }

    void emptyArchiveIsAValidZip()
    {
        const QString archive = env->root() + u"/empty.zip"_s;
        AttachmentZipper::zip({}, archive);
        // Python's reader takes it as an archive of nothing.
        QProcess test;
        test.start(u"python3"_s, {u"-c"_s, u"import sys, zipfile; print(len(zipfile.ZipFile(sys.argv[1]).namelist()))"_s,
                                  archive});
        QVERIFY(test.waitForFinished(30000));
        QCOMPARE(test.readAllStandardOutput().trimmed(), QByteArray("0"));
        QVERIFY(zipinfo(archive).isEmpty());
    }

    void openedCopiesArePrivateAndNeverShared()
    {
        const QString first = awaitTask(files.writeTemporaryOpenableFile("one", u"../../report.pdf"_s));
        const QString second = awaitTask(files.writeTemporaryOpenableFile("two", u"report.pdf"_s));
        const QString root = env->runtimeDir() + u"/orvane"_s;
        for (const QString &path : {first, second}) {
            QVERIFY2(path.startsWith(root + u'/'), qPrintable(path));
            QCOMPARE(QFileInfo(path).fileName(), u"report.pdf"_s);
            QCOMPARE(mode(QFileInfo(path).path()), 0700);
            QCOMPARE(mode(path), 0600);
        }
        QCOMPARE(mode(root), 0700);
        QVERIFY(QFileInfo(first).path() != QFileInfo(second).path());
        QVERIFY_THROWS_EXCEPTION(AttachmentSaver::AttachmentSaverError,
                                 awaitTask(files.writeTemporaryOpenableFile("x", u".."_s)));
    }

    void dragFileReplacesTheLastDragOfItsName()
    {
        const QString path = awaitTask(files.writeDragFile("first", u"dir/notes.txt"_s));
        QCOMPARE(path, env->runtimeDir() + u"/orvane/orvane-drag/notes.txt"_s);
        QCOMPARE(awaitTask(files.writeDragFile("second", u"notes.txt"_s)), path);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("second"));
        QCOMPARE(mode(path), 0600);
        QCOMPARE(mode(QFileInfo(path).path()), 0700);
    }

    void dragFolderThatIsALinkOrNotOursIsRefused()
    {
        const QString root = LocalAttachmentFiles::temporaryRoot();
        const QString drag = root + u"/orvane-drag"_s;
        QTemporaryDir elsewhere;
        QVERIFY(QFile::link(elsewhere.path(), drag));
        QVERIFY_THROWS_EXCEPTION(AttachmentSaver::SaveError, awaitTask(files.writeDragFile("x", u"a.txt"_s)));
        QVERIFY(QDir(elsewhere.path()).isEmpty());
        QVERIFY(QFile::remove(drag));

        if (::geteuid() != 0)
            QSKIP("only root can hand the folder to another user");
        QVERIFY(QDir().mkdir(drag));
        QCOMPARE(::chown(QFile::encodeName(drag).constData(), 65534, 65534), 0);
        QVERIFY_THROWS_EXCEPTION(AttachmentSaver::SaveError, awaitTask(files.writeDragFile("x", u"a.txt"_s)));
        QVERIFY(QDir(drag).isEmpty());
    }
};

ORVANE_TEST_CLASS(AttachmentTextTests)
ORVANE_TEST_CLASS(AttachmentFilesTests)
#include "AttachmentArchiveTests.moc"
