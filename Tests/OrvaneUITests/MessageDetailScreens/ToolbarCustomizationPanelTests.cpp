#include "../MessageDetail/FakeMessageDetailServices.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"
#include "ViewCapture.h"

#include "OrvaneCore/Settings/UserDefaults.h"
#include "OrvaneUI/MessageDetail/HtmlBodyEngine.h"
#include "OrvaneUI/MessageDetail/MessageDetailRecords.h"
#include "OrvaneUI/MessageDetail/MessageDetailViewModel.h"
#include "OrvaneUI/MessageDetail/ToolbarCustomization.h"

#include <QDir>
#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>
#include <QTest>

using namespace orvane;
using namespace Qt::StringLiterals;
using test::ViewCapture;

static const bool panelEngineReady = (HtmlBodyEngine::initialize(), true);

namespace {

const QString key = u"toolbar.messageItems"_s;

QList<QQuickWindow *> panels()
{
    QList<QQuickWindow *> found;
    for (QWindow *window : QGuiApplication::topLevelWindows()) {
        auto *quick = qobject_cast<QQuickWindow *>(window);
        if (quick && quick->objectName() == "toolbarCustomizationPanel"_L1 && quick->isVisible())
            found.append(quick);
    }
    return found;
}

// By the item tree: a repeater's tiles are items of the grid, not its QObject children.
QQuickItem *childItem(QQuickItem *item, const QString &name)
{
    for (QQuickItem *below : item->childItems()) {
        if (below->objectName() == name)
            return below;
        // A web view's children are Chromium's, built without type
        // information: calling into them is undefined behaviour.
        if (below->inherits("QQuickWebEngineView"))
            continue;
        if (QQuickItem *found = childItem(below, name))
            return found;
    }
    return nullptr;
}

QQuickItem *child(QQuickWindow *window, const QString &name)
{
    return childItem(window->contentItem(), name);
}

ToolbarEditorModel *editorOf(QQuickWindow *panel)
{
    QQuickItem *sheet = child(panel, u"toolbarCustomization.sheet"_s);
    return sheet ? qobject_cast<ToolbarEditorModel *>(sheet->property("editor").value<QObject *>()) : nullptr;
}

// Near the top of the control: the grid's last row may run under the footer.
void clickItem(QQuickWindow *window, QQuickItem *item)
{
    QVERIFY(item);
    const QPointF point = item->mapToScene(QPointF(item->width() / 2, std::min(item->height() / 2, 10.0)));
    QTest::mouseClick(window, Qt::LeftButton, {}, point.toPoint());
}

} // namespace

class ToolbarCustomizationPanelTests : public QObject {
    Q_OBJECT

    std::unique_ptr<test::TestEnvironment> env;
    std::unique_ptr<MessageDetailViewModel> vm;
    std::unique_ptr<ViewCapture> capture;

    UserDefaults &settings() { return UserDefaults::standard(); }

    // The pane in a window named as the program's main window (or not).
    void showPane(bool asMainWindow)
    {
        capture = std::make_unique<ViewCapture>(R"(
            import QtQuick
            import Orvane.MessageDetail
            MessageDetail {}
        )", QSize(1000, 760), QVariantMap{{u"viewModel"_s, QVariant::fromValue(vm.get())}});
        QVERIFY2(capture->root(), qPrintable(capture->errors()));
        capture->window().setObjectName(asMainWindow ? u"mainWindow"_s : u"otherWindow"_s);
        capture->window().setPosition(120, 60);
        QTRY_COMPARE(capture->window().position(), QPoint(120, 60));
    }
    QQuickWindow *open()
    {
        vm->toolbar()->setShowToolbarCustomization(true);
        [&] { QTRY_COMPARE(panels().size(), 1); }();
        QQuickWindow *panel = panels().value(0);
        if (panel)
            [&] { QTRY_VERIFY(panel->isExposed()); }();
        return panel;
    }
    // The pane shown over a stored list, and its panel opened.
    QQuickWindow *openWith(const QString &stored, bool asMainWindow = true)
    {
        settings().set(key, stored);
        showPane(asMainWindow);
        return capture && capture->root() ? open() : nullptr;
    }
    void closedAfter(QQuickWindow *panel, int key)
    {
        // The keys act in the panel once it has the focus, as it takes it on opening.
        QTRY_VERIFY(panel->isActive());
        QTest::keyClick(panel, Qt::Key(key));
        QTRY_VERIFY(panels().isEmpty());
        QTRY_VERIFY(!vm->toolbar()->showToolbarCustomization());
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(panelEngineReady);
        env = std::make_unique<test::TestEnvironment>();
    }
    void init()
    {
        // The pane's stored list and the panel's share the program's settings.
        vm = std::make_unique<MessageDetailViewModel>(std::make_shared<test::FakeMessageDetailServices>(),
                                                      settings());
    }
    void cleanup()
    {
        for (QQuickWindow *panel : panels())
            panel->close();
        QTRY_VERIFY(panels().isEmpty());
        capture.reset();
        vm.reset();
    }
    void cleanupTestCase() { env.reset(); }

