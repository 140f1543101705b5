import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvane.MainWindow
import Orvane.Settings

// The Composing tab. Its own sections come with the composing settings;
// until then it holds the keyboard-shortcuts section, which shows while
// "Custom Shortcuts" is on, and otherwise the tab's name.
Item {
    id: tab
    objectName: "composingSettingsTab"

    PanePlaceholder {
        objectName: "composingSettingsTab.placeholder"
        anchors.fill: parent
        visible: !shortcuts.visible
        title: "Composing"
    }
    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 20
        KeyboardShortcutsSettingsTab {
            id: shortcuts
            Layout.fillWidth: true
        }
        Item { Layout.fillHeight: true }
    }
}
