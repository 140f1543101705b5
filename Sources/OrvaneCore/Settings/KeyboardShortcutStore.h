#pragma once

#include "OrvaneCore/Mail/EnumText.h"
#include "OrvaneCore/Mail/JsonCodec.h"
#include "OrvaneCore/Settings/StructuredSetting.h"

#include <QMap>
#include <QString>

namespace orvane {

// The six mail actions whose keyboard shortcut the user may change.
enum class ShortcutAction { printMessage, exportPDF, archive, del, markRead, insertTemplate };

template<>
struct EnumText<ShortcutAction> {
    static constexpr std::pair<ShortcutAction, std::string_view> cases[] = {
        {ShortcutAction::printMessage, "printMessage"},
        {ShortcutAction::exportPDF, "exportPDF"},
        {ShortcutAction::archive, "archive"},
        {ShortcutAction::del, "delete"},
        {ShortcutAction::markRead, "markRead"},
        {ShortcutAction::insertTemplate, "insertTemplate"},
    };
};

// "Print Message", "Export PDF", ...
QString title(ShortcutAction action);

// One shortcut as stored: the key's character as key equivalents name it
// ("p"; the Delete key is U+0008), and the modifier bits (shift 2, control 4,
// option 8, command 16; other bits are kept as they are). Neither is checked.
struct StoredKeyboardShortcut {
    QString key;
    qint64 modifiers = 0;

    static constexpr qint64 shift = 2;
    static constexpr qint64 control = 4;
    static constexpr qint64 option = 8;
    static constexpr qint64 command = 16;

    bool operator==(const StoredKeyboardShortcut &) const = default;
};

template<>
struct json::Record<StoredKeyboardShortcut> {
    static constexpr auto fields = std::tuple{
        json::field("key", &StoredKeyboardShortcut::key),
        json::field("modifiers", &StoredKeyboardShortcut::modifiers),
    };
};

// The user's shortcuts for the six actions, under "orvane.keyboard.shortcuts"
// as an array alternating an action's raw value and its shortcut object,
// always the complete map of six. Nothing is cached: every call reads the
// settings anew. Thread-safe: one store's operations run one at a time.
class KeyboardShortcutStore {
public:
    using Shortcuts = QMap<ShortcutAction, StoredKeyboardShortcut>;

    // The store over the standard settings.
    static KeyboardShortcutStore &standard();
    // Over `defaults`; the standard settings when left out.
    KeyboardShortcutStore() : m_setting(key(), nullptr) {}
    explicit KeyboardShortcutStore(UserDefaults &defaults) : m_setting(key(), &defaults) {}

    static QString key() { return QStringLiteral("orvane.keyboard.shortcuts"); }
    // One entry for every action.
    static const Shortcuts &defaultShortcuts();

    // The defaults with the stored choices laid over them. Anything stored
    // that is not such an array (an object, an odd array, an unknown action,
    // a text) reads as the defaults, silently, and stays as it is.
    Shortcuts shortcuts() const;
    // Makes `shortcut` the one of `action` and writes the whole effective map.
    void set(const StoredKeyboardShortcut &shortcut, ShortcutAction action);

private:
    Shortcuts load() const;

    StructuredSetting m_setting;
};

} // namespace orvane
