#pragma once

#include "OrvaneCore/Mail/EnumText.h"

#include <QList>
#include <QString>

namespace orvane {

// One row of the keyboard shortcuts help: it describes a shortcut and binds
// nothing. `keys` is display text ("Cmd+Shift+R"), never parsed.
struct KeyboardShortcutDefinition {
    // The help's sections, in the order they are shown; the raw value is the
    // section's title.
    enum class Category { navigation, messageActions, compose, view, search, ai, system };

    QString id;
    QString keys;
    QString description;
    Category category = Category::navigation;

    bool operator==(const KeyboardShortcutDefinition &) const = default;
};

template<>
struct EnumText<KeyboardShortcutDefinition::Category> {
    using C = KeyboardShortcutDefinition::Category;
    static constexpr std::pair<C, std::string_view> cases[] = {
        {C::navigation, "Navigation"},
        {C::messageActions, "Message Actions"},
        {C::compose, "Compose"},
        {C::view, "View"},
        {C::search, "Search"},
        {C::ai, "AI"},
        {C::system, "System"},
    };
};

// The section's symbol name ("envelope", "gearshape").
QString systemImage(KeyboardShortcutDefinition::Category category);

// The fixed help list: one list per category and `all`, the seven joined in
// category order (49 rows). Built once on first use, from any thread.
namespace KeyboardShortcutRegistry {

const QList<KeyboardShortcutDefinition> &navigation();
const QList<KeyboardShortcutDefinition> &messageActions();
const QList<KeyboardShortcutDefinition> &compose();
const QList<KeyboardShortcutDefinition> &view();
const QList<KeyboardShortcutDefinition> &search();
const QList<KeyboardShortcutDefinition> &ai();
const QList<KeyboardShortcutDefinition> &system();
const QList<KeyboardShortcutDefinition> &all();

} // namespace KeyboardShortcutRegistry

} // namespace orvane
