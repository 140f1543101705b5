import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvane.Support
import Orvane.MainWindow

// The application's short failure sentence (a send the server refused, a
// move that failed), at the bottom of the window's content while the status
// board holds one, above the undo notice when that shows; Dismiss clears it.
Item {
    id: overlay
    readonly property string message: failure.message
    readonly property bool shown: message.length > 0

    TransientErrorModel { id: failure }

    Banner {
        id: banner
        objectName: "mainWindow.transientError"
        visible: overlay.shown
        anchors.horizontalCenter: parent.horizontalCenter
        y: overlay.height - height - 16 - (failure.undoShown ? 64 : 0)
        width: Math.min(implicitWidth, overlay.width - 32)
        implicitWidth: banner.rowWidth + 2 * horizontalPadding
        radius: 8
        color: Theme.errorToastBackground
        border.color: Theme.redOnDark
        horizontalPadding: 14
        verticalPadding: 8
        spacing: 10
        Accessible.role: Accessible.AlertMessage
        Accessible.name: overlay.message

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
            color: Theme.textOnFill
        }
        Button {
            objectName: "mainWindow.transientError.dismiss"
            text: "Dismiss"
            flat: true
            palette.buttonText: Theme.textOnFill
            Accessible.name: "Dismiss"
            onClicked: failure.dismiss()
        }
    }
}
