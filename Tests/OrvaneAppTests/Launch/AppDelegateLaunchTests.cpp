/*
 * Launches an AppDelegate on recording service fakes and checks what the launch and its later
 * reactions leave behind: recorded service calls, log lines, posted notifications, settings and
 * the application palette. init() sets the fixture up and takes its record and clock; a test then
 * calls launched(), sometimes after swapping one service. Work that only starts once the event
 * loop runs is awaited with the QTRY macros. The autostart and signing tests skip the launch and
 * call the code under test directly. Settings, notification centre and database are process-wide,
 * so each test has to end with the fixture's tearDown().
 */
#include "AwaitTask.h"
#include "LaunchFakes.h"
#include "LogRecorder.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"

#include "Orvane/AppDelegate.h"
#include "Orvane/DesktopComposition.h"
#include "OrvaneCore/Async/Async.h"
#include "OrvaneCore/Foundation/AppPaths.h"
#include "OrvaneCore/Foundation/NotificationCenter.h"
#include "OrvaneCore/Notifications/NotificationNames.h"
#include "OrvaneCore/Security/SecurityAuditLog.h"
#include "OrvaneCore/Settings/UserDefaults.h"
#include "OrvaneData/Store/DatabaseManager.h"
#include "OrvaneData/Records/Account.h"
#include "OrvaneDomain/AccountSetup/AccountRegistry.h"
#include "OrvaneDomain/Accounts/AccountManager.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QPalette>
#include <QTest>
#include <QWindow>

#include <memory>

using namespace orvane;
using namespace orvane::test;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

// The notifications posted while it lives.
class PostedNotifications {
public:
    // The lambda captures `this` and the connection has no receiver object, so Qt cannot end it
    // when this object dies; the handle is kept for the destructor.
    PostedNotifications()
    {
        m_connection = QObject::connect(&NotificationCenter::defaultCenter(), &NotificationCenter::posted,
                                        [this](const Notification &n) { m_posted.append(n); });
    }
    // Without this, a notification posted after the test's scope ended would append to a destroyed
    // list.
    ~PostedNotifications() { QObject::disconnect(m_connection); }
    // Keeps the order of posting. A notification posted without a payload still adds an empty map,
    // so the size of the result is the number of posts under that name.
    QList<QVariantMap> userInfos(const QString &name) const
    {
        QList<QVariantMap> result;
        for (const Notification &n : m_posted) {
            if (n.name == name)
                result.append(n.userInfo);
        }
        return result;
    }

private:
    QMetaObject::Connection m_connection;
    QList<Notification> m_posted;
};

// Counts the application's palette changes.
class PaletteChanges : public QObject {
public:
    // Removed again in the destructor, so the count covers only palette changes made while this
    // object lives.
    PaletteChanges() { qApp->installEventFilter(this); }
    ~PaletteChanges() override { qApp->removeEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // A filter on the application object is offered the events of other objects as well; the
        // check on `watched` counts only the event delivered to the application itself.
        if (watched == qApp && event->type() == QEvent::ApplicationPaletteChange)
            ++count;
        // False lets the event travel on, so counting does not change how the palette is applied.
        return false;
    }
};

// Where `text` first appears among the messages, -1 if it does not.
qsizetype indexOf(const QStringList &messages, const QString &text)
{
    // Matches by substring, so callers may pass just the stable start of a line. The index serves
    // as a position in time when two texts are compared.
    for (qsizetype i = 0; i < messages.size(); ++i) {
        if (messages[i].contains(text))
            return i;
    }
    return -1;
}

// Keeps the order of logging and drops type and category, which is what makes the positions from
// indexOf() comparable.
QStringList messages(const LogRecorder &log)
{
    QStringList result;
    for (const LogRecorder::Entry &entry : log.entries())
        result.append(entry.message);
    return result;
}

} // namespace

// The launch sequence with every outside service recorded: its order, the
// settings it follows, the main window it recognises and its failures.
class AppDelegateLaunchTests : public QObject {
    Q_OBJECT

