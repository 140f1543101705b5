#include "AppStateEngines.h"
#include "MainWindowLoading.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"
#include "ProcessStores.h"

#include "OrvaneCore/Async/Async.h"
#include "OrvaneDomain/App/AppState.h"
#include "DesktopState.h"
#include "OrvaneDomain/Outbox/OutboxManager.h"

#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

using namespace orvane;
using namespace Qt::StringLiterals;

// The program's window as main() loads it: selecting the outbox puts the
// outbox's own list in the list pane, and leaving it brings the messages back.
class OutboxFromMainWindowTests : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void theOutboxSelectionShowsTheOutboxList()
    {
        test::TestEnvironment env;
        test::DesktopState state{test::desktopAccountManager(), test::processStore()};
        test::addAlice(state);
        {
            QQmlApplicationEngine engine;
            QObject *main = test::loadMainWindow(engine, state);
            QVERIFY(main);
            auto *window = qobject_cast<QQuickWindow *>(main);
            QVERIFY(window);
            const auto outboxList = [window] { return test::findItem(window->contentItem(), u"outbox"_s); };
            QTRY_VERIFY(test::findItem(window->contentItem(), u"mainContent"_s));
            QVERIFY(!outboxList());

            state.setSelectedFolderPath(u"ALL_OUTBOX"_s);
            QTRY_VERIFY(outboxList());
            QQuickItem *empty = test::findItem(outboxList(), u"outbox.empty"_s);
            QVERIFY(empty);
            QTRY_VERIFY(empty->isVisible());
            // Its pictures come from the module, wherever the program loaded it from.
            QQuickItem *picture = test::findItem(outboxList(), u"outbox.emptyImage"_s);
            QVERIFY(picture);
            QTRY_COMPARE(picture->property("status").toInt(), 1); // Image.Ready

            state.setSelectedFolderPath(u"INBOX"_s);
            QTRY_VERIFY(!outboxList());
        }
        test::resetProcessOutbox();
        QTRY_COMPARE(runningDetachedTasks(), 0);
    }
};

ORVANE_TEST_CLASS(OutboxFromMainWindowTests)
#include "OutboxFromMainWindowTests.moc"
