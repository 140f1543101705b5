/*
 * Puts single QML views on show, each over a state or view model built by the test, and judges
 * them by named items and by the pixels of a grabbed frame. Each test first prepares its data,
 * then loads a QML snippet into a ViewCapture, checks that a root came up, grabs a frame and asks
 * whether the items are visible in it. A frame is a snapshot, so a check after a change of state
 * needs a new grab. Objects handed to the QML are declared before the capture, so they are
 * destroyed after it.
 */
#include "AppStateEngines.h"
#include "../Sidebar/FakeSidebarData.h"
#include "AwaitTask.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"
#include "ViewCapture.h"
#include "ProcessViewServices.h"

#include "OrvaneCore/Settings/UserDefaults.h"
#include "OrvaneDomain/App/AppState.h"
#include "OrvaneCore/Desktop/LinkHandler.h"
#include "OrvaneUI/Onboarding/OAuthCredentialsSetup.h"
#include "OrvaneUI/Onboarding/OnboardingViewModel.h"
#include "OrvaneUI/Sidebar/SidebarModel.h"
#include "OrvaneUI/Sidebar/SidebarViewModel.h"
#include "OrvaneUI/Support/AccessibilityAnnouncer.h"
#include "OrvaneUI/Support/ViewServices.h"

#include <QQuickItem>
#include <QTemporaryDir>
#include <QTest>

using namespace orvane;
using namespace Qt::StringLiterals;
using test::ViewCapture;

namespace {

Account makeAccount(const QString &id, const QString &name, const QString &colour, qint64 sortOrder)
{
    Account a;
    a.id = id;
    a.displayName = name;
    a.email = id + u"@example.org"_s;
    a.color = colour;
    a.sortOrder = sortOrder;
    return a;
}

// A failed check returns from this helper alone: the calling test is marked as failed but runs on,
// so a loop over names reports each missing one. The first check also keeps a null item from
// reaching isShown.
void requireShown(const ViewCapture &capture, const QImage &frame, const QString &name)
{
    // Filled by isShown and joined to the item's name in the failure message.
    QString why;
    QQuickItem *item = capture.item(name);
    QVERIFY2(item, qPrintable(u"no item "_s + name));
    QVERIFY2(ViewCapture::isShown(item, frame, &why), qPrintable(name + u": "_s + why));
}

// An item below the root, or inside a popup the root owns (popups draw on
// the window's overlay, outside the root's items).
QQuickItem *anyItem(const ViewCapture &capture, const QString &name)
{
    // The item tree is searched first; what a popup owns is reached through the QObject children
    // instead.
    if (QQuickItem *item = capture.item(name))
        return item;
    // Without a root, as when the QML did not load, the answer is nullptr rather than a call on a
    // null object.
    return capture.root() ? capture.root()->findChild<QQuickItem *>(name) : nullptr;
}

// Presses a button as a click would (its clicked handler runs).
void click(ViewCapture &capture, const QString &name)
{
    // The lookup goes through anyItem so that buttons inside a popup can be pressed as well.
    QQuickItem *item = anyItem(capture, name);
    QVERIFY2(item, qPrintable(u"no item "_s + name));
    // Invokes the signal by its name and sends no mouse event, so the button's position, and
    // whether something covers it, play no part. invokeMethod returns false when the item has no
    // "clicked" without arguments, which fails the check.
    QVERIFY2(QMetaObject::invokeMethod(item, "clicked"), qPrintable(name));
}

} // namespace

