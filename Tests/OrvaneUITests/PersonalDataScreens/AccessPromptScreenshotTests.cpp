/*
 * Raises the access question in real QML windows and checks it from two sides: the frame the user
 * would see, and the answer the asking code receives. A request is started as a task and left
 * pending while the event loop draws the dialog; a click or answer() then completes it, and only
 * then is the task awaited. The tests share the one AccessPromptModel instance, which holds one
 * open question at a time, so a test has to answer its own question before the next one asks.
 */
#include "AwaitTask.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"
#include "ViewCapture.h"

#include "OrvaneCore/Settings/UserDefaults.h"
#include "OrvaneIntegration/System/ContactsManager.h"
#include "OrvaneUI/PersonalData/AccessPromptModel.h"

#include <QQuickItem>
#include <QTest>

using namespace orvane;
using namespace orvane::ui;
using orvane::test::ViewCapture;

namespace {

const QByteArray mainWindowLike = R"(
    import QtQuick
    import QtQuick.Controls
    import Orvane.PersonalData
    Rectangle {
        color: "#f4f4f6"
        Label { x: 24; y: 24; text: "Inbox"; font.pixelSize: 22 }
        AccessPromptDialog { anchors.centerIn: parent }
    }
)";

// A second window with a dialog of its own, as the settings window has.
const QByteArray accessPromptSecondWindow = R"(
    import QtQuick
    import QtQuick.Controls
    import Orvane.PersonalData
    Rectangle {
        id: page
        color: "#ffffff"
        Label { x: 24; y: 24; text: "Integrations"; font.pixelSize: 22 }
        AccessPromptDialog { anchors.centerIn: parent; hostWindow: page.Window.window }
    }
)";

// The prompt's controls are drawn in the window's overlay, not below the
// root; they stay the root's objects.
QQuickItem *overlayItem(ViewCapture &capture, const QString &name)
{
    // Searches the object tree by name, at any depth, and gives null when nothing matches; the
    // callers check for that.
    return capture.root()->findChild<QQuickItem *>(name);
}

} // namespace

// The question over the main window, as the first compose window raises it:
// its title, its sentence and both buttons readable; "Allow" grants access.
class AccessPromptScreenshotTests : public QObject {
    Q_OBJECT

    orvane::test::TestEnvironment m_environment;

private slots:
    void initTestCase()
    {
        // Starts from settings without earlier answers, before the prompt is installed.
        UserDefaults::resetSharedForTesting();
        AccessPromptModel::install();
    }

    // Takes the prompt out again, so that nothing run after this class is asked through the model.
    void cleanupTestCase() { PersonalDataAccess::installPrompt(nullptr); }

    void theContactsQuestionOverTheWindow()
    {
        ViewCapture capture(mainWindowLike, QSize(900, 600));
        QVERIFY2(capture.root(), qPrintable(capture.errors()));
        ContactsManager manager;
        // Held, not awaited: the answer comes from the click further down, so waiting here would
        // block before the button could be pressed.
        orvane::Task<bool> request = manager.requestAccess();
        QTRY_VERIFY(AccessPromptModel::instance()->asking());
        QCOMPARE(AccessPromptModel::instance()->title(), QStringLiteral("Allow Orvane to use your contacts?"));

        QQuickItem *allow = overlayItem(capture, QStringLiteral("personalDataAccessPrompt.allow"));
        QQuickItem *deny = overlayItem(capture, QStringLiteral("personalDataAccessPrompt.deny"));
        QVERIFY(allow && deny);
        // Visible is not enough: during a fade the button is visible but half transparent, and the
        // frame would show it that way.
        QTRY_VERIFY(allow->isVisible() && allow->opacity() == 1.0);
        QTest::qWait(0);
        const QImage frame = capture.grab(QStringLiteral("personal-data-access-prompt"));
        QString why;
        QVERIFY2(ViewCapture::isShown(allow, frame, &why), qPrintable(why));
        QVERIFY2(ViewCapture::isShown(deny, frame, &why), qPrintable(why));
        QCOMPARE(allow->property("text").toString(), QStringLiteral("Allow"));
        QCOMPARE(deny->property("text").toString(), QStringLiteral("Don't Allow"));

        // The click needs window coordinates, while the button knows only its own. An 80 by 30
        // button at (100, 200) is clicked at (140, 215).
        const QPointF centre = allow->mapToScene(QPointF(allow->width() / 2, allow->height() / 2));
        QTest::mouseClick(&capture.window(), Qt::LeftButton, {}, centre.toPoint());
        QVERIFY(ORV_AWAIT(std::move(request)));
        QVERIFY(!AccessPromptModel::instance()->asking());
        // The answer is also kept in the settings, as a word and not as a bool.
        QCOMPARE(UserDefaults::standard().stringValue(QStringLiteral("privacy.personalDataAccess.contacts")),
                 QStringLiteral("authorized"));
    }

    // Asked while the user works in another window that holds a dialog, the
    // question shows there and not on the main window behind it; that window
    // closed, it moves to the main window rather than staying unanswerable.
    void theQuestionShowsInTheWindowInUse()
    {
        ViewCapture main(mainWindowLike, QSize(900, 600));
        ViewCapture other(accessPromptSecondWindow, QSize(700, 500));
        QVERIFY2(main.root() && other.root(), qPrintable(main.errors() + other.errors()));
        QQuickItem *mainAllow = overlayItem(main, QStringLiteral("personalDataAccessPrompt.allow"));
        QQuickItem *otherAllow = overlayItem(other, QStringLiteral("personalDataAccessPrompt.allow"));
        QVERIFY(mainAllow && otherAllow);
        other.window().raise();
        other.window().requestActivate();
        // The host window is compared right after ask(), without a retry, so activation must have
        // finished before the question is raised.
        QVERIFY(QTest::qWaitForWindowActive(&other.window()));

        orvane::Task<bool> request = AccessPromptModel::instance()->ask(PersonalDataStore::calendars);
        QCOMPARE(AccessPromptModel::instance()->hostWindow(), &other.window());
        QTRY_VERIFY(otherAllow->isVisible() && otherAllow->opacity() == 1.0);
        QVERIFY(!mainAllow->isVisible());
        QString why;
        QVERIFY2(ViewCapture::isShown(otherAllow, other.grab(QStringLiteral("personal-data-access-prompt-second-window")),
                                      &why),
                 qPrintable(why));

        // Hiding stands for closing. The host becomes null at once, and the main window's dialog,
        // which names no host window, takes the question over.
        other.window().hide();
        QCOMPARE(AccessPromptModel::instance()->hostWindow(), nullptr);
        QTRY_VERIFY(mainAllow->isVisible() && mainAllow->opacity() == 1.0);
        // Moving to another window is no answer: the request is still pending.
        QVERIFY(AccessPromptModel::instance()->asking());
        AccessPromptModel::instance()->answer(false);
        QCOMPARE(ORV_AWAIT(std::move(request)), false);
        QTRY_VERIFY(!mainAllow->isVisible());
    }

    void aSecondQuestionWhileOneIsOpenFails()
    {
        orvane::Task<bool> first = AccessPromptModel::instance()->ask(PersonalDataStore::calendars);
        // A second question is refused with an error, not queued, and the first stays open and can
        // still be answered.
        ORV_AWAIT_THROWS(AccessPromptModel::instance()->ask(PersonalDataStore::contacts), AccessPromptError);
        AccessPromptModel::instance()->answer(false);
        QCOMPARE(ORV_AWAIT(std::move(first)), false);
    }
};

ORVANE_TEST_CLASS(AccessPromptScreenshotTests)

#include "AccessPromptScreenshotTests.moc"
