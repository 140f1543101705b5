#pragma once

#include "OrvaneCore/Settings/KeyboardShortcutStore.h"
#include "OrvaneUI/Settings/SettingsTabModel.h"

#include <QObject>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

namespace orvane {

class UserDefaults;

// The keyboard-shortcuts section of the Composing tab: the six customisable
// actions with the shortcut the store holds for each, and Restore Defaults.
// The section is offered while the "Custom Shortcuts" feature is on, and
// every time it is offered again it reads the store afresh.
class KeyboardShortcutsSectionModel : public SettingsTabModel {
    Q_OBJECT
    QML_ELEMENT
    // Whether the Composing tab shows the section (the customShortcuts flag).
    Q_PROPERTY(bool isShown READ isShown NOTIFY isShownChanged)
    // [{ action, title, shortcut }] in action order.
    Q_PROPERTY(QVariantList rows READ rows NOTIFY rowsChanged)

public:
    explicit KeyboardShortcutsSectionModel(QObject *parent = nullptr);
    explicit KeyboardShortcutsSectionModel(UserDefaults &defaults, QObject *parent = nullptr);
    ~KeyboardShortcutsSectionModel() override;

    bool isShown() const { return m_shown; }
    QVariantList rows() const;
    const KeyboardShortcutStore::Shortcuts &shortcuts() const { return m_shortcuts; }

    // "16+P": the modifier bits in decimal, "+", the key in capitals.
    static QString shortcutText(const StoredKeyboardShortcut &shortcut);

    // Reads the store; the section calls it each time it is shown.
    Q_INVOKABLE void reload();
    // Shows the defaults at once, then writes each of them; a write that
    // fails is skipped and the next one still made.
    Q_INVOKABLE void restoreDefaults();

Q_SIGNALS:
    void isShownChanged();
    void rowsChanged();

protected:
    void storedValuesChanged() override { followFlag(); }

private:
    void followFlag();

    KeyboardShortcutStore m_store;
    KeyboardShortcutStore::Shortcuts m_shortcuts = KeyboardShortcutStore::defaultShortcuts();
    bool m_shown = false;
};

} // namespace orvane