// What a person sees of the main window with two accounts, and of the
// first-run sheet.
class MainWindowScreenshotTests : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Fills a state with two accounts, their unread counts and one server folder, then shows the
    // split with a real sidebar beside two plain panes.
    void mainWindowWithTwoAccounts()
    {
        // Declared first and therefore destroyed last, after the state and the view model built on
        // top of it.
        test::TestEnvironment env;
        test::DesktopState state{test::desktopAccountManager(), test::processStore()};
        Account alice = makeAccount(u"alice"_s, u"Alice"_s, u"#E07A7A"_s, 0);
        // Replaces the short address with one too long for the sidebar's row, which the truncation
        // check further down depends on.
        alice.email = u"alice.with.a.rather.long.address@example.org"_s;
        state.setAccounts({alice, makeAccount(u"bob"_s, u"Bob"_s, u"#6EC6A0"_s, 1)});
        state.setUnreadCountPerAccount({{u"alice"_s, 4}, {u"bob"_s, 2}});
        MailFolder work;
        work.id = u"w"_s;
        work.name = u"Work"_s;
        work.fullPath = u"Work"_s;
        state.setServerFoldersPerAccount({{u"alice"_s, {work}}});
        auto data = std::make_shared<test::FakeSidebarData>();
        // The fake count is filed under the folder's name, a bar and both account ids joined by a
        // comma; the unified inbox's badge is checked below.
        data->counts.insert(u"ALL_INBOXES|alice,bob"_s, 12);
        // The services hold a plain pointer to this sink, so it has to outlive the view model
        // declared after it.
        RecordingAnnouncementSink sink;
        SidebarViewModel::Services services;
        services.data = data;
        services.announcer = &sink;
        services.clock = data->clock;
        SidebarViewModel viewModel(test::processViewServices(state), UserDefaults::standard(), services);
        // The counts are awaited before the view is built, so the badge is not still missing when
        // the frame is taken.
        ORV_AWAIT(viewModel.loadUnifiedCounts());
        // Alice's row is opened because the checks below look up her folder rows, INBOX and Sent.
        viewModel.toggleAccountExpansion(u"alice"_s);
        state.setSelectedFolderPath(u"alice/INBOX"_s);
        SidebarModel rows(&viewModel);

        // The two panes are plain light rectangles, so no message view is needed and neither can
        // be mistaken for the dark sidebar. The sidebar finds its data through the two context
        // names given at the end.
        ViewCapture capture(R"(
            import QtQuick
            import Orvane.MainWindow
            MainSplit {
                listPane: Component { Rectangle { color: "#ffffff" } }
                detailPane: Component { Rectangle { color: "#f5f5f7" } }
            }
        )", QSize(1100, 860),
                            {{u"sidebarViewModel"_s, QVariant::fromValue<QObject *>(&viewModel)},
                             {u"sidebarRows"_s, QVariant::fromValue<QObject *>(&rows)}});
        QVERIFY2(capture.root(), qPrintable(capture.errors()));
        const QImage frame = capture.grab(u"main-window-two-accounts"_s);

        for (const QString &name : {u"sidebar.favorite.ALL_INBOXES"_s, u"sidebar.account.alice"_s,
                                    u"sidebar.account.bob"_s, u"sidebar.folder.alice.INBOX"_s,
                                    u"badge.sidebar.favorite.ALL_INBOXES"_s, u"badge.sidebar.account.alice"_s,
                                    u"sidebar.syncStatus"_s})
            requireShown(capture, frame, name);
        // A long address ends before the account's count begins.
        QQuickItem *address = capture.item(u"detail.sidebar.account.alice"_s);
        // The address and the badge are compared in scene coordinates, since x values relative to
        // different parents could not be set against each other.
        QQuickItem *badge = capture.item(u"badge.sidebar.account.alice"_s);
        QVERIFY(address && badge);
        // Proves that the address really was too long; with a short one the position check below
        // would pass without testing anything.
        QVERIFY(address->property("truncated").toBool());
        QVERIFY2(address->mapToScene(QPointF(address->width(), 0)).x() <= badge->mapToScene(QPointF(0, 0)).x(),
                 "the address runs under the count");
        // The selected row is the one drawn with the selection fill.
        QQuickItem *selected = capture.item(u"sidebar.folder.alice.INBOX"_s);
        QQuickItem *other = capture.item(u"sidebar.folder.alice.Sent"_s);
        // As 8-bit channels this is about 42, 42, 43 (0.165 × 255 ≈ 42.1, 0.169 × 255 ≈ 43.1).
        const QColor sidebarColour = QColor::fromRgbF(0.165, 0.165, 0.169);
        // The selection fill replaces the sidebar's colour in the chosen row, so little of it may
        // remain there, while the unselected row must still be mostly that colour. The gap between
        // 0.2 and 0.6 leaves room for text and icons.
        QVERIFY(ViewCapture::colourShare(selected, frame, sidebarColour) < 0.2);
        QVERIFY(ViewCapture::colourShare(other, frame, sidebarColour) > 0.6);
        // The sidebar is the flat dark colour, the panes their own.
        QVERIFY(ViewCapture::colourShare(capture.item(u"sidebar"_s), frame, sidebarColour) > 0.4);
    }

    void onboardingFirstStep()
    {
        // No account is added here: the flow is shown over the state as it was built.
        test::TestEnvironment env;
        test::DesktopState state{test::desktopAccountManager(), test::processStore()};
        OnboardingViewModel viewModel(state.parts().roster, UserDefaults::standard());
        ViewCapture capture(R"(
            import QtQuick
            import Orvane.Onboarding
            OnboardingFlow { }
        )", QSize(620, 460), {{u"viewModel"_s, QVariant::fromValue<QObject *>(&viewModel)}});
        QVERIFY2(capture.root(), qPrintable(capture.errors()));
        const QImage frame = capture.grab(u"onboarding-step-0"_s);
        for (const QString &name : {u"onboarding.subtitle"_s, u"onboarding.skip"_s, u"onboarding.primary"_s})
            requireShown(capture, frame, name);
        // Back must not be visible on the first step, and the main button still says "Continue".
        QVERIFY(!ViewCapture::isShown(capture.item(u"onboarding.back"_s), frame));
        QCOMPARE(capture.item(u"onboarding.primary"_s)->property("text").toString(), u"Continue"_s);
    }

    // The OAuth banner: its texts and buttons; a failed "Create Config File"
    // shows the red line, and "Setup Guide" opens the steps.
    void oauthSetupBanner()
    {
        // A temporary folder stands in for the user's home and is deleted with this object, along
        // with the blocking file.
        QTemporaryDir home;
        // Where the folder should go lies a file: the write fails.
        QFile blocker(home.filePath(u".orvane"_s));
        // Opening for writing is what creates the file. Were this to fail, nothing would stand in
        // the way and the error line would never come.
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        QList<QUrl> opened;
        // Links are collected in the list instead of being opened on the desktop. The lambda
        // refers to a local list, which is why the opener is replaced at the end of the test.
        LinkHandler::setOpener([&](const QUrl &url) { opened.append(url); });
        OAuthCredentialsSetup setup(home.path());
        ViewCapture capture(R"(
            import QtQuick
            import Orvane.Onboarding
            OAuthCredentialsSetupBanner { }
        )", QSize(560, 480), {{u"setup"_s, QVariant::fromValue<QObject *>(&setup)}});
        QVERIFY2(capture.root(), qPrintable(capture.errors()));
        QImage frame = capture.grab(u"oauth-banner"_s);
        for (const QString &name :
             {u"oauthSetupBanner.title"_s, u"oauthSetupBanner.guide"_s, u"oauthSetupBanner.create"_s})
            requireShown(capture, frame, name);
        QVERIFY(!ViewCapture::isShown(capture.item(u"oauthSetupBanner.error"_s), frame));

        click(capture, u"oauthSetupBanner.create"_s);
        // Waits on the model's error text first, so that the next frame is taken after the failure
        // is known.
        QTRY_VERIFY(!setup.configErrorText().isEmpty());
        frame = capture.grab(u"oauth-banner-error"_s);
        requireShown(capture, frame, u"oauthSetupBanner.error"_s);
        QVERIFY(capture.item(u"oauthSetupBanner.error"_s)->property("text").toString().startsWith(
            u"Failed to create config file: "_s));
        // Creating the config file must not have opened a link along the way.
        QVERIFY(opened.isEmpty());

        click(capture, u"oauthSetupBanner.guide"_s);
        QTRY_VERIFY(setup.showingSetupGuide());
        // The steps are looked up with anyItem, which also finds items inside a popup.
        QQuickItem *instructions = anyItem(capture, u"oauthSetupBanner.instructions"_s);
        QVERIFY(instructions);
        // Each retry grabs a new frame, because one taken before the guide is drawn would never
        // come to show it.
        QTRY_VERIFY(ViewCapture::isShown(instructions, capture.grab(u"oauth-setup-guide"_s)));
        QCOMPARE(instructions->property("text").toString(), OAuthCredentialsSetup::setupInstructions());
        click(capture, u"oauthSetupBanner.done"_s);
        QTRY_VERIFY(!setup.showingSetupGuide());
        // Takes back the opener before the list it refers to goes out of scope.
        LinkHandler::setOpener({});
    }

    // The failure toast: its sentence and Dismiss read on its dark fill, the
    // toast grows no wider than the window and stands above an undo notice,
    // and Dismiss clears the failure.
    void transientErrorToast()
    {
        test::TestEnvironment env;
        test::DesktopState state{test::desktopAccountManager(), test::processStore()};
        // A sentence this long would stretch the toast if nothing held its width.
        state.setTransientError(u"Could not move messages. The server refused the move because the folder "
                                u"it names no longer exists."_s);
        // This view gets no context properties; it reads the failure from the services made over
        // the state.
        ViewCapture capture(R"(
            import QtQuick
            import Orvane.MainWindow
            TransientErrorBanner { }
        )", QSize(520, 200), {}, stateViewServices(state));
        QVERIFY2(capture.root(), qPrintable(capture.errors()));
        const QImage frame = capture.grab(u"transient-error-toast"_s);
        for (const QString &name : {u"mainWindow.transientError"_s, u"mainWindow.transientError.text"_s,
                                    u"mainWindow.transientError.dismiss"_s})
            requireShown(capture, frame, name);
        QQuickItem *toast = capture.item(u"mainWindow.transientError"_s);
        // At most 488 of the window's 520 pixels, which is 16 on each side when centred.
        QVERIFY(toast->width() <= 520 - 32);
        // The words are light on the toast's dark fill.
        QVERIFY(ViewCapture::colourShare(toast, frame, QColor(u"#3a1f1f"_s)) > 0.5);
        // An undo notice below takes the toast's place: the toast stands above it.
        const qreal alone = toast->y();
        // The toast's place without a notice was stored just before; afterwards it must stand 64
        // pixels higher, for example at 66 instead of 130. The wait allows for a move that takes
        // time.
        state.setLastUndoableAction(UndoableAction::archived({u"m1"_s}));
        QTRY_COMPARE(toast->y(), alone - 64);
        click(capture, u"mainWindow.transientError.dismiss"_s);
        // The click must reach the state first; the toast then hides as a result, though its item
        // stays in the tree.
        QTRY_VERIFY(!state.transientError());
        QTRY_VERIFY(!capture.item(u"mainWindow.transientError"_s)->isVisible());
    }
};

// Since a class with Q_OBJECT is defined in this .cpp file, the moc output included below has to
// follow it; without that, its meta-object would be undefined at link time.
ORVANE_TEST_CLASS(MainWindowScreenshotTests)
#include "MainWindowScreenshotTests.moc"
