import QtQuick
import Orvane.Support

// The dashboard cards' ground: rounded, on the window's colour, with a faint
// shadow below.
Item {
    Rectangle {
        anchors.fill: parent
        anchors.topMargin: 1
        anchors.bottomMargin: -1
        radius: 10
        color: Qt.rgba(0, 0, 0, 0.05)
    }
    Rectangle {
        anchors.fill: parent
        radius: 10
        color: Theme.windowBackground
    }
}