    LaunchFixture m_fixture;
    // Handed to recordingLaunchServices() as well, so what the fakes note during a launch can be
    // read here.
    std::shared_ptr<LaunchRecord> m_record;
    // No test in this class advances it. A launch task that sleeps on it therefore stays asleep
    // until a quit ends it, and sleeperCount() tells how many tasks have got that far.
    std::shared_ptr<net::ManualContinuousClock> m_clock;

    // The delegate stays with the fixture, so the reference returned is good only until the
    // fixture lets go of it in cleanup().
    AppDelegate &launched(LaunchServices services) { return m_fixture.launched(std::move(services)); }
    AppDelegate &launched() { return launched(recordingLaunchServices(m_record, m_clock)); }

private Q_SLOTS:
    // Qt Test runs this before each test function and before each data row, so rows do not see one
    // another's record.
    void init()
    {
        m_fixture.setUp();
        m_record = m_fixture.record;
        m_clock = m_fixture.clock;
    }

    void cleanup()
    {
        QVERIFY(m_fixture.tearDown());
        // The palette belongs to the application and outlives the delegate. An empty palette takes
        // back what a theme test set, so the next test starts from the desktop's colours.
        QGuiApplication::setPalette(QPalette());
    }

    void theLaunchRunsItsStepsInOrderAndItsTasksAfterIt()
    {
        // Has to exist before the launch, because the first line looked for is logged on entering
        // it.
        LogRecorder log;
        launched();

        // Nothing stored: the registered default puts the login item in.
        QCOMPARE(m_record->calls, (QStringList{"restore", "login:register", "signing", "dispatcher", "backup"}));
        // Copied once, so both searches of a comparison look at the same list.
        const QStringList lines = messages(log);
        const QStringList inOrder{"BOOTSTRAP-TRACE: applicationDidFinishLaunching ENTER", "Orvane launched",
                                  "Registered login item",
                                  "Could not read signing identity from running binary; skipping continuity check"};
        // Each text is compared with the one before it by first appearance. The comparison is
        // strict, so two texts found in one and the same line would fail; other lines may lie
        // between them.
        for (qsizetype i = 0; i < inOrder.size(); ++i) {
            QVERIFY2(indexOf(lines, inOrder[i]) >= 0, qPrintable(inOrder[i]));
            if (i > 0)
                QVERIFY2(indexOf(lines, inOrder[i - 1]) < indexOf(lines, inOrder[i]), qPrintable(inOrder[i]));
        }
        QCOMPARE(log.count(QStringLiteral("Could not read signing identity"), QtCriticalMsg), 1);
        // An identity that could not be read must not be stored, or the next launch would compare
        // against a value that never was a signature.
        QVERIFY(!UserDefaults::standard().hasStoredValue(QStringLiteral("lastKnownSigningCDHash")));
        QCOMPARE(m_fixture.delegate->dockMenu().size(), 2);

        // The tasks begin once the launch has returned.
        QCOMPARE(m_clock->sleeperCount(), 0);
        // Nothing since launched() has run the event loop, so this shows that the opening is not
        // part of the launch itself. Waiting first would make the check meaningless.
        QVERIFY(!log.contains(QStringLiteral("Database pre-initialized in AppDelegate")));
        QTRY_VERIFY(log.contains(QStringLiteral("Database pre-initialized in AppDelegate")));
        QTRY_COMPARE(m_clock->sleeperCount(), 2);
        // Both durations are compared in the order they were asked for. The 2 s one is the
        // headless trigger that BootstrapTriggerTests lets run out.
        QCOMPARE(m_clock->requestedSleeps(), (QList<net::ContinuousClock::Duration>{2s, 60s}));
        QVERIFY(!log.contains(QStringLiteral("SecurityAuditLog init failed")));
        // Checked once more after the tasks have begun, to show that they do not restore a second
        // time.
        QCOMPARE(m_record->count(QStringLiteral("restore")), 1);
    }

