import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvane.MessageDetail

// The attachments beside the body in a wide pane: "Download All" above a
// grid of three columns.
ColumnLayout {
    id: pane
    required property AttachmentListModel attachments
    objectName: "messageDetail.attachmentSidePane"
    spacing: 8
    RowLayout {
        Layout.fillWidth: true
        Item { Layout.fillWidth: true }
        DownloadAllButton { attachments: pane.attachments; Layout.rightMargin: 16 }
    }
    AttachmentGrid {
        Layout.fillWidth: true
        Layout.leftMargin: 16; Layout.rightMargin: 16; Layout.bottomMargin: 12
        Layout.preferredHeight: implicitHeight
        // What the pane leaves it when the pane is shorter than all its rows.
        Layout.fillHeight: true
        attachments: pane.attachments
        columns: 3
    }
}
