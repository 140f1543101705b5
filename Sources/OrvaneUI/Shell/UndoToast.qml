import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvane.Support

// The notice that offers to undo the last message action. It has no timer of
// its own: the window shows it while the state holds an action to undo.
Item {
    id: toast
    objectName: "undoToast"
    // The action's label, e.g. "Archive 3 messages"; outside text, shown plainly.
    property string label
    signal undo()

    implicitWidth: Math.min(400, row.implicitWidth + 32)
    implicitHeight: row.implicitHeight + 20

    Accessible.role: Accessible.AlertMessage
    Accessible.name: label

    // The shadow: black at 30 %, 8 px soft, 4 px down.
    Repeater {
        model: 4
        Rectangle {
            required property int index
            x: -index * 2
            y: 4 - index * 2
            width: background.width + index * 4
            height: background.height + index * 4
            radius: 10 + index * 2
            color: Qt.rgba(0, 0, 0, 0.3 / (index + 2))
        }
    }

    Rectangle {
        id: background
        anchors.fill: parent
        radius: 10
        // The brand navy.
        color: Theme.brandNavy
    }

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.leftMargin: 16
        anchors.rightMargin: 16
        anchors.topMargin: 10
        anchors.bottomMargin: 10
        spacing: 12

        // The desktop theme's "edit-undo", else the drawing bundled with
        // the views. A button without input is the stock item that loads
        // theme icons by name and tints them.
        Button {
            objectName: "undoToast.icon"
            enabled: false
            flat: true
            padding: 0
            background: null
            Accessible.ignored: true
            icon.name: "edit-undo"
            icon.source: IconCatalog.source("arrow.uturn.backward")
            icon.width: 20
            icon.height: 20
            icon.color: Qt.rgba(1, 1, 1, 0.8)
            Layout.alignment: Qt.AlignVCenter
        }
        Label {
            objectName: "undoToast.label"
            text: toast.label
            textFormat: Text.PlainText
            elide: Text.ElideRight
            color: Theme.textOnFill
            font.weight: Font.Medium
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignVCenter
        }
        Button {
            objectName: "undoToast.undo"
            text: "Undo"
            flat: true
            Accessible.name: "Undo"
            font.weight: Font.DemiBold
            Layout.alignment: Qt.AlignVCenter
            background: null
            contentItem: Text {
                text: parent.text
                font: parent.font
                // The brand gold.
                color: Theme.brandGold
            }
            onClicked: toast.undo()
        }
    }
}
