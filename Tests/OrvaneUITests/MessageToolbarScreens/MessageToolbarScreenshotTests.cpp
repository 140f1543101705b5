#include "AppStateEngines.h"
#include "../MessageDetail/FakeMessageDetailServices.h"
#include "StoredSecrets.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"
#include "ViewCapture.h"
#include "ProcessViewServices.h"

#include "OrvaneCore/Async/Async.h"
#include "OrvaneCore/Foundation/NotificationCenter.h"
#include "OrvaneCore/Notifications/NotificationNames.h"
#include "OrvaneCore/Security/KeychainManager.h"
#include "OrvaneCore/Settings/UserDefaults.h"
#include "OrvaneDomain/App/AppState.h"
#include "OrvaneUI/MessageDetail/HtmlBodyController.h"
#include "OrvaneUI/MessageDetail/HtmlBodyEngine.h"
#include "OrvaneUI/MessageDetail/MessageDetailViewModel.h"
#include "OrvaneUI/Support/AppPalettes.h"

#include <QFile>
#include <QGuiApplication>
#include <QQuickItem>
#include <QSignalSpy>
#include <QTest>

using namespace orvane;
using namespace Qt::StringLiterals;
using test::ViewCapture;

// The engine's schemes exist only when registered before the application
// object, as the program's main does.
static const bool engineReady = (HtmlBodyEngine::initialize(), true);

namespace {

// Popups (the menus) draw on the window's overlay, outside the pane's tree.
void collect(QQuickItem *under, const std::function<bool(QQuickItem *)> &match, QList<QQuickItem *> &found)
{
    for (QQuickItem *child : under->childItems()) {
        if (match(child))
            found.append(child);
        // A web view's children are Chromium's, built without type
        // information: calling into them is undefined behaviour.
        if (!child->inherits("QQuickWebEngineView"))
            collect(child, match, found);
    }
}

QQuickItem *inWindow(ViewCapture &capture, const QString &objectName)
{
    QList<QQuickItem *> found;
    collect(capture.window().contentItem(), [&](QQuickItem *item) { return item->objectName() == objectName; },
            found);
    return found.value(0);
}

// The menu entry with that text in an open menu.
QQuickItem *menuEntry(ViewCapture &capture, const QString &text)
{
    QList<QQuickItem *> found;
    collect(capture.window().contentItem(),
            [&](QQuickItem *item) {
                return item->inherits("QQuickMenuItem") && item->property("text").toString() == text;
            },
            found);
    return found.value(0);
}

bool shows(QQuickItem *item)
{
    for (const QQuickItem *up = item; up; up = up->parentItem()) {
        if (!up->isVisible() || up->height() <= 0)
            return false;
    }
    return item != nullptr;
}

void click(ViewCapture &capture, QQuickItem *item, Qt::MouseButton button = Qt::LeftButton)
{
    QVERIFY(item);
    QTest::mouseClick(&capture.window(), button, {},
                      item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint());
}

QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

Message mail(const QString &id, const QString &subject, const QString &text)
{
    Message m;
    m.id = id;
    m.accountID = u"acc"_s;
    m.fromAddress = u"anna@example.org"_s;
    m.fromName = u"Anna"_s;
    m.subject = subject;
    m.bodyText = text;
    m.bodyHTML = u"<table width=\"100%\" bgcolor=\"#f0f4ff\"><tr><td style=\"height:200px\"><p>"_s + text
        + u"</p></td></tr></table>"_s;
    m.threadID = u"thread-"_s + id;
    m.labels = {u"INBOX"_s};
    return m;
}

} // namespace

// The toolbar row at the top of the real reading pane and its More Actions
// menu, as a person sees and uses them: which buttons show for the message
// and the user's switches, what a click starts, the right-click menu and the
// light/dark switch.
class MessageToolbarScreenshotTests : public QObject {
    Q_OBJECT

    std::unique_ptr<test::TestEnvironment> env;
    std::shared_ptr<test::FakeMessageDetailServices> services;
    std::unique_ptr<UserDefaults> defaults;
    std::unique_ptr<test::DesktopState> state;
    std::unique_ptr<MessageDetailViewModel> vm;

