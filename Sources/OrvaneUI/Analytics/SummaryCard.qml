import QtQuick
import QtQuick.Controls
import Orvane.Support

// One figure of the dashboard: its symbol, the value, what it counts. Read
// as one element, "title: value".
Item {
    id: card
    property string title
    property string value
    property string systemImage
    property color color: Theme.accent
    readonly property string accessibleName: title + ": " + value

    implicitWidth: column.implicitWidth + 24
    implicitHeight: column.implicitHeight + 24
    Accessible.role: Accessible.StaticText
    Accessible.name: accessibleName

    CardBackground { anchors.fill: parent }

    Column {
        id: column
        anchors.fill: parent
        anchors.margins: 12
        spacing: 8
        SymbolIcon { name: card.systemImage; tint: card.color; size: 16 }
        Label {
            text: card.value
            textFormat: Text.PlainText
            font.pixelSize: 22
            font.bold: true
            color: Theme.text
            Accessible.ignored: true
        }
        Label {
            text: card.title
            textFormat: Text.PlainText
            font.pixelSize: 11
            color: Theme.secondaryText
            Accessible.ignored: true
        }
    }
}
