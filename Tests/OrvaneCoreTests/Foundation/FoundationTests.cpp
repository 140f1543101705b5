#include "TestEnvironment.h"
#include "TestRegistry.h"

#include "OrvaneCore/Foundation/AppPaths.h"
#include "OrvaneCore/Foundation/NotificationCenter.h"
#include "OrvaneCore/Logging/Log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>
#include <QThread>

#include <sys/stat.h>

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
