/*
 * Exercises AttachmentSaver against real temporary folders, from cleaning a name to the bytes on
 * disk. Tables of names go through sanitized() and resolvedURL(), and write() must then land on
 * the name they predict. The remaining tests cover links, a missing folder and many writers at
 * once, where an existing file must keep its contents. Each test that touches the disk makes its
 * own folder, so none depends on the order they run in.
 */
#include "AwaitTask.h"
#include "TestRegistry.h"

#include "OrvaneCore/Async/Async.h"
#include "OrvaneDomain/Export/AttachmentSaver.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <vector>

using namespace orvane;
using namespace orvane::test;
using namespace Qt::StringLiterals;

namespace {

// A failed QVERIFY here leaves only this helper, and the calling test carries on although it is
// marked as failed. The default "old" is what later checks look for to prove that a file was not
// overwritten.
void place(const QString &path, const QByteArray &data = "old")
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(data);
}

// A file that cannot be opened reads as empty, so this is useful only for comparing with content
// that is not empty.
QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The visible names in a folder, sorted.
QStringList names(const QString &folder)
{
    // QDir::System is needed for links whose target does not exist, which QDir leaves out
    // otherwise. QDir::Hidden adds dot files, so a leftover under a hidden name would be counted
    // as well.
    return QDir(folder).entryList(QDir::Files | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

} // namespace

class AttachmentSaverTests : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void namesAreReducedToTheirLastComponent_data()
    {
        QTest::addColumn<QString>("given");
        QTest::addColumn<QString>("expected"); // empty: refused
        QTest::newRow("plain") << u"report.pdf"_s << u"report.pdf"_s;
        QTest::newRow("directories in front") << u"docs/report.pdf"_s << u"report.pdf"_s;
        QTest::newRow("escaping upwards") << u"../../x.pdf"_s << u"x.pdf"_s;
        QTest::newRow("absolute") << u"/etc/passwd"_s << u"passwd"_s;
        // The slash leaves nothing behind it, so the component before it counts as the last one.
        QTest::newRow("trailing slash") << u"report.pdf/"_s << u"report.pdf"_s;
        QTest::newRow("hidden name kept") << u".profile"_s << u".profile"_s;
        QTest::newRow("blanks kept") << u" a b "_s << u" a b "_s;
        QTest::newRow("empty") << QString() << QString();
        QTest::newRow("dot") << u"."_s << QString();
        QTest::newRow("dot dot") << u".."_s << QString();
        QTest::newRow("ends in dot dot") << u"a/.."_s << QString();
        QTest::newRow("only a slash") << u"/"_s << QString();
        // Refused as a whole and not cut down to "a.pdf": the backslash is not treated like a
        // slash here.
        QTest::newRow("backslashes") << u"C:\\files\\a.pdf"_s << QString();
        // A NUL would end the name the system is given: saved as
        // "evil.desktop", opened as what that is.
        QTest::newRow("NUL") << QString::fromUtf16(u"evil.desktop\0.pdf", 17) << u"evil.desktop_.pdf"_s;
        // Each control character becomes one underscore: the line break gives the first, escape
        // and delete give the two before ".txt".
        QTest::newRow("line break and escape") << u"a\nb\u001b\u007f.txt"_s << u"a_b__.txt"_s;
    }
    void namesAreReducedToTheirLastComponent()
    {
        QFETCH(QString, given);
        QFETCH(QString, expected);
        // An empty expectation means that sanitized() must throw, and the error must quote the
        // name as it was given. QFAIL returns from the test and throws nothing, so the catch below
        // does not swallow it.
        if (expected.isEmpty()) {
            try {
                AttachmentSaver::sanitized(given);
                QFAIL("accepted");
            } catch (const AttachmentSaver::AttachmentSaverError &error) {
                QCOMPARE(error.description(), u"Unsafe attachment filename: '%1'"_s.arg(given));
            }
        } else {
            QCOMPARE(AttachmentSaver::sanitized(given), expected);
        }
    }

    // A name longer than the file system takes would fail every save, open
    // and drag: it is cut between whole characters, its extension kept.
    void longNamesAreCutToFit_data()
    {
        QTest::addColumn<QString>("given");
        QTest::addColumn<QString>("expected");
        const qsizetype limit = AttachmentSaver::maximumNameBytes;
        // Exactly at the limit: with 240 bytes, 236 letters and the four bytes of ".pdf". The next
        // row has 237 letters, 241 bytes, and loses one letter while its extension stays.
        const QString fits = QString(limit - 4, u'n') + u".pdf"_s;
        QTest::newRow("fits") << fits << fits;
        QTest::newRow("one byte over") << QString(limit - 3, u'n') + u".pdf"_s << fits;
        QTest::newRow("long") << QString(100000, u'n') + u".pdf"_s << fits;
        // Three bytes a character: 78 of them and the extension fit in 240.
        QTest::newRow("CJK") << QString(100, QChar(0x5831)) + u".pdf"_s << QString(78, QChar(0x5831)) + u".pdf"_s;
        // A letter and its accent (three bytes) are never parted.
        QString accented;
        for (int i = 0; i < 150; ++i)
            accented += u"e\u0301"_s;
        // Each pair is two UTF-16 units but three bytes. 78 pairs take 234 bytes and ".txt" brings
        // that to 238; one more pair would make 241.
        QTest::newRow("accents stay on their letters") << accented + u".txt"_s << accented.left(2 * 78) + u".txt"_s;
        // One character that alone is longer than the room: cut between
        // its code points.
        const QString pile = u"a"_s + QString(1000, QChar(0x0301));
        // The letter takes one byte and each accent two, so 117 accents give 235 bytes and 239
        // with the extension. One more accent would reach 241.
        QTest::newRow("one character over the room") << pile + u".txt"_s << pile.left(1 + 117) + u".txt"_s;
        QString emoji;
        for (int i = 0; i < 80; ++i)
            emoji += QString::fromUcs4(U"\U0001F600", 1);
        // Each emoji is two UTF-16 units and four bytes, so 60 of them fill the 240 bytes exactly
        // and the expected string is 120 units long.
        QTest::newRow("no surrogate pair parted") << emoji << emoji.left(2 * 60);
        // The 20 letters after the dot are not kept as an extension. The name is cut as plain
        // text, and the limit is used up before the dot is reached.
        QTest::newRow("a long extension is no extension")
            << QString(300, u'n') + u"."_s + QString(20, u'x') << QString(limit, u'n');
    }
    void longNamesAreCutToFit()
    {
        QFETCH(QString, given);
        QFETCH(QString, expected);
        QCOMPARE(AttachmentSaver::sanitized(given), expected);
        // The limit applies to encoded bytes, not to characters, so the size is taken after
        // encodeName().
        QVERIFY(QFile::encodeName(expected).size() <= AttachmentSaver::maximumNameBytes);
        // Saved, and saved again beside itself under a counter.
        QTemporaryDir folder;
        // write() returns a path with links resolved, and the temporary folder may itself sit
        // behind a link.
        const QString root = QDir(folder.path()).canonicalPath();
        QCOMPARE(awaitTask(AttachmentSaver::write("one", given, folder.path())), root + u'/' + expected);
        // The counter is added to the name after it was cut, so this also shows that the file
        // system still takes the longer, numbered name.
        QCOMPARE(awaitTask(AttachmentSaver::write("two", given, folder.path())),
                 root + u'/' + AttachmentSaver::numberedName(expected, 1));
        QCOMPARE(names(folder.path()).size(), 2);
    }

    void takenNamesGetTheFirstFreeCounter_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("taken");
        QTest::addColumn<QString>("expected");
        QTest::newRow("free") << u"report.pdf"_s << QStringList{} << u"report.pdf"_s;
        QTest::newRow("taken once") << u"report.pdf"_s << QStringList{u"report.pdf"_s} << u"report (1).pdf"_s;
        QTest::newRow("first two taken")
            << u"report.pdf"_s << QStringList{u"report.pdf"_s, u"report (1).pdf"_s} << u"report (2).pdf"_s;
        QTest::newRow("no extension") << u"README"_s << QStringList{u"README"_s} << u"README (1)"_s;
        // Only the part after the last dot moves behind the counter, so "archive.tar" is treated
        // as the base name.
        QTest::newRow("last extension only") << u"archive.tar.gz"_s << QStringList{u"archive.tar.gz"_s}
                                             << u"archive.tar (1).gz"_s;
        // A counter already in the name is not read as one: "report (1)" is the base name and gets
        // its own " (1)".
        QTest::newRow("numbered name numbered again")
            << u"report (1).pdf"_s << QStringList{u"report (1).pdf"_s} << u"report (1) (1).pdf"_s;
        // The leading dot does not start an extension, otherwise the counter would land in front
        // of ".profile".
        QTest::newRow("hidden name") << u".profile"_s << QStringList{u".profile"_s} << u".profile (1)"_s;
    }
    void takenNamesGetTheFirstFreeCounter()
    {
        QFETCH(QString, name);
        QFETCH(QStringList, taken);
        QFETCH(QString, expected);
        QTemporaryDir folder;
        for (const QString &existing : taken)
            place(folder.filePath(existing));
        // Asked before the write, and it must not create the file: the write below would then find
        // the name taken and move on to the next number.
        QCOMPARE(AttachmentSaver::resolvedURL(name, folder.path()), folder.filePath(expected));
        // The write lands on the same name and leaves the others alone.
        const QString written = awaitTask(AttachmentSaver::write("new", name, folder.path()));
        QCOMPARE(written, QDir(folder.path()).canonicalPath() + u"/"_s + expected);
        QCOMPARE(contents(written), QByteArray("new"));
        for (const QString &existing : taken)
            QCOMPARE(contents(folder.filePath(existing)), QByteArray("old"));
        // Only the file itself is left behind, readable by its owner only.
        QCOMPARE(names(folder.path()).size(), taken.size() + 1);
        // The mask is hexadecimal because Qt keeps each group of permission flags in its own hex
        // digit. It drops the separate owner flags, which Qt reports next to the user flags, and
        // leaves user, group and other to compare.
        QCOMPARE(QFileInfo(written).permissions() & 0x0777,
                 QFileDevice::ReadUser | QFileDevice::WriteUser);
    }

    void nothingLeavesTheFolder()
    {
        QTemporaryDir root;
        // The target is nested one level down so that files outside it can still be placed and
        // inspected within the temporary root.
        const QString folder = root.filePath(u"inside"_s);
        QVERIFY(QDir().mkpath(folder));
        const QString real = QDir(folder).canonicalPath();

        QCOMPARE(awaitTask(AttachmentSaver::write("x", u"../../x.pdf"_s, folder)), real + u"/x.pdf"_s);
        QVERIFY(!QFile::exists(root.filePath(u"x.pdf"_s)));

        try {
            awaitTask(AttachmentSaver::write("x", u".."_s, folder));
            QFAIL("written");
        } catch (const AttachmentSaver::AttachmentSaverError &error) {
            QCOMPARE(error.description(), u"Unsafe attachment filename: '..'"_s);
        }

        // A link under the wanted name, dangling or not, leading out of the
        // folder or into it, is a taken name like any file: the save takes the
        // next free name and nothing is written through the link.
        QVERIFY(QFile::link(root.filePath(u"outside.pdf"_s), folder + u"/trap.pdf"_s));
        QCOMPARE(awaitTask(AttachmentSaver::write("1", u"trap.pdf"_s, folder)), real + u"/trap (1).pdf"_s);
        QVERIFY(!QFile::exists(root.filePath(u"outside.pdf"_s)));
        place(root.filePath(u"outside.pdf"_s));
        // The same link now has an existing target. "trap.pdf" and "trap (1).pdf" are both taken,
        // so the save moves on to 2.
        QCOMPARE(awaitTask(AttachmentSaver::write("2", u"trap.pdf"_s, folder)), real + u"/trap (2).pdf"_s);
        QCOMPARE(contents(root.filePath(u"outside.pdf"_s)), QByteArray("old"));
        QVERIFY(QFile::link(real + u"/x.pdf"_s, folder + u"/inner.pdf"_s));
        QCOMPARE(awaitTask(AttachmentSaver::write("3", u"inner.pdf"_s, folder)), real + u"/inner (1).pdf"_s);
        QCOMPARE(contents(real + u"/x.pdf"_s), QByteArray("x"));
        QCOMPARE(contents(real + u"/trap (1).pdf"_s), QByteArray("1"));
        // The full list also catches a stray temporary file. A space sorts before a dot, which
        // puts the numbered names ahead of the plain ones.
        QCOMPARE(names(folder), (QStringList{u"inner (1).pdf"_s, u"inner.pdf"_s, u"trap (1).pdf"_s,
                                             u"trap (2).pdf"_s, u"trap.pdf"_s, u"x.pdf"_s}));

        // A folder that is itself a link is followed to where it points.
        QVERIFY(QFile::link(folder, root.filePath(u"alias"_s)));
        QCOMPARE(awaitTask(AttachmentSaver::write("y", u"y.pdf"_s, root.filePath(u"alias"_s))), real + u"/y.pdf"_s);
    }

    // The folder is not created on demand. The failure arrives as SaveError, a different type from
    // the one thrown for a refused name.
    void aMissingFolderIsAWriteFailure()
    {
        QTemporaryDir root;
        try {
            awaitTask(AttachmentSaver::write("x", u"a.pdf"_s, root.filePath(u"missing"_s)));
            QFAIL("written");
        } catch (const AttachmentSaver::SaveError &error) {
            QVERIFY(error.description().startsWith(u"Failed to save attachment: "_s));
        }
    }

    void racingWritersKeepEveryFile()
    {
        QTemporaryDir folder;
        place(folder.filePath(u"report.pdf"_s));
        constexpr int writers = 12;
        std::vector<orvane::Task<QString>> tasks;
        // All tasks are created before the first one is awaited; awaiting them in this loop would
        // run them one after another and leave nothing to race.
        for (int n = 0; n < writers; ++n)
            tasks.push_back(AttachmentSaver::write(QByteArray::number(n), u"report.pdf"_s, folder.path()));
        QSet<QByteArray> seen;
        for (orvane::Task<QString> &task : tasks)
            seen.insert(contents(awaitTask(std::move(task))));
        // Each writer stores its own number, so two writers given the same path would leave fewer
        // than 12 different contents. The folder must then hold 13 files: the 12 new ones and the
        // untouched original.
        QCOMPARE(seen.size(), writers);
        QCOMPARE(names(folder.path()).size(), writers + 1);
        QCOMPARE(contents(folder.filePath(u"report.pdf"_s)), QByteArray("old"));
    }
};

ORVANE_TEST_CLASS(AttachmentSaverTests)
#include "AttachmentSaverTests.moc"
