import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvane.Support
import Orvane.MessageDetail

// One join button per meeting link of the message, in the links' order, at
// the leading edge; a press hands its own link to the program's opener.
// Buttons past the pane's width scroll into it, and only those in view (and
// around them) are made: a message may name tens of thousands of links.
Banner {
    id: banner
    objectName: "messageDetail.meetingBanner"
    required property MessageDetailViewModel viewModel
    tint: Theme.systemBlue
    tintOpacity: 0.05
    spacing: 10

    component JoinButton: Button {
        id: join
        property var link
        property int linkIndex
        Accessible.role: Accessible.Button
        Accessible.name: "Join " + link.displayName + " meeting"
        padding: 0
        onClicked: banner.viewModel.banners.joinMeeting(linkIndex)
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
            SymbolIcon { name: join.link.iconName; tint: Theme.textOnFill; size: 13 }
            Label {
                text: "Join " + join.link.displayName
                textFormat: Text.PlainText
                color: Theme.textOnFill
                font.pixelSize: 12; font.weight: Font.DemiBold
                topPadding: 8; bottomPadding: 8
            }
            Item { implicitWidth: 8 }
        }
    }

    // A button's height, for the row's own.
    JoinButton {
        id: measure
        visible: false
        link: ({ displayName: "Zoom", iconName: "video" })
    }

    ListView {
        id: buttons
        objectName: "messageDetail.meetingButtons"
        Layout.fillWidth: true
        implicitHeight: measure.implicitHeight
        orientation: ListView.Horizontal
        spacing: banner.spacing
        clip: true
        interactive: contentWidth > width
        boundsBehavior: Flickable.StopAtBounds
        model: banner.viewModel.banners.meetingLinks
        delegate: JoinButton {
            required property var modelData
            required property int index
            objectName: "messageDetail.joinMeeting." + index
            link: modelData
            linkIndex: index
        }
    }
}
