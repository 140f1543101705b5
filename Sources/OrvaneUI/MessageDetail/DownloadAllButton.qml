import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvane.Support
import Orvane.MessageDetail

// "Download All": a zip archive in Downloads or the files into a chosen
// folder, by the setting at the moment of the press.
Button {
    id: button
    required property AttachmentListModel attachments
    objectName: "messageDetail.downloadAllAttachments"
    flat: true
    padding: 2
    background: null
    Accessible.name: qsTr("Download All")
    ToolTip.visible: hovered
    ToolTip.text: qsTr("Download all attachments")
    ToolTip.delay: 600
    onClicked: attachments.downloadAllAttachments()
    contentItem: RowLayout {
        spacing: 4
        SymbolIcon { name: "arrow.down.circle"; size: 12; tint: Theme.systemBlue }
        Label {
            text: qsTr("Download All")
            font.pixelSize: 12; font.weight: Font.Medium
            color: Theme.systemBlue
        }
    }
}
