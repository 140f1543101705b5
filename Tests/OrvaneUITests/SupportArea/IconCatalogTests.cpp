#include "TestRegistry.h"

#include "OrvaneUI/Support/IconCatalog.h"

#include <QImage>
#include <QTest>

using orvane::ui::IconCatalog;

class IconCatalogTests : public QObject {
    Q_OBJECT

private slots:
    // A name in the map whose file is missing, or an SVG reader that is not
    // installed, would show an empty square in every toolbar.
    void everySymbolRendersFromTheBundledFile()
    {
        const QStringList names = IconCatalog::symbolNames();
        QVERIFY(!names.isEmpty());
        for (const QString &name : names) {
            const QUrl url = IconCatalog::source(name);
            QCOMPARE(url.scheme(), QStringLiteral("qrc"));
            QImage image(QLatin1Char(':') + url.path());
            QVERIFY2(!image.isNull(), qPrintable(name));
        }
    }

    void anUnknownSymbolGivesNoSource()
    {
        QVERIFY(IconCatalog::source(QStringLiteral("no.such.symbol")).isEmpty());
    }
};

ORVANE_TEST_CLASS(IconCatalogTests)
#include "IconCatalogTests.moc"
