#include "AgentProcess.h"
#include "AwaitTask.h"
#include "KeyringSession.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"

#include "OrvaneCore/Lifecycle/AppLifecycle.h"
#include "OrvaneCore/Foundation/AppPresenceLock.h"
#include "OrvaneCore/Security/KeychainManager.h"
#include "OrvaneCore/Foundation/AppPaths.h"
#include "OrvaneCore/Settings/PropertyList.h"
#include "OrvaneCore/Settings/UserDefaults.h"
#include "OrvaneCore/Settings/UserDefaultsBackup.h"
#include "OrvaneData/Database/DatabaseConnection.h"
#include "OrvaneData/Store/DatabaseManager.h"
#include "OrvaneData/Preferences/PreferencesManager.h"
#include "OrvaneIntegration/System/SearchIndex.h"
#include "OrvaneIntegration/System/SearchIndexer.h"
#include "Platform/Secrets/PlatformSecretStore.h"
#include "OrvaneVersion.h"

#include <QColor>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTest>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <memory>
#include <optional>

using namespace orvane;
using namespace orvane::test;
using namespace std::chrono_literals;

namespace {

// The line the desktop program logs once its window has loaded and it has
// taken its names on the session bus. Other lines say "started" too (the
// connection pool, the outbox) and may come first: the window loads beside
// the start-up.
constexpr char programStarted[] = "com.orvane.app.OrvaneApp: Orvane " ORVANE_VERSION " started";

struct Run {
    int status = -1;
    QByteArray out;
    QByteArray err;
};

// A short-lived run of a program (a later start of the desktop program, an
// intent, a desktop tool): its exit status and both outputs.
Run run(const QString &program, const QStringList &arguments,
        const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment())
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    Run result;
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
        return result;
    }
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    result.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return result;
}

Run runApp(const QStringList &arguments, const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment())
{
    return run(QStringLiteral(ORVANE_APP_PATH), arguments, environment);
}

// The desktop program's environment: the test's private folders (already in
// this process's environment), the test's session bus, and debug logging so
// the log shows the values the checks look for.
QProcessEnvironment appEnvironment()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("ORVANE_DEBUG_LOGGING"), QStringLiteral("1"));
    return environment;
}

// Empty when the program ended with status 0; otherwise the status and the
// end of what it wrote, for the failure message.
QByteArray unclean(AgentProcess &app)
{
    const int status = app.waitForExit(30s);
    if (status == 0)
        return {};
    // A failure's own text is cut short; the end of the output (where a
    // sanitizer's report is) goes to the test's log whole.
    std::fprintf(stderr, "--- the program's output, ended with %d ---\n%s\n---\n", status,
                 app.output().right(40000).constData());
    return "exit status " + QByteArray::number(status);
}

std::unique_ptr<AgentProcess> startApp(const QStringList &arguments = {})
{
    auto app = std::make_unique<AgentProcess>(QStringLiteral(ORVANE_APP_PATH), appEnvironment());
    if (!app->start(arguments) || !app->waitFor(programStarted, 60s))
        return nullptr;
    return app;
}

// Messages in alice's account: `subjects` unread, untrashed, newest last.
orvane::Task<> storeMessages(QStringList subjects)
{
    co_await DatabaseManager::shared().write([subjects](DatabaseConnection &db) {
        db.execute(QStringLiteral("INSERT INTO accounts (id, email, displayName, provider, imapHost, imapPort, "
                                  "smtpHost, smtpPort, createdAt, updatedAt) VALUES ('A', 'alice@example.com', "
                                  "'Alice', 'imap', 'h', 993, 'h', 587, 'd', 'd')"));
        const QString insert = QStringLiteral(
            "INSERT INTO messages (id, accountID, fromAddress, fromName, subject, date, isRead, isTrashed, isDraft, "
            "createdAt, updatedAt) VALUES (?, 'A', 'ann@example.com', 'Ann', ?, ?, ?, 0, 0, 'd', 'd')");
        for (qsizetype i = 0; i < subjects.size(); ++i) {
            const QString date = QDateTime::currentDateTimeUtc().addSecs(-3600 * (subjects.size() - i))
                                     .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
            // Only the first is unread.
            db.execute(insert, {QStringLiteral("m%1").arg(i), subjects.at(i), date, i == 0 ? 0 : 1});
        }
    });
}

} // namespace

