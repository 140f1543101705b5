/*
 * Checks four desktop features through the system parts they talk to: the tray item, the launcher
 * badge signal, link opening and OAuth scheme registration. The badge test sends over a private
 * D-Bus daemon and reads the signals back on a second connection. The link test hooks
 * QDesktopServices to see what would leave the program. The OAuth tests run the xdg tools inside
 * redirected folders, once with a scripted xdg-mime in front of the real one. Handlers, openers
 * and bus hooks reach beyond a single test, so the test that sets one also takes it off.
 */
#include "AwaitTask.h"
#include "PrivateSessionBus.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"

#include "OrvaneCore/Desktop/LinkHandler.h"
#include "OrvaneCore/Settings/UserDefaults.h"
#include "PlatformDesktop/Links/DesktopLinkOpener.h"
#include "PlatformDesktop/Links/OAuthSchemeRegistration.h"
#include "PlatformDesktop/StatusItem/LauncherEntryBadge.h"
#include "PlatformDesktop/StatusItem/MenuBarAgent.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QFile>
#include <QMenu>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTest>
#include <QVariantMap>
#include <QWindow>

using namespace orvane;
using orvane::test::awaitTask;

class MenuBarAgentTests : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The rows sit on both sides of the two limits: 0 and below give no title, 99 is the last
    // count shown in full, and 100 is the first shown as "99+".
    void badgeTitles_data()
    {
        // QFETCH looks columns up by name and checks the type, so the rows spell out qint64 rather
        // than pass a plain int.
        QTest::addColumn<qint64>("count");
        QTest::addColumn<QString>("title");
        QTest::newRow("negative") << qint64(-3) << "";
        QTest::newRow("zero") << qint64(0) << "";
        QTest::newRow("one") << qint64(1) << "1";
        QTest::newRow("99") << qint64(99) << "99";
        QTest::newRow("100") << qint64(100) << "99+";
        QTest::newRow("12345") << qint64(12345) << "99+";
    }

    void badgeTitles()
    {
        QFETCH(qint64, count);
        QFETCH(QString, title);
        QCOMPARE(MenuBarAgent::badgeTitle(count), title);
    }

    void lifecycle()
    {
        test::TestEnvironment env;
        MenuBarAgent agent;

        // Inactive: nothing to update or remove.
        agent.updateBadge(4);
        // Both calls have to be harmless before the first activation, and the count of 4 must not
        // bring the item up.
        agent.deactivate();
        QVERIFY(!agent.isActive());

        QVERIFY(MenuBarAgent::isEnabled());
        agent.activate(3);
        QVERIFY(agent.isActive());
        // The count given to activate() shows at once, with no updateBadge() call needed.
        QCOMPARE(agent.title(), QStringLiteral("3"));
        QCOMPARE(agent.statusItem()->toolTip(), QStringLiteral("Orvane (3)"));
        QVERIFY(!agent.statusItem()->icon().isNull());
        QMenu *menu = agent.menu();
        QCOMPARE(agent.statusItem()->contextMenu(), menu);
        // Actions are checked by position, and openBringsUpTheFirstMainWindow() also takes the
        // open action from index 0, so a new entry above it changes both tests.
        const QList<QAction *> actions = menu->actions();
        QCOMPARE(actions.size(), 3);
        QCOMPARE(actions[0]->text(), QStringLiteral("Open Orvane"));
        QVERIFY(actions[1]->isSeparator());
        QCOMPARE(actions[2]->text(), QStringLiteral("Quit Orvane"));

        // A second activation keeps the item and its menu.
        QSystemTrayIcon *item = agent.statusItem();
        // The pointers prove that nothing was rebuilt, while the title proves that the new count
        // was still taken: 250 is over 99, so it reads "99+".
        agent.activate(250);
        QCOMPARE(agent.statusItem(), item);
        QCOMPARE(agent.menu(), menu);
        QCOMPARE(agent.title(), QStringLiteral("99+"));
        // At zero the title is empty and the tooltip loses its bracketed number, going from
        // "Orvane (…)" to plain "Orvane".
        agent.updateBadge(0);
        QCOMPARE(agent.title(), QString());
        QCOMPARE(agent.statusItem()->toolTip(), QStringLiteral("Orvane"));

        agent.deactivate();
        QVERIFY(!agent.isActive());
        // A deactivated agent can be used again, and it shows the count passed now, not the 0 it
        // had before.
        agent.activate(1);
        QVERIFY(agent.isActive());
        QCOMPARE(agent.title(), QStringLiteral("1"));
    }

    void settingTurnsItOff()
    {
        test::TestEnvironment env;
        // Stored before activate() is called, because activation is where the setting has to take
        // effect: even a count of 5 leaves the agent inactive.
        UserDefaults::standard().set(QStringLiteral("general.showMenuBarAgent"), false);
        QVERIFY(!MenuBarAgent::isEnabled());
        MenuBarAgent agent;
        agent.activate(5);
        QVERIFY(!agent.isActive());
    }

    void openBringsUpTheFirstMainWindow()
    {
        test::TestEnvironment env;
        MenuBarAgent agent;
        agent.activate(2);

        // The tool window is created and shown first, so taking simply the first window of the
        // application would pick the wrong one.
        QWindow tool;
        tool.setFlags(Qt::Tool);
        tool.show();
        QWindow main;
        QVERIFY(!main.isVisible());
        // trigger() runs the action's handlers before it returns, so visibility is checked
        // directly, without waiting on the event loop.
        agent.menu()->actions()[0]->trigger();
        QVERIFY(main.isVisible()); // the first window that can be a main one
        QVERIFY(agent.isActive()); // stays until the application is active

    }
};