    // Unknown, empty and wrongly written pieces are dropped on opening;
    // Return stores exactly what the editor shows.
    void returnStoresTheWorkingList()
    {
        QQuickWindow *panel = openWith(u"star,,foo,Reply, pin,separator,separator"_s);
        QVERIFY(panel);
        ToolbarEditorModel *editor = editorOf(panel);
        QVERIFY(editor);
        QCOMPARE(editor->itemsString(), u"star,separator,separator"_s);
        QCOMPARE(panel->title(), u"Customize Toolbar"_s);
        QCOMPARE(panel->flags() & Qt::WindowType_Mask, Qt::Tool);
        QCOMPARE(panel->transientParent(), &capture->window());
        QCOMPARE(panel->size(), QSize(620, 560));
        QCOMPARE(panel->minimumSize(), QSize(480, 400));
        // Left edge at the main window's centre - 310, bottom 20 above its bottom.
        const QRect main = capture->window().geometry();
        QCOMPARE(panel->x(), main.x() + main.width() / 2 - 310);
        QCOMPARE(panel->y() + panel->height(), main.y() + main.height() - 20);
        closedAfter(panel, Qt::Key_Return);
        QCOMPARE(settings().stringValue(key), u"star,separator,separator"_s);
    }

    // An empty list: empty strip and list, both spacers and all 19 items to add;
    // a click on a tile appends it, Escape forgets it.
    void escapeDiscardsTheEdits()
    {
        QQuickWindow *panel = openWith(u""_s);
        QVERIFY(panel);
        ToolbarEditorModel *editor = editorOf(panel);
        QCOMPARE(editor->count(), 0);
        QCOMPARE(child(panel, u"toolbarCustomization.list"_s)->height(), 0.0);
        QTRY_VERIFY(child(panel, u"toolbarCustomization.tile.addComment"_s));
        QVERIFY(child(panel, u"toolbarCustomization.tile.separator"_s));
        QVERIFY(child(panel, u"toolbarCustomization.tile.flexibleSpace"_s));
        QCOMPARE(editor->availableTiles().size(), 21);

        clickItem(panel, child(panel, u"toolbarCustomization.tile.translate"_s));
        QTRY_COMPARE(editor->itemsString(), u"translate"_s);
        QTRY_VERIFY(!child(panel, u"toolbarCustomization.tile.translate"_s));
        QTRY_VERIFY(child(panel, u"toolbarCustomization.preview.0"_s));
        closedAfter(panel, Qt::Key_Escape);
        QCOMPARE(settings().stringValue(key), u""_s);
    }

