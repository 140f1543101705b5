#include "TestRegistry.h"
#include "ViewCapture.h"

#include "OrvaneCore/Settings/UserDefaults.h"

#include <QQuickItem>
#include <QTest>

using namespace orvane;
using namespace orvane::test;
using namespace Qt::StringLiterals;

// The watch-for-reply sheet as the compose window opens it, under the dark
// theme: the sheet is the theme's dark popover and its calendar's month and
// days read in the theme's light text.
class WatchForReplySheetScreenshotTests : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init() { UserDefaults::standard().set(u"themeMode"_s, u"dark"_s); }
    void cleanup() { UserDefaults::standard().remove(u"themeMode"_s); }

    void readableInTheDarkTheme()
    {
        ViewCapture capture(R"(
            import QtQuick
            import Orvane.Companions
            Item { WatchForReplySheet { now: () => new Date(2026, 0, 14, 10, 0) } }
        )", QSize(420, 600));
        QVERIFY2(capture.root(), qPrintable(capture.errors()));
        QObject *sheet = capture.root()->findChild<QObject *>(u"watchForReplySheet"_s);
        QVERIFY(sheet);
        QMetaObject::invokeMethod(sheet, "open");
        QTRY_VERIFY(sheet->property("opened").toBool());
        const QImage frame = capture.grab(u"watch-for-reply-dark"_s);

        // The dark theme's popover fill and text colour.
        const QColor sheetFill(0x2c, 0x2c, 0x2e);
        const QColor lightText(0xe6, 0xe6, 0xe6);
        auto *background = sheet->property("background").value<QQuickItem *>();
        QVERIFY(background);
        const double filled = ViewCapture::colourShare(background, frame, sheetFill);
        QVERIFY2(filled > 0.5, qPrintable(u"the sheet's dark fill covers %1"_s.arg(filled)));
        for (const QString &name : {u"dateTimePicker.month"_s, u"dateTimePicker.day.2026-1-20"_s}) {
            QString why;
            QVERIFY2(ViewCapture::drawsIn(capture.windowItem(name), frame, lightText, 0.02, &why),
                     qPrintable(name + u": "_s + why));
        }
    }
};

ORVANE_TEST_CLASS(WatchForReplySheetScreenshotTests)
#include "WatchForReplySheetScreenshotTests.moc"
