import QtQuick
import QtQuick.Layouts
import Orvane.Support

// One event on a calendar layout: its title (one line when compact, else
// two and the start time), on the event's colour. The host sizes and
// places it; the bubble only draws.
Item {
    id: bubble
    property string title: ""
    property string timeText: ""
    property int colorIndex: 0
    property bool compact: false
    implicitHeight: compact ? 16 : 36
    Accessible.role: Accessible.StaticText
    Accessible.name: title
    Accessible.description: timeText

    Rectangle {
        anchors.fill: parent
        anchors.leftMargin: 1
        anchors.rightMargin: 1
        radius: bubble.compact ? 3 : 4
        color: Theme.withAlpha(Theme.eventColors[bubble.colorIndex % 7], 0.85)
        clip: true

        ColumnLayout {
            anchors.fill: parent
            anchors.leftMargin: 4
            anchors.rightMargin: 4
            anchors.topMargin: 2
            anchors.bottomMargin: 2
            spacing: 1
            Text {
                Layout.fillWidth: true
                text: bubble.title
                textFormat: Text.PlainText
                color: Theme.textOnFill
                font.pixelSize: bubble.compact ? 9 : 11
                font.weight: bubble.compact ? Font.Normal : Font.Medium
                maximumLineCount: bubble.compact ? 1 : 2
                wrapMode: Text.Wrap
                elide: Text.ElideRight
            }
            Text {
                visible: !bubble.compact
                text: bubble.timeText
                textFormat: Text.PlainText
                color: Qt.rgba(1, 1, 1, 0.9)
                font.pixelSize: 9
            }
            Item { Layout.fillHeight: true }
        }
    }
}
