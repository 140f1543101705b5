/*
 * Checks that the settings domain can be copied to a binary property list and brought back only
 * when the live settings hold no choice of the user's. The tests fill a UserDefaults domain or
 * write a backup file, call backupNow or restoreIfNeeded, and compare the persistent domain, the
 * file and the captured log. Python's plistlib serves as an independent reader and writer, so an
 * error shared by PropertyList's own two directions can't hide; those tests need a Python 3
 * interpreter. A LogCapture is created after the set-up in each test that uses one, so its counts
 * cover only the calls that follow.
 */
#include "LogCapture.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"

#include "OrvaneCore/Settings/PropertyList.h"
#include "OrvaneCore/Settings/UserDefaults.h"
#include "OrvaneCore/Settings/UserDefaultsBackup.h"
#include "OrvaneCore/Foundation/AppPaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTest>

#include <sys/stat.h>

using namespace orvane;
using namespace Qt::StringLiterals;

namespace {

QString pythonPath()
{
    // The bare name makes QProcess search the PATH when the usual location has no interpreter.
    return QFile::exists(u"/usr/bin/python3"_s) ? u"/usr/bin/python3"_s : u"python3"_s;
}

// Runs a Python script with its arguments; its standard output, or none when
// it failed.
std::optional<QByteArray> python(const QString &script, const QStringList &arguments)
{
    // With -c, sys.argv[0] is "-c" itself, so the first entry of arguments arrives as sys.argv[1],
    // which is where both scripts look for the file path.
    QProcess process;
    process.start(pythonPath(), QStringList{u"-c"_s, script} + arguments);
    // waitForFinished also returns false when the process could not start, so a machine without
    // Python takes this branch too. The exit code means something only after a normal exit, hence
    // the order of the checks.
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        qWarning().noquote() << process.readAllStandardError();
        return std::nullopt;
    }
    return process.readAllStandardOutput();
}

// plistlib's view of a property-list file: each key's Python type and value.
const QString describePlist = uR"(
import datetime, json, plistlib, sys
def describe(v):
    if isinstance(v, bool): return ["bool", v]
    if isinstance(v, int): return ["int", v]
    if isinstance(v, float): return ["real", v]
    if isinstance(v, str): return ["string", v]
    if isinstance(v, datetime.datetime): return ["date", v.strftime("%Y-%m-%dT%H:%M:%S.%f")]
    if isinstance(v, bytes): return ["data", v.hex()]
    if isinstance(v, list): return ["array", [describe(x) for x in v]]
    if isinstance(v, dict): return ["dict", {k: describe(x) for k, x in v.items()}]
    return [type(v).__name__, None]
with open(sys.argv[1], "rb") as f:
    print(json.dumps({k: describe(v) for k, v in plistlib.load(f).items()}))
)"_s;

// plistlib writes the settings of `valuesFromPython` in the named format.
const QString writePlist = uR"(
import datetime, plistlib, sys
value = {
    "flag": True, "count": -42, "big": 2**40, "ratio": 0.25, "text": "Gr\u00fc\u00dfe \u2600",
    "when": datetime.datetime(2025, 3, 27, 11, 0, 5),
    "list": [1, "a", False], "map": {"inner": "x", "n": 3},
    "NSWindow Frame main": "0 0 800 600",
}
with open(sys.argv[1], "wb") as f:
    plistlib.dump(value, f, fmt=plistlib.FMT_XML if sys.argv[2] == "xml" else plistlib.FMT_BINARY)
)"_s;

// The C++ twin of the dictionary in writePlist; the two have to be changed together, along with
// the count of 9 in the expected log line. Integers are qint64 because 2**40 doesn't fit in 32
// bits, and the date is UTC because plistlib writes a datetime without a zone as it stands.
QVariantMap valuesFromPython()
{
    return {
        {u"flag"_s, true},
        {u"count"_s, qint64(-42)},
        {u"big"_s, qint64(1) << 40},
        {u"ratio"_s, 0.25},
        {u"text"_s, u"Grüße ☀"_s},
        {u"when"_s, QDateTime(QDate(2025, 3, 27), QTime(11, 0, 5), Qt::UTC)},
        {u"list"_s, QVariantList{qint64(1), u"a"_s, false}},
        {u"map"_s, QVariantMap{{u"inner"_s, u"x"_s}, {u"n"_s, qint64(3)}}},
        {u"NSWindow Frame main"_s, u"0 0 800 600"_s},
    };
}

