/*
 * Backs the Appearance settings tab: tables pair palettes, densities, icon sizes and date formats
 * with their stored text and label, and the model turns a control's row or raw text into writes to
 * the settings store. Getters read on every call, some straight from the store and some through a
 * preferences manager built over the same store, so the two views agree. Incoming rows are
 * range-checked and palette names looked up before anything is written. After a change, one shared
 * signal tells the bindings to read again.
 */
#include "OrvaneUI/Settings/AppearanceSettingsModel.h"

#include "OrvaneCore/App/AppConstants.h"
#include "OrvaneCore/Settings/PreferenceKeys.h"
#include "OrvaneCore/Settings/RawValueTable.h"
#include "OrvaneCore/Settings/SidebarPreferences.h"
#include "OrvaneCore/Settings/UserDefaults.h"
#include "OrvaneData/Preferences/PreferencesManager.h"
#include "OrvaneUI/Support/HexColor.h"

#include <QVariantMap>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace orvane {

namespace {

// Both unreadDotColor and storageKey use this text, so reading and picking meet at the same key.
// Changing it would leave colours already stored under it unread.
const QString unreadDotKey = u"appearance.unreadDotColorHex"_s;
// Each of these two texts serves twice: the getter reads it when nothing is stored, and pickColor
// writes it when the picked colour has no hex form.
const QString urgentDefault = u"#e53935"_s;
const QString importantDefault = u"#fb8c00"_s;

// The desktop's own colours where a stored text does not parse.
const QColor systemAccent(0x0a, 0x64, 0xd6);
const QColor systemRed(0xff, 0x3b, 0x30);
const QColor systemOrange(0xff, 0x95, 0x00);

// A position in this list is both the picker's row and the number that gets stored, so reordering
// it would change what stored numbers mean. The middle entry must stay at 1, the row densityIndex
// gives for unknown numbers.
const QList<MessageListDensity> densities{MessageListDensity::compact, MessageListDensity::comfortable,
                                          MessageListDensity::spacious};
// Icon sizes and date formats are stored as text, not as positions. Reordering these two lists
// moves the picker's rows but leaves stored choices intact.
const QList<SidebarIconSize> iconSizes{SidebarIconSize::small, SidebarIconSize::medium, SidebarIconSize::large};
const QList<DateFormatStyle> dateFormats{DateFormatStyle::relative, DateFormatStyle::short_, DateFormatStyle::medium,
                                         DateFormatStyle::full};

// Finds the row whose raw text equals the stored one, by exact comparison. Text that matches no
// row gives the fallback's position: "huge" looked up in iconSizes with medium as fallback gives
// 1. The fallback must itself be in the list, or the result is -1.
template<typename T>
int indexOfRaw(const QList<T> &cases, const QString &raw, T fallback)
{
    for (qsizetype i = 0; i < cases.size(); ++i) {
        if (appearance::rawValue(cases[i]) == raw)
            return int(i);
    }
    return int(cases.indexOf(fallback));
}

} // namespace

