#include "TestEnvironment.h"
#include "TestRegistry.h"

#include "OrvaneCore/Foundation/AppPaths.h"
#include "OrvaneCore/Foundation/FileLock.h"
#include "OrvaneCore/Foundation/NotificationCenter.h"
#include "OrvaneCore/Logging/Log.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTest>
#include <QThread>

#include <sys/stat.h>
#include <unistd.h>

using namespace orvane;

namespace {
unsigned modeOf(const QString &path)
{
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? unsigned(info.st_mode & 07777) : 0xFFFFu;
}
} // namespace

class FoundationTests : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void errorsCarryTheirSentence()
    {
        const GenericError error(QStringLiteral("Could not move messages."));
        QCOMPARE(QString::fromUtf8(error.what()), QStringLiteral("Could not move messages."));
        QCOMPARE(errorDescription(std::make_exception_ptr(error)), QStringLiteral("Could not move messages."));
        QCOMPARE(errorDescription(std::make_exception_ptr(std::runtime_error("plain"))), QStringLiteral("plain"));
    }

    void logCategoriesAreNamedAfterTheBundle()
    {
        QCOMPARE(QLatin1String(logging::category(QStringLiteral("Keychain")).categoryName()),
                 QLatin1String("com.orvane.app.Keychain"));
        // The same name gives the same category object.
        QCOMPARE(&logging::category(QStringLiteral("Keychain")), &logging::category(QStringLiteral("Keychain")));
    }

    void privateValuesAreRedactedUnlessDebugLogging()
    {
        logging::setDebugLoggingEnabled(false);
        QCOMPARE(privateValue(QStringLiteral("alice@example.com")), QStringLiteral("<private>"));
        logging::setDebugLoggingEnabled(true);
        QCOMPARE(privateValue(QStringLiteral("alice@example.com")), QStringLiteral("alice@example.com"));
        logging::setDebugLoggingEnabled(false);
    }

    void notificationsReachObserversByName()
    {
        NotificationCenter center;
        QObject context;
        QStringList seen;
        center.addObserver(QStringLiteral("orvSyncAllRequested"), &context, [&](const Notification &n) {
            seen << n.name + QLatin1Char(':') + n.userInfo.value(QStringLiteral("accountID")).toString();
        });
        int everything = 0;
        const auto all = center.addObserver(QString(), &context, [&](const Notification &) { ++everything; });
        center.post(QStringLiteral("orvSyncAllRequested"), {}, {{QStringLiteral("accountID"), QStringLiteral("A")}});
        center.post(QStringLiteral("orvComposeRequested"));
        QCOMPARE(seen, QStringList{QStringLiteral("orvSyncAllRequested:A")});
        QCOMPARE(everything, 2);
        NotificationCenter::removeObserver(all);
        center.post(QStringLiteral("orvComposeRequested"));
        QCOMPARE(everything, 2);
    }

    void notificationsFromAnotherThreadArriveOnTheObserversThread()
    {
        NotificationCenter center;
        QObject context;
        QThread *observedOn = nullptr;
        center.addObserver(QStringLiteral("orvBreachDetected"), &context, [&](const Notification &) {
            observedOn = QThread::currentThread();
        });
        std::unique_ptr<QThread> poster(QThread::create([&] { center.post(QStringLiteral("orvBreachDetected")); }));
        poster->start();
        poster->wait();
        QTRY_COMPARE(observedOn, QThread::currentThread());
    }

    void foldersFollowOrvaneHome()
    {
        test::TestEnvironment env;
        QCOMPARE(AppPaths::applicationSupportDirectory(), std::optional<QString>(env.dataHome()));
        QCOMPARE(AppPaths::configDirectory(), env.configHome());
        env.setEnv("ORVANE_HOME", QByteArray());
        qunsetenv("ORVANE_HOME");
        env.setEnv("XDG_DATA_HOME", "relative/path"); // ignored: XDG paths must be absolute
        QCOMPARE(*AppPaths::applicationSupportDirectory(), AppPaths::userHomeDirectory() + QStringLiteral("/.local/share"));
    }

    // The programs and the bridge share this rule, so both find the agent's
    // files when HOME is not the password database's home (a test's or a
    // portable run's home) and when an assistant starts the bridge without HOME.
    void foldersHangFromHomeElseThePasswordEntry_data()
    {
        QTest::addColumn<QString>("home");      // "-": unset
        QTest::addColumn<QString>("dataHome");  // XDG_DATA_HOME, "-": unset
        QTest::addColumn<QString>("expected");  // "$HOME", "passwd": the two homes
        QTest::newRow("HOME elsewhere than the password entry") << "$HOME" << "-" << "$HOME/.local/share";
        QTest::newRow("no HOME") << "-" << "-" << "passwd/.local/share";
        QTest::newRow("empty HOME") << "" << "-" << "passwd/.local/share";
        QTest::newRow("relative HOME") << "somewhere" << "-" << "passwd/.local/share";
        QTest::newRow("XDG_DATA_HOME wins") << "$HOME" << "/srv/data" << "/srv/data";
        QTest::newRow("relative XDG_DATA_HOME ignored") << "$HOME" << "rel/data" << "$HOME/.local/share";
    }

    void foldersHangFromHomeElseThePasswordEntry()
    {
        QFETCH(QString, home);
        QFETCH(QString, dataHome);
        QFETCH(QString, expected);
        test::TestEnvironment env;
        const QString otherHome = env.root() + QStringLiteral("/other-home");
        QVERIFY(otherHome != AppPaths::userHomeDirectory());
        const auto set = [&](const char *name, const QString &value) {
            env.setEnv(name, value.toLocal8Bit());
            if (value == u"-")
                qunsetenv(name);
        };
        set("ORVANE_HOME", QStringLiteral("-"));
        set("XDG_CONFIG_HOME", QStringLiteral("-"));
        set("XDG_CACHE_HOME", QStringLiteral("-"));
        set("HOME", home == u"$HOME" ? otherHome : home);
        set("XDG_DATA_HOME", dataHome);
        const QString base = home == u"$HOME" ? otherHome : AppPaths::userHomeDirectory();
        expected.replace(QStringLiteral("$HOME"), otherHome).replace(QStringLiteral("passwd"), AppPaths::userHomeDirectory());

        QCOMPARE(AppPaths::applicationSupportDirectory(), std::optional<QString>(expected));
        QCOMPARE(AppPaths::configDirectory(), base + QStringLiteral("/.config"));
        QCOMPARE(AppPaths::cacheDirectory(), base + QStringLiteral("/.cache"));
        // ORVANE_HOME still moves everything.
        set("ORVANE_HOME", env.root());
        QCOMPARE(AppPaths::applicationSupportDirectory(), std::optional<QString>(env.root() + QStringLiteral("/data")));
    }

    void privateFoldersAndAtomicFiles()
    {
        test::TestEnvironment env;
        const QString folder = env.dataHome() + QStringLiteral("/Orv/nested");
        AppPaths::ensurePrivateDirectory(folder);
        for (const QString &path : {env.dataHome() + QStringLiteral("/Orv"), folder})
            QCOMPARE(modeOf(path), 0700u);

        const QString file = folder + QStringLiteral("/secret.json");
        AppPaths::writeFileAtomically(file, "first");
        AppPaths::writeFileAtomically(file, "second");
        QFile f(file);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), QByteArray("second"));
        QCOMPARE(modeOf(file), 0600u);
        // No temporary file is left behind.
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("secret.json")});

        // A folder that cannot be made fails with a clear error.
        AppPaths::writeFileAtomically(env.root() + QStringLiteral("/plainfile"), "x");
        QVERIFY_THROWS_EXCEPTION(FileSystemError, AppPaths::writeFileAtomically(env.root() + QStringLiteral("/plainfile/inner"), "y"));
    }

    // The bytes go through a hidden file of the folder: it must take every
    // name the target can have, and be a file of its own even in a folder
    // others may write to (a download or shared folder the user picked).
    void atomicFilesTakeAnyNameAndFollowNoLink()
    {
        test::TestEnvironment env;
        const QString folder = env.root() + QStringLiteral("/shared");
        QVERIFY(QDir().mkpath(folder));
        const QString longest = QString(251, QLatin1Char('n')) + QStringLiteral(".eml");
        QVERIFY_THROWS_NO_EXCEPTION(AppPaths::writeFileAtomically(folder + QLatin1Char('/') + longest, "whole"));
        QFile written(folder + QLatin1Char('/') + longest);
        QVERIFY(written.open(QIODevice::ReadOnly));
        QCOMPARE(written.readAll(), QByteArray("whole"));

        // Names beside the target that another user could plan for are no
        // way into a file elsewhere.
        const QString victim = env.root() + QStringLiteral("/victim");
        QFile v(victim);
        QVERIFY(v.open(QIODevice::WriteOnly));
        v.write("keep");
        v.close();
        const QString name = QStringLiteral("out.eml");
        QVERIFY(QFile::link(victim, folder + QStringLiteral("/.") + name + QStringLiteral(".tmp-%1").arg(::getpid())));
        QVERIFY_THROWS_NO_EXCEPTION(AppPaths::writeFileAtomically(folder + QLatin1Char('/') + name, "exported"));
        QVERIFY(v.open(QIODevice::ReadOnly));
        QCOMPARE(v.readAll(), QByteArray("keep"));
        QFile out(folder + QLatin1Char('/') + name);
        QVERIFY(out.open(QIODevice::ReadOnly));
        QCOMPARE(out.readAll(), QByteArray("exported"));
        QVERIFY(!QFileInfo(folder + QLatin1Char('/') + name).isSymLink());
    }

    // Another local user (or a hung program) holding a lock must give a clear
    // error, not a wait without end.
    void lockWaitsAreBounded()
    {
        test::TestEnvironment env;
        const QString path = env.root() + QStringLiteral("/busy.lock");
        {
            FileLock holder(path);
            QElapsedTimer waited;
            waited.start();
            try {
                FileLock second(path, std::chrono::milliseconds(60));
                QFAIL("a held lock was taken twice");
            } catch (const FileSystemError &error) {
                QVERIFY(waited.elapsed() >= 55);
                QCOMPARE(error.description(), QStringLiteral("Gave up after 0.06 s waiting for the lock %1: another "
                                                             "program has held it all that time")
                                                  .arg(path));
                QCOMPARE(error.loggableDescription(), QStringLiteral("Gave up after 0.06 s waiting for the lock "
                                                                     "<private>: another program has held it all "
                                                                     "that time"));
            }
        }
        FileLock free(path, std::chrono::milliseconds(60)); // released with its holder
        QCOMPARE(modeOf(path), 0600u);
    }

    void theTemporaryRuntimeFolderMustBeOurOwn_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("missing: created 0700") << "none" << true;
        QTest::newRow("ours and private") << "0700" << true;
        QTest::newRow("open to others") << "0755" << false;
        QTest::newRow("a link to a private folder") << "link" << false;
        QTest::newRow("another user's") << "foreign" << false;
    }

    void theTemporaryRuntimeFolderMustBeOurOwn()
    {
        QFETCH(QString, setup);
        QFETCH(bool, accepted);
        test::TestEnvironment env;
        qunsetenv("ORVANE_HOME");
        qunsetenv("XDG_RUNTIME_DIR");
        env.setEnv("TMPDIR", env.root().toLocal8Bit());
        const QString expected = env.root() + QStringLiteral("/orvane-runtime-%1").arg(::getuid());
        QCOMPARE(AppPaths::runtimeDirectory(), expected);
        const QByteArray native = QFile::encodeName(expected);
        if (setup == QLatin1String("0700") || setup == QLatin1String("0755") || setup == QLatin1String("foreign")) {
            QCOMPARE(::mkdir(native.constData(), 0700), 0);
            QCOMPARE(::chmod(native.constData(), setup == QLatin1String("0755") ? 0755 : 0700), 0);
        }
        if (setup == QLatin1String("foreign") && ::chown(native.constData(), 65534, 65534) != 0)
            QSKIP("changing a folder's owner needs root");
        if (setup == QLatin1String("link")) {
            AppPaths::ensurePrivateDirectory(env.root() + QStringLiteral("/elsewhere"));
            QCOMPARE(::symlink(QFile::encodeName(env.root() + QStringLiteral("/elsewhere")).constData(),
                               native.constData()),
                     0);
        }
        if (accepted) {
            QCOMPARE(AppPaths::privateRuntimeDirectory(), expected);
            QCOMPARE(modeOf(expected), 0700u);
        } else {
            try {
                AppPaths::privateRuntimeDirectory();
                QFAIL("a runtime folder others control was used");
            } catch (const FileSystemError &error) {
                QVERIFY2(error.description().contains(QStringLiteral("is not a private folder of this user")),
                         qPrintable(error.description()));
            }
        }
    }

    void looseModesInTheDataFolderAreTightened()
    {
        test::TestEnvironment env;
        const QString root = env.dataHome() + QStringLiteral("/Orv");
        const auto make = [](const QString &path, mode_t mode, bool folder) {
            if (folder)
                QVERIFY(QDir().mkpath(path));
            else
                AppPaths::writeFileAtomically(path, "x");
            QCOMPARE(::chmod(QFile::encodeName(path).constData(), mode), 0);
        };
        make(root, 0755, true);
        make(root + QStringLiteral("/secrets.json"), 0644, false);
        make(root + QStringLiteral("/security-audit.jsonl"), 0666, false);
        make(root + QStringLiteral("/Attachments"), 0777, true);
        make(root + QStringLiteral("/Attachments/4F1C"), 0640, false);
        make(root + QStringLiteral("/orvane.sqlite"), 0600, false);
        make(env.root() + QStringLiteral("/outside"), 0644, false);
        QCOMPARE(::symlink(QFile::encodeName(env.root() + QStringLiteral("/outside")).constData(),
                           QFile::encodeName(root + QStringLiteral("/link")).constData()),
                 0);

        QTest::ignoreMessage(QtWarningMsg, "Found 5 files and folders in the data folder open to other users; made 5 "
                                           "private (0600 files, 0700 folders), 0 could not be changed");
        QCOMPARE(AppPaths::tightenDataFolderModes(), 5);
        for (const QString &folder : {root, root + QStringLiteral("/Attachments")})
            QCOMPARE(modeOf(folder), 0700u);
        for (const QString &file : {QStringLiteral("/secrets.json"), QStringLiteral("/security-audit.jsonl"),
                                    QStringLiteral("/Attachments/4F1C"), QStringLiteral("/orvane.sqlite")})
            QCOMPARE(modeOf(root + file), 0600u);
        QCOMPARE(modeOf(env.root() + QStringLiteral("/outside")), 0644u); // links are not followed
        QCOMPARE(AppPaths::tightenDataFolderModes(), 0); // nothing left, nothing logged
    }

    void safeFileNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("safe");
        QTest::newRow("ordinary") << QStringLiteral("4F1C-AB.bin") << true;
        QTest::newRow("dots inside") << QStringLiteral("a..b") << true;
        QTest::newRow("empty") << QString() << false;
        QTest::newRow("dot") << QStringLiteral(".") << false;
        QTest::newRow("dot dot") << QStringLiteral("..") << false;
        QTest::newRow("slash") << QStringLiteral("../etc/passwd") << false;
        QTest::newRow("nul") << QStringLiteral("a") + QChar(0) + QStringLiteral("b") << false;
    }

    void safeFileNames()
    {
        QFETCH(QString, name);
        QFETCH(bool, safe);
        QCOMPARE(AppPaths::isSafeFileName(name), safe);
        QCOMPARE(AppPaths::childPath(QStringLiteral("/base"), name).has_value(), safe);
    }
};

ORVANE_TEST_CLASS(FoundationTests)
#include "FoundationTests.moc"
