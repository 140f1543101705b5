/*
 * Keeps the mode, the tabs it lists and the selected tab in step. A mode chosen here and one read
 * back from the settings both end in applyMode(), while tab requests by name, by index or by
 * notification end in selectTab(), which refuses a tab the mode does not list.
 */
#include "OrvaneUI/Settings/SettingsWindowModel.h"

#include "OrvaneCore/Foundation/NotificationCenter.h"
#include "OrvaneCore/Notifications/NotificationNames.h"
#include "OrvaneCore/Settings/PreferenceKeys.h"
#include "OrvaneCore/Settings/UserDefaults.h"

#include <QVariantMap>

using namespace Qt::StringLiterals;

namespace orvane {

SettingsWindowModel::SettingsWindowModel(QObject *parent) : SettingsWindowModel(UserDefaults::standard(), parent) {}

SettingsWindowModel::SettingsWindowModel(UserDefaults &defaults, QObject *parent)
    : SettingsTabModel(defaults, parent), m_mode(storedMode(defaults))
{
    // Goes through selectTab(), so the request has no effect while the mode does not list
    // Accounts.
    m_accountsObserver = NotificationCenter::defaultCenter().addObserver(
        QString(orvOpenAccountsSettings), this, [this](const Notification &) { selectTab(u"accounts"_s); });
}

SettingsWindowModel::~SettingsWindowModel()
{
    NotificationCenter::removeObserver(m_accountsObserver);
}

SettingsMode SettingsWindowModel::storedMode(const UserDefaults &defaults)
{
    const std::optional<QString> raw = defaults.stringValue(prefkeys::settingsMode);
    return raw ? settingsModeFromString(*raw).value_or(SettingsMode::simple) : SettingsMode::simple;
}

QStringList SettingsWindowModel::modeLabels()
{
    QStringList labels;
    for (SettingsMode mode : allSettingsModes())
        labels.append(label(mode));
    return labels;
}

QVariantList SettingsWindowModel::visibleTabList() const
{
    QVariantList list;
    for (SettingsTab tab : visibleTabs()) {
        list.append(QVariantMap{
            {u"id"_s, toString(tab)}, {u"label"_s, label(tab)}, {u"systemImage"_s, systemImage(tab)}});
    }
    return list;
}

void SettingsWindowModel::chooseMode(int index)
{
    const QList<SettingsMode> modes = allSettingsModes();
    if (index >= 0 && index < modes.size())
        setMode(modes.at(index));
}

void SettingsWindowModel::setMode(SettingsMode mode)
{
    // Written even when unchanged: a segment replaces whatever text was there.
    write(prefkeys::settingsMode, toString(mode));
    applyMode(mode);
}

void SettingsWindowModel::applyMode(SettingsMode mode)
{
    // write() may already have led here through storedValuesChanged(); the second call from
    // setMode() then finds the mode equal and emits nothing twice.
    if (mode == m_mode)
        return;
    // Set before the test below, because visibleTabs() is worked out from m_mode.
    m_mode = mode;
    Q_EMIT modeChanged();
    if (!visibleTabs().contains(m_selected))
        m_selected = SettingsTab::general;
    // Even when the tab stays: in the rebuilt strip it sits at another index.
    Q_EMIT selectedTabChanged();
}

void SettingsWindowModel::selectTab(const QString &rawValue)
{
    const std::optional<SettingsTab> tab = settingsTabFromString(rawValue);
    if (!tab || !visibleTabs().contains(*tab) || *tab == m_selected)
        return;
    m_selected = *tab;
    Q_EMIT selectedTabChanged();
}

void SettingsWindowModel::showTab(const QString &rawValue)
{
    const std::optional<SettingsTab> tab = settingsTabFromString(rawValue);
    if (!tab)
        return;
    // The mode has to change first, since selectTab() would ignore the tab. The switch goes
    // through setMode(), so Advanced is also stored and stays after the request.
    if (!visibleTabs().contains(*tab))
        setMode(SettingsMode::advanced);
    selectTab(rawValue);
}

void SettingsWindowModel::selectTabAt(int index)
{
    // The index counts only the tabs listed now, so one number can mean different tabs in the two
    // modes.
    const QList<SettingsTab> tabs = visibleTabs();
    if (index >= 0 && index < tabs.size())
        selectTab(toString(tabs.at(index)));
}

} // namespace orvane
