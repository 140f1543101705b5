import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvane.Support
import Orvane.MessageDetail

// Who handles this shared-inbox message and in which state: Claim while
// nobody holds it, then a menu to mark it resolved or release it.
Banner {
    id: banner
    objectName: "messageDetail.assignmentBanner"
    required property MessageDetailViewModel viewModel
    readonly property color indigo: Theme.systemIndigo
    tint: indigo
    verticalPadding: 6
    spacing: 10

    SymbolIcon { name: "tray.2.fill"; tint: banner.indigo; size: 14 }
    ColumnLayout {
        Layout.fillWidth: true
        spacing: 1
        Label {
            objectName: "messageDetail.assignee"
            Layout.fillWidth: true
            text: banner.viewModel.banners.assignmentText
            textFormat: Text.PlainText
            color: banner.viewModel.banners.assignmentHeld ? Theme.text : Theme.urgentText
            font.pixelSize: 11; font.weight: Font.Medium
            elide: Text.ElideRight
        }
        Label {
            objectName: "messageDetail.assignmentStatus"
            text: banner.viewModel.banners.assignmentStatusText
            color: Theme.secondaryText
            font.pixelSize: 10
        }
    }
    Button {
        objectName: "messageDetail.claim"
        visible: !banner.viewModel.banners.assignmentHeld
        padding: 0
        Accessible.name: qsTr("Claim this message")
        onClicked: banner.viewModel.banners.claim()
        background: Rectangle { radius: 5; color: banner.indigo }
        contentItem: Label {
            text: qsTr("Claim")
            color: Theme.textOnFill
            font.pixelSize: 11; font.weight: Font.DemiBold
            leftPadding: 10; rightPadding: 10; topPadding: 4; bottomPadding: 4
        }
    }
    Button {
        id: menuButton
        objectName: "messageDetail.assignmentMenu"
        visible: banner.viewModel.banners.assignmentHeld
        flat: true
        padding: 2
        Accessible.name: qsTr("Assignment actions")
        contentItem: SymbolIcon { name: "ellipsis.circle"; size: 14 }
        onClicked: menu.popup(menuButton, 0, menuButton.height)
        Menu {
            id: menu
            MenuItem {
                objectName: "messageDetail.markResolved"
                text: qsTr("Mark Resolved")
                onTriggered: banner.viewModel.banners.markResolved()
            }
            MenuItem {
                objectName: "messageDetail.release"
                text: qsTr("Release")
                onTriggered: banner.viewModel.banners.release()
            }
        }
    }
    SymbolIcon {
        objectName: "messageDetail.assignmentNote"
        visible: banner.viewModel.banners.assignmentNote.length > 0
        name: "note.text"
        size: 12
        HoverHandler { id: noteHover }
        PlainToolTip {
            visible: noteHover.hovered
            text: banner.viewModel.banners.assignmentNote
        }
    }
}