    void withoutANotificationServerTheRestOfTheLaunchStillRuns()
    {
        LogRecorder log;
        LaunchServices services = recordingLaunchServices(m_record, m_clock);
        // Stands in for the recording version and notes nothing, so "dispatcher" is not expected
        // among the calls of this test.
        services.installNotificationDispatcher = [] { return false; };
        launched(std::move(services));
        QCOMPARE(log.count(QStringLiteral("No bundle identifier — skipping UNUserNotificationCenter setup "
                                          "(ad-hoc signed build)"),
                           QtCriticalMsg),
                 1);
        // "backup" is the last of the recorded steps in a full launch, so finding it at the end
        // shows the launch went past the refused dispatcher.
        QCOMPARE(m_record->calls.constLast(), QStringLiteral("backup"));
        QTRY_COMPARE(m_clock->sleeperCount(), 2);
    }

    void anAuditLogThatCannotOpenShowsOneAlertAndTheLaunchGoesOn()
    {
        // A folder where the log file belongs cannot be opened as the file.
        QVERIFY(QDir().mkpath(SecurityAuditLog::logFileURL()));
        LogRecorder log;
        launched();
        // Waits because the alert may come only after launched() has returned; the size check also
        // fails if a second one is there by then.
        QTRY_VERIFY(m_record->calls.filter(QStringLiteral("alert:")).size() == 1);
        // The recorded call holds the title and the text of the alert with a bar between them, so
        // this one comparison covers both.
        QCOMPARE(m_record->calls.filter(QStringLiteral("alert:")).constFirst(),
                 QStringLiteral("alert:Security audit log could not be initialized|Some security events may not be "
                                "recorded. Details: Could not open the security audit log: Is a directory"));
        QCOMPARE(log.count(QStringLiteral("SecurityAuditLog init failed: Could not open the security audit log"),
                           QtCriticalMsg),
                 1);
        // The two sleeping tasks show that what follows the launch started too, and not only the
        // launch's own steps.
        QTRY_COMPARE(m_clock->sleeperCount(), 2);
        QVERIFY(m_record->calls.contains(QStringLiteral("backup")));
    }

    // Puts a quit in the middle of an opening, then tries both start-up triggers that a late event
    // could still pull. The checks that nothing happened count only because everything still
    // running is waited for first.
    void quittingWhileTheStoreOpensLeavesItClosedAndStartsNothing()
    {
        LogRecorder log;
        AppDelegate &delegate = launched();
        // An opening under way when the quit comes.
        orvane::detach(DatabaseManager::shared().initialize(), QStringLiteral("opening the store"));
        ORV_AWAIT(delegate.applicationWillTerminate());
        // The opening must have come to its end before isOpen() is asked. Otherwise the store
        // could look closed merely because it was not open yet.
        ORV_AWAIT(DatabaseManager::shared().settleOpening());
        QVERIFY(!DatabaseManager::shared().isOpen());

        // Called after the quit on purpose: neither the activation path nor a window showing late
        // may begin a start-up now.
        delegate.runBootstrapIfNeeded();
        delegate.mainWindowContentAppeared();
        QVERIFY(!delegate.appState().isBootstrapping());
        QVERIFY(!log.contains(QStringLiteral("Priming bootstrap")));
        // The launch's loops (the headless trigger, the unread refresher)
        // end with the quit, and its own early opening gives way as well.
        QTRY_COMPARE(m_clock->sleeperCount(), 0);
        // Once no detached task is left, nothing can log or open the store any more, so the two
        // checks below cannot pass just by being early.
        QTRY_COMPARE(runningDetachedTasks(), 0);
        QVERIFY(!log.contains(QStringLiteral("Database pre-initialized in AppDelegate")));
        QVERIFY(!DatabaseManager::shared().isOpen());
    }

