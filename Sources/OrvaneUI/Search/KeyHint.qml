import QtQuick
import QtQuick.Controls
import Orvane.Support

// A key and what it does, as the overlay's hints show them.
Row {
    property string key
    property string label
    // Drawn on the accent colour of a selected row.
    property bool onAccent: false
    spacing: 3
    Accessible.ignored: true

    Rectangle {
        anchors.verticalCenter: parent.verticalCenter
        width: keyText.implicitWidth + 10
        height: keyText.implicitHeight + 4
        radius: 3
        color: onAccent ? Qt.rgba(1, 1, 1, 0.25) : Theme.quaternaryLabel
        Label {
            id: keyText
            anchors.centerIn: parent
            text: key
            font.pixelSize: 10
            font.family: "monospace"
            color: onAccent ? Theme.textOnFill : Theme.text
        }
    }
    Label {
        anchors.verticalCenter: parent.verticalCenter
        text: label
        font.pixelSize: 10
        color: onAccent ? Qt.rgba(1, 1, 1, 0.8) : Theme.secondaryText
    }
}
