import QtQuick
import QtQuick.Controls
import Orvane.Support

// A titled frame for one chart of the dashboard; the chart is its content.
Item {
    id: card
    property string title
    default property alias content: body.data

    implicitWidth: Math.max(heading.implicitWidth, body.childrenRect.width) + 24
    implicitHeight: heading.implicitHeight + 12 + body.childrenRect.height + 24

    CardBackground { anchors.fill: parent }

    Label {
        id: heading
        x: 12
        y: 12
        text: card.title
        textFormat: Text.PlainText
        font.pixelSize: 13
        font.bold: true
        color: Theme.text
    }
    Item {
        id: body
        x: 12
        anchors.top: heading.bottom
        anchors.topMargin: 12
        width: card.width - 24
        height: childrenRect.height
    }
}