// The rule under test looks at keys, so the values only need to be present and distinct.
QVariantMap keysWithValue(const QStringList &keys)
{
    QVariantMap map;
    for (const QString &key : keys)
        map.insert(key, u"value of "_s + key);
    return map;
}

// Forty keys, five of them the platform's own.
QVariantMap fortyKeyBackup()
{
    QVariantMap backup = keysWithValue({u"NSWindow Frame main"_s, u"NSNavLastRootDirectory"_s,
                                        u"ApplePersistenceIgnoreState"_s, u"lastKnownSigningCDHash"_s,
                                        u"UpdaterDefaultsRegistered"_s});
    // The 5 platform keys and 35 numbered ones make 40; themeMode then comes in and setting34 goes
    // out, which keeps 40, the number expected in the log line.
    for (int i = 0; i < 35; ++i)
        backup.insert(u"orvane.pref.setting%1"_s.arg(i), i);
    backup.insert(u"themeMode"_s, u"dark"_s); // replaces one numbered key's place in the count
    backup.remove(u"orvane.pref.setting34"_s);
    return backup;
}

// Writes the file without going through backupNow, so a test can choose a backup that has nothing
// to do with the live domain.
void writeBackup(const QString &path, const QVariantMap &backup)
{
    AppPaths::writeFileAtomically(path, PropertyList::binary(backup));
}

// Gives the permission bits of a file or folder. 0 stands for a failed stat and can't be mistaken
// for either of the modes expected here, 0600 and 0700.
mode_t backupModeOf(const QString &path)
{
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return 0;
    // The mask drops the file-type bits of st_mode but keeps setuid, setgid and sticky, so an
    // unexpected one of those fails the comparison too.
    return info.st_mode & 07777;
}

} // namespace

