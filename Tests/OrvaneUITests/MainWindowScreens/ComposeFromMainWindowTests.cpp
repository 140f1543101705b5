/*
 * Drives composing through the loaded QML: it triggers the menu's action, checks the window that
 * appears in a grabbed frame, opens the settings window from it, asks for composing a second time
 * and closes. MainWindowModel holds the session throughout, so the test watches both the windows
 * and the host.
 */
#include "AppStateEngines.h"
#include "MainWindowLoading.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"
#include "ViewCapture.h"

#include "OrvaneCore/Async/Async.h"
#include "OrvaneDomain/App/AppState.h"
#include "DesktopState.h"
#include "OrvaneUI/MainWindow/MainWindowModel.h"

#include <QDir>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

using namespace orvane;
using namespace Qt::StringLiterals;
using test::ViewCapture;

// The program's window as main() loads it: its "New Message" action opens the
// one compose window, which a person sees with its fields, and closing that
// window lets its message's session go.
class ComposeFromMainWindowTests : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void newMessageOpensTheComposeWindow()
    {
        test::TestEnvironment env;
        test::DesktopState state{test::desktopAccountManager(), test::processStore()};
        // Added before the window loads; the From field checked below shows this account.
        test::addAlice(state);
        {
            // This scope destroys the engine and its windows while the state they use is still
            // alive.
            QQmlApplicationEngine engine;
            QObject *main = test::loadMainWindow(engine, state);
            QVERIFY(main);
            auto *host = main->findChild<MainWindowModel *>();
            auto *compose = main->findChild<QQuickWindow *>(u"composeWindow"_s);
            QVERIFY(host && compose);
            QVERIFY(!compose->isVisible());

            QObject *item = main->findChild<QObject *>(u"menuItem.newMessage"_s);
            QVERIFY(item);
            // Triggering the menu item's own action tests its wiring without opening the menu.
            QObject *action = item->property("action").value<QObject *>();
            QCOMPARE(action->property("text").toString(), u"New Message"_s);
            QVERIFY(QMetaObject::invokeMethod(action, "trigger"));
            // Exposure comes later than the trigger, and the frame grabbed below needs a window
            // that is really on screen.
            QTRY_VERIFY(compose->isExposed());
            QVERIFY(host->composeSession());
            QCOMPARE(compose->title(), u"Orv \u2014 Compose"_s);

            QQuickItem *content = test::findItem(compose->contentItem(), u"compose.window"_s);
            QVERIFY(content);
            QTRY_VERIFY(content->width() >= 640);
            // The one account is the sender, shown as soon as the window is.
            QQuickItem *from = test::findItem(content, u"compose.fromAccount"_s);
            QVERIFY(from);
            QCOMPARE(from->property("displayText").toString(), u"Alice <alice@example.org>"_s);
            // One frame serves all the visibility checks; it is written to disk only when the
            // variable names a folder that exists or can be made.
            const QImage frame = compose->grabWindow();
            const QString screenshots = qEnvironmentVariable("ORVANE_SCREENSHOT_DIR");
            if (!screenshots.isEmpty() && QDir().mkpath(screenshots))
                frame.save(screenshots + u"/main-window-compose.png"_s);
            QString why;
            for (const QString &name : {u"compose.subject"_s, u"compose.send"_s, u"compose.recipients.to"_s}) {
                QQuickItem *shown = test::findItem(content, name);
                QVERIFY2(shown, qPrintable(name));
                QVERIFY2(ViewCapture::isShown(shown, frame, &why), qPrintable(name + u": "_s + why));
            }

            // "Manage Templates..." opens the settings window, where templates are kept.
            auto *settings = main->findChild<QQuickWindow *>(u"settingsWindow"_s);
            QVERIFY(settings);
            QVERIFY(!settings->isVisible());
            QVERIFY(QMetaObject::invokeMethod(content, "manageTemplatesRequested"));
            QTRY_VERIFY(settings->isVisible());
            settings->close();

            // Asked again while open: the same window, no second session.
            const QPointer<QObject> session = host->composeSessionObject();
            // Compared at once, without waiting: a second session would show as a different
            // pointer.
            state.openComposeWindow();
            QCOMPARE(host->composeSessionObject(), session.data());

            compose->close();
            // The host drops the session first; the QPointer turns null only when the object
            // itself is destroyed, so each gets its own wait.
            QTRY_VERIFY(!host->composeSession());
            QTRY_VERIFY(!session);
        }
        // Waits for background tasks to end before the state and the environment go.
        QTRY_COMPARE(runningDetachedTasks(), 0);
    }
};

ORVANE_TEST_CLASS(ComposeFromMainWindowTests)
#include "ComposeFromMainWindowTests.moc"
