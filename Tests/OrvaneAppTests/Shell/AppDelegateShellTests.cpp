#include "AwaitTask.h"
#include "LogRecorder.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"

#include "Orvane/AppDelegate.h"
#include "OrvaneCore/Lifecycle/AppLifecycle.h"
#include "OrvaneCore/Foundation/NotificationCenter.h"
#include "OrvaneCore/Notifications/NotificationNames.h"
#include "OrvaneDomain/App/AppState.h"
#include "PlatformDesktop/StatusItem/MenuBarAgent.h"

#include <QApplication>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <memory>

using namespace orvane;

namespace {

// The names posted while `action` runs, with their user info.
QList<Notification> postedDuring(const std::function<void()> &action)
{
    QList<Notification> posted;
    const auto connection = QObject::connect(&NotificationCenter::defaultCenter(), &NotificationCenter::posted,
                                             [&posted](const Notification &n) { posted.append(n); });
    action();
    QObject::disconnect(connection);
    return posted;
}

QStringList names(const QList<Notification> &posted)
{
    QStringList list;
    for (const Notification &notification : posted)
        list.append(notification.name);
    return list;
}

} // namespace

// How the running program answers a new start, its last window closing and
// every request to quit.
class AppDelegateShellTests : public QObject {
    Q_OBJECT

    std::unique_ptr<test::TestEnvironment> m_env;

private Q_SLOTS:
    void init() { m_env = std::make_unique<test::TestEnvironment>(); }
    void cleanup()
    {
        AppLifecycle::shared().resetForTesting();
        m_env.reset();
    }

