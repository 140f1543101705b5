/*
 * Drives AppearanceSettingsModel over a UserDefaults domain with a random name, so nothing written
 * here reaches the other settings tests. A test builds the model, or seeds the store first, then
 * calls a setter and checks both the raw stored key and what the model shows for it. Two themes
 * run through the checks: showing a value writes nothing, and an action stores a value already
 * held to its range. The store lives from init() to cleanup(), and the model is a local that
 * refers to it, so it is gone before the store is dropped.
 */
#include "TestRegistry.h"

#include "OrvaneCore/Settings/UserDefaults.h"
#include "OrvaneUI/Settings/AppearanceSettingsModel.h"
#include "OrvaneUI/Support/HexColor.h"

#include <QTest>
#include <QUuid>

using namespace orvane;
using namespace Qt::StringLiterals;

// The Appearance tab over a settings store of its own.
class AppearanceSettingsTests : public QObject {
    Q_OBJECT

    std::unique_ptr<UserDefaults> store;
    // Dereferences the pointer that init() fills, so it may be called only between init() and
    // cleanup().
    UserDefaults &defaults() { return *store; }
    using Key = AppearanceSettingsModel::ColorKey;

private Q_SLOTS:
    // Qt Test calls this before each data row as well as each plain test, so rows of a data-driven
    // test can't see each other's writes.
    void init() { store = std::make_unique<UserDefaults>(QUuid::createUuid().toString(QUuid::WithoutBraces)); }
    void cleanup()
    {
        // The domain has to be removed while the object still exists; after reset() the pointer is
        // null and the randomly named domain would stay behind.
        store->removePersistentDomain();
        store.reset();
    }

    void freshTabShowsTheDefaults()
    {
        AppearanceSettingsModel tab(defaults());
        QCOMPARE(tab.themeLabels().at(tab.themeIndex()), u"System"_s);
        QCOMPARE(tab.fontSize(), 14);
        QVERIFY(!tab.compactMode());
        QVERIFY(tab.showSidebarMessageCounts());
        QCOMPARE(tab.paletteID(), u"orv"_s);
        QCOMPARE(tab.accentColor().name(), u"#c9a84c"_s);
        // With nothing stored for the dot, it reports the accent instead of a default of its own.
        QCOMPARE(tab.unreadDotColor(), tab.accentColor());
        QCOMPARE(tab.urgentFlagColor().name(), u"#e53935"_s);
        QCOMPARE(tab.importantFlagColor().name(), u"#fb8c00"_s);
        QCOMPARE(tab.densityLabels().at(tab.densityIndex()), u"Comfortable"_s);
        QCOMPARE(tab.previewLines(), 2);
        QCOMPARE(tab.iconSizeLabels().at(tab.iconSizeIndex()), u"Medium"_s);
        QCOMPARE(tab.dateFormatLabels().at(tab.dateFormatIndex()), u"Relative (2 hours ago)"_s);
        QVERIFY(!tab.showAdvanced());
        // Every getter above has run by now, so a getter that wrote its default back would leave a
        // key here.
        QVERIFY(defaults().storedKeys().isEmpty());
    }

    void themeWritesBothThemeKeys()
    {
        AppearanceSettingsModel tab(defaults());
        // Row 2 is stored as the text "dark", not as its index, and under two keys that must stay
        // in step.
        tab.chooseTheme(2);
        QCOMPARE(defaults().stringForKey(u"orvane.pref.theme"_s), u"dark"_s);
        QCOMPARE(defaults().stringForKey(u"themeMode"_s), u"dark"_s);
        QCOMPARE(tab.themeIndex(), 2);
    }

    void paletteThenPickedAccent()
    {
        AppearanceSettingsModel tab(defaults());
        tab.choosePalette(u"crimson"_s);
        QCOMPARE(defaults().stringForKey(u"colorPalette"_s), u"crimson"_s);
        // Choosing a palette also overwrites the custom accent with the palette's own accent
        // colour.
        QCOMPARE(defaults().stringForKey(u"customAccentColorHex"_s), u"#e53935"_s);
        QCOMPARE(tab.paletteAccessibleName(u"crimson"_s), u"Crimson color palette, selected"_s);
        QCOMPARE(tab.paletteAccessibleName(u"dusk"_s), u"Dusk color palette"_s);

        // A half-transparent pick keeps its colour and loses its opacity.
        tab.pickColor(Key::Accent, QColor(0x12, 0xab, 0xef, 128));
        // The stored text is upper case with six digits, while QColor::name() gives lower case,
        // which is why the later checks of the same colour expect "#12abef".
        QCOMPARE(defaults().stringForKey(u"customAccentColorHex"_s), u"#12ABEF"_s);
        // A picked accent replaces only the colour: the palette chosen before stays the selected
        // one.
        QCOMPARE(tab.paletteID(), u"crimson"_s);
        QVERIFY(tab.isPaletteSelected(u"crimson"_s));
        // The unread dot follows the accent while it has no colour of its own.
        QCOMPARE(tab.unreadDotColor().name(), u"#12abef"_s);
        // Once the dot has a colour of its own the link to the accent ends: the accent turns blue
        // next, and the dot stays green.
        tab.pickColor(Key::UnreadDot, QColor(u"#00ff00"_s));
        tab.pickColor(Key::Accent, QColor(u"#0000ff"_s));
        QCOMPARE(tab.unreadDotColor().name(), u"#00ff00"_s);
    }

