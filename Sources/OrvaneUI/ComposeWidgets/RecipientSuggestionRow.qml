import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvane.Support

// One suggestion: a picture or the initials, the name and address, and
// where it came from.
AbstractButton {
    id: row

    // The model's roles, by name.
    required property string primaryText
    required property string secondaryText
    required property string initials
    required property string sourceLabel
    required property bool isContact
    required property string avatarSource
    property bool isSelected: false

    objectName: "compose.suggestionRow"
    implicitWidth: 308
    implicitHeight: layout.implicitHeight + 14
    Accessible.name: secondaryText !== "" ? primaryText + ", " + secondaryText : primaryText

    background: Rectangle {
        radius: 8
        color: row.isSelected ? Theme.selectedRowFill : "transparent"
    }

    contentItem: RowLayout {
        id: layout
        spacing: 10
        anchors.fill: parent
        anchors.leftMargin: 10
        anchors.rightMargin: 10

        Rectangle {
            Layout.preferredWidth: 26
            Layout.preferredHeight: 26
            radius: 13
            color: Theme.withAlpha(Theme.secondaryText, 0.16)
            clip: true
            Label {
                anchors.centerIn: parent
                visible: picture.status !== Image.Ready
                text: row.initials
                textFormat: Text.PlainText
                font.pixelSize: 11
                font.weight: Font.DemiBold
                color: Theme.secondaryText
            }
            Image {
                id: picture
                anchors.fill: parent
                source: row.avatarSource
                fillMode: Image.PreserveAspectCrop
                visible: status === Image.Ready
            }
        }

        ColumnLayout {
            spacing: 2
            Layout.fillWidth: true
            Label {
                text: row.primaryText
                textFormat: Text.PlainText
                elide: Text.ElideRight
                font.pixelSize: 13
                font.weight: Font.Medium
                color: Theme.text
                Layout.fillWidth: true
            }
            Label {
                visible: row.secondaryText !== ""
                text: row.secondaryText
                textFormat: Text.PlainText
                elide: Text.ElideRight
                font.pixelSize: 12
                color: Theme.secondaryText
                Layout.fillWidth: true
            }
        }

        Rectangle {
            implicitWidth: badge.implicitWidth + 12
            implicitHeight: badge.implicitHeight + 4
            radius: height / 2
            color: row.isContact ? Theme.withAlpha(Theme.systemBlue, 0.14) : Theme.withAlpha(Theme.secondaryText, 0.12)
            Label {
                id: badge
                anchors.centerIn: parent
                text: row.sourceLabel
                font.pixelSize: 10
                font.weight: Font.Medium
                color: row.isContact ? Theme.systemBlue : Theme.secondaryText
            }
        }
    }
}