class LauncherEntryBadgeTests : public QObject {
    Q_OBJECT
public Q_SLOTS:
    // Kept out of the private slots because Qt Test runs those as tests. The parameter types must
    // agree with the SLOT() strings below and with the signal's D-Bus arguments, a string and a
    // map of variants.
    void onUpdate(const QString &uri, const QVariantMap &properties)
    {
        m_updates.append({uri, properties});
    }

private:
    // Received signals in order of arrival: the application URI, then its properties.
    QList<QPair<QString, QVariantMap>> m_updates;

private Q_SLOTS:
    void signalsTheCountOnTheSessionBus()
    {
        // Declared first, so it is destroyed last: the guard below unhooks the listener while the
        // daemon still runs.
        test::PrivateSessionBus bus;
        if (!bus.isRunning())
            QSKIP(qPrintable(bus.failure()));
        // Two separate connections make the signal travel through the daemon, as it would between
        // two programs.
        QDBusConnection listener = bus.connect(QStringLiteral("listener"));
        QDBusConnection sender = bus.connect(QStringLiteral("sender"));
        QVERIFY(listener.isConnected() && sender.isConnected());
        // The empty service and path accept the signal from any sender and any object, so the
        // match rests on interface and signal name.
        QVERIFY(listener.connect(QString(), QString(), QStringLiteral("com.canonical.Unity.LauncherEntry"),
                                 QStringLiteral("Update"), this, SLOT(onUpdate(QString, QVariantMap))));
        // Taken off before the bus goes: the connection is torn down later on
        // Qt's D-Bus thread, which would otherwise still reach this object's
        // hook after the test object is gone.
        const auto unhook = qScopeGuard([&listener, this] {
            // The arguments repeat those of connect(), since Qt finds the hook to remove by
            // comparing them.
            listener.disconnect(QString(), QString(), QStringLiteral("com.canonical.Unity.LauncherEntry"),
                                QStringLiteral("Update"), this, SLOT(onUpdate(QString, QVariantMap)));
        });
        // The match rule is in place on the bus before anything is sent.
        QVERIFY(test::PrivateSessionBus::roundTrip(listener));
        QDBusMessage rules = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
            QStringLiteral("org.freedesktop.DBus.Debug.Stats"), QStringLiteral("GetConnectionMatchRules"));
        // Rules are looked up by the connection's unique bus name; "listener" is only Qt's local
        // name for it.
        rules << listener.baseService();
        const QDBusMessage installed = sender.call(rules, QDBus::Block, 10000);
        // A bus built without its statistics interface cannot show its rules.
        if (!installed.errorName().startsWith(QStringLiteral("org.freedesktop.DBus.Error.Unknown"))) {
            QCOMPARE(installed.type(), QDBusMessage::ReplyMessage);
            // The rules arrive as a list of strings; joining them lets one search cover the whole
            // list.
            QVERIFY2(installed.arguments().value(0).toStringList().join(QLatin1Char('\n'))
                         .contains(QStringLiteral("com.canonical.Unity.LauncherEntry")),
                     "the listener's match rule is not on the bus yet");
        }

