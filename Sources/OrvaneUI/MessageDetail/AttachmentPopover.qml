import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvane.Support
import Orvane.MessageDetail

// The attachments in a 300-point popover, for a pane too narrow for the side
// pane: the count and "Download All" above the tiles, one to a row (two side
// by side leave each name a few letters). Escape closes it.
Popover {
    id: popover
    required property AttachmentListModel attachments
    objectName: "messageDetail.attachmentPopover"
    width: 300
    padding: 0
    contentItem: ColumnLayout {
        spacing: 0
        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 12; Layout.rightMargin: 12; Layout.topMargin: 10; Layout.bottomMargin: 10
            Label {
                objectName: "messageDetail.attachmentCount"
                text: popover.attachments.countText
                font.pixelSize: 13; font.weight: Font.Medium
            }
            Item { Layout.fillWidth: true }
            DownloadAllButton { attachments: popover.attachments }
        }
        Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: Theme.separator }
        AttachmentGrid {
            Layout.fillWidth: true
            Layout.margins: 12
            Layout.preferredHeight: Math.min(implicitHeight, 360)
            attachments: popover.attachments
            columns: 1
        }
    }
}
