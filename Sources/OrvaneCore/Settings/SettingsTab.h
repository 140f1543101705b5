#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace orvane {

// The settings window's two modes; the window keeps one for all its tabs
// under "settings.mode".
enum class SettingsMode { simple, advanced };
QString toString(SettingsMode mode);
// Exact raw values only: "Advanced" is no mode.
std::optional<SettingsMode> settingsModeFromString(const QString &rawValue);
QList<SettingsMode> allSettingsModes();
QString label(SettingsMode mode);

// The fourteen tabs of the settings window, in the window's order. The raw
// value is also the tab's id.
enum class SettingsTab {
    general,
    accounts,
    appearance,
    composing,
    features,
    signatures,
    junkMail,
    rules,
    screener,
    privacy,
    ai,
    notifications,
    integrations,
    advanced,
};
QString toString(SettingsTab tab);
// Exact raw values only: "JunkMail" and "junk" are no tab.
std::optional<SettingsTab> settingsTabFromString(const QString &rawValue);
QList<SettingsTab> allSettingsTabs();
QString label(SettingsTab tab);
// A symbol name of the icon set the views draw from.
QString systemImage(SettingsTab tab);
// Whether simple mode lists the tab.
bool isSimpleMode(SettingsTab tab);
// The tabs a mode lists, in order: six in simple mode, all in advanced.
QList<SettingsTab> settingsTabs(SettingsMode mode);

} // namespace orvane