        LauncherEntryBadge badge(sender);
        QCOMPARE(badge.applicationURI(), QStringLiteral("application://com.orvane.app.desktop"));
        // A D-Bus path element may hold only letters, digits and underscores, so the dots of
        // com.orvane.app.desktop become underscores.
        QCOMPARE(badge.objectPath(), QStringLiteral("/com/canonical/unity/launcherentry/com_orvane_app_desktop"));

        m_updates.clear();
        // A true result says only that the signal was sent. Its arrival is checked separately
        // below.
        QVERIFY(badge.setCount(1234));
        QVERIFY(badge.setCount(0));
        QVERIFY(badge.setCount(-2));
        // Delivery needs this thread's event loop, which QTRY_COMPARE keeps turning until all
        // three signals are in.
        QTRY_COMPARE(m_updates.size(), 3);
        QCOMPARE(m_updates[0].first, QStringLiteral("application://com.orvane.app.desktop"));
        QCOMPARE(m_updates[0].second.value("count").toLongLong(), 1234); // no cap
        QCOMPARE(m_updates[0].second.value("count-visible").toBool(), true);
        // Zero and -2 look the same to the launcher: a count of 0 with the badge hidden.
        for (int i : {1, 2}) {
            QCOMPARE(m_updates[i].second.value("count").toLongLong(), 0);
            QCOMPARE(m_updates[i].second.value("count-visible").toBool(), false);
        }
    }

    void withoutABusNothingIsClaimed()
    {
        // No connection was ever opened under this name, so the object is valid to use but
        // disconnected, and setCount() has to report false.
        LauncherEntryBadge badge(QDBusConnection(QStringLiteral("never-connected")), QStringLiteral("x.desktop"));
        QVERIFY(!badge.setCount(3));
    }
};

class DesktopLinkOpenerTests : public QObject {
    Q_OBJECT
public Q_SLOTS:
    // QDesktopServices calls this by its name, so it must stay a slot or otherwise invokable.
    void handle(const QUrl &url) { m_opened << url; }

private:
    QList<QUrl> m_opened;

private Q_SLOTS:
    void allowedAddressesReachTheDesktop()
    {
        // Catch what would go to xdg-open.
        QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "handle");
        // The refused scheme gets a handler too: if its address got through, it would show up in
        // m_opened instead of going unnoticed.
        QDesktopServices::setUrlHandler(QStringLiteral("evilapp"), this, "handle");
        // From here openSafe() passes accepted addresses to QDesktopServices, which hands them to
        // handle() above.
        installDesktopLinkOpener();

        QVERIFY(LinkHandler::openSafe(QStringLiteral("https://example.com/x")));
        QVERIFY(!LinkHandler::openSafe(QStringLiteral("evilapp://run")));
        QCOMPARE(m_opened, QList<QUrl>{QUrl(QStringLiteral("https://example.com/x"))});

        // URL handlers and the opener are process-wide, and the handlers point at this object, so
        // they are removed before it goes.
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
        QDesktopServices::unsetUrlHandler(QStringLiteral("evilapp"));
        LinkHandler::setOpener(nullptr);
    }
};

// Google's redirect scheme follows the client id: a sign-in registers it
// with the desktop before the browser is sent off.
class OAuthSchemeRegistrationTests : public QObject {
    Q_OBJECT

