#include "TestRegistry.h"

#include "OrvaneUI/Support/IconCatalog.h"

#include <QIcon>
#include <QImage>
#include <QTest>

using orvane::ui::IconCatalog;

class IconCatalogTests : public QObject {
    Q_OBJECT

private slots:
    // What the X11 platform answers outside a desktop session: a theme of
    // application icons only.
    void initTestCase() { QIcon::setThemeName(QStringLiteral("hicolor")); }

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
        QVERIFY(IconCatalog::themeNameCandidates(QStringLiteral("no.such.symbol")).isEmpty());
        QVERIFY(IconCatalog::themeName(QStringLiteral("no.such.symbol")).isEmpty());
    }

    // The sidebar's and the selection summary's symbols come from the
    // desktop's icon theme, one-colour forms first; without a desktop
    // session the system's default theme answers. A misspelt freedesktop name would leave a dot in place of
    // the icon.
    void sidebarSymbolsComeFromTheIconTheme()
    {
        QCOMPARE(IconCatalog::themeNameCandidates(QStringLiteral("trash.fill")),
                 (QStringList{QStringLiteral("user-trash-symbolic"), QStringLiteral("user-trash")}));
        for (const char *symbol : {"tray.2.fill", "pin.fill", "tray.and.arrow.down.fill", "clock.fill",
                                   "clock.badge.exclamationmark", "paperplane.fill", "tray.and.arrow.up.fill",
                                   "doc.text.fill", "trash.fill", "xmark.shield.fill", "tray.full.fill", "calendar",
                                   "person.2", "checkmark.circle", "tray.fill", "archivebox.fill", "folder",
                                   "folder.fill", "tag.fill", "magnifyingglass", "key.fill", "envelope.open", "pin", "star",
                                   "archivebox", "trash", "checkmark.circle.fill"}) {
            const QString name = IconCatalog::themeName(QString::fromLatin1(symbol));
            QVERIFY2(name.endsWith(QStringLiteral("-symbolic")), qPrintable(QString::fromLatin1(symbol) + QLatin1Char(' ') + name));
            QVERIFY2(!QIcon::fromTheme(name).pixmap(16, 16).isNull(), symbol);
        }
    }
};

ORVANE_TEST_CLASS(IconCatalogTests)
#include "IconCatalogTests.moc"
