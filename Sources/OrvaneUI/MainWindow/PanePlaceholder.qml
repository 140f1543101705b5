import QtQuick
import QtQuick.Controls
import Orvane.Support

// The place of a pane that is not built yet: its own flat colour and its
// name, nothing that looks like mail.
Rectangle {
    id: placeholder
    property string title
    color: Theme.textBackground
    Accessible.role: Accessible.Pane
    Accessible.name: title

    Label {
        objectName: placeholder.objectName + ".title"
        anchors.centerIn: parent
        text: placeholder.title
        color: Theme.secondaryText
        font.pixelSize: 15
    }
}