// The desktop program run as the user runs it: one per user, later starts
// handing over what they were asked to open, every way of ending through the
// one termination handler, the command-line intents, and the desktop entry.
class AppProgramTests : public QObject {
    Q_OBJECT

    std::unique_ptr<ProcessSessionBus> m_session;

private Q_SLOTS:
    void initTestCase()
    {
        // For this process's secret store and for every program it starts.
        m_session = std::make_unique<ProcessSessionBus>();
        QVERIFY2(m_session->bus().ok(), qPrintable(m_session->bus().error()));
    }

    void cleanupTestCase()
    {
        KeychainManager::installSecretStore(nullptr);
        m_session.reset();
    }

    void laterStartsHandTheirRequestsToTheFirst()
    {
        TestEnvironment env;
        const std::unique_ptr<AgentProcess> first = startApp();
        QVERIFY(first);
        QVERIFY(AppPresenceLock::isHeld());

        struct Case {
            QStringList arguments;
            QByteArray logged;
        };
        const QList<Case> cases{
            {{QStringLiteral("orvane://message/ABC?subject=Hello&sender=ann&flag")}, "Opening message: ABC"},
            {{QStringLiteral("orvane://Compose")}, "Unknown orvane:// host: Compose"},
            {{QStringLiteral("mailto:bob@example.com?subject=Hi")}, "Handling mailto: URL"},
            {{QStringLiteral("--get-all-mail")}, "Request from a later start with 1 argument(s)"},
            {{}, "Request from a later start with 0 argument(s)"},
        };
        for (const Case &item : cases) {
            const Run later = runApp(item.arguments, appEnvironment());
            QVERIFY2(later.status == 0, later.err.constData());
            QVERIFY2(!later.err.contains("started"), later.err.constData());
            QVERIFY2(first->waitFor(item.logged, 60s), first->output().constData());
        }

        first->signal(SIGTERM);
        const QByteArray ending = unclean(*first);
        QVERIFY2(ending.isEmpty(), ending.constData());
        QVERIFY(!AppPresenceLock::isHeld());
    }

    void twoStartsAtOnceLeaveOneProcess()
    {
        TestEnvironment env;
        AgentProcess one(QStringLiteral(ORVANE_APP_PATH), appEnvironment());
        AgentProcess two(QStringLiteral(ORVANE_APP_PATH), appEnvironment());
        QVERIFY(one.start());
        QVERIFY(two.start());
        // One hands its start to the other and ends with 0; the other runs.
        const bool oneRuns = one.waitFor(programStarted, 60s);
        AgentProcess &running = oneRuns ? one : two;
        AgentProcess &forwarded = oneRuns ? two : one;
        QVERIFY2(running.waitFor(programStarted, 60s), running.output().constData());
        // A start waits at most SingleInstance::claimTimeout for an answer;
        // the rest is room for a loaded machine.
        const int status = forwarded.waitForExit(60s);
        QVERIFY2(status == 0, (QByteArray::number(status) + " " + forwarded.output()).constData());
        QVERIFY2(!forwarded.output().contains("started"), forwarded.output().constData());
        QVERIFY(running.waitFor("Request from a later start with 0 argument(s)", 60s));

        running.signal(SIGINT);
        const QByteArray ending = unclean(running);
        QVERIFY2(ending.isEmpty(), ending.constData());
    }

    void signalsEndThroughTheTerminationHandler_data()
    {
        QTest::addColumn<int>("signalNumber");
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGINT") << int(SIGINT);
    }