    static QByteArray run(const QString &program, const QStringList &arguments)
    {
        // Failures come back as text starting with "failed: ", which cannot equal an expected
        // value, so the caller's QCOMPARE prints the tool's own error.
        QProcess process;
        process.start(program, arguments);
        if (!process.waitForFinished(30000) || process.exitCode() != 0)
            return "failed: " + process.readAllStandardError();
        return process.readAllStandardOutput().trimmed();
    }

private Q_SLOTS:
    void googleSchemeReachesThisProgram()
    {
        test::TestEnvironment env;
        // Only the test's folders: no system-wide handler may answer.
        env.setEnv("XDG_DATA_DIRS", QFile::encodeName(env.dataHome()));
        env.setEnv("XDG_CONFIG_DIRS", QFile::encodeName(env.configHome()));
        // With no desktop named, xdg-mime does not consult a particular desktop's own settings.
        env.setEnv("XDG_CURRENT_DESKTOP", {});
        env.setEnv("DESKTOP_SESSION", {});
        const QString entry = env.dataHome() + QStringLiteral("/applications/com.orvane.app.oauth.desktop");

        // A URI scheme starts with a letter and holds only letters, digits, "+", "-" and ".". The
        // first name breaks this with a semicolon and spaces, the second with its leading digit.
        QVERIFY(!awaitTask(registerOAuthCallbackScheme(QStringLiteral("Com.Example;rm -rf"))));
        QVERIFY(!awaitTask(registerOAuthCallbackScheme(QStringLiteral("1abc"))));
        // A refused name must leave no entry behind, so this check comes before the successful
        // registration creates the file.
        QVERIFY(!QFile::exists(entry));

        QVERIFY(awaitTask(registerOAuthCallbackScheme(QStringLiteral("com.googleusercontent.apps.123-abc"))));
        // The validator prints nothing for an entry it accepts, hence the empty expected output.
        QCOMPARE(run(QStringLiteral("desktop-file-validate"), {entry}), QByteArray());
        // Asks the desktop's own lookup, which shows that the scheme is bound to the entry and not
        // merely that the file exists.
        QCOMPARE(run(QStringLiteral("xdg-mime"), {QStringLiteral("query"), QStringLiteral("default"),
                                                  QStringLiteral("x-scheme-handler/com.googleusercontent.apps.123-abc")}),
                 QByteArray("com.orvane.app.oauth.desktop"));
        QFile file(entry);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray text = file.readAll();
        // Keeps the entry out of application menus; it exists only to receive the callback
        // address.
        QVERIFY(text.contains("NoDisplay=true\n"));
        // A plain path stands bare: xdg-open without a desktop session runs
        // the Exec value's first word as written.
        QVERIFY2(text.contains("\nExec=" + QFile::encodeName(QCoreApplication::applicationFilePath()) + " %u\n"),
                 text.constData());
    }

    // The sign-in waits for xdg-mime on the event loop: while it runs the
    // loop turns, and its answer arrives when it ends.
    void xdgMimeIsAwaitedWithoutHoldingTheLoop()
    {
        test::TestEnvironment env;
        env.setEnv("XDG_DATA_DIRS", QFile::encodeName(env.dataHome()));
        QTemporaryDir bin;
        QVERIFY(bin.isValid());
        // A common prefix for two files: the script creates ".started" to say it runs, and the
        // test creates ".go" to let it end.
        const QString mark = bin.path() + QStringLiteral("/mark");
        QFile fake(bin.path() + QStringLiteral("/xdg-mime"));
        QVERIFY(fake.open(QIODevice::WriteOnly));
        fake.write("#!/bin/sh\ntouch \"$ORV_FAKE_MARK.started\"\n"
                   "while [ ! -e \"$ORV_FAKE_MARK.go\" ]; do sleep 0.02; done\nexit 0\n");
        fake.close();
        // Without the execute permission the PATH search would pass over the script and find the
        // real xdg-mime.
        QVERIFY(fake.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
        // Put in front so the script is found first; the old PATH stays because the script itself
        // needs touch and sleep.
        env.setEnv("PATH", QFile::encodeName(bin.path()) + ':' + qgetenv("PATH"));
        env.setEnv("ORV_FAKE_MARK", QFile::encodeName(mark));

        // Shared with the task, which outlives a failed check.
        const auto answer = std::make_shared<std::optional<bool>>();
        // The pointer is a parameter, not a capture: a coroutine copies its parameters into its
        // own frame, while captures stay in the lambda object.
        auto run = [](std::shared_ptr<std::optional<bool>> into) -> orvane::Task<> {
            *into = co_await registerOAuthCallbackScheme(QStringLiteral("com.googleusercontent.apps.456-def"));
        };
        // Not awaited here, because the script ends only after the test has created the ".go"
        // file.
        const orvane::Task<> registering = run(answer);
        QTRY_VERIFY(QFile::exists(mark + QStringLiteral(".started")));
        // Tests for an empty optional, meaning no answer yet; an answer of false would fail this
        // check.
        QVERIFY(!*answer);
        QFile go(mark + QStringLiteral(".go"));
        QVERIFY(go.open(QIODevice::WriteOnly));
        go.close();
        // Passes only once an answer is there and it is true, which follows from the script's exit
        // code 0.
        QTRY_COMPARE(*answer, std::optional(true));
    }
};

// The classes are declared in a .cpp file, so moc's output has to be included below them, where
// their definitions are complete.
ORVANE_TEST_CLASS(MenuBarAgentTests)
ORVANE_TEST_CLASS(LauncherEntryBadgeTests)
ORVANE_TEST_CLASS(DesktopLinkOpenerTests)
ORVANE_TEST_CLASS(OAuthSchemeRegistrationTests)

#include "DesktopTests.moc"
