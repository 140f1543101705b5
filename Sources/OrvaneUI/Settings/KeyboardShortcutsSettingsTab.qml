import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvane.Settings
import Orvane.Support

// The keyboard-shortcuts section of the Composing tab: each customisable
// action with the shortcut the store holds, and Restore Defaults. It is
// there while "Custom Shortcuts" is on, and reads the store each time it
// appears.
FormSection {
    id: section
    objectName: "keyboardShortcutsSettings"
    property KeyboardShortcutsSectionModel model: KeyboardShortcutsSectionModel { preferences: Preferences }
    title: "Keyboard Shortcuts"
    visible: model.isShown
    onVisibleChanged: if (visible) model.reload()
    Component.onCompleted: model.reload()

    Repeater {
        model: section.model.rows
        delegate: RowLayout {
            required property var modelData
            objectName: "keyboardShortcutsSettings." + modelData.action
            Layout.fillWidth: true
            Label {
                text: modelData.title
                color: Theme.text
                font.pixelSize: Preferences.scaled(13)
            }
            Item { Layout.fillWidth: true }
            Label {
                objectName: "keyboardShortcutsSettings." + modelData.action + ".shortcut"
                text: modelData.shortcut
                textFormat: Text.PlainText
                font.family: "monospace"
                font.pixelSize: Preferences.scaled(13)
                color: Theme.secondaryText
                Accessible.name: text
            }
        }
    }
    Button {
        objectName: "keyboardShortcutsSettings.restore"
        text: "Restore Defaults"
        Accessible.name: text
        onClicked: section.model.restoreDefaults()
    }
}