// The copy of the settings domain in a property-list file: when it is written
// and restored, its format as an outside reader (Python's plistlib) sees it,
// and every failure's log line.
class UserDefaultsBackupTests : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void customisationKeys_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("customisation");
        QTest::newRow("a preference") << u"themeMode"_s << true;
        QTest::newRow("a window frame") << u"NSWindow Frame main"_s << false;
        // NS is matched as a prefix, so the two letters alone already count as a platform key,
        // while "nsWindow" belongs to the user.
        QTest::newRow("the prefix alone") << u"NS"_s << false;
        QTest::newRow("the prefix is case-sensitive") << u"nsWindow"_s << true;
        QTest::newRow("persistence") << u"ApplePersistenceIgnoreState"_s << false;
        // The other platform keys are matched whole: the same name with "Quietly" added is the
        // user's own.
        QTest::newRow("a longer persistence key") << u"ApplePersistenceIgnoreStateQuietly"_s << true;
        QTest::newRow("the signing hash") << u"lastKnownSigningCDHash"_s << false;
        QTest::newRow("the update marker") << u"UpdaterDefaultsRegistered"_s << false;
        QTest::newRow("the shortcuts") << u"orvane.keyboard.shortcuts"_s << true;
    }

    void customisationKeys()
    {
        QFETCH(QString, key);
        QFETCH(bool, customisation);
        QCOMPARE(UserDefaultsBackup::isUserCustomizationKey(key), customisation);
    }

    // The rule in three steps: a user's key in the live domain forbids restoring; an empty live
    // domain accepts even a backup of platform keys only; a live domain with nothing but platform
    // keys needs at least one user's key in the backup.
    void shouldRestore_data()
    {
        QTest::addColumn<QStringList>("live");
        QTest::addColumn<QStringList>("backup");
        QTest::addColumn<bool>("restore");
        const QString frame = u"NSWindow Frame main"_s;
        QTest::newRow("empty live, platform keys backed up") << QStringList{} << QStringList{frame} << true;
        // The platform can write keys of its own before the restore runs. If those counted as
        // settings, a lost domain would never be recovered.
        QTest::newRow("platform keys live, a preference backed up")
            << QStringList{frame, u"ApplePersistenceIgnoreState"_s} << QStringList{u"themeMode"_s, frame} << true;
        // One live preference is enough to refuse, even though the backup holds the key x that the
        // live domain lacks: nothing is merged.
        QTest::newRow("a preference live") << QStringList{u"themeMode"_s, frame} << QStringList{u"themeMode"_s, u"x"_s}
                                           << false;
        QTest::newRow("platform keys on both sides")
            << QStringList{frame} << QStringList{u"lastKnownSigningCDHash"_s, u"UpdaterDefaultsRegistered"_s} << false;
        QTest::newRow("platform keys live, nothing backed up") << QStringList{frame} << QStringList{} << false;
    }

    void shouldRestore()
    {
        QFETCH(QStringList, live);
        QFETCH(QStringList, backup);
        QFETCH(bool, restore);
        QCOMPARE(UserDefaultsBackup::shouldRestore(keysWithValue(live), keysWithValue(backup)), restore);
    }

    void valuesKeepTheirKindThroughTheBinaryForm_data()
    {
        QTest::addColumn<QVariant>("value");
        QTest::newRow("true") << QVariant(true);
        QTest::newRow("false") << QVariant(false);
        QTest::newRow("zero") << QVariant(qint64(0));
        QTest::newRow("negative") << QVariant(qint64(-7));
        // The two ends of the qint64 range would show an integer that was narrowed or passed
        // through a double on the way.
        QTest::newRow("largest") << QVariant(std::numeric_limits<qint64>::max());
        QTest::newRow("smallest") << QVariant(std::numeric_limits<qint64>::min());
        QTest::newRow("real") << QVariant(-1.5e-3);
        QTest::newRow("text") << QVariant(u"Ünïcødé ☀ \"quoted\""_s);
        // A null QString compares equal to an empty one, so this row asks only that the value
        // comes back as text and not as an invalid variant.
        QTest::newRow("empty text") << QVariant(QString());
        QTest::newRow("date with milliseconds") << QVariant(QDateTime(QDate(2025, 2, 3), QTime(8, 30, 15, 123), Qt::UTC));
        // Binary property lists store a date as seconds from the start of 2001 in a double. This
        // one is therefore negative, and its 5 milliseconds have to survive the fraction's
        // rounding.
        QTest::newRow("date before 2001") << QVariant(QDateTime(QDate(1999, 12, 31), QTime(23, 59, 58, 5), Qt::UTC));
        QTest::newRow("array") << QVariant(QVariantList{qint64(1), u"two"_s, QVariantList{true}});
        QTest::newRow("dictionary") << QVariant(QVariantMap{{u"a"_s, 1.25}, {u"b"_s, QVariantMap{{u"c"_s, false}}}});
        QTest::newRow("empty dictionary") << QVariant(QVariantMap{});
    }

    void valuesKeepTheirKindThroughTheBinaryForm()
    {
        QFETCH(QVariant, value);
        const QVariant back = PropertyList::parse(PropertyList::binary({{u"v"_s, value}})).toMap().value(u"v"_s);
        // The type is compared separately because QVariant's equality converts between number
        // types: an int 1 equals a qint64 1, so the second check alone would miss a changed kind.
        QCOMPARE(back.typeId(), value.typeId());
        QCOMPARE(back, value);
    }

    void plistlibReadsTheBackup()
    {
        test::TestEnvironment env;
        UserDefaults &defaults = UserDefaults::standard();
        defaults.set(u"flag"_s, true);
        defaults.set(u"count"_s, -3);
        defaults.set(u"ratio"_s, 0.5);
        defaults.set(u"text"_s, u"Grüße"_s);
        defaults.set(u"when"_s, QDateTime(QDate(2025, 2, 3), QTime(8, 30, 15, 123), Qt::UTC));
        defaults.set(u"list"_s, QVariantList{1, u"a"_s});
        defaults.set(u"map"_s, QVariantMap{{u"inner"_s, false}});
        defaults.set(u"NSWindow Frame main"_s, u"0 0 800 600"_s);
        // This key and the window frame are platform keys, yet both are expected in the copy: the
        // key filter decides whether to restore, not what is backed up.
        defaults.set(u"lastKnownSigningCDHash"_s, u"ab12"_s);

        // Without arguments the standard domain goes to the default path, which the check below
        // places under env.dataHome(); the environment must therefore exist first.
        UserDefaultsBackup::backupNow();
        const QString path = *UserDefaultsBackup::defaultBackupPath();
        QCOMPARE(path, env.dataHome() + u"/Orv/Preferences/user-defaults-backup.plist"_s);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The signature of a binary property list. Since the reader accepts XML too, reading the
        // file back would not show which form was written.
        QVERIFY(file.readAll().startsWith("bplist00"));
        // The copy holds all the user's settings, so the file and both folders above it are open
        // to their owner alone.
        QCOMPARE(backupModeOf(path), mode_t(0600));
        QCOMPARE(backupModeOf(env.dataHome() + u"/Orv/Preferences"_s), mode_t(0700));
        QCOMPARE(backupModeOf(env.dataHome() + u"/Orv"_s), mode_t(0700));
        // Only the file itself is there: the temporary one was renamed.
        QCOMPARE(QDir(QFileInfo(path).path()).entryList(QDir::Files | QDir::Hidden),
                 QStringList{u"user-defaults-backup.plist"_s});

        // The script tests for bool before int because Python's bool is a subclass of int; the
        // other way round, true would be reported as an int.
        const std::optional<QByteArray> seen = python(describePlist, {path});
        QVERIFY(seen);
        // Python's %f prints microseconds in six digits, so the 123 milliseconds set above appear
        // as .123000. The order of the keys doesn't matter when JSON objects are compared.
        const QJsonObject expected = QJsonDocument::fromJson(R"({
            "flag": ["bool", true], "count": ["int", -3], "ratio": ["real", 0.5], "text": ["string", "Grüße"],
            "when": ["date", "2025-02-03T08:30:15.123000"],
            "list": ["array", [["int", 1], ["string", "a"]]], "map": ["dict", {"inner": ["bool", false]}],
            "NSWindow Frame main": ["string", "0 0 800 600"], "lastKnownSigningCDHash": ["string", "ab12"]
        })").object();
        // Whole-object equality also fails on a key that should not be in the backup, not just on
        // a missing or altered one.
        QCOMPARE(QJsonDocument::fromJson(*seen).object(), expected);
    }

    void plistlibsFilesAreRestored_data()
    {
        QTest::addColumn<QString>("format");
        QTest::newRow("XML") << u"xml"_s;
        QTest::newRow("binary") << u"binary"_s;
    }

    void plistlibsFilesAreRestored()
    {
        QFETCH(QString, format);
        test::TestEnvironment env;
        const QString path = *UserDefaultsBackup::defaultBackupPath();
        // Python's open() creates the file but not its folder, so the folder has to exist before
        // the script runs.
        QVERIFY(QDir().mkpath(QFileInfo(path).path()));
        QVERIFY(python(writePlist, {path, format}));
        test::LogCapture log;
        // Nothing has been stored in this environment, so the live domain is empty and the rule
        // allows the restore.
        UserDefaultsBackup::restoreIfNeeded();
        // The 9 counts each key restored, including the window frame, which isUserCustomizationKey
        // would not count. On failure the captured log is printed in place of the bare condition.
        QVERIFY2(log.contains(u"Restored 9 UserDefaults customization keys from backup"_s), qPrintable(log.messages().join(u'\n')));
        // A second UserDefaults on the same domain is asked, so the answer comes from what was
        // stored and not from the state of the instance that did the restoring.
        const QVariantMap restored = UserDefaults(UserDefaults::standard().domain()).persistentDomain();
        QCOMPARE(restored, valuesFromPython());
    }

    void restoreOnlyWhatTheRuleAllows_data()
    {
        QTest::addColumn<QVariantMap>("live");
        QTest::addColumn<QVariantMap>("backup");
        QTest::addColumn<bool>("restored");
        const QVariantMap frame{{u"NSWindow Frame main"_s, u"1 2 3 4"_s}};
        // The backup has the same window frame key with another value, so this row also shows that
        // the backup's value replaces the live one.
        QTest::newRow("a window frame live, forty keys backed up") << frame << fortyKeyBackup() << true;
        QTest::newRow("platform keys live, a preference backed up")
            << QVariantMap{{u"NSWindow Frame main"_s, u"1 2 3 4"_s}, {u"ApplePersistenceIgnoreState"_s, true}}
            << QVariantMap{{u"themeMode"_s, u"dark"_s}, {u"NSWindow Frame other"_s, u"5 6 7 8"_s}} << true;
        QTest::newRow("empty live, only platform keys backed up") << QVariantMap{} << frame << true;
        QTest::newRow("a preference live") << QVariantMap{{u"themeMode"_s, u"light"_s}} << fortyKeyBackup() << false;
        QTest::newRow("platform keys on both sides")
            << frame << QVariantMap{{u"lastKnownSigningCDHash"_s, u"ab"_s}, {u"NSOther"_s, 1}} << false;
    }

    void restoreOnlyWhatTheRuleAllows()
    {
        QFETCH(QVariantMap, live);
        QFETCH(QVariantMap, backup);
        QFETCH(bool, restored);
        test::TestEnvironment env;
        UserDefaults defaults(u"com.orvane.backup-test"_s);
        // Runs for an empty live map too, where it leaves a domain without keys.
        defaults.setPersistentDomain(live);
        const QString path = env.root() + u"/copy/backup.plist"_s;
        writeBackup(path, backup);

        test::LogCapture log;
        UserDefaultsBackup::restoreIfNeeded(defaults, path);
        // Replaced as a whole, in the file the other program reads.
        QCOMPARE(UserDefaults(defaults.domain()).persistentDomain(), restored ? backup : live);
        const QString line = u"Restored %1 UserDefaults customization keys from backup"_s.arg(backup.size());
        QCOMPARE(log.count(line), restored ? 1 : 0);
        // The line above counts the exact message; this shorter text also catches a restore
        // reported with another number, which matters in the rows that must restore nothing.
        QCOMPARE(log.count(u"Restored"_s), restored ? 1 : 0);
    }

    void unusableFilesRestoreNothing_data()
    {
        QTest::addColumn<QByteArray>("content"); // null: no file
        QTest::addColumn<bool>("logged");
        QTest::newRow("no file") << QByteArray() << true;
        // A genuine property-list dialect, but not one that is read here: it is reported as an
        // error, unlike the two well-formed files at the end of the table.
        QTest::newRow("OpenStep text") << QByteArray("{ themeMode = dark; }") << true;
        // It begins with the right signature, so it gets past a check of the first bytes and has
        // to be refused on its contents.
        QTest::newRow("garbage") << QByteArray("bplist00 not really") << true;
        // Well formed but with nothing to restore, so it is no error and leaves no log line. The
        // array below is treated the same way, since it has no keys.
        QTest::newRow("an empty dictionary") << PropertyList::binary({}) << false;
        QTest::newRow("an array at the top")
            << QByteArray(R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><array><string>themeMode</string></array></plist>)")
            << false;
    }

    void unusableFilesRestoreNothing()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, logged);
        test::TestEnvironment env;
        const QString path = env.root() + u"/backup.plist"_s;
        // A null QByteArray means no file at all, while an empty one would mean a file of no
        // bytes; isNull, unlike isEmpty, keeps the two apart.
        if (!content.isNull())
            AppPaths::writeFileAtomically(path, content);
        test::LogCapture log;
        UserDefaultsBackup::restoreIfNeeded(UserDefaults::standard(), path);
        // The live domain is empty here, which would allow a restore, so only the file's content
        // can be what prevents one.
        QCOMPARE(UserDefaults::standard().persistentDomain(), QVariantMap{});
        QCOMPARE(log.count(u"Unhandled error in UserDefaultsBackup: "_s), logged ? 1 : 0);
        // Counts the entries of whatever wording, so a second message next to the expected one, or
        // any message in the silent rows, fails.
        QCOMPARE(log.entries().size(), logged ? 1 : 0);
        // The path is personal: only its private form is logged.
        QVERIFY(!log.messages().join(u'\n').contains(env.root()));
    }

    void aReplacedDomainHoldsOnlyTheNewKeys()
    {
        test::TestEnvironment env;
        UserDefaults defaults(u"com.orvane.backup-test"_s);
        defaults.set(u"mine"_s, 1);
        // A registered default is a fallback for reading and no part of the persistent domain, as
        // the next comparison shows by not listing it.
        defaults.registerDefaults({{u"registered"_s, true}});
        // The other program writes a key of its own meanwhile.
        {
            QFile file(defaults.filePath());
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(R"({"mine": 1, "theirs": 2})");
        }
        // The key theirs never passed through this instance, so persistentDomain has to notice a
        // file changed from outside instead of answering from what it last wrote.
        QCOMPARE(defaults.persistentDomain(), (QVariantMap{{u"mine"_s, qint64(1)}, {u"theirs"_s, qint64(2)}}));

        // The date is there because JSON has no date type: the settings file must encode it so
        // that it comes back as a QDateTime.
        const QVariantMap replacement{{u"themeMode"_s, u"dark"_s}, {u"when"_s, QDateTime(QDate(2025, 1, 2), QTime(3, 4), Qt::UTC)}};
        defaults.setPersistentDomain(replacement);
        // Both mine and theirs are gone: setting the domain replaces it and doesn't merge into it,
        // even for a key that another program added.
        QCOMPARE(UserDefaults(defaults.domain()).persistentDomain(), replacement);
        QCOMPARE(backupModeOf(defaults.filePath()), mode_t(0600));
        defaults.removePersistentDomain();
        QCOMPARE(UserDefaults(defaults.domain()).persistentDomain(), QVariantMap{});
        // Removing the domain leaves registered defaults in place, so a read still gets an answer
        // although nothing is stored.
        QCOMPARE(defaults.object(u"registered"_s), std::optional(QVariant(true)));
    }

    void anEmptyDomainLeavesTheOldCopy()
    {
        test::TestEnvironment env;
        const QString path = env.root() + u"/backup.plist"_s;
        writeBackup(path, {{u"themeMode"_s, u"dark"_s}});
        UserDefaults defaults(u"com.orvane.backup-test"_s);
        // The domain has no keys yet, so this call must leave the file alone. Writing an empty
        // dictionary would destroy the last copy just when it is needed, after the settings were
        // lost.
        UserDefaultsBackup::backupNow(defaults, path);
        QCOMPARE(UserDefaultsBackup::loadBackup(path), std::optional(QVariantMap{{u"themeMode"_s, u"dark"_s}}));

        defaults.set(u"themeMode"_s, u"light"_s);
        // With one key in the domain the copy is overwritten, so dark becomes light: it follows
        // the latest settings and keeps no history.
        UserDefaultsBackup::backupNow(defaults, path);
        QCOMPARE(UserDefaultsBackup::loadBackup(path), std::optional(QVariantMap{{u"themeMode"_s, u"light"_s}}));
        // Nor does a removed domain erase the copy: the next launch restores it.
        defaults.removePersistentDomain();
        QCOMPARE(defaults.persistentDomain(), QVariantMap{});
        UserDefaultsBackup::backupNow(defaults, path);
        QCOMPARE(UserDefaultsBackup::loadBackup(path), std::optional(QVariantMap{{u"themeMode"_s, u"light"_s}}));
    }

    void failuresAreLoggedAndLeaveTheOldCopy()
    {
        test::TestEnvironment env;
        UserDefaults &defaults = UserDefaults::standard();
        defaults.set(u"themeMode"_s, u"dark"_s);
        // A file where the folder should be.
        const QString blocked = env.root() + u"/blocked"_s;
        // Creates an empty regular file; the temporary QFile closes it at the end of the
        // statement. A path below it can't be created, whatever rights the user running the test
        // has.
        QVERIFY(QFile(blocked).open(QIODevice::WriteOnly));
        test::LogCapture log;
        UserDefaultsBackup::backupNow(defaults, blocked + u"/backup.plist"_s);
        QCOMPARE(log.count(u"Failed to back up UserDefaults customizations: "_s), 1);

        // Deleting a copy that doesn't exist counts as a failure and is logged, not passed over as
        // already done.
        UserDefaultsBackup::deleteBackup(env.root() + u"/missing.plist"_s);
        QCOMPARE(log.count(u"Failed to delete UserDefaults backup: "_s), 1);
        QVERIFY(!log.messages().join(u'\n').contains(env.root()));

        // The same settings are now written to the usual place, which shows that the earlier
        // failure came from the path alone and has no lasting effect.
        UserDefaultsBackup::backupNow();
        QVERIFY(QFile::exists(*UserDefaultsBackup::defaultBackupPath()));
        UserDefaultsBackup::deleteBackup();
        QVERIFY(!QFile::exists(*UserDefaultsBackup::defaultBackupPath()));
        // Still 1, from the absent file above: the successful deletion added no line.
        QCOMPARE(log.count(u"Failed to delete UserDefaults backup: "_s), 1);
    }
};

// As the Q_OBJECT class is defined in this .cpp file, its moc output is included below, after the
// definition it refers to.
ORVANE_TEST_CLASS(UserDefaultsBackupTests)

#include "UserDefaultsBackupTests.moc"
