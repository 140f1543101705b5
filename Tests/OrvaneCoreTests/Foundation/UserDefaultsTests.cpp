#include "ChildProcess.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"

#include "OrvaneCore/Settings/UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <QTimeZone>

#include <fcntl.h>
#include <sys/stat.h>

using namespace orvane;

class UserDefaultsTests : public QObject {
    Q_OBJECT

    // The other program writes "shared" (a number of the same length as the
    // one stored), and the file keeps the size and modification time it had:
    // two writes within one tick of the file clock.
    static void otherProgramWritesInTheSameTick(const QString &filePath, int value)
    {
        const QByteArray path = QFile::encodeName(filePath);
        struct stat before {};
        QCOMPARE(::stat(path.constData(), &before), 0);
        QProcessEnvironment extra;
        extra.insert(QStringLiteral("ORVANE_TEST_SETTINGS_VALUE"), QString::number(value));
        const test::ChildResult child = test::runChildTestClass("OtherProgramWritesSettings", nullptr, extra);
        QVERIFY2(child.started && child.exitCode == 0, child.output.constData());
        struct stat after {};
        QCOMPARE(::stat(path.constData(), &after), 0);
        QCOMPARE(after.st_size, before.st_size);
        const struct timespec times[2] = {before.st_atim, before.st_mtim};
        QCOMPARE(::utimensat(AT_FDCWD, path.constData(), times, 0), 0);
    }

private Q_SLOTS:
    void typesSurviveTheFile()
    {
        test::TestEnvironment env;
        {
            UserDefaults defaults(QStringLiteral("com.orvane.test"));
            defaults.set(QStringLiteral("general.checkFrequency"), 5);
            defaults.set(QStringLiteral("orvane.pref.ratio"), 0.25);
            defaults.set(QStringLiteral("privacy.blockImages"), true);
            defaults.set(QStringLiteral("plain"), QStringLiteral("text"));
            defaults.set(QStringLiteral("big"), QVariant::fromValue<qint64>(9007199254740993LL));
            defaults.set(QStringLiteral("list"), QStringList{QStringLiteral("a"), QStringLiteral("b")});
            defaults.set(QStringLiteral("map"), QVariantMap{{QStringLiteral("k"), 1}, {QStringLiteral("n"), QVariantMap{{QStringLiteral("x"), false}}}});
            defaults.set(QStringLiteral("when"), QDateTime(QDate(2026, 3, 1), QTime(23, 30, 5, 250), QTimeZone(3600)));
        }
        // A second instance reads the file afresh, as the other program would.
        UserDefaults reread(QStringLiteral("com.orvane.test"));
        QCOMPARE(reread.integerValue(QStringLiteral("general.checkFrequency")), std::optional<qint64>(5));
        QCOMPARE(reread.doubleValue(QStringLiteral("orvane.pref.ratio")), std::optional<double>(0.25));
        QCOMPARE(reread.boolValue(QStringLiteral("privacy.blockImages")), std::optional<bool>(true));
        QCOMPARE(reread.stringValue(QStringLiteral("plain")), std::optional<QString>(QStringLiteral("text")));
        QCOMPARE(reread.integerValue(QStringLiteral("big")), std::optional<qint64>(9007199254740993LL));
        QCOMPARE(reread.stringArrayValue(QStringLiteral("list")), std::optional<QStringList>({QStringLiteral("a"), QStringLiteral("b")}));
        const auto map = reread.dictionaryValue(QStringLiteral("map"));
        QVERIFY(map);
        QCOMPARE(map->value(QStringLiteral("k")).toInt(), 1);
        QCOMPARE(map->value(QStringLiteral("n")).toMap().value(QStringLiteral("x")).typeId(), QMetaType::Bool);
        QCOMPARE(reread.dateValue(QStringLiteral("when")),
                 std::optional<QDateTime>(QDateTime(QDate(2026, 3, 1), QTime(22, 30, 5, 250), Qt::UTC)));

        // Dots are part of the key: the file holds flat keys, no groups.
        QFile file(reread.filePath());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QJsonObject object = QJsonDocument::fromJson(file.readAll()).object();
        QVERIFY(object.contains(QStringLiteral("general.checkFrequency")));
        QCOMPARE(int(file.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther)), 0);
    }

    void wrongTypeReadsAsAbsent_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<bool>("asBool");
        QTest::addColumn<bool>("asInteger");
        QTest::addColumn<bool>("asString");
        QTest::addColumn<bool>("asArray");
        QTest::addColumn<bool>("asDate");
        QTest::newRow("bool") << QVariant(true) << true << false << false << false << false;
        QTest::newRow("integer") << QVariant(3) << false << true << false << false << false;
        QTest::newRow("fractional double") << QVariant(2.5) << false << false << false << false << false;
        QTest::newRow("text that looks like a number") << QVariant(QStringLiteral("3")) << false << false << true << false << false;
        QTest::newRow("list") << QVariant(QVariantList{1, 2}) << false << false << false << true << false;
        QTest::newRow("text that looks like a date")
            << QVariant(QStringLiteral("2026-03-01T22:30:05Z")) << false << false << true << false << false;
        QTest::newRow("tagged map with a bad stamp")
            << QVariant(QVariantMap{{QStringLiteral("$date"), QStringLiteral("soon")}}) << false << false << false << false << false;
        QTest::newRow("date") << QVariant(QDateTime::fromSecsSinceEpoch(1, Qt::UTC)) << false << false << false << false << true;
    }

    void wrongTypeReadsAsAbsent()
    {
        QFETCH(QVariant, stored);
        QFETCH(bool, asBool);
        QFETCH(bool, asInteger);
        QFETCH(bool, asString);
        QFETCH(bool, asArray);
        QFETCH(bool, asDate);
        test::TestEnvironment env;
        {
            UserDefaults writer(QStringLiteral("com.orvane.test"));
            writer.set(QStringLiteral("key"), stored);
        }
        UserDefaults defaults(QStringLiteral("com.orvane.test"));
        QCOMPARE(defaults.boolValue(QStringLiteral("key")).has_value(), asBool);
        QCOMPARE(defaults.integerValue(QStringLiteral("key")).has_value(), asInteger);
        QCOMPARE(defaults.stringValue(QStringLiteral("key")).has_value(), asString);
        QCOMPARE(defaults.arrayValue(QStringLiteral("key")).has_value(), asArray);
        QCOMPARE(defaults.dateValue(QStringLiteral("key")).has_value(), asDate);
    }

    void registeredDefaultsAnswerButAreNeverStored()
    {
        test::TestEnvironment env;
        UserDefaults defaults(QStringLiteral("com.orvane.test"));
        defaults.registerDefaults({{QStringLiteral("notifications.enabled"), true}, {QStringLiteral("n"), 4}});
        QCOMPARE(defaults.boolForKey(QStringLiteral("notifications.enabled")), true);
        QVERIFY(!defaults.hasStoredValue(QStringLiteral("notifications.enabled")));
        defaults.set(QStringLiteral("notifications.enabled"), false);
        QCOMPARE(defaults.boolForKey(QStringLiteral("notifications.enabled"), true), false);
        defaults.remove(QStringLiteral("notifications.enabled"));
        QCOMPARE(defaults.boolForKey(QStringLiteral("notifications.enabled")), true);
        QCOMPARE(defaults.storedKeys(), QStringList());
        QCOMPARE(defaults.dictionaryRepresentation().value(QStringLiteral("n")).toInt(), 4);
        // Another domain does not see them.
        UserDefaults other(QStringLiteral("group.com.orvane"));
        QVERIFY(!other.object(QStringLiteral("n")));
    }

    void changesByAnotherWriterAreSeenOnTheNextRead()
    {
        test::TestEnvironment env;
        UserDefaults reader(QStringLiteral("com.orvane.test"));
        QVERIFY(!reader.object(QStringLiteral("shared")));
        {
            UserDefaults writer(QStringLiteral("com.orvane.test"));
            writer.set(QStringLiteral("shared"), QStringLiteral("from the agent"));
        }
        QCOMPARE(reader.stringForKey(QStringLiteral("shared")), QStringLiteral("from the agent"));
    }

    // The other program writes through its own QSettings; a write of the same
    // size within one tick of the file clock (same modification time) must
    // still be seen, and reads of an unchanged file parse nothing.
    void readsParseOnlyAChangedFileAndSeeEveryOtherWrite()
    {
        test::TestEnvironment env;
        UserDefaults defaults(QStringLiteral("com.orvane.test"));
        defaults.set(QStringLiteral("shared"), 1);
        QCOMPARE(defaults.integerForKey(QStringLiteral("shared")), 1);
        const qint64 parses = UserDefaults::fileParseCountForTesting();
        for (int i = 0; i < 1000; ++i)
            QCOMPARE(defaults.integerForKey(QStringLiteral("shared")), 1);
        QCOMPARE(defaults.storedKeys(), QStringList{QStringLiteral("shared")});
        QCOMPARE(UserDefaults::fileParseCountForTesting(), parses);

        otherProgramWritesInTheSameTick(defaults.filePath(), 2);
        if (QTest::currentTestFailed())
            return;

        QCOMPARE(defaults.integerForKey(QStringLiteral("shared")), 2);
        QCOMPARE(defaults.integerForKey(QStringLiteral("shared")), 2);
        QCOMPARE(UserDefaults::fileParseCountForTesting(), parses + 1);
    }

    // The same race for a write: the other program's change lands within one
    // tick of the file clock and keeps the size; a change written here next
    // must be laid over it, not over what this program read before.
    void aWriteKeepsTheOtherProgramsWriteOfTheSameTick()
    {
        test::TestEnvironment env;
        UserDefaults defaults(QStringLiteral("com.orvane.test"));
        defaults.set(QStringLiteral("mine"), 1);
        defaults.set(QStringLiteral("shared"), 1);
        otherProgramWritesInTheSameTick(defaults.filePath(), 2);
        if (QTest::currentTestFailed())
            return;

        defaults.set(QStringLiteral("mine"), 2);
        QCOMPARE(defaults.integerForKey(QStringLiteral("mine")), 2);
        QCOMPARE(defaults.integerForKey(QStringLiteral("shared")), 2);
        UserDefaults fresh(QStringLiteral("com.orvane.test"));
        QCOMPARE(fresh.integerForKey(QStringLiteral("shared")), 2);
    }

    void aSettingsFolderThatCannotBeMadeIsLoggedWithoutItsPath()
    {
        test::TestEnvironment env;
        QDir(env.configHome()).removeRecursively();
        QFile blocker(env.configHome());
        QVERIFY(blocker.open(QIODevice::WriteOnly)); // a file where the folder should be
        blocker.close();
        QTest::ignoreMessage(QtWarningMsg, "Could not create folder <private>: Not a directory");
        UserDefaults defaults(QStringLiteral("com.orvane.test"));
        QVERIFY(!defaults.object(QStringLiteral("anything")));
    }

    void damagedFileReadsAsEmptyAndIsKeptBeforeTheNextWrite_data()
    {
        QTest::addColumn<QByteArray>("contents");
        QTest::newRow("not JSON") << QByteArray("{ not json");
        QTest::newRow("cut short") << QByteArray("{\n    \"general.textSize\": 18,\n    \"orvane.pref.theme\": \"da");
        QTest::newRow("a list") << QByteArray("[1, 2]");
    }

    // A file cut short or edited by hand still holds the user's other
    // settings; the next change must not be the end of them.
    void damagedFileReadsAsEmptyAndIsKeptBeforeTheNextWrite()
    {
        QFETCH(QByteArray, contents);
        test::TestEnvironment env;
        QString path;
        {
            UserDefaults defaults(QStringLiteral("com.orvane.test"));
            path = defaults.filePath();
        }
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(contents);
        file.close();
        UserDefaults defaults(QStringLiteral("com.orvane.test"));
        QVERIFY(!defaults.object(QStringLiteral("anything")));

        QTest::ignoreMessage(QtWarningMsg,
                             "Kept the settings file that could not be read as com.orvane.test.json.unreadable");
        defaults.set(QStringLiteral("general.checkFrequency"), 10);
        QFile kept(path + QStringLiteral(".unreadable"));
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), contents);
        QCOMPARE(int(kept.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther)), 0);
        QCOMPARE(defaults.integerForKey(QStringLiteral("general.checkFrequency")), 10);

        // The file is sound again: later writes keep nothing more aside.
        QVERIFY(kept.remove());
        defaults.set(QStringLiteral("general.checkFrequency"), 15);
        QVERIFY(!QFile::exists(path + QStringLiteral(".unreadable")));
        QCOMPARE(defaults.integerForKey(QStringLiteral("general.checkFrequency")), 15);
    }
};

// Child run only: the other program, writing one value and leaving.
class OtherProgramWritesSettings : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void write()
    {
        UserDefaults writer(QStringLiteral("com.orvane.test"));
        writer.set(QStringLiteral("shared"), qEnvironmentVariable("ORVANE_TEST_SETTINGS_VALUE").toLongLong());
    }
};

ORVANE_TEST_CLASS(UserDefaultsTests)
ORVANE_CHILD_TEST_CLASS(OtherProgramWritesSettings)
#include "UserDefaultsTests.moc"
