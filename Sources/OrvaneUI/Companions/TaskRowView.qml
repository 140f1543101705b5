import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvane.Support
import Orvane.Companions

// One reminder of the tasks panel: the completion button, the title, the
// due day and two lines of notes. The list's title and the priority are not
// shown; the section carries the one, nothing shows the other.
Item {
    id: row
    // {id, title, dueText, isOverdue, notes, isCompleted}, as the panel's model gives it.
    property var result: ({})
    // The button was pressed, whatever the reminder's state.
    signal complete()

    readonly property bool completed: result.isCompleted === true
    implicitHeight: layout.implicitHeight + 8
    implicitWidth: layout.implicitWidth

    RowLayout {
        id: layout
        anchors.left: parent.left; anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        spacing: 10

        Button {
            objectName: "tasks.row.complete"
            Layout.alignment: Qt.AlignTop
            flat: true
            padding: 0
            background: null
            Accessible.name: row.completed ? qsTr("Mark incomplete") : qsTr("Mark complete")
            contentItem: CheckCircle {
                size: 20
                filled: row.completed
                tint: row.completed ? Theme.systemGreen : Theme.secondaryText
            }
            onClicked: row.complete()
        }

        ColumnLayout {
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignTop
            spacing: 3
            Label {
                objectName: "tasks.row.title"
                Layout.fillWidth: true
                text: row.result.title || ""
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font.pixelSize: 13
                font.strikeout: row.completed
                color: row.completed ? Theme.secondaryText : Theme.text
            }
            Label {
                objectName: "tasks.row.due"
                visible: (row.result.dueText || "").length > 0
                text: row.result.dueText || ""
                textFormat: Text.PlainText
                font.pixelSize: 11
                color: row.result.isOverdue ? Theme.systemRed : Theme.secondaryText
            }
            Label {
                objectName: "tasks.row.notes"
                Layout.fillWidth: true
                visible: (row.result.notes || "").length > 0
                text: row.result.notes || ""
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
                font.pixelSize: 11
                color: Theme.secondaryText
            }
        }
    }
}
