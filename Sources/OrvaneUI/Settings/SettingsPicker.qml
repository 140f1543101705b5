import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvane.Support

// A labelled choice of a settings form: the label, a flexible space and a
// drop-down, with the help text as a tooltip. It shows the choice at
// `value`; only the user's choice reports `activated`.
RowLayout {
    id: row
    property string label
    property string help
    // The name a screen reader gives the drop-down when no label shows.
    property string accessibleName: label
    property alias model: box.model
    property int value: 0
    property int boxWidth: 220
    signal activated(int index)
    Layout.fillWidth: true
    spacing: 8

    Label {
        visible: row.label.length > 0
        text: row.label
        color: Theme.text
        font.pixelSize: Preferences.scaled(13)
    }
    Item { Layout.fillWidth: true; visible: row.label.length > 0 }
    ComboBox {
        id: box
        objectName: row.objectName + ".box"
        Layout.preferredWidth: row.boxWidth
        Accessible.name: row.accessibleName
        Accessible.description: row.help
        font.pixelSize: Preferences.scaled(13)
        hoverEnabled: true
        ToolTip.visible: hovered && row.help.length > 0 && !popup.visible
        ToolTip.delay: 600
        ToolTip.text: row.help
        currentIndex: row.value
        onActivated: (index) => {
            row.activated(index)
            box.currentIndex = Qt.binding(() => row.value)
        }
    }
}