    void theThemeFollowsTheSettingAndAppliesOnlyChanges()
    {
        AppDelegate &delegate = launched();
        // Taken before any step stores a theme, so it is the reference for the steps that follow
        // the desktop.
        const QPalette desktop = QGuiApplication::palette();
        PaletteChanges changes;
        UserDefaults &defaults = UserDefaults::standard();
        struct Step {
            const char *name;
            std::optional<QString> theme;
            // Palette events expected from this step alone; 0 means that the theme was already in
            // force and was not set again.
            int changes;
            enum { dark, light, desktop } looks;
        };
        // The counts depend on the order, since each step starts from the palette the previous one
        // left. "dark again" gives 0 only because dark came before it, and "Dark", which is not
        // taken for "dark", gives 1 because it goes from dark back to the desktop's palette.
        const QList<Step> steps{
            {"dark", QStringLiteral("dark"), 1, Step::dark},
            {"dark again", QStringLiteral("dark"), 0, Step::dark},
            {"other case follows the desktop", QStringLiteral("Dark"), 1, Step::desktop},
            {"light", QStringLiteral("light"), 1, Step::light},
            {"absent is the system's", std::nullopt, 1, Step::desktop},
        };
        for (const Step &step : steps) {
            // Reset before the setting is written, so the count covers the write and the explicit
            // applyTheme() together.
            changes.count = 0;
            if (step.theme)
                defaults.set(QStringLiteral("themeMode"), *step.theme);
            else
                defaults.remove(QStringLiteral("themeMode"));
            delegate.applyTheme();
            QCOMPARE(changes.count, step.changes);
            const QPalette now = QGuiApplication::palette();
            switch (step.looks) {
            case Step::dark:
                // Lightness runs from 0 to 255. The limits of 100 and 200 tell dark from light
                // without tying the test to exact colours.
                QVERIFY2(now.color(QPalette::Window).lightness() < 100, step.name);
                break;
            case Step::light:
                QVERIFY2(now.color(QPalette::Window).lightness() > 200, step.name);
                break;
            case Step::desktop:
                // Compares the whole palette, not just one colour, so a leftover from the dark or
                // light theme shows.
                QVERIFY2(now == desktop, step.name);
                break;
            }
        }

        // A change made in the settings file reaches the delegate by itself.
        defaults.set(QStringLiteral("themeMode"), QStringLiteral("dark"));
        QTRY_VERIFY(QGuiApplication::palette().color(QPalette::Window).lightness() < 100);
    }

    void theLoginItemFollowsItsSettingAndNothingElse()
    {
        launched();
        QCOMPARE(m_record->count(QStringLiteral("login:register")), 1);
        // Drops what the launch itself recorded; from here on the list holds only what changes of
        // the settings bring about.
        m_record->calls.clear();

        UserDefaults &defaults = UserDefaults::standard();
        defaults.set(QStringLiteral("sidebar.showMessageCounts"), false);
        // The new "backup" call is the sign that the delegate has handled the change. Only after
        // it does the absence of a login call prove anything.
        QTRY_VERIFY(m_record->count(QStringLiteral("backup")) >= 1);
        QCOMPARE(m_record->calls.filter(QStringLiteral("login:")), QStringList());

        defaults.set(QStringLiteral("general.launchAtLogin"), false);
        QTRY_COMPARE(m_record->count(QStringLiteral("login:unregister")), 1);
        defaults.set(QStringLiteral("themeMode"), QStringLiteral("light"));
        // Here the light palette is the sign that the change was handled. The list below must then
        // still hold the single unregister from before.
        QTRY_VERIFY(QGuiApplication::palette().color(QPalette::Window).lightness() > 200);
        QCOMPARE(m_record->calls.filter(QStringLiteral("login:")), QStringList{"login:unregister"});
    }

    void aFailedLoginItemChangeIsNotRetriedUntilTheSettingChanges()
    {
        LogRecorder log;
        LaunchServices services = recordingLaunchServices(m_record, m_clock);
        // Shares the test's record, so the later count of "login:register" includes this item's
        // calls.
        auto item = std::make_shared<RecordingLoginItem>(m_record);
        item->fails = true;
        services.loginItem = item;
        launched(std::move(services));
        // A failure is logged once and at debug level, and the success line must be missing.
        QCOMPARE(log.count(QStringLiteral("Login item update skipped: read-only folder"), QtDebugMsg), 1);
        QVERIFY(!log.contains(QStringLiteral("Registered login item")));

        m_record->calls.clear();
        // Changes a setting that has nothing to do with the login item, which makes the delegate
        // go through the settings again without a reason to register.
        UserDefaults::standard().set(QStringLiteral("sidebar.showMessageCounts"), false);
        QTRY_VERIFY(m_record->count(QStringLiteral("backup")) >= 1);
        QCOMPARE(m_record->count(QStringLiteral("login:register")), 0);
    }

