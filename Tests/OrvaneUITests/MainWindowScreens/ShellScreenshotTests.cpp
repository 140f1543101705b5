/*
 * Loads the program's real Main.qml over a prepared state and drives it with mouse clicks, keys
 * and changes of state, then checks items, properties and pixels. Each test builds its environment
 * and state first and loads the engine in an inner block. The end of that block destroys the
 * window while the state still lives, and after it the test waits until no detached task is
 * running. The web view's engine is initialised with this file's statics, ahead of the tests.
 * Items are looked up in the item tree, while menus, sheets and dialogs are found as QObject
 * children of the window.
 */
#include "AppStateEngines.h"
#include "MainWindowLoading.h"
#include "ProcessEngines.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"
#include "ViewCapture.h"

#include "OrvaneCore/Async/Async.h"
#include "OrvaneCore/Consent/EULAManager.h"
#include "OrvaneCore/Desktop/LinkHandler.h"
#include "OrvaneCore/Mail/MailProviderError.h"
#include "OrvaneCore/Settings/UserDefaults.h"
#include "OrvaneDomain/App/AppState.h"
#include "DesktopState.h"
#include "OrvaneUI/Shell/ViewSession.h"
#include "OrvaneUI/MessageDetail/HtmlBodyEngine.h"
#include "OrvaneNetwork/OAuth/WebAuthSession.h"

#include <QDir>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

using namespace orvane;
using namespace Qt::StringLiterals;
using test::ViewCapture;

// A selected message brings up the reading pane's web view.
static const bool engineReady = (HtmlBodyEngine::initialize(), true);

namespace {

// The whole frame is not one flat colour.
bool hasContent(const QImage &frame)
{
    // The top left pixel is the reference; one sampled pixel that differs is enough.
    const QRgb first = frame.pixel(0, 0);
    // Looking at each seventh pixel in both directions reads about one in 49, so a 900 by 600
    // frame takes some 11,000 reads at most. A detail narrower than seven pixels can fall between
    // the samples. An image without pixels runs neither loop and counts as empty.
    for (int y = 0; y < frame.height(); y += 7) {
        for (int x = 0; x < frame.width(); x += 7) {
            if (frame.pixel(x, y) != first)
                return true;
        }
    }
    // A blank window, which was never drawn or has one fill throughout, ends up here.
    return false;
}

// The bar's title of a menu, found in the item tree (the bar makes them).
QQuickItem *menuBarItem(QQuickItem *item, QObject *menu)
{
    // The type is tested by its class name, which needs no private Qt header. Comparing the menu
    // pointer rather than the title's text keeps the match independent of wording and mnemonics.
    if (item->inherits("QQuickMenuBarItem") && item->property("menu").value<QObject *>() == menu)
        return item;
    // Depth first, stopping at the first match.
    for (QQuickItem *child : item->childItems()) {
        if (QQuickItem *found = menuBarItem(child, menu))
            return found;
    }
    return nullptr;
}

// Opens the menu as a person does, with a click on its title in the bar;
// whether it opened.
bool openFromTheBar(QQuickWindow *window, QObject *menu)
{
    // Null when the bar has made no title for this menu; the caller then gets false and no click
    // is sent.
    QQuickItem *title = menuBarItem(window->contentItem(), menu);
    if (!title)
        return false;
    // The middle of the title is mapped to the scene, whose coordinates are those of the window
    // that receives the click.
    QTest::mouseClick(window, Qt::LeftButton, {},
                      title->mapToScene(QPointF(title->width() / 2, title->height() / 2)).toPoint());
    // "opened" turns true once the menu has finished opening, so a frame grabbed after this shows
    // it whole. When the wait runs out, the result is false.
    return QTest::qWaitFor([&] { return menu->property("opened").toBool(); });
}

} // namespace

