import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvane.Support

// One section of a settings form, in the grouped style: its title above a
// rounded panel that stacks the section's rows. A section without a title
// shows the panel alone.
ColumnLayout {
    id: section
    property string title
    default property alias rows: panelRows.data
    spacing: 6
    Layout.fillWidth: true
    Accessible.role: Accessible.Grouping
    Accessible.name: title

    Label {
        objectName: section.objectName + ".title"
        visible: section.title.length > 0
        text: section.title
        font.pixelSize: Preferences.scaled(13)
        font.weight: Font.DemiBold
        color: Theme.text
        Layout.leftMargin: 4
    }
    Rectangle {
        Layout.fillWidth: true
        implicitHeight: panelRows.implicitHeight + 20
        radius: 8
        color: Theme.textBackground
        border.color: Theme.separator
        border.width: 1
        ColumnLayout {
            id: panelRows
            anchors.fill: parent
            anchors.margins: 10
            anchors.leftMargin: 14
            anchors.rightMargin: 14
            spacing: 8
        }
    }
}