    void signalsEndThroughTheTerminationHandler()
    {
        QFETCH(int, signalNumber);
        TestEnvironment env;
        UserDefaults::standard().set(QStringLiteral("mcpServerBoundPort"), 7892);
        UserDefaults::standard().set(QStringLiteral("mcpServerError"), QStringLiteral("stale"));
        const std::unique_ptr<AgentProcess> app = startApp();
        QVERIFY(app);
        // The start-up has ended (a store still opening when the signal comes
        // is the launch suite's case), so the drain has nothing to wait for.
        QVERIFY2(app->waitFor("BOOTSTRAP-TRACE: background work launched", 60s), app->output().right(3000).constData());

        app->signal(signalNumber);
        const QByteArray ending = unclean(*app);
        QVERIFY2(ending.isEmpty(), ending.constData());
        const QStringList lines = app->lines(QStringLiteral("com.orvane.app.AppDelegate"));
        QVERIFY2(lines.contains(QStringLiteral("Orvane terminating")), app->output().constData());
        QVERIFY(!lines.contains(QStringLiteral("DB drain timed out after 5s on terminate; proceeding with exit")));
        QVERIFY(app->output().indexOf("Orvane terminating") < app->output().indexOf("Orvane terminated"));
        UserDefaults settings(UserDefaults::standard().domain());
        QVERIFY(!settings.hasStoredValue(QStringLiteral("mcpServerBoundPort")));
        QVERIFY(!settings.hasStoredValue(QStringLiteral("mcpServerError")));
    }

    void theThemeChoiceTurnsTheRunningProgramDark()
    {
        TestEnvironment env;
        const std::unique_ptr<AgentProcess> app = startApp();
        QVERIFY(app);
        QVERIFY2(app->waitFor("Applied theme system", 60s), app->output().right(3000).constData());

        // The appearance settings' write, from outside the program.
        PreferencesManager preferences(UserDefaults::standard());
        preferences.setTheme(AppTheme::dark);
        UserDefaults settings(UserDefaults::standard().domain());
        QCOMPARE(settings.stringValue(QStringLiteral("orvane.pref.theme")), std::optional(QStringLiteral("dark")));
        QCOMPARE(settings.stringValue(QStringLiteral("themeMode")), std::optional(QStringLiteral("dark")));

        QVERIFY2(app->waitFor("Applied theme dark", 30s), app->output().right(3000).constData());
        const QStringList lines = app->lines(QStringLiteral("com.orvane.app.AppDelegate")).filter(
            QStringLiteral("Applied theme dark: window colour #"));
        QCOMPARE(lines.size(), 1);
        const QColor window(lines.first().section(u' ', -1));
        QVERIFY2(window.isValid() && window.lightness() < 100, qPrintable(lines.first()));

        app->signal(SIGTERM);
        const QByteArray ending = unclean(*app);
        QVERIFY2(ending.isEmpty(), ending.constData());
    }

    // The launch puts a backup back when the live settings hold only the
    // platform's keys; the copy then follows every change of the settings
    // file, while the agent's own settings are never copied.
    void aLaunchRestoresTheSettingsAndTheCopyFollowsChanges()
    {
        TestEnvironment env;
        UserDefaults::standard().setPersistentDomain({{QStringLiteral("NSWindow Frame live"), QStringLiteral("0 0 1 1")}});
        UserDefaults agentSettings(QStringLiteral("com.orvane.agent"));
        agentSettings.set(QStringLiteral("agentOnly"), true);
        QVariantMap backup;
        for (const char *key : {"NSWindow Frame main", "NSNavLastRootDirectory", "ApplePersistenceIgnoreState",
                                "UpdaterDefaultsRegistered", "NSSplitView Subviews"})
            backup.insert(QString::fromLatin1(key), QStringLiteral("platform"));
        // As the updater writes it: a marker that reads as unset would have
        // the first menu build register the update defaults over it.
        backup.insert(QStringLiteral("UpdaterDefaultsRegistered"), true);
        for (int i = 0; i < 34; ++i)
            backup.insert(QStringLiteral("orvane.pref.setting%1").arg(i), i);
        backup.insert(QStringLiteral("themeMode"), QStringLiteral("light"));
        QCOMPARE(backup.size(), 40);
        const QString path = *UserDefaultsBackup::defaultBackupPath();
        AppPaths::writeFileAtomically(path, PropertyList::binary(backup));

        const std::unique_ptr<AgentProcess> app = startApp();
        QVERIFY(app);
        QVERIFY2(app->waitFor("Restored 40 UserDefaults customization keys from backup", 60s),
                 app->output().right(3000).constData());
        QVERIFY2(app->waitFor("BOOTSTRAP-TRACE: background work launched", 60s), app->output().right(3000).constData());
        // The backup's keys replaced the live ones; the launch may add its own.
        const QVariantMap live = UserDefaults(UserDefaults::standard().domain()).persistentDomain();
        QVERIFY(!live.contains(QStringLiteral("NSWindow Frame live")));
        for (auto it = backup.cbegin(); it != backup.cend(); ++it)
            QCOMPARE(live.value(it.key()), it.value());

        // A change from outside (the other program, a settings screen).
        UserDefaults(UserDefaults::standard().domain()).set(QStringLiteral("orvane.pref.fromOutside"), 7);
        const auto copied = [&path](const QString &key) {
            QFile file(path);
            return file.open(QIODevice::ReadOnly)
                && PropertyList::parse(file.readAll()).toMap().contains(key);
        };
        QTRY_VERIFY_WITH_TIMEOUT(copied(QStringLiteral("orvane.pref.fromOutside")), 30000);
        QVERIFY(!copied(QStringLiteral("agentOnly")));

        app->signal(SIGTERM);
        const QByteArray ending = unclean(*app);
        QVERIFY2(ending.isEmpty(), ending.constData());
    }

