import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvane.Settings
import Orvane.Support

// A service's header row: its symbol in the service's colour, its title over
// its description, the status badge and an unlabelled switch. Only the
// user's toggle reports `toggledTo`.
RowLayout {
    id: row
    property IntegrationsSettingsModel model
    property string symbol
    property color symbolColour: Theme.secondaryText
    property string title
    property string subtitle
    property int status: 2 // disabled
    // The badge's own words in place of the state's label, when given.
    property string badgeText: ""
    property bool value
    signal toggledTo(bool on)
    Layout.fillWidth: true
    spacing: 12

    Item {
        Layout.preferredWidth: 24
        Layout.preferredHeight: 24
        SymbolIcon {
            anchors.centerIn: parent
            name: row.symbol
            tint: row.symbolColour
            size: 20
        }
    }
    // The title column.
    ColumnLayout {
        Layout.fillWidth: true
        spacing: 2
        Label {
            Layout.fillWidth: true
            text: row.title
            textFormat: Text.PlainText
            color: Theme.text
            font.pixelSize: Preferences.scaled(13)
            font.weight: Font.Medium
            elide: Text.ElideRight
        }
        Label {
            Layout.fillWidth: true
            text: row.subtitle
            textFormat: Text.PlainText
            color: Theme.secondaryText
            font.pixelSize: Preferences.scaled(11)
            elide: Text.ElideRight
        }
    }
    StatusBadge {
        objectName: row.objectName + ".badge"
        model: row.model
        status: row.status
        text: row.badgeText
    }
    Switch {
        id: toggle
        objectName: row.objectName + ".switch"
        Accessible.name: row.title
        checked: row.value
        scale: 0.8
        onToggled: {
            row.toggledTo(checked)
            checked = Qt.binding(() => row.value)
        }
    }
}
