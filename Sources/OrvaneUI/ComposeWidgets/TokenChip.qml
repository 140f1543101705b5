import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvane.Support

// One recipient: its name (or address) and a button that removes it. For
// assistive technology the chip is one element, "Recipient: <text>", whose
// press action is "Remove".
Rectangle {
    id: chip

    property string shownText
    // The text's font: the line lays its chips out by it.
    readonly property alias font: label.font

    signal removeRequested()

    objectName: "compose.recipientChip"
    implicitWidth: content.implicitWidth + 16
    implicitHeight: content.implicitHeight + 8
    radius: height / 2
    color: Theme.chipFill

    Accessible.role: Accessible.Button
    Accessible.name: "Recipient: " + shownText
    Accessible.description: "Remove"
    Accessible.onPressAction: chip.removeRequested()

    RowLayout {
        id: content
        anchors.centerIn: parent
        spacing: 4

        Label {
            id: label
            text: chip.shownText
            textFormat: Text.PlainText
            font.pixelSize: 11
            color: Theme.text
            Accessible.ignored: true
        }

        AbstractButton {
            objectName: "compose.recipientChip.remove"
            implicitWidth: 12
            implicitHeight: 12
            Accessible.name: "Remove " + chip.shownText
            // A glyph in the theme's colour, so that it reads on the dark
            // theme's chip as well as on the light one.
            contentItem: Label {
                text: "\u00d7"
                font.pixelSize: 13
                color: Theme.secondaryText
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
                Accessible.ignored: true
            }
            onClicked: chip.removeRequested()
        }
    }
}