    // Before any backup exists the launch says so, restores nothing and the
    // first change of the settings writes the copy.
    void aFirstLaunchFindsNoBackup()
    {
        TestEnvironment env;
        const std::unique_ptr<AgentProcess> app = startApp();
        QVERIFY(app);
        QVERIFY2(app->waitFor("Unhandled error in UserDefaultsBackup: ", 60s), app->output().right(3000).constData());
        QVERIFY2(app->waitFor("BOOTSTRAP-TRACE: background work launched", 60s), app->output().right(3000).constData());
        QVERIFY(!app->output().contains("Restored "));

        PreferencesManager preferences(UserDefaults::standard());
        preferences.setTheme(AppTheme::dark);
        const QString path = *UserDefaultsBackup::defaultBackupPath();
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(path), 30000);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        QVERIFY(bytes.startsWith("bplist00"));
        QVERIFY(file.permissions() == (QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser
                                       | QFileDevice::WriteUser));
        QTRY_COMPARE_WITH_TIMEOUT(UserDefaultsBackup::loadBackup(path).value_or(QVariantMap{}).value(QStringLiteral("themeMode")),
                                  QVariant(QStringLiteral("dark")), 30000);

        app->signal(SIGTERM);
        const QByteArray ending = unclean(*app);
        QVERIFY2(ending.isEmpty(), ending.constData());
    }

    void helpListsTheIntents()
    {
        const Run help = runApp({QStringLiteral("--help")});
        QCOMPARE(help.status, 0);
        for (const char *text : {"Read Unread Email Count", "Search Email", "Search Query", "\"Unread emails in Orvane\"",
                                 "\"Look for <query> in Orvane\"", "--new-message", "--get-all-mail"})
            QVERIFY2(help.out.contains(text), text);
        // Answered without a display.
        QProcessEnvironment headless = QProcessEnvironment::systemEnvironment();
        headless.remove(QStringLiteral("DISPLAY"));
        headless.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        const Run blank = runApp({QStringLiteral("search"), QStringLiteral("  ")}, headless);
        QCOMPARE(blank.status, 0);
        QCOMPARE(blank.out, QByteArray("Please provide a search query.\n"));
    }

    // The store as the desktop program leaves it: encrypted, its key in
    // gnome-keyring. The intents run in a process of their own, without the
    // instance lock, while the program itself runs.
    void intentsAnswerFromTheEncryptedStore()
    {
        TestEnvironment env;
        env.setEnv("ORVANE_TESTING", "0"); // the real key path and database place, in both processes
        env.setEnv("ORVANE_SECRET_STORE", "secret-service");
        KeyringDaemon keyring(m_session->bus().address());
        QVERIFY2(keyring.ok(), qPrintable(keyring.error()));
        platform::installPlatformSecretStore();
        DatabaseManager::resetSharedForTesting();
        AppLifecycle::shared().resetForTesting();

        // Nothing to read yet: no store is made for a question.
        const Run none = runApp({QStringLiteral("unread-count")});
        QCOMPARE(none.status, 1);
        QVERIFY(none.out.isEmpty());
        QVERIFY2(none.err.split('\n').contains("Could not read your mailbox."), none.err.constData());

        ORV_AWAIT(DatabaseManager::shared().initialize());
        QVERIFY(ORV_AWAIT(DatabaseManager::shared().isDatabaseEncrypted()));
        QStringList subjects;
        for (int i = 1; i <= 7; ++i)
            subjects << QStringLiteral("Budget %1").arg(i);
        ORV_AWAIT(storeMessages(subjects));
        const QString databasePath = DatabaseManager::shared().databasePath();
        DatabaseManager::resetSharedForTesting();

        const std::unique_ptr<AgentProcess> app = startApp();
        QVERIFY(app);

        const Run unread = runApp({QStringLiteral("unread-count")});
        QVERIFY2(unread.status == 0, unread.err.constData());
        QCOMPARE(unread.out, QByteArray("You have 1 unread email.\n"));

        const Run found = runApp({QStringLiteral("search"), QStringLiteral("budget")});
        QVERIFY2(found.status == 0, found.err.constData());
        const QStringList lines = QString::fromUtf8(found.out).trimmed().split(QLatin1Char('\n'));
        QCOMPARE(lines.size(), 6);
        QCOMPARE(lines.first(), QStringLiteral("Found 5 email(s) matching \"budget\":"));
        for (int i = 1; i <= 5; ++i) {
            const QString &line = lines.at(i);
            QVERIFY2(line.startsWith(QStringLiteral("%1. Budget ").arg(i)), qPrintable(line));
            QVERIFY2(line.contains(QStringLiteral(" \u2014 from Ann (")) && line.endsWith(QLatin1Char(')')),
                     qPrintable(line));
        }

        const Run nothing = runApp({QStringLiteral("search"), QStringLiteral("zebra")});
        QCOMPARE(nothing.out, QByteArray("No emails found matching \"zebra\".\n"));

        // A locked keyring: the question fails, and the store stays where it is.
        QVERIFY(keyring.lockCollection());
        const Run locked = runApp({QStringLiteral("unread-count")});
        QCOMPARE(locked.status, 1);
        QVERIFY(locked.out.isEmpty());
        QVERIFY2(locked.err.split('\n').contains("Could not read your mailbox."), locked.err.constData());
        QVERIFY(QFile::exists(databasePath));

        app->signal(SIGTERM);
        const QByteArray ending = unclean(*app);
        QVERIFY2(ending.isEmpty(), ending.constData());
        KeychainManager::installSecretStore(nullptr);
    }

    // GNOME Shell's search provider, asked with gdbus as the shell asks it:
    // the indexed message is found and opened in the running program, and
    // is gone from the answers once removed.
    void theDesktopSearchFindsAndOpensAMessage()
    {
        TestEnvironment env;
        env.setEnv("ORVANE_TESTING", "0");
        env.setEnv("ORVANE_SECRET_STORE", "secret-service");
        KeyringDaemon keyring(m_session->bus().address());
        QVERIFY2(keyring.ok(), qPrintable(keyring.error()));
        platform::installPlatformSecretStore();
        DatabaseManager::resetSharedForTesting();
        AppLifecycle::shared().resetForTesting();
        ORV_AWAIT(DatabaseManager::shared().initialize());
        ORV_AWAIT(storeMessages({QStringLiteral("Lunch"), QStringLiteral("Your invoice")}));
        {
            SpotlightIndexer indexer(std::make_shared<StoreSearchIndex>(DatabaseManager::shared()),
                                     SpotlightMessageSource::database(DatabaseManager::shared()));
            ORV_AWAIT(indexer.reindexAll());
        }
        DatabaseManager::resetSharedForTesting();

        const std::unique_ptr<AgentProcess> app = startApp();
        QVERIFY(app);
        // Said to have started, the program owns the provider's name: from
        // then on the shell may ask.
        const Run owned = run(QStringLiteral("gdbus"),
                              {QStringLiteral("call"), QStringLiteral("--session"), QStringLiteral("--dest"),
                               QStringLiteral("org.freedesktop.DBus"), QStringLiteral("--object-path"),
                               QStringLiteral("/org/freedesktop/DBus"), QStringLiteral("--method"),
                               QStringLiteral("org.freedesktop.DBus.NameHasOwner"),
                               QStringLiteral("com.orvane.app.SearchProvider")});
        QVERIFY2(owned.out.trimmed() == QByteArray("(true,)"), (owned.out + owned.err + app->output()).constData());
        // The store opens during the launch; the search reads it.
        QVERIFY2(app->waitFor("Database initialized successfully", 60s), app->output().constData());
        const auto call = [](const QString &method, const QStringList &arguments) {
            return run(QStringLiteral("gdbus"),
                       QStringList{QStringLiteral("call"), QStringLiteral("--session"), QStringLiteral("--dest"),
                                   QStringLiteral("com.orvane.app.SearchProvider"), QStringLiteral("--object-path"),
                                   QStringLiteral("/com/orvane/app/SearchProvider"), QStringLiteral("--method"),
                                   QStringLiteral("org.gnome.Shell.SearchProvider2.") + method}
                           + arguments);
        };
        const Run found = call(QStringLiteral("GetInitialResultSet"), {QStringLiteral("['invoice']")});
        QVERIFY2(found.status == 0, found.err.constData());
        QVERIFY2(found.out.trimmed() == QByteArray("(['m1'],)"), app->output().constData());
        const Run metas = call(QStringLiteral("GetResultMetas"), {QStringLiteral("['m1']")});
        QVERIFY2(metas.status == 0, metas.err.constData());
        QVERIFY2(metas.out.contains("'name': <'Your invoice'>") && metas.out.contains("'description': <'Ann'>"),
                 metas.out.constData());
        QCOMPARE(call(QStringLiteral("GetInitialResultSet"), {QStringLiteral("['zebra']")}).out.trimmed(),
                 QByteArray("(@as [],)"));

        const Run opened =
            call(QStringLiteral("ActivateResult"), {QStringLiteral("m1"), QStringLiteral("['invoice']"),
                                                    QStringLiteral("0")});
        QVERIFY2(opened.status == 0, opened.err.constData());
        QVERIFY2(app->waitFor("Spotlight continuation: navigating to message m1", 30s), app->output().constData());
        QVERIFY2(app->waitFor("Desktop search result selected: m1", 30s), app->output().constData());

        ORV_AWAIT(DatabaseManager::shared().initialize());
        // An indexer keeps the store it was made over: this one is over the
        // store opened again.
        SpotlightIndexer indexer(std::make_shared<StoreSearchIndex>(DatabaseManager::shared()),
                                 SpotlightMessageSource::database(DatabaseManager::shared()));
        ORV_AWAIT(indexer.removeMessages({QStringLiteral("m1")}));
        QCOMPARE(call(QStringLiteral("GetInitialResultSet"), {QStringLiteral("['invoice']")}).out.trimmed(),
                 QByteArray("(@as [],)"));
        DatabaseManager::resetSharedForTesting();

        app->signal(SIGTERM);
        const QByteArray ending = unclean(*app);
        QVERIFY2(ending.isEmpty(), ending.constData());
        KeychainManager::installSecretStore(nullptr);
    }

    // The browser hands a redirect to our scheme to xdg-open, the installed
    // entry starts a later instance, and that hands it to the running one,
    // whose sign-in router drops it: no sign-in asked for it. Nothing of its
    // query (a code, a state) reaches the log.
    void aForeignSignInRedirectReachesTheRunningProgramAndIsDropped()
    {
        TestEnvironment env;
        const std::unique_ptr<AgentProcess> first = startApp();
        QVERIFY(first);

        const QString applications = env.dataHome() + QStringLiteral("/applications");
        QVERIFY(QDir().mkpath(applications));
        QFile source(QStringLiteral(ORVANE_DESKTOP_ENTRY));
        QVERIFY(source.open(QIODevice::ReadOnly));
        QByteArray entry = source.readAll();
        // The entry as installed, with this build's program on its Exec line.
        entry.replace("\nExec=Orvane %U\n", "\nExec=" + QByteArray(ORVANE_APP_PATH) + " %U\n");
        QFile installed(applications + QStringLiteral("/com.orvane.app.desktop"));
        QVERIFY(installed.open(QIODevice::WriteOnly));
        installed.write(entry);
        installed.close();
        const Run database = run(QStringLiteral("update-desktop-database"), {applications});
        QVERIFY2(database.status == 0, database.err.constData());

        QProcessEnvironment environment = appEnvironment();
        environment.insert(QStringLiteral("XDG_DATA_DIRS"), env.dataHome());
        environment.insert(QStringLiteral("XDG_CONFIG_DIRS"), env.configHome());
        environment.remove(QStringLiteral("XDG_CURRENT_DESKTOP"));
        environment.remove(QStringLiteral("DESKTOP_SESSION"));
        const Run opened = run(QStringLiteral("/usr/bin/xdg-open"),
                               {QStringLiteral("msauth.com.orvane.app://auth?code=stub-code-9f3&state=bogus-state-7d")}, environment);
        QVERIFY2(opened.status == 0, (opened.out + opened.err).constData());
        QVERIFY2(first->waitFor("OAuth callback ignored: msauth.com.orvane.app://auth", 30s),
                 first->output().right(3000).constData());
        QVERIFY(!first->output().contains("Unhandled URL scheme"));
        QVERIFY(!first->output().contains("bogus-state-7d"));
        QVERIFY(!first->output().contains("stub-code-9f3"));

        first->signal(SIGTERM);
        const QByteArray ending = unclean(*first);
        QVERIFY2(ending.isEmpty(), ending.constData());
    }

    void desktopEntryMakesTheProgramTheLinkHandler()
    {
        const QString entry = QStringLiteral(ORVANE_DESKTOP_ENTRY);
        const Run valid = run(QStringLiteral("desktop-file-validate"), {entry});
        QVERIFY2(valid.status == 0, (valid.out + valid.err).constData());

        TestEnvironment env;
        const QString applications = env.dataHome() + QStringLiteral("/applications");
        QVERIFY(QDir().mkpath(applications));
        QVERIFY(QFile::copy(entry, applications + QStringLiteral("/com.orvane.app.desktop")));
        const Run database = run(QStringLiteral("update-desktop-database"), {applications});
        QVERIFY2(database.status == 0, database.err.constData());

        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Only the test's folders: no system-wide handler may answer.
        environment.insert(QStringLiteral("XDG_DATA_HOME"), env.dataHome());
        environment.insert(QStringLiteral("XDG_DATA_DIRS"), env.dataHome());
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), env.configHome());
        environment.insert(QStringLiteral("XDG_CONFIG_DIRS"), env.configHome());
        environment.remove(QStringLiteral("XDG_CURRENT_DESKTOP"));
        environment.remove(QStringLiteral("DESKTOP_SESSION"));
        for (const QString &scheme :
             {QStringLiteral("x-scheme-handler/orvane"), QStringLiteral("x-scheme-handler/mailto"),
              QStringLiteral("x-scheme-handler/msauth.com.orvane.app"), QStringLiteral("x-scheme-handler/com.orvane.app")}) {
            const Run query = run(QStringLiteral("xdg-mime"), {QStringLiteral("query"), QStringLiteral("default"), scheme},
                                  environment);
            QVERIFY2(query.status == 0, query.err.constData());
            QCOMPARE(query.out.trimmed(), QByteArray("com.orvane.app.desktop"));
        }
    }
};

ORVANE_TEST_CLASS(AppProgramTests)
#include "AppProgramTests.moc"
