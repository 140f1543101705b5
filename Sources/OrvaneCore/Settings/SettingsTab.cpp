#include "OrvaneCore/Settings/SettingsTab.h"

#include "OrvaneCore/Settings/RawValueTable.h"

namespace orvane {

namespace {

struct ModeRow {
    SettingsMode value;
    const char16_t *raw;
    const char16_t *label;
};

constexpr ModeRow modes[] = {
    {SettingsMode::simple, u"simple", u"Simple"},
    {SettingsMode::advanced, u"advanced", u"Advanced"},
};

struct TabRow {
    SettingsTab value;
    const char16_t *raw;
    const char16_t *label;
    const char16_t *systemImage;
    bool simple;
};

constexpr TabRow tabs[] = {
    {SettingsTab::general, u"general", u"General", u"gearshape", true},
    {SettingsTab::accounts, u"accounts", u"Accounts", u"person.crop.circle", true},
    {SettingsTab::appearance, u"appearance", u"Appearance", u"paintbrush", true},
    {SettingsTab::composing, u"composing", u"Composing", u"square.and.pencil", false},
    {SettingsTab::features, u"features", u"Features", u"switch.2", true},
    {SettingsTab::signatures, u"signatures", u"Signatures", u"signature", false},
    {SettingsTab::junkMail, u"junkMail", u"Junk Mail", u"xmark.bin", false},
    {SettingsTab::rules, u"rules", u"Rules", u"bolt.horizontal.circle", false},
    {SettingsTab::screener, u"screener", u"Screener", u"person.badge.shield.checkmark", false},
    {SettingsTab::privacy, u"privacy", u"Privacy", u"lock.shield", true},
    {SettingsTab::ai, u"ai", u"AI", u"sparkles", false},
    {SettingsTab::notifications, u"notifications", u"Notifications", u"bell", true},
    {SettingsTab::integrations, u"integrations", u"Integrations", u"puzzle.piece", false},
    {SettingsTab::advanced, u"advanced", u"Advanced", u"gearshape.2", false},
};

} // namespace

QString toString(SettingsMode mode) { return rawvalues::rawValueOf(modes, mode); }
std::optional<SettingsMode> settingsModeFromString(const QString &rawValue)
{
    return rawvalues::caseNamed<SettingsMode>(modes, rawValue);
}
QList<SettingsMode> allSettingsModes() { return rawvalues::allCasesOf<SettingsMode>(modes); }
QString label(SettingsMode mode) { return QString::fromUtf16(rawvalues::rowOf(modes, mode).label); }

QString toString(SettingsTab tab) { return rawvalues::rawValueOf(tabs, tab); }
std::optional<SettingsTab> settingsTabFromString(const QString &rawValue)
{
    return rawvalues::caseNamed<SettingsTab>(tabs, rawValue);
}
QList<SettingsTab> allSettingsTabs() { return rawvalues::allCasesOf<SettingsTab>(tabs); }
QString label(SettingsTab tab) { return QString::fromUtf16(rawvalues::rowOf(tabs, tab).label); }
QString systemImage(SettingsTab tab) { return QString::fromUtf16(rawvalues::rowOf(tabs, tab).systemImage); }
bool isSimpleMode(SettingsTab tab) { return rawvalues::rowOf(tabs, tab).simple; }

QList<SettingsTab> settingsTabs(SettingsMode mode)
{
    QList<SettingsTab> listed = allSettingsTabs();
    if (mode == SettingsMode::simple)
        listed.removeIf([](SettingsTab tab) { return !isSimpleMode(tab); });
    return listed;
}

} // namespace orvane