namespace appearance {

namespace {

// The Orv palette's colours are the application's own constants.
struct PaletteRow {
    ColorPalette value;
    const char16_t *raw;
    const char16_t *displayName;
    // Either hex may be null, as in the orv row, so backgroundHex and accentHex test for it before
    // building a string and take the AppConstants text instead.
    const char16_t *backgroundHex;
    const char16_t *accentHex;
};
// The raw texts are what the store holds for a chosen palette. Renaming one would leave an
// existing choice matching no row, and "orv" is also spelled out as the default in paletteID.
constexpr PaletteRow paletteRows[] = {
    {ColorPalette::orv, u"orv", u"Orv", nullptr, nullptr},
    {ColorPalette::midnight, u"midnight", u"Midnight", u"#0a0e1a", u"#4a9eff"},
    {ColorPalette::forest, u"forest", u"Forest", u"#1a2e1a", u"#6b9e6b"},
    {ColorPalette::dusk, u"dusk", u"Dusk", u"#1e1a2e", u"#9b8eff"},
    {ColorPalette::crimson, u"crimson", u"Crimson", u"#1a1a1a", u"#e53935"},
    {ColorPalette::slate, u"slate", u"Slate", u"#1c1c1e", u"#26a69a"},
};

template<typename E>
struct NamedRow {
    E value;
    const char16_t *raw;
    const char16_t *displayName;
};
constexpr NamedRow<MessageListDensity> densityRows[] = {
    {MessageListDensity::compact, u"compact", u"Compact"},
    {MessageListDensity::comfortable, u"comfortable", u"Comfortable"},
    {MessageListDensity::spacious, u"spacious", u"Spacious"},
};
constexpr NamedRow<SidebarIconSize> iconSizeRows[] = {
    {SidebarIconSize::small, u"small", u"Small"},
    {SidebarIconSize::medium, u"medium", u"Medium"},
    {SidebarIconSize::large, u"large", u"Large"},
};
// The examples in brackets are fixed text and do not follow the locale or the current date.
constexpr NamedRow<DateFormatStyle> dateFormatRows[] = {
    {DateFormatStyle::relative, u"relative", u"Relative (2 hours ago)"},
    {DateFormatStyle::short_, u"short", u"Short (4/3/26)"},
    {DateFormatStyle::medium, u"medium", u"Medium (Apr 3, 2026)"},
    {DateFormatStyle::full, u"full", u"Full (April 3, 2026 at 10:30 AM)"},
};

// Works for PaletteRow and NamedRow alike, since it needs only a displayName field. That text must
// end in a null character, because fromUtf16 is given no length.
template<typename Table, typename E>
QString displayNameOf(const Table &table, E value)
{
    return QString::fromUtf16(rawvalues::rowOf(table, value).displayName);
}

} // namespace

QList<ColorPalette> allPalettes() { return rawvalues::allCasesOf<ColorPalette>(paletteRows); }
QString rawValue(ColorPalette palette) { return rawvalues::rawValueOf(paletteRows, palette); }
QString displayName(ColorPalette palette) { return displayNameOf(paletteRows, palette); }

QString backgroundHex(ColorPalette palette)
{
    const char16_t *hex = rawvalues::rowOf(paletteRows, palette).backgroundHex;
    return hex ? QString::fromUtf16(hex) : AppConstants::Colors::navyHex();
}

// For orv this is the same gold text that accentColor falls back to, so choosing orv gives the
// accent shown when none is stored.
QString accentHex(ColorPalette palette)
{
    const char16_t *hex = rawvalues::rowOf(paletteRows, palette).accentHex;
    return hex ? QString::fromUtf16(hex) : AppConstants::Colors::goldHex();
}

QString displayName(MessageListDensity density) { return displayNameOf(densityRows, density); }
QString rawValue(SidebarIconSize size) { return rawvalues::rawValueOf(iconSizeRows, size); }
QString displayName(SidebarIconSize size) { return displayNameOf(iconSizeRows, size); }
QString rawValue(DateFormatStyle style) { return rawvalues::rawValueOf(dateFormatRows, style); }
QString displayName(DateFormatStyle style) { return displayNameOf(dateFormatRows, style); }

} // namespace appearance

AppearanceSettingsModel::AppearanceSettingsModel(QObject *parent)
    : AppearanceSettingsModel(UserDefaults::standard(), parent)
{
}

AppearanceSettingsModel::AppearanceSettingsModel(UserDefaults &defaults, QObject *parent)
    : SettingsTabModel(defaults, parent)
{
    // Over the tab's store, whose preference defaults it registers; it keeps
    // nothing, so it agrees with every other reader of the store.
    m_ownManager = std::make_unique<PreferencesManager>(defaults);
    m_manager = m_ownManager.get();
}

// Defined here rather than in the header because unique_ptr needs the full PreferencesManager type
// to delete it, and the header only declares that class.
AppearanceSettingsModel::~AppearanceSettingsModel() = default;

// The counter goes up before the signal, so a binding that reads revision in response already sees
// the new number.
void AppearanceSettingsModel::storedValuesChanged()
{
    ++m_revision;
    Q_EMIT valuesChanged();
}

// The fallback replaces a missing value only. Text that is present but is not a valid colour or
// palette passes through, and each caller deals with it.
QString AppearanceSettingsModel::stored(const QString &key, const QString &fallback) const
{
    return defaults().stringValue(key).value_or(fallback);
}

// The order must match allAppThemes(), because chooseTheme and themeIndex use the row as a
// position in that list.
QStringList AppearanceSettingsModel::themeLabels()
{
    return {u"System"_s, u"Light"_s, u"Dark"_s};
}

// Gives -1, meaning no row, if the manager's theme is not in the list.
int AppearanceSettingsModel::themeIndex() const
{
    return int(allAppThemes().indexOf(m_manager->theme()));
}

void AppearanceSettingsModel::chooseTheme(int index)
{
    const QList<AppTheme> themes = allAppThemes();
    if (index < 0 || index >= themes.size())
        return;
    // The setter writes the shell's key too; the write after it tells the
    // other views.
    m_manager->setTheme(themes[index]);
    write(PreferencesManager::keyString(PreferencesManager::Key::theme), toString(themes[index]));
}

