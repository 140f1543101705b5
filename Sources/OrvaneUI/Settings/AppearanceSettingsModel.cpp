#include "OrvaneUI/Settings/AppearanceSettingsModel.h"

#include "OrvaneCore/App/AppConstants.h"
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

const QString fontSizeKey = u"general.textSize"_s;
const QString accentKey = u"customAccentColorHex"_s;
const QString paletteKey = u"colorPalette"_s;
const QString unreadDotKey = u"appearance.unreadDotColorHex"_s;
const QString urgentKey = u"appearance.urgentFlagColorHex"_s;
const QString importantKey = u"appearance.importantFlagColorHex"_s;
const QString iconSizeKey = u"sidebarIconSize"_s;
const QString dateFormatKey = u"dateFormatStyle"_s;
const QString urgentDefault = u"#e53935"_s;
const QString importantDefault = u"#fb8c00"_s;

// The desktop's own colours where a stored text does not parse.
const QColor systemAccent(0x0a, 0x64, 0xd6);
const QColor systemRed(0xff, 0x3b, 0x30);
const QColor systemOrange(0xff, 0x95, 0x00);

const QList<MessageListDensity> densities{MessageListDensity::compact, MessageListDensity::comfortable,
                                          MessageListDensity::spacious};
const QList<SidebarIconSize> iconSizes{SidebarIconSize::small, SidebarIconSize::medium, SidebarIconSize::large};
const QList<DateFormatStyle> dateFormats{DateFormatStyle::relative, DateFormatStyle::short_, DateFormatStyle::medium,
                                         DateFormatStyle::full};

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

QList<ColorPalette> allPalettes()
{
    return {ColorPalette::orv,     ColorPalette::midnight, ColorPalette::forest,
            ColorPalette::dusk,    ColorPalette::crimson,  ColorPalette::slate};
}

QString rawValue(ColorPalette palette)
{
    switch (palette) {
    case ColorPalette::orv: return u"orv"_s;
    case ColorPalette::midnight: return u"midnight"_s;
    case ColorPalette::forest: return u"forest"_s;
    case ColorPalette::dusk: return u"dusk"_s;
    case ColorPalette::crimson: return u"crimson"_s;
    case ColorPalette::slate: return u"slate"_s;
    }
    return {};
}

QString displayName(ColorPalette palette)
{
    const QString raw = rawValue(palette);
    return palette == ColorPalette::orv ? u"Orv"_s : raw.left(1).toUpper() + raw.mid(1);
}

QString backgroundHex(ColorPalette palette)
{
    switch (palette) {
    case ColorPalette::orv: return AppConstants::Colors::navyHex();
    case ColorPalette::midnight: return u"#0a0e1a"_s;
    case ColorPalette::forest: return u"#1a2e1a"_s;
    case ColorPalette::dusk: return u"#1e1a2e"_s;
    case ColorPalette::crimson: return u"#1a1a1a"_s;
    case ColorPalette::slate: return u"#1c1c1e"_s;
    }
    return {};
}

QString accentHex(ColorPalette palette)
{
    switch (palette) {
    case ColorPalette::orv: return AppConstants::Colors::goldHex();
    case ColorPalette::midnight: return u"#4a9eff"_s;
    case ColorPalette::forest: return u"#6b9e6b"_s;
    case ColorPalette::dusk: return u"#9b8eff"_s;
    case ColorPalette::crimson: return u"#e53935"_s;
    case ColorPalette::slate: return u"#26a69a"_s;
    }
    return {};
}

QString displayName(MessageListDensity density)
{
    switch (density) {
    case MessageListDensity::compact: return u"Compact"_s;
    case MessageListDensity::comfortable: return u"Comfortable"_s;
    case MessageListDensity::spacious: return u"Spacious"_s;
    }
    return {};
}

QString rawValue(SidebarIconSize size)
{
    switch (size) {
    case SidebarIconSize::small: return u"small"_s;
    case SidebarIconSize::medium: return u"medium"_s;
    case SidebarIconSize::large: return u"large"_s;
    }
    return {};
}

QString displayName(SidebarIconSize size)
{
    const QString raw = rawValue(size);
    return raw.left(1).toUpper() + raw.mid(1);
}

QString rawValue(DateFormatStyle style)
{
    switch (style) {
    case DateFormatStyle::relative: return u"relative"_s;
    case DateFormatStyle::short_: return u"short"_s;
    case DateFormatStyle::medium: return u"medium"_s;
    case DateFormatStyle::full: return u"full"_s;
    }
    return {};
}

QString displayName(DateFormatStyle style)
{
    switch (style) {
    case DateFormatStyle::relative: return u"Relative (2 hours ago)"_s;
    case DateFormatStyle::short_: return u"Short (4/3/26)"_s;
    case DateFormatStyle::medium: return u"Medium (Apr 3, 2026)"_s;
    case DateFormatStyle::full: return u"Full (April 3, 2026 at 10:30 AM)"_s;
    }
    return {};
}

} // namespace appearance

