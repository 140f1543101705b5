import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvane.Support

// The application's short failure sentence (a send the server refused, a
// move that failed), at the bottom of the window's content while the state
// holds one, above the undo notice when that shows; Dismiss clears it.
Item {
    id: overlay
    property var appState: null
    readonly property string message: appState !== null ? appState.transientError : ""
    readonly property bool shown: message.length > 0

    Rectangle {
        id: banner
        objectName: "mainWindow.transientError"
        visible: overlay.shown
        anchors.horizontalCenter: parent.horizontalCenter
        y: overlay.height - height - 16 - (overlay.appState !== null && overlay.appState.hasUndo ? 64 : 0)
        width: Math.min(row.implicitWidth + 28, overlay.width - 32)
        height: row.implicitHeight + 16
        radius: 8
        color: Theme.errorToastBackground
        border.color: Theme.redOnDark
        Accessible.role: Accessible.AlertMessage
        Accessible.name: overlay.message

        RowLayout {
            id: row
            anchors.fill: parent
            anchors.leftMargin: 14
            anchors.rightMargin: 8
            spacing: 10
            Label {
                text: "⚠"
                color: Theme.orangeOnDark
            }
            Label {
                objectName: "mainWindow.transientError.text"
                Layout.fillWidth: true
                Layout.maximumWidth: 560
                text: overlay.message
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: "white"
            }
            Button {
                objectName: "mainWindow.transientError.dismiss"
                text: "Dismiss"
                flat: true
                palette.buttonText: "white"
                Accessible.name: "Dismiss"
                onClicked: overlay.appState.dismissTransientError()
            }
        }
    }
}