// Reads as 14 when nothing is stored. The 10 to 20 range is applied on writing only, so a stored
// 30 would be reported as 30.
int AppearanceSettingsModel::fontSize() const
{
    return int(defaults().integerValue(prefkeys::generalTextSize).value_or(14));
}

// Drops the fraction, then clamps: 15.9 stores 15, 9.9 becomes 9 and stores 10, and 27 stores 20.
// It is written as an integer because fontSize reads it back with integerValue.
void AppearanceSettingsModel::moveFontSize(double points)
{
    write(prefkeys::generalTextSize, qint64(std::clamp(std::trunc(points), 10.0, 20.0)));
}

bool AppearanceSettingsModel::compactMode() const
{
    return m_manager->compactMode();
}

// Writes under the manager's own key rather than through the manager, so compactMode picks the
// value up on its next read.
void AppearanceSettingsModel::setCompactMode(bool on)
{
    write(PreferencesManager::keyString(PreferencesManager::Key::compactMode), on);
}

bool AppearanceSettingsModel::showSidebarMessageCounts() const
{
    return defaults().boolValue(SidebarPreferences::showMessageCountsKey()).value_or(true);
}

void AppearanceSettingsModel::setShowSidebarMessageCounts(bool on)
{
    write(SidebarPreferences::showMessageCountsKey(), on);
}

// The property is constant, so a row carries nothing that can change. Which swatch is selected has
// to come from paletteID.
QVariantList AppearanceSettingsModel::palettes()
{
    QVariantList rows;
    for (const ColorPalette palette : appearance::allPalettes()) {
        rows.append(QVariantMap{
            {u"raw"_s, appearance::rawValue(palette)},
            {u"displayName"_s, appearance::displayName(palette)},
            {u"background"_s, colorFromHex(appearance::backgroundHex(palette)).value_or(QColor::fromRgbF(0.1f, 0.14f, 0.2f))},
            {u"accent"_s, colorFromHex(appearance::accentHex(palette)).value_or(QColor::fromRgbF(0.79f, 0.66f, 0.3f))},
        });
    }
    return rows;
}

// The stored text is returned unchecked. If it names no known palette, isPaletteSelected is false
// for every swatch.
QString AppearanceSettingsModel::paletteID() const
{
    return stored(prefkeys::colorPalette, u"orv"_s);
}

// With dusk stored, "forest" gives "Forest color palette" without the suffix. An unknown raw text
// gives an empty name.
QString AppearanceSettingsModel::paletteAccessibleName(const QString &raw) const
{
    for (const ColorPalette palette : appearance::allPalettes()) {
        if (appearance::rawValue(palette) == raw)
            return appearance::displayName(palette) + u" color palette"_s + (isPaletteSelected(raw) ? u", selected"_s : QString());
    }
    return {};
}

// Choosing "dusk" stores "dusk" and then the accent "#9b8eff". Unknown text runs off the end of
// the loop and writes nothing. A colour picked later replaces the accent alone, so the palette
// stays selected beside a different accent.
void AppearanceSettingsModel::choosePalette(const QString &raw)
{
    for (const ColorPalette palette : appearance::allPalettes()) {
        if (appearance::rawValue(palette) != raw)
            continue;
        write(prefkeys::colorPalette, raw);
        write(prefkeys::customAccentColorHex, appearance::accentHex(palette));
        return;
    }
}

// There are two levels of fallback: a missing key reads as the gold text, while text that does not
// parse gives systemAccent.
QColor AppearanceSettingsModel::accentColor() const
{
    return colorFromHex(stored(prefkeys::customAccentColorHex, AppConstants::Colors::goldHex())).value_or(systemAccent);
}

QColor AppearanceSettingsModel::unreadDotColor() const
{
    // Empty follows the accent colour.
    QString text = stored(unreadDotKey, QString());
    // With no dot colour stored and crimson chosen, the dot becomes #e53935. Dot text that is
    // present but does not parse skips this step and ends as systemAccent, not as the chosen
    // accent.
    if (text.isEmpty())
        text = stored(prefkeys::customAccentColorHex, AppConstants::Colors::goldHex());
    return colorFromHex(text).value_or(systemAccent);
}

QColor AppearanceSettingsModel::urgentFlagColor() const
{
    return colorFromHex(stored(prefkeys::appearanceUrgentFlagColorHex, urgentDefault)).value_or(systemRed);
}