    void aStartsArgumentsBecomeTheirActions_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QStringList>("posted");
        QTest::newRow("new message") << QStringList{"--new-message"} << QStringList{orvComposeRequested};
        QTest::newRow("get all mail") << QStringList{"--get-all-mail"} << QStringList{orvSyncAllRequested};
        QTest::newRow("URLs and options in order")
            << QStringList{"orvane://message/ABC", "--get-all-mail", "mailto:a@b.c"}
            << QStringList{orvOpenMessageRequested, orvSyncAllRequested, orvComposeRequested};
        QTest::newRow("host as written") << QStringList{"orvane://Compose", "orvane://compose"}
                                         << QStringList{orvComposeRequested};
        QTest::newRow("unknown option") << QStringList{"--frobnicate"} << QStringList{};
    }

    void aStartsArgumentsBecomeTheirActions()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QStringList, posted);
        AppDelegate delegate;
        delegate.setHoldsRequestsForTheState(false);
        QCOMPARE(names(postedDuring([&]() { delegate.handleLaunchArguments(arguments); })), posted);
    }

    // A cold start's own link comes before the state observes requests: it
    // is held, in order, and answered once the observers are in.
    void aColdStartsRequestWaitsForTheStatesObservers()
    {
        AppDelegate delegate;
        const QString mailto = QStringLiteral("mailto:ann@example.com?subject=Hi");
        QCOMPARE(postedDuring([&]() {
                     delegate.handleLaunchArguments({mailto, QStringLiteral("--new-message")});
                 }).size(),
                 0);
        QSignalSpy composeAsked(&delegate.appState(), &AppState::isComposeWindowOpenChanged);
        const QList<Notification> released = postedDuring([&]() { delegate.appState().observeNotifications(); });
        QCOMPARE(names(released), (QStringList{orvComposeRequested, orvComposeRequested}));
        QCOMPARE(released.first().userInfo.value(QStringLiteral("mailto")).toUrl(), QUrl(mailto));
        QTRY_VERIFY(delegate.appState().isComposeWindowOpen());
        QVERIFY(composeAsked.count() >= 1);
        // From now on a request goes at once.
        QCOMPARE(names(postedDuring([&]() { delegate.handleLaunchArguments({QStringLiteral("orvane://compose")}); })),
                 QStringList{orvComposeRequested});
        test::settlePostedWork();
    }

    void forwardedLinksKeepTheirValues()
    {
        AppDelegate delegate;
        delegate.setHoldsRequestsForTheState(false);
        const QList<Notification> message = postedDuring([&]() {
            delegate.handleLaunchArguments({QStringLiteral("orvane://message/ABC?subject=Hello&sender=ann&flag")});
        });
        QCOMPARE(message.size(), 1);
        QCOMPARE(message.first().userInfo, (QVariantMap{{"messageId", "ABC"}, {"subject", "Hello"}, {"sender", "ann"}}));
        const QString mailto = QStringLiteral("mailto:ann@example.com?subject=Q%26A&body=a%20b");
        const QList<Notification> compose = postedDuring([&]() { delegate.handleLaunchArguments({mailto}); });
        QCOMPARE(compose.size(), 1);
        QCOMPARE(compose.first().userInfo.value(QStringLiteral("mailto")).toUrl(), QUrl(mailto));
    }

    void aStartWithoutArgumentsBringsBackTheHiddenWindow()
    {
        AppDelegate delegate;
        QWindow main;
        main.resize(200, 100);
        QVERIFY(!AppDelegate::hasVisibleWindows());
        QCOMPARE(postedDuring([&]() { delegate.handleLaunchArguments({}); }).size(), 0);
        QVERIFY(main.isVisible());
        QVERIFY(AppDelegate::hasVisibleWindows());

        // With a window showing, nothing else comes forward.
        QWindow other;
        other.resize(200, 100);
        QVERIFY(delegate.applicationShouldHandleReopen(AppDelegate::hasVisibleWindows()));
        QVERIFY(!other.isVisible());
        QVERIFY(main.isVisible());
    }

    // A link to a message, from a later start while the window is closed to
    // the tray, is the user asking to see it: the window comes back, with
    // that start's token. A launcher action that works in the background
    // leaves it where it is.
    void aLaterStartsMessageLinkBringsBackTheHiddenWindow_data()
    {
        QTest::addColumn<QString>("argument");
        QTest::addColumn<bool>("shown");
        QTest::newRow("message link") << "orvane://message/ABC?subject=Hello" << true;
        QTest::newRow("message that is not stored") << "orvane://message/..%2F..%2Fetc%00" << true;
        QTest::newRow("get all mail") << "--get-all-mail" << false;
    }

    void aLaterStartsMessageLinkBringsBackTheHiddenWindow()
    {
        QFETCH(QString, argument);
        QFETCH(bool, shown);
        AppDelegate delegate;
        delegate.setHoldsRequestsForTheState(false);
        QWindow main;
        main.resize(200, 100);
        qunsetenv("XDG_ACTIVATION_TOKEN");
        QCOMPARE(postedDuring([&]() { delegate.handleLaunchArguments({argument}, QStringLiteral("token-9")); }).size(),
                 1);
        QCOMPARE(main.isVisible(), shown);
        if (shown)
            QCOMPARE(qgetenv("XDG_ACTIVATION_TOKEN"), QByteArray("token-9"));
        qunsetenv("XDG_ACTIVATION_TOKEN");
    }

    // A click on one of our notifications is the user asking for the
    // program: its hidden window comes back, with the desktop's activation
    // token where the server gave one.
    void aClickOnANotificationBringsBackTheHiddenWindow()
    {
        AppDelegate delegate;
        QWindow main;
        main.resize(200, 100);
        QVERIFY(!AppDelegate::hasVisibleWindows());
        qunsetenv("XDG_ACTIVATION_TOKEN");
        delegate.notificationCenterDelegate().didReceiveNotificationResponse({QStringLiteral("mail-1"), {}, {}},
                                                                             QStringLiteral("token-7"));
        QVERIFY(main.isVisible());
        QCOMPARE(qgetenv("XDG_ACTIVATION_TOKEN"), QByteArray("token-7"));
        qunsetenv("XDG_ACTIVATION_TOKEN");
    }

    // With a tray the unread count goes there and the program goes on;
    // without one (stock GNOME) nothing could bring the window back or quit,
    // so the last window's close is the program's end.
    void closingTheLastWindow_data()
    {
        QTest::addColumn<bool>("trayAvailable");
        QTest::newRow("tray") << true;
        QTest::newRow("no tray") << false;
    }
    void closingTheLastWindow()
    {
        QFETCH(bool, trayAvailable);
        AppDelegate delegate;
        delegate.attach(*qApp);
        delegate.setSystemTrayCheck([trayAvailable]() { return trayAvailable; });
        QList<int> exits;
        delegate.setExitFunction([&exits](int status) { exits.append(status); });
        delegate.appState().setUnreadCountPerAccount({{QStringLiteral("A"), 2}, {QStringLiteral("B"), 1}});
        QWindow window;
        window.resize(200, 100);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // The application says so only from inside its loop, and the tray
        // item goes when the loop ends: look while it runs.
        bool shown = false;
        QString title;
        connect(qApp, &QGuiApplication::lastWindowClosed, this, [&delegate, &shown, &title]() {
            shown = delegate.trayItem().isActive();
            title = delegate.trayItem().title();
            QTimer::singleShot(0, qApp, []() { QCoreApplication::exit(0); });
        });
        QTimer::singleShot(0, &window, [&window]() { window.close(); });
        QTimer guard;
        guard.setSingleShot(true);
        connect(&guard, &QTimer::timeout, qApp, []() { QCoreApplication::exit(1); });
        guard.start(20000);
        QCOMPARE(QCoreApplication::exec(), 0);
        disconnect(qApp, &QGuiApplication::lastWindowClosed, this, nullptr);
        if (trayAvailable) {
            QVERIFY(shown);
            QCOMPARE(title, QStringLiteral("3"));
            QVERIFY(!delegate.isTerminationStarted());
        } else {
            QVERIFY(!shown);
            QVERIFY(delegate.isTerminationStarted());
            QTRY_COMPARE(exits, QList<int>{0});
        }
        delegate.trayItem().deactivate();
        qApp->removeEventFilter(&delegate);
        test::settlePostedWork();
    }

    void everyQuitRequestGoesTheOneWayOut()
    {
        AppDelegate delegate;
        delegate.attach(*qApp);
        QList<int> exits;
        delegate.setExitFunction([&exits](int status) { exits.append(status); });
        QSignalSpy started(&delegate, &AppDelegate::terminationStarted);
        test::LogRecorder log;

        // What QCoreApplication::quit() sends: the tray's and the menus' Quit,
        // a session's end.
        QEvent quit(QEvent::Quit);
        QVERIFY(QCoreApplication::sendEvent(qApp, &quit));
        QEvent again(QEvent::Quit);
        QCoreApplication::sendEvent(qApp, &again);
        delegate.terminate();

        QTRY_COMPARE(exits, QList<int>{0});
        QCOMPARE(started.size(), 1);
        QVERIFY(AppLifecycle::shared().isTerminating());
        QCOMPARE(log.count(QStringLiteral("Orvane terminating")), 1);
        qApp->removeEventFilter(&delegate);
        test::settlePostedWork();
    }
};

ORVANE_TEST_CLASS(AppDelegateShellTests)
#include "AppDelegateShellTests.moc"
