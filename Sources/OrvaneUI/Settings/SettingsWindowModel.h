#pragma once

#include "OrvaneCore/Settings/SettingsTab.h"
#include "OrvaneUI/Settings/SettingsTabModel.h"

#include <QMetaObject>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

namespace orvane {

class UserDefaults;

// The settings window's frame: its Simple or Advanced mode under
// "settings.mode", the tabs the mode lists and the one shown. The selection
// is not kept: every window starts on General. While the model lives it
// answers orvOpenAccountsSettings by selecting Accounts.
class SettingsWindowModel : public SettingsTabModel {
    Q_OBJECT
    QML_ELEMENT
    // "simple" or "advanced"; anything else stored reads as "simple".
    Q_PROPERTY(QString mode READ modeText NOTIFY modeChanged)
    Q_PROPERTY(int modeIndex READ modeIndex NOTIFY modeChanged)
    Q_PROPERTY(bool isAdvanced READ isAdvanced NOTIFY modeChanged)
    // "Simple", "Advanced", in segment order.
    Q_PROPERTY(QStringList modeLabels READ modeLabels CONSTANT)
    // [{ id, label, systemImage }] in tab order.
    Q_PROPERTY(QVariantList visibleTabs READ visibleTabList NOTIFY modeChanged)
    Q_PROPERTY(QString selectedTab READ selectedTabText WRITE selectTab NOTIFY selectedTabChanged)
    Q_PROPERTY(int selectedIndex READ selectedIndex NOTIFY selectedTabChanged)

public:
    explicit SettingsWindowModel(QObject *parent = nullptr);
    explicit SettingsWindowModel(UserDefaults &defaults, QObject *parent = nullptr);
    ~SettingsWindowModel() override;

    SettingsMode mode() const { return m_mode; }
    QString modeText() const { return toString(m_mode); }
    int modeIndex() const { return int(m_mode); }
    bool isAdvanced() const { return m_mode == SettingsMode::advanced; }
    static QStringList modeLabels();
    QList<SettingsTab> visibleTabs() const { return settingsTabs(m_mode); }
    QVariantList visibleTabList() const;

    SettingsTab selectedTab() const { return m_selected; }
    QString selectedTabText() const { return toString(m_selected); }
    int selectedIndex() const { return int(visibleTabs().indexOf(m_selected)); }

    // The user chose a segment: stores it, and a tab the new mode does not
    // list gives way to General.
    Q_INVOKABLE void chooseMode(int index);
    void setMode(SettingsMode mode);
    // A tab the current mode lists; anything else is ignored.
    Q_INVOKABLE void selectTab(const QString &rawValue);
    Q_INVOKABLE void selectTabAt(int index);
    // A tab asked for from outside the window (Rules, for "Create Rule from
    // Message"): selected, after switching to Advanced when only Advanced
    // lists it.
    Q_INVOKABLE void showTab(const QString &rawValue);

Q_SIGNALS:
    void modeChanged();
    void selectedTabChanged();

protected:
    // Another window, or the other program, may change the mode; the tab
    // strip follows as if a segment had been chosen.
    void storedValuesChanged() override { applyMode(storedMode(defaults())); }

private:
    static SettingsMode storedMode(const UserDefaults &defaults);
    void applyMode(SettingsMode mode);

    QMetaObject::Connection m_accountsObserver;
    SettingsMode m_mode = SettingsMode::simple;
    SettingsTab m_selected = SettingsTab::general;
};

} // namespace orvane
