import QtQuick

// The menus' keys, bound for every window of the program. While the keys go
// to `yieldingWindow`, the keys it binds itself (`yieldingKeys`: text undo,
// indent, align in the compose window) are its own and the menu's of the
// same sequence rest. A key whose command says why it cannot run (Undo with
// nothing to undo) stays bound while its menu item is greyed.
Instantiator {
    id: keys
    required property var commands
    property var yieldingWindow: null
    property var yieldingKeys: []

    model: commands.shortcuts
    delegate: Shortcut {
        required property var modelData
        objectName: "shortcut." + modelData.id
        sequence: modelData.shortcut
        context: Qt.ApplicationShortcut
        enabled: (keys.commands.enabled[modelData.id] === true || modelData.refuses === true)
                 && !(keys.yieldingWindow !== null && keys.commands.focusWindow === keys.yieldingWindow
                      && keys.yieldingKeys.indexOf(modelData.shortcut) >= 0)
        onActivated: keys.commands.trigger(modelData.id)
    }
}
