import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvane.Support
import Orvane.MessageDetail

// One join button per meeting link of the message, in the links' order, at
// the leading edge; a press hands its own link to the program's opener.
Banner {
    id: banner
    objectName: "messageDetail.meetingBanner"
    required property MessageDetailViewModel viewModel
    tint: Theme.systemBlue
    tintOpacity: 0.05
    spacing: 10

    Repeater {
        model: banner.viewModel.banners.meetingLinks
        delegate: Button {
            id: join
            required property var modelData
            required property int index
            objectName: "messageDetail.joinMeeting." + index
            Accessible.role: Accessible.Button
            Accessible.name: "Join " + modelData.displayName + " meeting"
            padding: 0
            onClicked: banner.viewModel.banners.joinMeeting(index)
            background: Rectangle {
                radius: 8
                gradient: Gradient {
                    GradientStop { position: 0; color: Qt.lighter(Theme.systemBlue, 1.1) }
                    GradientStop { position: 1; color: join.down ? Qt.darker(Theme.systemBlue, 1.2) : Theme.systemBlue }
                }
            }
            contentItem: RowLayout {
                spacing: 6
                Item { implicitWidth: 8 }
                SymbolIcon { name: join.modelData.iconName; tint: Theme.textOnFill; size: 13 }
                Label {
                    text: "Join " + join.modelData.displayName
                    textFormat: Text.PlainText
                    color: Theme.textOnFill
                    font.pixelSize: 12; font.weight: Font.DemiBold
                    topPadding: 8; bottomPadding: 8
                }
                Item { implicitWidth: 8 }
            }
        }
    }
    Item { Layout.fillWidth: true }
}
