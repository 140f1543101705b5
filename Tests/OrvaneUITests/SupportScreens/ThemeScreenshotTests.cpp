#include "TestRegistry.h"
#include "ViewCapture.h"

#include <QQuickItem>
#include <QTest>

using orvane::test::ViewCapture;

// The harness itself: a view from the build's modules reaches the screen, and
// what it draws is what the grab holds.
class ThemeScreenshotTests : public QObject {
    Q_OBJECT

private slots:
    void themeFillsAndIconsReachTheScreen()
    {
        ViewCapture capture(R"(
            import QtQuick
            import Orvane.Support
            Rectangle {
                color: Theme.windowBackground
                Rectangle {
                    objectName: "chip"
                    x: 20; y: 20; width: 120; height: 40; radius: 20
                    color: Theme.systemBlue
                }
                Image {
                    objectName: "icon"
                    x: 160; y: 20
                    source: IconCatalog.source("xmark")
                    sourceSize: Qt.size(32, 32)
                }
                Rectangle { objectName: "hidden"; visible: false; width: 10; height: 10; color: "red" }
            }
        )", QSize(240, 80));
        QVERIFY2(capture.root(), qPrintable(capture.errors()));
        const QImage frame = capture.grab(QStringLiteral("support-theme"));

        QString why;
        QVERIFY2(ViewCapture::isShown(capture.item(QStringLiteral("icon")), frame, &why), qPrintable(why));
        QVERIFY(!ViewCapture::isShown(capture.item(QStringLiteral("hidden")), frame));
        // The chip is drawn in its colour; rounded corners leave a little
        // background at the edges.
        QVERIFY(ViewCapture::colourShare(capture.item(QStringLiteral("chip")), frame, QColor("#007aff")) > 0.8);
    }
};

ORVANE_TEST_CLASS(ThemeScreenshotTests)
#include "ThemeScreenshotTests.moc"
