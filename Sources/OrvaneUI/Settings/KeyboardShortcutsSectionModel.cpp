/*
 * Keeps an in-memory copy of the shortcuts for display and decides from a feature flag whether the
 * section is offered. Construction and later settings changes both lead to one flag check, which
 * reads the store only when the flag turns from off to on. The rows are built from the copy, so a
 * change in the store appears only after a reload. Restoring defaults goes the other way: the copy
 * is replaced first and the store written afterwards.
 */
#include "OrvaneUI/Settings/KeyboardShortcutsSectionModel.h"

#include "OrvaneCore/Logging/Log.h"
#include "OrvaneCore/Settings/UserDefaults.h"
#include "OrvaneCore/Settings/UserFeatureFlags.h"

#include <QVariantMap>

#include <exception>

using namespace Qt::StringLiterals;

namespace orvane {

ORVANE_LOG_CATEGORY(lcShortcutsSection, "KeyboardShortcutsSettingsTab")

KeyboardShortcutsSectionModel::KeyboardShortcutsSectionModel(QObject *parent)
    : KeyboardShortcutsSectionModel(UserDefaults::standard(), parent)
{
}

KeyboardShortcutsSectionModel::KeyboardShortcutsSectionModel(UserDefaults &defaults, QObject *parent)
    : SettingsTabModel(defaults, parent), m_store(defaults)
{
    // m_shown starts false, so a flag that is already on counts as a change here and loads the
    // store. With the flag off, the copy stays at the defaults it was initialised with.
    followFlag();
}

KeyboardShortcutsSectionModel::~KeyboardShortcutsSectionModel() = default;

void KeyboardShortcutsSectionModel::followFlag()
{
    const bool shown = UserFeatureFlags::isEnabled(UserFeatureFlag::customShortcuts, defaults());
    // Settings changes that leave the flag as it was stop here, so they do not reread the store.
    if (shown == m_shown)
        return;
    m_shown = shown;
    // Shown again: what the store holds now, not what it held before.
    if (shown)
        reload();
    // Sent after the reload, so a view that appears on this signal finds the current rows.
    Q_EMIT isShownChanged();
}

QString KeyboardShortcutsSectionModel::shortcutText(const StoredKeyboardShortcut &shortcut)
{
    return QString::number(shortcut.modifiers) + u'+' + shortcut.key.toUpper();
}

QVariantList KeyboardShortcutsSectionModel::rows() const
{
    QVariantList out;
    for (ShortcutAction action : allCases<ShortcutAction>()) {
        // An action without an entry still gets its row, with an empty shortcut text.
        const auto found = m_shortcuts.constFind(action);
        out.append(QVariantMap{{u"action"_s, toString(action)},
                               {u"title"_s, title(action)},
                               {u"shortcut"_s, found != m_shortcuts.cend() ? shortcutText(*found) : QString()}});
    }
    return out;
}

void KeyboardShortcutsSectionModel::reload()
{
    m_shortcuts = m_store.shortcuts();
    Q_EMIT rowsChanged();
}

void KeyboardShortcutsSectionModel::restoreDefaults()
{
    // This local hides the inherited defaults() for the rest of the method.
    const KeyboardShortcutStore::Shortcuts &defaults = KeyboardShortcutStore::defaultShortcuts();
    m_shortcuts = defaults;
    Q_EMIT rowsChanged();
    for (auto it = defaults.cbegin(); it != defaults.cend(); ++it) {
        // Caught inside the loop, so one failing write does not stop the others and no exception
        // escapes into the QML caller. The copy keeps showing that action's default until the next
        // reload().
        try {
            m_store.set(it.value(), it.key());
        } catch (const std::exception &error) {
            qCWarning(lcShortcutsSection) << "Could not restore the shortcut of" << toString(it.key()) << error.what();
        }
    }
}

} // namespace orvane