// The program's window as main() loads it, with the undo toast over the
// panes and the "Message" menu open.
class ShellScreenshotTests : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // A new user's first window: only the consent view, until the terms are
    // accepted; then the main content with the first-run sheet.
    void consentScreenComesFirst()
    {
        // addAlice is left out on purpose of the case: it would mark the terms as accepted, and
        // the window would not start with the consent view.
        test::TestEnvironment env;
        test::DesktopState state{test::desktopAccountManager(), test::processStore()};
        // Set before the window is loaded, so that the window starts with the bootstrap already
        // finished.
        state.setIsBootstrapComplete(true);
        {
            QQmlApplicationEngine engine;
            auto *window = qobject_cast<QQuickWindow *>(test::loadMainWindow(engine, state));
            QVERIFY(window);
            // Grabs and clicks come after the window is exposed, because before that it may not be
            // drawn.
            QTRY_VERIFY(window->isExposed());
            // The consent view has a smaller minimum size than the main content, for which another
            // test expects 900 by 600.
            QCOMPARE(window->minimumSize(), QSize(520, 500));
            QQuickItem *consent = test::findItem(window->contentItem(), u"consentView"_s);
            QVERIFY(consent);
            // The main content must not exist at all yet, not merely be hidden; findItem would
            // find a hidden item too.
            QVERIFY(!test::findItem(window->contentItem(), u"mainContent"_s));
            QVERIFY(!test::findItem(window->contentItem(), u"mainSplit"_s));
            const QImage frame = test::grabAndKeep(window, u"consent-screen"_s);
            QVERIFY(hasContent(frame));
            QString why;
            QQuickItem *accept = test::findItem(consent, u"consentView.accept"_s);
            // The test for null stands first, so isShown is not reached without an item.
            QVERIFY2(accept && ViewCapture::isShown(accept, frame, &why), qPrintable(why));

            QTest::mouseClick(window, Qt::LeftButton, {},
                              accept->mapToScene(QPointF(accept->width() / 2, accept->height() / 2)).toPoint());
            // Accepting swaps the views. Once the split is there, the consent view has to be gone
            // from the tree, and the acceptance has to be recorded in the process's EULA manager.
            QTRY_VERIFY(test::findItem(window->contentItem(), u"mainSplit"_s));
            QVERIFY(!test::findItem(window->contentItem(), u"consentView"_s));
            QVERIFY(test::processEULA().hasAccepted());
            // Untouched, the usage-data box stores its no.
            QCOMPARE(UserDefaults::standard().object(u"com.orvane.analytics.enabled"_s).value(), QVariant(false));
            // The accepted version is stored as text beside the flag above.
            QCOMPARE(UserDefaults::standard().stringValue(u"com.orvane.eula.acceptedVersion"_s).value(), u"1.0"_s);
            // The sheet is a popup and so is looked up among the window's QObject children.
            auto *sheet = window->findChild<QObject *>(u"onboardingSheet"_s);
            QVERIFY(sheet);
            QTRY_VERIFY(sheet->property("opened").toBool());
        }
        // Checked after the window and its engine are gone, so that work they started has a chance
        // to end before the state is destroyed.
        QTRY_COMPARE(runningDetachedTasks(), 0);
    }

    // A sign-in waiting in the browser: the dialog over the main window
    // says where to go on, and its Cancel ends the sign-in.
    void signInWaitDialog()
    {
        test::TestEnvironment env;
        test::DesktopState state{test::desktopAccountManager(), test::processStore()};
        // With an account and accepted terms the window goes straight to the main content, over
        // which the dialog appears.
        test::addAlice(state);
        QList<QUrl> opened;
        // Records the address and reports success, so the sign-in goes on to wait as if a browser
        // had opened.
        LinkHandler::setReportingOpener([&](const QUrl &url) {
            opened.append(url);
            return true;
        });
        {
            QQmlApplicationEngine engine;
            auto *window = qobject_cast<QQuickWindow *>(test::loadMainWindow(engine, state));
            QVERIFY(window);
            QTRY_VERIFY(window->isExposed());
            QTRY_VERIFY(test::findItem(window->contentItem(), u"mainSplit"_s));

            QString outcome;
            bool ended = false;
            // The lambda is kept in a named variable because a coroutine lambda reads its captures
            // through the closure object; that object has to live until the coroutine has ended.
            const auto signIn = [&]() -> orvane::Task<> {
                try {
                    co_await launchGraphWebAuth(QUrl(u"https://login.example/authorize"_s), u"msauth.com.orvane.app"_s,
                                                u"S"_s);
                } catch (const OrvaneError &error) {
                    // The text stays empty unless the sign-in throws an OrvaneError, so the
                    // comparison below also proves that cancelling ends in an error.
                    outcome = error.description();
                }
                // Reached both after a normal return and after the caught error; the test waits on
                // this flag and not on the text.
                ended = true;
            };
            // The call runs up to its first wait at once: the very next line, without waiting,
            // expects the one address to have been opened. The task is held in a variable while
            // the dialog is examined.
            auto running = signIn();
            QCOMPARE(opened.size(), 1);
            auto *dialog = window->findChild<QObject *>(u"signInWaitDialog"_s);
            QVERIFY(dialog);
            // Waiting for "opened" rather than for visibility lets an opening transition finish
            // before the frame is taken.
            QTRY_VERIFY(dialog->property("opened").toBool());
            auto *message = window->findChild<QQuickItem *>(u"signInWaitDialog.message"_s);
            QVERIFY(message);
            QCOMPARE(message->property("text").toString(), u"Continue signing in to Microsoft in your browser."_s);
            const QImage frame = test::grabAndKeep(window, u"sign-in-wait-dialog"_s);
            QString why;
            auto *cancel = window->findChild<QQuickItem *>(u"signInWaitDialog.cancel"_s);
            QVERIFY2(cancel && ViewCapture::isShown(cancel, frame, &why), qPrintable(why));
            // Both items are checked against the same frame, taken while the sign-in was still
            // waiting.
            QVERIFY2(ViewCapture::isShown(message, frame, &why), qPrintable(why));

            QTest::mouseClick(window, Qt::LeftButton, {},
                              cancel->mapToScene(QPointF(cancel->width() / 2, cancel->height() / 2)).toPoint());
            // The click resumes the coroutine, which may take a few turns of the event loop. When
            // it has ended, its error must be the cancellation, and the dialog must close by
            // itself.
            QTRY_VERIFY(ended);
            QCOMPARE(outcome, u"[Graph] auth_error: The sign-in was cancelled."_s);
            QTRY_VERIFY(!dialog->property("visible").toBool());
        }
        // The opener refers to this test's local list and is removed before that list is
        // destroyed.
        LinkHandler::setReportingOpener(nullptr);
        QTRY_COMPARE(runningDetachedTasks(), 0);
    }

    // Takes three things in turn, each put away before the next: the undo toast, the "Message"
    // menu and the shortcut sheet.
    void undoToastAndMessageMenu()
    {
        test::TestEnvironment env;
        test::DesktopState state{test::desktopAccountManager(), test::processStore()};
        test::addAlice(state);
        {
            QQmlApplicationEngine engine;
            auto *window = qobject_cast<QQuickWindow *>(test::loadMainWindow(engine, state));
            QVERIFY(window);
            QTRY_VERIFY(window->isExposed());
            QCOMPARE(window->title(), u"Orvane"_s);
            // The minimum size of the main content: 900 is also the sum of the panes' smallest
            // widths, 200, 300 and 400.
            QCOMPARE(window->minimumSize(), QSize(900, 600));

            // Three ids make up the action, and the label checked below counts them: "Archive 3
            // messages".
            state.setLastUndoableAction(UndoableAction::archived({u"a"_s, u"b"_s, u"c"_s}));
            // Found as a child of the window, and the same item is used again later when it hides.
            auto *toast = window->findChild<QQuickItem *>(u"undoToast"_s);
            QVERIFY(toast);
            // Both waits let the toast's appearance settle: fully opaque, and with its lower edge
            // 16 pixels above the bottom of its parent. A frame taken earlier could show it half
            // faded or on its way.
            QTRY_COMPARE(toast->opacity(), 1.0);
            QTRY_COMPARE(toast->y() + toast->height(), toast->parentItem()->height() - 16);
            QImage frame = test::grabAndKeep(window, u"main-window-undo-toast"_s);
            QVERIFY(hasContent(frame));
            QCOMPARE(window->findChild<QQuickItem *>(u"undoToast.label"_s)->property("text").toString(),
                     u"Archive 3 messages"_s);
            QString why;
            for (const QString &name : {u"undoToast.label"_s, u"undoToast.undo"_s, u"undoToast.icon"_s}) {
                QQuickItem *item = window->findChild<QQuickItem *>(name);
                QVERIFY2(item && ViewCapture::isShown(item, frame, &why), qPrintable(name + u": "_s + why));
            }
            // Without an undoable action the toast hides. It has to be gone before the menu's
            // frame is taken.
            state.setLastUndoableAction(std::nullopt);
            QTRY_VERIFY(!toast->isVisible());

            // One message selected: the menu's actions on it can be chosen.
            state.setSelectedMessageIDs({u"a"_s});
            // The menu object exists before it is opened; the click on the bar then makes it
            // appear.
            QObject *menu = window->findChild<QObject *>(u"menu.Message"_s);
            QVERIFY(menu);
            QVERIFY(openFromTheBar(window, menu));
            frame = test::grabAndKeep(window, u"menu-message-open"_s);
            QVERIFY(hasContent(frame));
            for (const QString &name : {u"menuItem.reply"_s, u"menuItem.archive"_s, u"menuItem.delete"_s,
                                        u"menuItem.nextMessage"_s}) {
                auto *item = window->findChild<QQuickItem *>(name);
                QVERIFY2(item && ViewCapture::isShown(item, frame, &why), qPrintable(name + u": "_s + why));
                // Being visible is not enough, since a disabled row is drawn as well; the selected
                // message is what makes these actions available.
                QVERIFY2(item->isEnabled(), qPrintable(name));
            }
            QVERIFY(QMetaObject::invokeMethod(menu, "close"));
            // Waits until the menu is really gone, as an open one could take the Escape key meant
            // for the sheet.
            QTRY_VERIFY(!menu->property("visible").toBool());

            // The shortcut sheet follows the window's flag, and closing it
            // hands the flag back.
            auto *session = window->property("session").value<ViewSession *>();
            // The session is read from the window's own property, so the test changes the very
            // flag that the window follows.
            QVERIFY(session);
            session->toggleKeyboardShortcuts();
            QObject *sheet = window->findChild<QObject *>(u"keyboardShortcutsSheet"_s);
            QVERIFY(sheet);
            QTRY_VERIFY(sheet->property("opened").toBool());
            window->requestActivate();
            // Qt Quick gives active focus in an active window, so the window is activated before
            // Escape is sent.
            QVERIFY(QTest::qWaitForWindowActive(window));
            QTest::keyClick(window, Qt::Key_Escape);
            // The flag must fall together with the sheet. If it stayed set, the next toggle would
            // clear it instead of opening the sheet.
            QTRY_VERIFY(!session->isKeyboardShortcutsVisible());
            QTRY_VERIFY(!sheet->property("visible").toBool());
        }
        QTRY_COMPARE(runningDetachedTasks(), 0);
    }

    // Under the dark theme the menu bar and an opened menu are the theme's
    // dark bar and popover, their titles in its light text.
    void menuBarInTheDarkTheme()
    {
        test::TestEnvironment env;
        // Stored before the window is loaded, so it comes up dark from its first frame.
        UserDefaults::standard().set(u"themeMode"_s, u"dark"_s);
        test::DesktopState state{test::desktopAccountManager(), test::processStore()};
        test::addAlice(state);
        {
            QQmlApplicationEngine engine;
            auto *window = qobject_cast<QQuickWindow *>(test::loadMainWindow(engine, state));
            QVERIFY(window);
            QTRY_VERIFY(window->isExposed());
            auto *bar = window->findChild<QQuickItem *>(u"menuBar"_s);
            QObject *menu = window->findChild<QObject *>(u"menu.Message"_s);
            QVERIFY(bar && menu);
            // The title of a menu that stays closed, so its text is judged in its ordinary look
            // and not in that of the opened one.
            QQuickItem *otherTitle = menuBarItem(window->contentItem(), window->findChild<QObject *>(u"menu.Mailbox"_s));
            QVERIFY(otherTitle);
            // A selected message, so that the menu's rows are enabled.
            state.setSelectedMessageIDs({u"a"_s});
            QVERIFY(openFromTheBar(window, menu));
            // One frame serves the checks of both the bar and the menu, so it is taken while the
            // menu is open.
            const QImage frame = test::grabAndKeep(window, u"menu-bar-dark"_s);

            // The dark theme's bar and popover fills and its text colour.
            const QColor barFill(0x32, 0x32, 0x34);
            const QColor menuFill(0x2c, 0x2c, 0x2e);
            const QColor lightText(0xe6, 0xe6, 0xe6);
            // More than half is asked for and not the whole, since titles and the highlight of the
            // opened one cover part of the bar. The measured share goes into the failure message.
            const double barShare = ViewCapture::colourShare(bar, frame, barFill);
            QVERIFY2(barShare > 0.5, qPrintable(u"the bar's dark fill covers %1"_s.arg(barShare)));
            // The background is an item owned by the menu and has no name of its own here, so it
            // is read from the menu's property.
            auto *menuBackground = menu->property("background").value<QQuickItem *>();
            QVERIFY(menuBackground);
            const double menuShare = ViewCapture::colourShare(menuBackground, frame, menuFill);
            QVERIFY2(menuShare > 0.5, qPrintable(u"the menu's dark fill covers %1"_s.arg(menuShare)));
            // A row is wide and its words short: a few light pixels are its text.
            for (QQuickItem *text : {otherTitle, window->findChild<QQuickItem *>(u"menuItem.reply"_s)}) {
                QString why;
                // In a row of 200 by 30 pixels, for example, a share of 0.002 is 12 pixels.
                QVERIFY2(ViewCapture::drawsIn(text, frame, lightText, 0.002, &why), qPrintable(why));
            }
            QVERIFY(QMetaObject::invokeMethod(menu, "close"));
            QTRY_VERIFY(!menu->property("visible").toBool());
        }
        QTRY_COMPARE(runningDetachedTasks(), 0);
    }

    // The window at its minimum width shows every pane whole; the sidebar's
    // divider dragged far enough collapses it. Three selected rows show
    // their summary, whose buttons act on them. Escape closes the Ctrl+K
    // panel and the shortcut sheet, opened by their keys.
    void narrowWindowSelectionSummaryAndEscape()
    {
        test::TestEnvironment env;
        test::DesktopState state{test::desktopAccountManager(), test::processStore()};
        test::addAlice(state);
        {
            QQmlApplicationEngine engine;
            auto *window = qobject_cast<QQuickWindow *>(test::loadMainWindow(engine, state));
            QVERIFY(window);
            QTRY_VERIFY(window->isExposed());
            // The smallest size the window allows is the hardest case for the three panes.
            window->resize(window->minimumSize());
            QTRY_COMPARE(window->width(), 900);
            QQuickItem *root = window->contentItem();
            QQuickItem *split = nullptr;
            // The assignment stands inside the macro so that each retry searches anew; the pointer
            // keeps the result of the last search.
            QTRY_VERIFY((split = test::findItem(root, u"mainSplit"_s)) != nullptr);
            QQuickItem *sidebar = test::findItem(split, u"sidebar"_s);
            QQuickItem *list = test::findItem(split, u"mainSplit.list"_s);
            QQuickItem *detail = test::findItem(split, u"mainSplit.detail"_s);
            QVERIFY(sidebar && list && detail);
            // The right edge in scene coordinates, so that panes with different parents can be
            // measured against the window's width.
            const auto right = [](QQuickItem *item) { return item->mapToScene(QPointF(item->width(), 0)).x(); };
            // Waits for the layout to reach the new width; the widths after it are then compared
            // without waiting. 200 + 300 + 400 = 900, so the dividers take no width of their own.
            QTRY_COMPARE(right(detail), 900.0);
            QCOMPARE(sidebar->width(), 200.0);
            QCOMPARE(list->width(), 300.0);
            QCOMPARE(detail->width(), 400.0);
            QVERIFY(sidebar->isVisible());
            QImage frame = test::grabAndKeep(window, u"main-window-minimum-width"_s);
            QVERIFY(hasContent(frame));
            // Widened again, the sidebar and the list get back the widths
            // they had before; the reading pane takes the rest.
            window->resize(1280, window->height());
            // Of 1280 pixels the sidebar takes 240 and the list 380, which leaves 660 for the
            // reading pane. Being squeezed to their minimums must not overwrite the widths the two
            // had before.
            QTRY_COMPARE(right(detail), 1280.0);
            QCOMPARE(sidebar->width(), 240.0);
            QCOMPARE(list->width(), 380.0);
            test::grabAndKeep(window, u"main-window-widened-again"_s);
            // Back to the minimum, where the sidebar is 200 wide, for the drag that follows.
            window->resize(window->minimumSize());
            QTRY_COMPARE(right(detail), 900.0);

            // The sidebar's divider dragged towards the edge: it collapses,
            // and the list and the reading pane share the whole width.
            QQuickItem *divider = test::findItem(split, u"mainSplit.sidebarDivider"_s);
            QVERIFY(divider);
            // The divider is gripped in its middle across, 300 pixels below its top.
            const QPoint grip = divider->mapToScene(QPointF(divider->width() / 2, 300)).toPoint();
            QTest::mousePress(window, Qt::LeftButton, {}, grip);
            // The pointer moves in steps of 20, as a hand would, because a drag handler needs
            // moves between press and release. From a grip at 200 it passes 180, 160 and so on to
            // 40, and the release comes at 30.
            for (int x = grip.x() - 20; x >= 30; x -= 20)
                QTest::mouseMove(window, QPoint(x, grip.y()));
            QTest::mouseRelease(window, Qt::LeftButton, {}, QPoint(30, grip.y()));
            QTRY_VERIFY(!sidebar->isVisible());
            // The list now begins at the window's left edge and the reading pane still ends at its
            // right one, so no gap is left where the sidebar was.
            QCOMPARE(list->mapToScene(QPointF(0, 0)).x(), 0.0);
            QCOMPARE(right(detail), 900.0);
            test::grabAndKeep(window, u"main-window-sidebar-collapsed"_s);
            // Toggle Sidebar brings it back at its width, and hides it again.
            QVERIFY(window->property("sidebarVisible").toBool());
            // The drag hid the sidebar but left this flag true, as the check above shows. A change
            // of the flag therefore flips what is shown: false brings the sidebar back and true
            // hides it again.
            window->setProperty("sidebarVisible", false);
            QTRY_VERIFY(sidebar->isVisible());
            QCOMPARE(sidebar->width(), 200.0);
            QCOMPARE(right(detail), 900.0);
            window->setProperty("sidebarVisible", true);
            QTRY_VERIFY(!sidebar->isVisible());

            // Three rows selected: their number and the actions on them.
            state.setSelectedMessageIDs({u"a"_s, u"b"_s, u"c"_s});
            QQuickItem *count = nullptr;
            QTRY_VERIFY((count = test::findItem(root, u"messageDetail.multiSelection.count"_s)) != nullptr);
            QTRY_COMPARE(count->property("text").toString(), u"3"_s);
            QQuickItem *archive = test::findItem(root, u"messageDetail.multiSelection.archive"_s);
            QVERIFY(archive);
            // A new frame is grabbed on each retry, until the number has been drawn.
            QTRY_VERIFY(ViewCapture::isShown(count, test::grabAndKeep(window, u"main-window-three-selected"_s)));
            QVERIFY(ViewCapture::isShown(archive, window->grabWindow()));
            QTest::mouseClick(window, Qt::LeftButton, {},
                              archive->mapToScene(QPointF(archive->width() / 2, archive->height() / 2)).toPoint());
            // Archiving uses up the selection, so an empty one shows that the button acted on it.
            QTRY_VERIFY(state.selectedMessageIDs().isEmpty());

            // The Ctrl+K palette and the shortcut sheet, opened and closed
            // from the keyboard.
            window->requestActivate();
            // The shortcuts, and the focus checks further down, need the window to be active.
            QVERIFY(QTest::qWaitForWindowActive(window));
            // Each entry holds the key pressed with Ctrl, the popup's object name and the property
            // that tells that it is up. That property differs: the palette has "shown", the sheet
            // has "opened". Closing is read from "visible" for both.
            for (const auto &[key, name, shown] : {std::tuple{Qt::Key_K, u"searchOverlayHost"_s, "shown"},
                                                   std::tuple{Qt::Key_Slash, u"keyboardShortcutsSheet"_s, "opened"}}) {
                QObject *popup = window->findChild<QObject *>(name);
                QVERIFY(popup);
                QTest::keyClick(window, key, Qt::ControlModifier);
                QTRY_VERIFY2(popup->property(shown).toBool(), qPrintable(name));
                test::grabAndKeep(window, u"main-window-"_s + name);
                // Each popup is closed before the next shortcut is sent, so the keys do not go to
                // the one still open.
                QTest::keyClick(window, Qt::Key_Escape);
                QTRY_VERIFY2(!popup->property("visible").toBool(), qPrintable(name));
            }
            // A click on the dimmed window hides the palette too.
            QObject *palette = window->findChild<QObject *>(u"searchOverlayHost"_s);
            QTest::keyClick(window, Qt::Key_K, Qt::ControlModifier);
            QTRY_VERIFY(palette->property("shown").toBool());
            // A point low on the left, away from the palette: in a window of 900 by 600 it is
            // (112, 525).
            QTest::mouseClick(window, Qt::LeftButton, {}, QPoint(window->width() / 8, window->height() * 7 / 8));
            QTRY_VERIFY(!palette->property("visible").toBool());
            auto *session = window->property("session").value<ViewSession *>();
            QVERIFY(session);
            // Closing by Escape or by a click must also reset the session's flags, or the state
            // and the view would disagree.
            QVERIFY(!session->isSearchOverlayVisible());
            QVERIFY(!session->isKeyboardShortcutsVisible());

            // Ctrl+F: what is typed next goes to the list's search field;
            // Ctrl+Alt+F: the search of every mailbox.
            QQuickItem *listSearch = test::findItem(root, u"messageList.search"_s);
            QVERIFY(listSearch);
            // Makes sure that the focus seen next comes from Ctrl+F and was not there before.
            QVERIFY(!listSearch->hasActiveFocus());
            QTest::keyClick(window, Qt::Key_F, Qt::ControlModifier);
            QTRY_VERIFY(listSearch->hasActiveFocus());
            // The letters are sent to the window and not to the field, so they arrive in it only
            // if it truly has the focus.
            for (const char key : std::string_view("invoice"))
                QTest::keyClick(window, key);
            QCOMPARE(listSearch->property("text").toString(), u"invoice"_s);
            QTest::keyClick(window, Qt::Key_F, Qt::ControlModifier | Qt::AltModifier);
            QTRY_VERIFY(palette->property("shown").toBool());
            // The same palette as with Ctrl+K, and the session's flag has to agree with it.
            QVERIFY(session->isSearchOverlayVisible());
            QTest::keyClick(window, Qt::Key_Escape);
            QTRY_VERIFY(!palette->property("visible").toBool());
        }
        QTRY_COMPARE(runningDetachedTasks(), 0);
    }

    // The window opens at the size (and place) it had when last used.
    void windowFrameKeptAcrossStarts()
    {
        test::TestEnvironment env;
        test::DesktopState state{test::desktopAccountManager(), test::processStore()};
        test::addAlice(state);
        // Differs from the minimum size and from the width of 1280 used elsewhere, so a default is
        // unlikely to pass for it.
        const QRect chosen(60, 40, 1040, 720);
        {
            QQmlApplicationEngine engine;
            auto *window = qobject_cast<QQuickWindow *>(test::loadMainWindow(engine, state));
            QVERIFY(window);
            QTRY_VERIFY(window->isExposed());
            window->setGeometry(chosen);
            // The window system may apply the geometry later, so the test waits before it looks at
            // what was stored.
            QTRY_COMPARE(window->geometry(), chosen);
            // Kept a moment after the last change.
            const auto kept = [] {
                // While nothing has been stored, the empty map gives a rectangle of zeros, which
                // differs from the chosen one, and the wait below goes on.
                const QVariantMap frame =
                    UserDefaults::standard().dictionaryValue(u"OrvMainWindowFrame"_s).value_or(QVariantMap());
                return QRect(frame.value(u"x"_s).toInt(), frame.value(u"y"_s).toInt(),
                             frame.value(u"width"_s).toInt(), frame.value(u"height"_s).toInt());
            };
            // The frame must be stored before this block ends, since the next window reads it when
            // it is loaded.
            QTRY_COMPARE(kept(), chosen);
        }
        {
            // A second engine stands for a new start. The first window is already destroyed, and
            // the stored frame is what carries its size over.
            QQmlApplicationEngine engine;
            auto *window = qobject_cast<QQuickWindow *>(test::loadMainWindow(engine, state));
            QVERIFY(window);
            QTRY_VERIFY(window->isExposed());
            // Compared without waiting: the window should open at this size and not grow into it.
            QCOMPARE(window->size(), chosen.size());
            // Wayland does not let a client place its windows or learn where they are, so the
            // position is compared on other platforms.
            if (QGuiApplication::platformName() != u"wayland"_s)
                QCOMPARE(window->position(), chosen.topLeft());
        }
        QTRY_COMPARE(runningDetachedTasks(), 0);
    }
};

// The class is complete at this point, and the moc output included after it supplies the
// meta-object that Q_OBJECT declares.
ORVANE_TEST_CLASS(ShellScreenshotTests)
#include "ShellScreenshotTests.moc"