    std::unique_ptr<ViewCapture> showPane()
    {
        state = std::make_unique<test::DesktopState>(test::desktopAccountManager(), test::processStore());
        vm = std::make_unique<MessageDetailViewModel>(services, *defaults);
        vm->useServices(stateViewServices(*state));
        return std::make_unique<ViewCapture>(R"(
            import QtQuick
            import Orvane.MessageDetail
            MessageDetail {}
        )", QSize(1000, 700),
            QVariantMap{{u"viewModel"_s, QVariant::fromValue(vm.get())}}, stateViewServices(*state));
    }
    void show(const Message &message)
    {
        services->messages.insert(message.id, message);
        QSignalSpy loaded(vm.get(), &MessageDetailViewModel::selectionLoaded);
        state->setSelectedMessageIDs({message.id});
        QTRY_VERIFY(!loaded.isEmpty() && loaded.constLast().value(0).toString() == message.id);
    }
    void openMoreActions(ViewCapture &capture)
    {
        click(capture, capture.item(u"messageDetail.moreActions"_s));
        QTRY_VERIFY(shows(menuEntry(capture, u"Customize Toolbar..."_s)));
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(engineReady);
    }
    void init()
    {
        env = std::make_unique<test::TestEnvironment>();
        KeychainManager::resetFallbackStorageForTesting();
        services = std::make_shared<test::FakeMessageDetailServices>();
        defaults = std::make_unique<UserDefaults>(u"test.messageToolbarScreens"_s);
        defaults->set(u"general.markAsReadDelay"_s, 600);
    }
    void cleanup()
    {
        QTRY_COMPARE(runningDetachedTasks(), 0);
        HtmlBodyController::setPrintRunner({});
        HtmlBodyController::setSavePathChooser({});
        vm.reset();
        state.reset();
        defaults.reset();
        KeychainManager::resetFallbackStorageForTesting();
        env.reset();
    }

    // Without an AI key: the default row with its identifiers, no Translate
    // or Meeting Notes, the star turning orange "Unstar", Comments behind
    // the user's switch, and More Actions without the translation section
    // or "Save All Attachments...".
    void rowAndMenuWithoutAKey()
    {
        auto capture = showPane();
        QVERIFY2(capture->root(), qPrintable(capture->errors()));
        const Message lunch = mail(u"L"_s, u"Lunch?"_s, u"Are you free on Friday?"_s);
        show(lunch);
        QTRY_VERIFY(capture->item(u"messageDetail.action.reply-all"_s));
        QImage frame = capture->grab(u"message-toolbar"_s);
        QString failure;
        QVERIFY2(capture->allShown(frame,
                                   {u"messageToolbar"_s, u"messageDetail.action.reply"_s,
                                    u"messageDetail.action.reply-all"_s, u"messageDetail.action.read-unread"_s,
                                    u"messageDetail.action.star"_s, u"messageDetail.action.set-aside"_s,
                                    u"messageDetail.action.delete"_s, u"messageDetail.action.print"_s,
                                    u"addToCalendarButton"_s, u"messageDetail.action.toggle-theme"_s,
                                    u"messageDetail.moreActions"_s},
                                   &failure),
                 qPrintable(failure));
        QVERIFY(!shows(capture->item(u"messageDetail.action.translate"_s)));
        QVERIFY(!shows(capture->item(u"messageDetail.action.meeting-notes"_s)));
        // The row sits above the subject.
        QVERIFY(capture->item(u"messageToolbar"_s)->mapToScene({0, 0}).y()
                < capture->item(u"messageDetail.subject"_s)->mapToScene({0, 0}).y());

        vm->setStarUpdateToken({{lunch.id, true}});
        QTRY_VERIFY(capture->item(u"messageDetail.action.unstar"_s));
        QVERIFY(!capture->item(u"messageDetail.action.star"_s));
        frame = capture->grab(u"message-toolbar-starred"_s);
        QVERIFY(ViewCapture::colourShare(capture->item(u"messageDetail.action.unstar"_s), frame, QColor(0xff, 0x95, 0x00),
                                         40)
                > 0.02);

        // Snooze opens its popover; closing it clears the pane's flag.
        click(*capture, capture->item(u"messageDetail.action.snooze"_s));
        QVERIFY(vm->toolbar()->showSnooze());
        QObject *popover = capture->item(u"messageDetail.action.snooze"_s)->findChild<QObject *>(u"messageDetail.snoozePopover"_s);
        QVERIFY(popover);
        QTRY_VERIFY(popover->property("opened").toBool());
        // Keys reach the window once it is active (Xvfb has no window manager to make it so).
        capture->window().requestActivate();
        QTRY_VERIFY(capture->window().isActive());
        QTest::keyClick(&capture->window(), Qt::Key_Escape);
        QTRY_VERIFY(!vm->toolbar()->showSnooze());

        QQuickItem *comments = capture->item(u"messageDetail.action.comments"_s);
        QVERIFY(shows(comments));
        click(*capture, comments);
        QTRY_VERIFY(vm->thread()->showComments());
        QTRY_VERIFY(shows(capture->item(u"messageDetail.commentsLoader"_s)));
        defaults->set(u"orvane.feature.team_comments"_s, false);
        QTRY_VERIFY(!shows(capture->item(u"messageDetail.action.comments"_s)));
        QVERIFY(!shows(capture->item(u"messageDetail.commentsLoader"_s)));

        openMoreActions(*capture);
        frame = capture->grab(u"message-toolbar-more-actions"_s);
        for (const QString &text :
             {u"Customize Toolbar..."_s, u"Save as PDF..."_s, u"Export as EML..."_s, u"View Raw Source"_s,
              u"Save As..."_s, u"Move to Junk"_s, u"Move to Archive"_s, u"Create Rule from Message"_s,
              u"Read Aloud"_s}) {
            QString why;
            QVERIFY2(ViewCapture::isShown(menuEntry(*capture, text), frame, &why), qPrintable(text + u": "_s + why));
        }
        QVERIFY(!shows(menuEntry(*capture, u"Translate To"_s)));
        QVERIFY(!shows(inWindow(*capture, u"messageDetail.menu.translate"_s)));
        QVERIFY(!shows(inWindow(*capture, u"messageDetail.menu.saveAllAttachments"_s)));
        QTest::keyClick(&capture->window(), Qt::Key_Escape);
        QTRY_VERIFY(!shows(menuEntry(*capture, u"Customize Toolbar..."_s)));

        // A narrow pane wraps the row: its end stays in reach.
        const qreal oneLine = capture->item(u"messageToolbar"_s)->height();
        capture->window().resize(520, 700);
        capture->root()->setSize(QSizeF(520, 700));
        QTRY_VERIFY(capture->item(u"messageToolbar"_s)->height() > oneLine);
        frame = capture->grab(u"message-toolbar-narrow"_s);
        QVERIFY2(capture->allShown(frame, {u"messageDetail.action.print"_s, u"messageDetail.moreActions"_s}, &failure),
                 qPrintable(failure));
    }

    // With a key: Translate shows, Meeting Notes shows but waits for a
    // message that looks like a meeting, and the menu offers the
    // translation section and, for a message with files, saving them all.
    void aKeyBringsTheAssistantControls()
    {
        test::storeSecret(u"ai.claude.api_key"_s, u"c-key"_s);
        auto capture = showPane();
        QVERIFY2(capture->root(), qPrintable(capture->errors()));
        QTRY_VERIFY(state->hasAnyAIKey());
        show(mail(u"L"_s, u"Lunch?"_s, u"Are you free on Friday?"_s));
        QTRY_VERIFY(shows(capture->item(u"messageDetail.action.translate"_s)));
        QQuickItem *notes = capture->item(u"messageDetail.action.meeting-notes"_s);
        QVERIFY(shows(notes));
        QVERIFY(!notes->isEnabled());

        const Message meeting = mail(u"M"_s, u"Meeting agenda"_s, u"Agenda: the budget. Attendees: the team."_s);
        services->attachments.insert(meeting.id, {{u"a1"_s, u"budget.pdf"_s, u"application/pdf"_s, 1200, {}, false}});
        show(meeting);
        QTRY_VERIFY(capture->item(u"messageDetail.action.meeting-notes"_s)->isEnabled());

        openMoreActions(*capture);
        QTRY_VERIFY(shows(inWindow(*capture, u"messageDetail.menu.saveAllAttachments"_s)));
        const QImage frame = capture->grab(u"message-toolbar-more-actions-assistant"_s);
        for (const QString &name : {u"messageDetail.menu.translate"_s, u"messageDetail.menu.saveAllAttachments"_s}) {
            QString why;
            QVERIFY2(ViewCapture::isShown(inWindow(*capture, name), frame, &why), qPrintable(name + u": "_s + why));
        }
        QVERIFY(ViewCapture::isShown(menuEntry(*capture, u"Translate To"_s), frame));
        QTest::keyClick(&capture->window(), Qt::Key_Escape);
    }

    // The row's Print and the menu's "Save as PDF..." post one request
    // each, and the pane's renderer answers each once.
    void printAndSavePdfReachTheRendererOnce()
    {
        auto capture = showPane();
        QVERIFY2(capture->root(), qPrintable(capture->errors()));
        show(mail(u"P"_s, u"Quarterly report"_s, u"Revenue grew by eleven percent."_s));
        QTRY_VERIFY_WITH_TIMEOUT(capture->item(u"messageDetail.htmlBody"_s), 30000);
        auto *controller =
            capture->item(u"messageDetail.htmlBody"_s)->property("controller").value<HtmlBodyController *>();
        QTRY_VERIFY_WITH_TIMEOUT(controller && controller->isLoaded(), 120000);

        QList<QString> posted;
        QObject context;
        for (const QLatin1String name : {orvPrintRequested, orvSavePDFRequested})
            NotificationCenter::defaultCenter().addObserver(name, &context,
                                                            [&posted](const Notification &n) { posted.append(n.name); });
        int printed = 0;
        HtmlBodyController::setPrintRunner([&printed](QString) -> orvane::Task<> {
            ++printed;
            co_return;
        });
        int asked = 0;
        const QString target = env->root() + u"/report.pdf"_s;
        HtmlBodyController::setSavePathChooser([&asked, target](QString) -> orvane::Task<QString> {
            ++asked;
            co_return target;
        });
        QSignalSpy saved(controller, &HtmlBodyController::pdfSaved);

        click(*capture, capture->item(u"messageDetail.action.print"_s));
        QTRY_COMPARE_WITH_TIMEOUT(printed, 1, 60000);
        openMoreActions(*capture);
        click(*capture, menuEntry(*capture, u"Save as PDF..."_s));
        QTRY_COMPARE_WITH_TIMEOUT(saved.size(), 1, 60000);
        QCOMPARE(asked, 1);
        QCOMPARE(printed, 1);
        QCOMPARE(posted, (QList<QString>{orvPrintRequested, orvSavePDFRequested}));
        QVERIFY(QFile(target).size() > 0);
    }

    // An empty arrangement leaves the switch and the menu; a right click on
    // the row offers "Reset to Default", which stores and shows the default
    // at once. The light/dark switch flips the palette and stores nothing.
    void contextMenuResetsAndTheSwitchFlipsThePalette()
    {
        defaults->set(MessageToolbarModel::toolbarItemsKey(), QString());
        auto capture = showPane();
        QVERIFY2(capture->root(), qPrintable(capture->errors()));
        show(mail(u"E"_s, u"Empty row"_s, u"Nothing but the switch."_s));
        QQuickItem *items = capture->item(u"messageToolbar.items"_s);
        QVERIFY(items);
        QCOMPARE(items->property("count").toInt(), 0);
        QImage frame = capture->grab(u"message-toolbar-empty"_s);
        QString failure;
        QVERIFY2(capture->allShown(frame, {u"messageDetail.action.toggle-theme"_s, u"messageDetail.moreActions"_s},
                                   &failure),
                 qPrintable(failure));

        QQuickItem *row = capture->item(u"messageToolbar"_s);
        QTest::mouseClick(&capture->window(), Qt::RightButton, {},
                          row->mapToScene(QPointF(row->width() - 20, row->height() / 2)).toPoint());
        QTRY_VERIFY(shows(menuEntry(*capture, u"Reset to Default"_s)));
        QVERIFY(shows(menuEntry(*capture, u"Customize Toolbar..."_s)));
        click(*capture, menuEntry(*capture, u"Reset to Default"_s));
        QCOMPARE(UserDefaults(u"test.messageToolbarScreens"_s).stringValue(MessageToolbarModel::toolbarItemsKey()),
                 std::optional<QString>(MessageToolbarItems::defaultItemsValue()));
        QTRY_COMPARE(items->property("count").toInt(), 22);
        QTRY_VERIFY(capture->item(u"messageDetail.action.archive"_s));

        const QPalette original = QGuiApplication::palette();
        QGuiApplication::setPalette(ui::AppPalettes::light());
        const QByteArray settings = fileBytes(defaults->filePath());
        const QByteArray standard = fileBytes(UserDefaults::standard().filePath());
        // The pane's own panels follow the switch, not only the controls:
        // the card behind the header and the pane around it.
        const QQuickItem *header = capture->item(u"messageDetail.header"_s);
        const QQuickItem *pane = capture->root();
        click(*capture, capture->item(u"messageDetail.action.toggle-theme"_s));
        QTRY_VERIFY(ui::AppPalettes::isDark(QGuiApplication::palette()));
        frame = capture->grab(u"message-toolbar-dark"_s);
        QVERIFY(ViewCapture::colourShare(header, frame, QColor(0x1e, 0x1e, 0x1f)) > 0.5);
        QVERIFY(ViewCapture::colourShare(pane, frame, QColor(0x2a, 0x2a, 0x2b)) > 0.01);
        click(*capture, capture->item(u"messageDetail.action.toggle-theme"_s));
        QTRY_VERIFY(!ui::AppPalettes::isDark(QGuiApplication::palette()));
        frame = capture->grab(u"message-toolbar-light-again"_s);
        QVERIFY(ViewCapture::colourShare(header, frame, QColor(0xff, 0xff, 0xff)) > 0.5);
        QVERIFY(ViewCapture::colourShare(pane, frame, QColor(0xf5, 0xf5, 0xf7)) > 0.01);
        QCOMPARE(fileBytes(defaults->filePath()), settings);
        QCOMPARE(fileBytes(UserDefaults::standard().filePath()), standard);
        QGuiApplication::setPalette(original);
    }
};

ORVANE_TEST_CLASS(MessageToolbarScreenshotTests)
#include "MessageToolbarScreenshotTests.moc"