    void unconvertibleColoursStoreTheFallbacks_data()
    {
        QTest::addColumn<int>("which");
        QTest::addColumn<QString>("stored");
        QTest::newRow("accent") << int(Key::Accent) << u"#c9a84c"_s;
        QTest::newRow("unread dot") << int(Key::UnreadDot) << QString();
        QTest::newRow("urgent") << int(Key::UrgentFlag) << u"#e53935"_s;
        QTest::newRow("important") << int(Key::ImportantFlag) << u"#fb8c00"_s;
    }
    void unconvertibleColoursStoreTheFallbacks()
    {
        QFETCH(int, which);
        QFETCH(QString, stored);
        AppearanceSettingsModel tab(defaults());
        // A default-constructed QColor is invalid and has no hex form, so the model must store the
        // fallback of that colour key.
        tab.pickColor(Key(which), QColor());
        const QString key = AppearanceSettingsModel::storageKey(Key(which));
        // The unread dot's fallback is empty text, so the comparison of texts alone would say
        // little about whether a key was written.
        QVERIFY(defaults().hasStoredValue(key));
        QCOMPARE(defaults().stringForKey(key), stored);
    }

    void unreadableStoredValuesShowTheDefaults_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QVariant>("stored");
        QTest::newRow("density 7") << u"orvane.pref.messageDensity"_s << QVariant(7);
        QTest::newRow("density -1") << u"orvane.pref.messageDensity"_s << QVariant(-1);
        QTest::newRow("icon size unknown") << u"sidebarIconSize"_s << QVariant(u"huge"_s);
        QTest::newRow("date format unknown") << u"dateFormatStyle"_s << QVariant(u"iso"_s);
        QTest::newRow("theme unknown") << u"orvane.pref.theme"_s << QVariant(u"sepia"_s);
        QTest::newRow("accent unparsable") << u"customAccentColorHex"_s << QVariant(u"#fff"_s);
    }
    void unreadableStoredValuesShowTheDefaults()
    {
        QFETCH(QString, key);
        QFETCH(QVariant, stored);
        // Seeded before the model is built, so the model meets the odd value from the start.
        defaults().set(key, stored);
        AppearanceSettingsModel tab(defaults());
        // All four pickers are checked for every row: the one whose key was seeded falls back, and
        // the others show what an unset key gives.
        QCOMPARE(tab.densityIndex(), 1);
        QCOMPARE(tab.iconSizeIndex(), 1);
        QCOMPARE(tab.dateFormatIndex(), 0);
        QCOMPARE(tab.themeIndex(), 0);
        // An accent that can't be parsed gives another colour than an unset one: "#fff" shows
        // #0a64d6, while a fresh store shows #c9a84c.
        if (key == u"customAccentColorHex"_s)
            QCOMPARE(tab.accentColor().name(), u"#0a64d6"_s);
        // Shown, not mended: the stored text stays until the user picks.
        QCOMPARE(defaults().object(key), std::optional<QVariant>(stored));
    }

    void rangesOfSliderStepperAndPickers()
    {
        AppearanceSettingsModel tab(defaults());
        // 25 lies above the range and is stored as 20. The next move, 12.9, becomes 12 and not 13,
        // so fractions are cut off, not rounded.
        tab.moveFontSize(25.0);
        QCOMPARE(defaults().integerValue(u"general.textSize"_s), std::optional<qint64>(20));
        tab.moveFontSize(12.9);
        QCOMPARE(tab.fontSize(), 12);
        // Eight steps up from the default of 2 would give 10, but the count stops at 5; eight
        // steps down from there would give -3, and it stops at 0.
        for (int i = 0; i < 8; ++i)
            tab.stepPreviewLines(1);
        QCOMPARE(tab.previewLines(), 5);
        for (int i = 0; i < 8; ++i)
            tab.stepPreviewLines(-1);
        QCOMPARE(defaults().integerValue(u"orvane.pref.showPreviewLines"_s), std::optional<qint64>(0));
        // Row 1 is what the unset key already shows, yet choosing it still writes the key.
        tab.chooseDensity(1);
        QCOMPARE(defaults().integerValue(u"orvane.pref.messageDensity"_s), std::optional<qint64>(1));
        tab.chooseIconSize(2);
        QCOMPARE(defaults().stringForKey(u"sidebarIconSize"_s), u"large"_s);
        tab.chooseDateFormat(1);
        QCOMPARE(defaults().stringForKey(u"dateFormatStyle"_s), u"short"_s);
        tab.setCompactMode(true);
        tab.setShowSidebarMessageCounts(false);
        QCOMPARE(defaults().boolValue(u"orvane.pref.compactMode"_s), std::optional<bool>(true));
        QCOMPARE(defaults().boolValue(u"sidebar.showMessageCounts"_s), std::optional<bool>(false));
    }

    void paletteSwatchesParse()
    {
        // Each palette is a variant map whose colours are already QColor values; a swatch text
        // that failed to parse would not give these names.
        const QVariantList palettes = AppearanceSettingsModel::palettes();
        QCOMPARE(palettes.size(), 6);
        const QVariantMap dusk = palettes.at(3).toMap();
        QCOMPARE(dusk.value(u"displayName"_s), u"Dusk"_s);
        QCOMPARE(dusk.value(u"background"_s).value<QColor>().name(), u"#1e1a2e"_s);
        QCOMPARE(dusk.value(u"accent"_s).value<QColor>().name(), u"#9b8eff"_s);
        QCOMPARE(palettes.at(0).toMap().value(u"displayName"_s), u"Orv"_s);
    }
};

ORVANE_TEST_CLASS(AppearanceSettingsTests)
#include "AppearanceSettingsTests.moc"
