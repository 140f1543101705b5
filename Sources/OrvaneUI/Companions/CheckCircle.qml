import QtQuick
import Orvane.Support

// A round check: a ring, with a tick when `ticked`, or a filled disc with a
// white tick. Drawn here rather than taken from the icon theme, so the row's
// button looks the same on every desktop.
Item {
    id: check
    property bool filled: false
    property bool ticked: filled
    property color tint: Theme.secondaryText
    property int size: 18

    implicitWidth: size
    implicitHeight: size
    Accessible.ignored: true

    Rectangle {
        anchors.fill: parent
        radius: width / 2
        color: check.filled ? check.tint : "transparent"
        border.width: check.filled ? 0 : Math.max(1.5, check.size / 14)
        border.color: check.tint
    }
    Text {
        anchors.centerIn: parent
        visible: check.ticked
        text: "\u2713"
        font.pixelSize: Math.round(check.size * 0.62)
        font.bold: true
        color: check.filled ? Theme.textOnFill : check.tint
    }
}
