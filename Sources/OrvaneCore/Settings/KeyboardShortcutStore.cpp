/*
 * Keeps the user's changes to the mail shortcuts in one structured setting and merges them with a
 * built-in table on reading. Both shortcuts() and set() take the setting's lock and then call
 * load(), which takes none itself, so any new caller of load() must hold that lock first.
 */
#include "OrvaneCore/Settings/KeyboardShortcutStore.h"

#include <QMutexLocker>

namespace orvane {

QString title(ShortcutAction action)
{
    switch (action) {
    case ShortcutAction::printMessage:
        return QStringLiteral("Print Message");
    case ShortcutAction::exportPDF:
        return QStringLiteral("Export PDF");
    case ShortcutAction::archive:
        return QStringLiteral("Archive");
    case ShortcutAction::del:
        return QStringLiteral("Delete");
    case ShortcutAction::markRead:
        return QStringLiteral("Mark Read");
    case ShortcutAction::insertTemplate:
        return QStringLiteral("Insert Template");
    }
    return {};
}

KeyboardShortcutStore &KeyboardShortcutStore::standard()
{
    static KeyboardShortcutStore store;
    return store;
}

const KeyboardShortcutStore::Shortcuts &KeyboardShortcutStore::defaultShortcuts()
{
    using S = StoredKeyboardShortcut;
    static const Shortcuts table{
        {ShortcutAction::printMessage, {QStringLiteral("p"), S::command}},
        {ShortcutAction::exportPDF, {QStringLiteral("e"), S::command | S::shift}},
        {ShortcutAction::archive, {QStringLiteral("a"), S::command | S::control}},
        {ShortcutAction::del, {QString(QChar(0x08)), 0}},
        {ShortcutAction::markRead, {QStringLiteral("u"), S::command | S::shift}},
        {ShortcutAction::insertTemplate, {QStringLiteral("t"), S::command | S::shift}},
    };
    return table;
}

KeyboardShortcutStore::Shortcuts KeyboardShortcutStore::load() const
{
    // Starting from the full table means an action absent from the stored array still has a
    // shortcut in the result.
    Shortcuts effective = defaultShortcuts();
    const std::optional<QJsonValue> stored = m_setting.read();
    if (!stored)
        return effective;
    try {
        // Decoding finishes before the first insert, so a failure leaves the defaults whole rather
        // than partly overlaid.
        const Shortcuts chosen = readAlternatingPairs<ShortcutAction, StoredKeyboardShortcut>(*stored);
        for (auto it = chosen.cbegin(); it != chosen.cend(); ++it)
            effective.insert(it.key(), it.value());
    } catch (const JsonDecodingError &) {
        // Undecodable: the defaults, until the next set().
    }
    return effective;
}

KeyboardShortcutStore::Shortcuts KeyboardShortcutStore::shortcuts() const
{
    QMutexLocker lock(&m_setting.lock());
    return load();
}

void KeyboardShortcutStore::set(const StoredKeyboardShortcut &shortcut, ShortcutAction action)
{
    QMutexLocker lock(&m_setting.lock());
    // The lock covers read, change and write together; otherwise two concurrent calls for
    // different actions could both start from the same map, and the later write would drop the
    // earlier choice.
    Shortcuts map = load();
    map.insert(action, shortcut);
    m_setting.write(alternatingPairs(map));
}

} // namespace orvane