    // The login item is the desktop entry, but starts the program by its
    // full path: a session's search path seldom holds the prefix's bin/.
    void theAutostartEntryStartsTheRunningProgramByItsPath_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QByteArray>("exec");
        QTest::newRow("plain") << u"/home/ann/.local/bin/Orvane"_s << QByteArray("/home/ann/.local/bin/Orvane");
        // A space asks for the quotes but for no backslash.
        QTest::newRow("a space") << u"/opt/my apps/bin/Orvane"_s << QByteArray("\"/opt/my apps/bin/Orvane\"");
        // In quotes " ` $ \ take a backslash and % is doubled; the string
        // then doubles every backslash.
        QTest::newRow("reserved characters")
            << u"/opt/a\"b`c$d\\e%f/Orvane"_s << QByteArray("\"/opt/a\\\\\"b\\\\`c\\\\$d\\\\\\\\e%%f/Orvane\"");
    }

    void theAutostartEntryStartsTheRunningProgramByItsPath()
    {
        QFETCH(QString, program);
        QFETCH(QByteArray, exec);
        // Reads the desktop entry from the source tree, so the expected text follows that file
        // when it is edited. ORVANE_SOURCE_DIR must point at the tree, or the open below fails.
        QFile source(qEnvironmentVariable("ORVANE_SOURCE_DIR") + QStringLiteral("/Orvane/desktop/com.orvane.app.desktop"));
        QVERIFY(source.open(QIODevice::ReadOnly));
        QByteArray expected = source.readAll();
        // Replaces every match. The leading newline ties it to the start of a line, so a key that
        // merely ends in Exec is left alone, and whatever follows the program name stays.
        expected.replace("\nExec=Orvane", "\nExec=" + exec);
        QCOMPARE(DesktopComposition::autostartEntry(program), expected);
        // Guards the comparison above: if the pattern matched nothing, both sides could be the
        // same unchanged text. The count shows that three lines really carry the path.
        QCOMPARE(DesktopComposition::autostartEntry(program).count("\nExec=" + exec), 3);
    }

    void theAutostartEntryIsWrittenAndRemoved()
    {
        const QByteArray entry = DesktopComposition::autostartEntry(u"/usr/local/bin/Orvane"_s);
        AutostartLoginItem item(entry, QStringLiteral("com.orvane.app.desktop"));
        QCOMPARE(item.filePath(), AppPaths::configDirectory() + QStringLiteral("/autostart/com.orvane.app.desktop"));

        item.registerLoginItem();
        // Registering twice must leave one complete entry; the comparison of the whole file below
        // would catch appended text.
        item.registerLoginItem();
        QFile written(item.filePath());
        QVERIFY(written.open(QIODevice::ReadOnly));
        QCOMPARE(written.readAll(), entry);
        written.close();

        item.unregisterLoginItem();
        QVERIFY(!QFileInfo::exists(item.filePath()));
        item.unregisterLoginItem(); // nothing there: nothing to do

        // What cannot be removed is reported, not passed over.
        QVERIFY(QDir().mkpath(item.filePath() + QStringLiteral("/inside")));
        QVERIFY_THROWS_EXCEPTION(FileSystemError, item.unregisterLoginItem());
    }

    void theSigningIdentityIsComparedWithTheLastLaunch_data()
    {
        // An invalid QVariant stands for a setting that was never stored, which is not the same as
        // an empty string.
        QTest::addColumn<QVariant>("previous");
        QTest::addColumn<QByteArray>("hash");
        QTest::addColumn<QVariant>("recorded");
        QTest::addColumn<QString>("logged");
        QTest::addColumn<int>("level");
        QTest::addColumn<bool>("announced");
        // The two bytes are expected as 0aff: lowercase hex with the leading zero kept.
        const QByteArray hash("\x0a\xff", 2);
        QTest::newRow("first launch") << QVariant() << hash << QVariant("0aff")
                                      << "First launch under signing identity 0aff" << int(QtInfoMsg) << false;
        // An empty text means that no line at all may be logged; the level is then not looked at.
        QTest::newRow("same signature") << QVariant("0aff") << hash << QVariant("0aff") << QString() << 0 << false;
        QTest::newRow("changed signature")
            << QVariant("1234") << hash << QVariant("0aff")
            << "Signing identity changed (1234 -> 0aff) — Keychain ACLs from the previous signature are no longer "
               "accessible; accounts will require re-authentication"
            << int(QtCriticalMsg) << true;
        // The old record has to survive, so that a later launch that can read its identity still
        // notices a change from 1234.
        QTest::newRow("unreadable keeps the record")
            << QVariant("1234") << QByteArray() << QVariant("1234")
            << "Could not read signing identity from running binary; skipping continuity check" << int(QtCriticalMsg)
            << false;
    }

    void theSigningIdentityIsComparedWithTheLastLaunch()
    {
        QFETCH(QVariant, previous);
        QFETCH(QByteArray, hash);
        QFETCH(QVariant, recorded);
        QFETCH(QString, logged);
        QFETCH(int, level);
        QFETCH(bool, announced);
        UserDefaults &defaults = UserDefaults::standard();
        if (previous.isValid())
            defaults.set(QStringLiteral("lastKnownSigningCDHash"), previous);
        LaunchServices services = recordingLaunchServices(m_record, m_clock);
        services.signingCDHash = [hash]() -> std::optional<QByteArray> {
            // The table writes an unreadable identity as an empty array; the service reports it as
            // no value.
            return hash.isEmpty() ? std::nullopt : std::optional<QByteArray>(hash);
        };
        // Built directly and not launched, so the launch's own lines and notifications stay out of
        // the exact counts below.
        AppDelegate delegate({}, std::move(services));
        LogRecorder log;
        PostedNotifications posted;

        delegate.checkSigningIdentityContinuity();

        QCOMPARE(defaults.stringValue(QStringLiteral("lastKnownSigningCDHash")), recorded.toString());
        const QList<LogRecorder::Entry> entries = log.entries();
        if (logged.isEmpty()) {
            QCOMPARE(entries.size(), 0);
        } else {
            // Exactly one line, so a changed signature may not be reported as a first launch as
            // well.
            QCOMPARE(entries.size(), 1);
            QCOMPARE(entries.constFirst().message, logged);
            QCOMPARE(int(entries.constFirst().type), level);
        }
        const QList<QVariantMap> changes = posted.userInfos(QString(orvSigningIdentityChanged));
        // For the changed signature the payload has to be previous 1234 and current 0aff. The
        // other rows, the first launch among them, must post nothing.
        if (announced)
            QCOMPARE(changes, (QList<QVariantMap>{{{"previous", previous}, {"current", recorded}}}));
        else
            QVERIFY(changes.isEmpty());
    }

    // Start-up rebuilds every account the registry names but the store
    // lacks: an account removed in this program must leave the registry, or
    // the next start brings it back.
    void aRemovedAccountLeavesTheRegistry()
    {
        AccountManager &manager = launched().appState().accountManager();
        const Account account{.id = QStringLiteral("gone"), .email = QStringLiteral("gone@example.org"),
                              .displayName = QStringLiteral("Gone"), .provider = EmailProvider::imap,
                              .imapHost = QStringLiteral("127.0.0.1"), .imapPort = 993,
                              .smtpHost = QStringLiteral("127.0.0.1"), .smtpPort = 465, .isEnabled = false};
        // Enters the account in the registry directly, so the test does not rely on addAccount()
        // doing so.
        AccountRegistry::backupAccount(account);
        ORV_AWAIT(manager.addAccount(account));
        // Shows that the registry does hold the account, and only once, before it is removed;
        // without this the empty lists below would prove nothing.
        QCOMPARE(AccountRegistry::recoverableAccounts().size(), 1);

        ORV_AWAIT(manager.removeAccount(account.id));
        QCOMPARE(AccountRegistry::recoverableAccounts(), QList<RecoverableAccount>{});
        QCOMPARE(AccountRegistry::missingAccounts({}), QStringList{});
    }

    void theFirstActiveWindowIsTheMainWindow()
    {
        AppDelegate &delegate = launched();
        PostedNotifications posted;
        const QString visibility(orvMainWindowVisibilityChanged);

        QWindow main;
        main.resize(800, 600);
        main.show();
        main.requestActivate();
        // Activation arrives through the event loop, so the delegate's choice is waited for. The
        // title is set by the delegate too, as the test never sets one.
        QTRY_COMPARE(delegate.mainWindow(), &main);
        QCOMPARE(main.title(), QStringLiteral("Orvane"));
        QCOMPARE(posted.userInfos(visibility), (QList<QVariantMap>{{{"isVisible", true}}}));

        QWindow resizable;
        resizable.setMinimumSize(QSize(100, 100));
        QWindow fixed;
        fixed.setMinimumSize(QSize(300, 200));
        fixed.setMaximumSize(QSize(300, 200));
        for (QWindow *window : {&resizable, &fixed}) {
            window->show();
            // Called directly, so these two windows are offered to the delegate without depending
            // on which window gets the focus.
            delegate.handleWindowDidBecomeMain(window);
        }
        QCOMPARE(resizable.minimumSize(), QSize(100, 100));
        // Equal minimum and maximum sizes make a window fixed. The delegate opens such a window
        // up: 300x200 becomes a minimum of 700x500 with a larger maximum, while the window with
        // only a minimum keeps its 100x100.
        QCOMPARE(fixed.minimumSize(), QSize(700, 500));
        QVERIFY(fixed.maximumSize().width() > 700);
        // Still 1: neither of the other windows was announced as the main window.
        QCOMPARE(posted.userInfos(visibility).size(), 1);

        // Becoming main again announces it again.
        delegate.handleWindowDidBecomeMain(&main);
        QCOMPARE(posted.userInfos(visibility).size(), 2);

        // The focus may come back to the main window as the others close.
        resizable.close();
        fixed.close();
        // Looks for a "not visible" notice and does not count, because focus coming back to the
        // main window may add further "visible" ones.
        QVERIFY(!posted.userInfos(visibility).contains(QVariantMap{{"isVisible", false}}));
        main.close();
        QCOMPARE(posted.userInfos(visibility).constLast(), (QVariantMap{{"isVisible", false}}));
        // Closing the window does not make the delegate forget it.
        QCOMPARE(delegate.mainWindow(), &main);
    }

    void theAgentToolServerPreferenceIsOnlyLogged_data()
    {
        QTest::addColumn<QVariantMap>("userInfo");
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<QString>("value");
        // The stored value is the opposite of the one in the notification, so "true" can only have
        // come from the notification.
        QTest::newRow("from the notification") << QVariantMap{{"enabled", true}} << QVariant(false) << "true";
        QTest::newRow("never written") << QVariantMap() << QVariant() << "false";
        QTest::newRow("from the settings") << QVariantMap() << QVariant(true) << "true";
        // The text "no" is not a Boolean, so it is passed over and the stored true is used.
        QTest::newRow("not a Boolean") << QVariantMap{{"enabled", "no"}} << QVariant(true) << "true";
    }

    void theAgentToolServerPreferenceIsOnlyLogged()
    {
        QFETCH(QVariantMap, userInfo);
        QFETCH(QVariant, stored);
        QFETCH(QString, value);
        if (stored.isValid())
            UserDefaults::standard().set(QStringLiteral("mcpServerEnabled"), stored);
        // Launched before the recorder exists, so the launch's own lines are not part of the count
        // of one below.
        launched();
        LogRecorder log;
        NotificationCenter::defaultCenter().post(orvMCPServerPreferenceChanged, {}, userInfo);
        // Checked without waiting: the line has to be logged while post() is still running.
        QCOMPARE(log.entries().size(), 1);
        QCOMPARE(log.entries().constFirst().category, QStringLiteral("com.orvane.app.MCPPref"));
        QCOMPARE(log.entries().constFirst().message,
                 QStringLiteral("MCP preference changed: enabled=%1 — agent reads this on next launch").arg(value));
    }
};

ORVANE_TEST_CLASS(AppDelegateLaunchTests)
#include "AppDelegateLaunchTests.moc"
