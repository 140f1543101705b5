import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvane.Support
import Orvane.MessageDetail

// Tells that the message has more parts than the pane lists, and where the
// rest is: among the attachments, as one entity offered whole.
Rectangle {
    id: banner
    objectName: "messageDetail.unlistedPartsBanner"
    required property MessageDetailViewModel viewModel
    readonly property color tint: "#8e8e93"
    implicitHeight: row.implicitHeight + 16
    color: Theme.withAlpha(tint, 0.08)
    Accessible.role: Accessible.Grouping
    Accessible.name: viewModel.unlistedPartsText

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.leftMargin: 16; anchors.rightMargin: 16; anchors.topMargin: 8; anchors.bottomMargin: 8
        spacing: 8
        SymbolIcon { name: "paperclip"; tint: banner.tint; size: 13 }
        Label {
            objectName: "messageDetail.unlistedPartsText"
            Layout.fillWidth: true
            text: banner.viewModel.unlistedPartsText
            color: Theme.secondaryText
            font.pixelSize: 12
            wrapMode: Text.Wrap
            Accessible.name: text
        }
    }
}