    // Asking again while the panel shows raises the same panel with its
    // edits; Done writes over a reset stored meanwhile.
    void reopeningKeepsTheEdits()
    {
        QQuickWindow *panel = openWith(u"reply,forward,star,pin,archive,spam,delete"_s);
        QVERIFY(panel);
        ToolbarEditorModel *editor = editorOf(panel);
        QCOMPARE(child(panel, u"toolbarCustomization.list"_s)->height(), 220.0);
        QVERIFY(editor->handlePreviewDrop({u"reply"_s}, 200));
        QCOMPARE(editor->itemsString(), u"forward,star,reply,pin,archive,spam,delete"_s);

        // A second ask while the flag is still true changes nothing; after
        // the flag fell, the ask raises the open panel.
        vm->toolbar()->setShowToolbarCustomization(true);
        vm->toolbar()->setShowToolbarCustomization(false);
        vm->toolbar()->setShowToolbarCustomization(true);
        QCOMPARE(panels(), QList<QQuickWindow *>{panel});
        QCOMPARE(editorOf(panel), editor);
        QCOMPARE(editor->itemsString(), u"forward,star,reply,pin,archive,spam,delete"_s);

        settings().set(key, MessageToolbarItems::defaultItemsValue());
        clickItem(panel, child(panel, u"toolbarCustomization.done"_s));
        QTRY_VERIFY(panels().isEmpty());
        QTRY_VERIFY(!vm->toolbar()->showToolbarCustomization());
        QCOMPARE(settings().stringValue(key), u"forward,star,reply,pin,archive,spam,delete"_s);

        // Opened again after closing, it shows the stored list afresh.
        // Nothing stored reads as the default list.
        settings().remove(key);
        QQuickWindow *again = open();
        QVERIFY(again);
        QCOMPARE(editorOf(again)->itemsString(), MessageToolbarItems::defaultItemsValue());
    }

    // "Reset to Defaults" then Done stores the 22 entries; the panel mid-edit is kept as a picture.
    void resetThenDoneStoresTheDefault()
    {
        QQuickWindow *panel = openWith(u"star,separator"_s);
        QVERIFY(panel);
        ToolbarEditorModel *editor = editorOf(panel);
        clickItem(panel, child(panel, u"toolbarCustomization.reset"_s));
        QTRY_COMPARE(editor->count(), 22);
        QTRY_VERIFY(child(panel, u"toolbarCustomization.preview.21"_s));
        QVERIFY(editor->handleAvailableDrop({u"separator"_s, u"separator"_s}));
        editor->addItem(u"labels"_s);
        QTRY_COMPARE(editor->count(), 21);
        const QImage frame = panel->grabWindow();
        const QString folder = qEnvironmentVariable("ORVANE_SCREENSHOT_DIR");
        if (!folder.isEmpty() && QDir().mkpath(folder))
            frame.save(QDir(folder).filePath(u"toolbar-customization-mid-edit.png"_s));
        for (const QString &name : {u"toolbarCustomization.previewStrip"_s, u"toolbarCustomization.list"_s,
                                    u"toolbarCustomization.preview.0"_s,
                                    u"toolbarCustomization.row.0"_s, u"toolbarCustomization.reset"_s,
                                    u"toolbarCustomization.done"_s, u"toolbarCustomization.cancel"_s}) {
            QString why;
            QVERIFY2(ViewCapture::isShown(child(panel, name), frame, &why), qPrintable(name + u": "_s + why));
        }
        closedAfter(panel, Qt::Key_Return);
        QList<MessageToolbarItem> expected = MessageToolbarItems::defaultItems();
        expected.removeOne(MessageToolbarItem::separator);
        expected.removeOne(MessageToolbarItem::separator);
        expected.append(MessageToolbarItem::labels);
        QCOMPARE(settings().stringValue(key), ToolbarItemsValue::write(expected));
    }

    void withoutMainWindowTheScreenCentres()
    {
        QQuickWindow *panel = openWith(u"star"_s, false);
        QVERIFY(panel);
        QCOMPARE(panel->transientParent(), nullptr);
        const QRect screen = panel->screen()->availableGeometry();
        QCOMPARE(panel->position(), QPoint(screen.x() + (screen.width() - 620) / 2,
                                           screen.y() + (screen.height() - 560) / 2));
        // Its close button: the handler runs once and the flag falls.
        panel->close();
        QTRY_VERIFY(!vm->toolbar()->showToolbarCustomization());
        QCOMPARE(settings().stringValue(key), u"star"_s);
    }
};

ORVANE_TEST_CLASS(ToolbarCustomizationPanelTests)
#include "ToolbarCustomizationPanelTests.moc"