QColor AppearanceSettingsModel::importantFlagColor() const
{
    return colorFromHex(stored(prefkeys::appearanceImportantFlagColorHex, importantDefault)).value_or(systemOrange);
}

// There is no default case, so a compiler's switch warnings can point out a new enumerator.
// pickColor needs a matching case for its fallback.
QString AppearanceSettingsModel::storageKey(ColorKey which)
{
    switch (which) {
    case ColorKey::Accent: return prefkeys::customAccentColorHex;
    case ColorKey::UnreadDot: return unreadDotKey;
    case ColorKey::UrgentFlag: return prefkeys::appearanceUrgentFlagColorHex;
    case ColorKey::ImportantFlag: return prefkeys::appearanceImportantFlagColorHex;
    }
    return {};
}

// The fallbacks repeat the getters' defaults, so a colour without a hex form puts that picker back
// to its default. For the unread dot that means following the accent again.
void AppearanceSettingsModel::pickColor(ColorKey which, const QColor &colour)
{
    QString fallback;
    switch (which) {
    case ColorKey::Accent: fallback = AppConstants::Colors::goldHex(); break;
    case ColorKey::UnreadDot: fallback = QString(); break;
    case ColorKey::UrgentFlag: fallback = urgentDefault; break;
    case ColorKey::ImportantFlag: fallback = importantDefault; break;
    }
    write(storageKey(which), hexString(colour).value_or(fallback));
}

QStringList AppearanceSettingsModel::densityLabels()
{
    QStringList labels;
    for (const MessageListDensity density : densities)
        labels.append(appearance::displayName(density));
    return labels;
}

int AppearanceSettingsModel::densityIndex() const
{
    // 0 and 2 are their own rows; every other number reads as the middle one.
    const qint64 stored = m_manager->messageDensity();
    // The comparison is made on the 64-bit number before narrowing, so a huge value cannot wrap
    // round to a valid row. A stored 7 or -1 gives 1.
    return stored == 0 || stored == 2 ? int(stored) : 1;
}

// The row itself is stored, not a raw text as for icon size and date format.
void AppearanceSettingsModel::chooseDensity(int index)
{
    if (index >= 0 && index < densities.size())
        write(PreferencesManager::keyString(PreferencesManager::Key::messageDensity), qint64(index));
}

int AppearanceSettingsModel::previewLines() const
{
    return int(m_manager->showPreviewLines());
}

void AppearanceSettingsModel::stepPreviewLines(int step)
{
    // Steps from the current value and then clamps: 5 plus 1 stays 5, and a stored 9 stepped by -1
    // gives 8 and is written as 5. The explicit qint64 lets the int bounds convert to one common
    // type.
    const qint64 lines = std::clamp<qint64>(m_manager->showPreviewLines() + step, 0, 5);
    write(PreferencesManager::keyString(PreferencesManager::Key::showPreviewLines), lines);
}

QStringList AppearanceSettingsModel::iconSizeLabels()
{
    QStringList labels;
    for (const SidebarIconSize size : iconSizes)
        labels.append(appearance::displayName(size));
    return labels;
}

// A missing or unknown size selects medium, row 1.
int AppearanceSettingsModel::iconSizeIndex() const
{
    return indexOfRaw(iconSizes, stored(prefkeys::sidebarIconSize, QString()), SidebarIconSize::medium);
}

void AppearanceSettingsModel::chooseIconSize(int index)
{
    if (index >= 0 && index < iconSizes.size())
        write(prefkeys::sidebarIconSize, appearance::rawValue(iconSizes[index]));
}

QStringList AppearanceSettingsModel::dateFormatLabels()
{
    QStringList labels;
    for (const DateFormatStyle style : dateFormats)
        labels.append(appearance::displayName(style));
    return labels;
}

// A missing or unknown style selects relative, row 0.
int AppearanceSettingsModel::dateFormatIndex() const
{
    return indexOfRaw(dateFormats, stored(prefkeys::dateFormatStyle, QString()), DateFormatStyle::relative);
}

void AppearanceSettingsModel::chooseDateFormat(int index)
{
    if (index >= 0 && index < dateFormats.size())
        write(prefkeys::dateFormatStyle, appearance::rawValue(dateFormats[index]));
}

// The flag lives in this object and is not written to the store, so a new model starts with the
// section closed. Returning early on an equal value avoids a signal when nothing changed.
void AppearanceSettingsModel::setShowAdvanced(bool shown)
{
    if (shown == m_showAdvanced)
        return;
    m_showAdvanced = shown;
    Q_EMIT showAdvancedChanged();
}

} // namespace orvane