AppearanceSettingsModel::AppearanceSettingsModel(QObject *parent)
    : AppearanceSettingsModel(UserDefaults::standard(), parent)
{
}

AppearanceSettingsModel::AppearanceSettingsModel(UserDefaults &defaults, QObject *parent)
    : SettingsTabModel(defaults, parent)
{
    // The first use of the manager registers the preference defaults.
    if (&defaults == &UserDefaults::standard()) {
        m_manager = &PreferencesManager::shared();
    } else {
        m_ownManager = std::make_unique<PreferencesManager>(defaults);
        m_manager = m_ownManager.get();
    }
}

AppearanceSettingsModel::~AppearanceSettingsModel() = default;

void AppearanceSettingsModel::storedValuesChanged()
{
    ++m_revision;
    Q_EMIT valuesChanged();
}

QString AppearanceSettingsModel::stored(const QString &key, const QString &fallback) const
{
    return defaults().stringValue(key).value_or(fallback);
}

QStringList AppearanceSettingsModel::themeLabels()
{
    return {u"System"_s, u"Light"_s, u"Dark"_s};
}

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

int AppearanceSettingsModel::fontSize() const
{
    return int(defaults().integerValue(fontSizeKey).value_or(14));
}

void AppearanceSettingsModel::moveFontSize(double points)
{
    write(fontSizeKey, qint64(std::clamp(std::trunc(points), 10.0, 20.0)));
}

bool AppearanceSettingsModel::compactMode() const
{
    return m_manager->compactMode();
}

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

QString AppearanceSettingsModel::paletteID() const
{
    return stored(paletteKey, u"orv"_s);
}

QString AppearanceSettingsModel::paletteAccessibleName(const QString &raw) const
{
    for (const ColorPalette palette : appearance::allPalettes()) {
        if (appearance::rawValue(palette) == raw)
            return appearance::displayName(palette) + u" color palette"_s + (isPaletteSelected(raw) ? u", selected"_s : QString());
    }
    return {};
}

void AppearanceSettingsModel::choosePalette(const QString &raw)
{
    for (const ColorPalette palette : appearance::allPalettes()) {
        if (appearance::rawValue(palette) != raw)
            continue;
        write(paletteKey, raw);
        write(accentKey, appearance::accentHex(palette));
        return;
    }
}

QColor AppearanceSettingsModel::accentColor() const
{
    return colorFromHex(stored(accentKey, AppConstants::Colors::goldHex())).value_or(systemAccent);
}

QColor AppearanceSettingsModel::unreadDotColor() const
{
    // Empty follows the accent colour.
    QString text = stored(unreadDotKey, QString());
    if (text.isEmpty())
        text = stored(accentKey, AppConstants::Colors::goldHex());
    return colorFromHex(text).value_or(systemAccent);
}

QColor AppearanceSettingsModel::urgentFlagColor() const
{
    return colorFromHex(stored(urgentKey, urgentDefault)).value_or(systemRed);
}

QColor AppearanceSettingsModel::importantFlagColor() const
{
    return colorFromHex(stored(importantKey, importantDefault)).value_or(systemOrange);
}

QString AppearanceSettingsModel::storageKey(ColorKey which)
{
    switch (which) {
    case ColorKey::Accent: return accentKey;
    case ColorKey::UnreadDot: return unreadDotKey;
    case ColorKey::UrgentFlag: return urgentKey;
    case ColorKey::ImportantFlag: return importantKey;
    }
    return {};
}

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
    return stored == 0 || stored == 2 ? int(stored) : 1;
}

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

int AppearanceSettingsModel::iconSizeIndex() const
{
    return indexOfRaw(iconSizes, stored(iconSizeKey, QString()), SidebarIconSize::medium);
}

void AppearanceSettingsModel::chooseIconSize(int index)
{
    if (index >= 0 && index < iconSizes.size())
        write(iconSizeKey, appearance::rawValue(iconSizes[index]));
}

QStringList AppearanceSettingsModel::dateFormatLabels()
{
    QStringList labels;
    for (const DateFormatStyle style : dateFormats)
        labels.append(appearance::displayName(style));
    return labels;
}

int AppearanceSettingsModel::dateFormatIndex() const
{
    return indexOfRaw(dateFormats, stored(dateFormatKey, QString()), DateFormatStyle::relative);
}

void AppearanceSettingsModel::chooseDateFormat(int index)
{
    if (index >= 0 && index < dateFormats.size())
        write(dateFormatKey, appearance::rawValue(dateFormats[index]));
}

void AppearanceSettingsModel::setShowAdvanced(bool shown)
{
    if (shown == m_showAdvanced)
        return;
    m_showAdvanced = shown;
    Q_EMIT showAdvancedChanged();
}

} // namespace orvane
