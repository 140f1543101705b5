import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvane.Support
import Orvane.MessageDetail

// One attachment: its type icon, name and size. Pressing it downloads the
// attachment into a folder the user chooses; its Open button opens a fresh
// copy; dragging it offers the attachment as a file, which is fetched and
// written before the drag starts. Names from mail are plain text.
Button {
    id: tile
    required property AttachmentListModel attachments
    required property string attachmentID
    required property string fileName
    required property string sizeText
    required property string symbolName
    required property string typeIconName
    required property string toolTip
    required property string accessibleName
    required property bool isDownloading

    objectName: "messageDetail.attachment." + attachmentID
    padding: 0
    flat: true
    Accessible.role: Accessible.Button
    Accessible.name: accessibleName
    PlainToolTip {
        objectName: "messageDetail.attachmentToolTip." + tile.attachmentID
        visible: tile.hovered && !dragHandler.active
        text: tile.toolTip
        delay: 600
    }
    implicitHeight: Math.max(48, row.implicitHeight + 20)
    onClicked: attachments.downloadAttachment(attachmentID)

    // The file a finished preparation offers, for the drag in progress.
    property url dragFile
    Drag.dragType: Drag.Automatic
    Drag.supportedActions: Qt.CopyAction
    Drag.mimeData: ({ "text/uri-list": tile.dragFile.toString() })
    Drag.active: dragHandler.active && tile.dragFile.toString().length > 0

    DragHandler {
        id: dragHandler
        target: null
        onActiveChanged: {
            tile.dragFile = ""
            if (active)
                tile.attachments.prepareDrag(tile.attachmentID)
        }
    }
    Connections {
        target: tile.attachments
        function onDragReady(id, file) { if (id === tile.attachmentID && dragHandler.active) tile.dragFile = file }
    }

    background: Rectangle {
        radius: 6
        color: Theme.withAlpha(Theme.secondaryText, 0.08)
    }
    contentItem: RowLayout {
        id: row
        spacing: 8
        Item {
            Layout.leftMargin: 12
            implicitWidth: 28; implicitHeight: 28
            // The desktop's icon for the file type, else the design's symbol.
            Button {
                anchors.fill: parent
                visible: tile.typeIconName.length > 0
                enabled: false; flat: true; padding: 0; background: null
                display: AbstractButton.IconOnly
                icon.name: tile.typeIconName
                icon.width: 28; icon.height: 28
                icon.color: "transparent"
            }
            SymbolIcon {
                anchors.centerIn: parent
                visible: tile.typeIconName.length === 0
                name: tile.symbolName
                size: 20
                tint: Theme.systemBlue
            }
        }
        // The name has the tile's width but for the icon: the size and the
        // Open button share the line under it. Beside the name, Open left a
        // two-column popover's tile two or three letters of it.
        ColumnLayout {
            Layout.fillWidth: true
            Layout.rightMargin: tile.isDownloading ? 0 : 12
            Layout.topMargin: 6; Layout.bottomMargin: 6
            spacing: 1
            Label {
                objectName: "messageDetail.attachmentName"
                Layout.fillWidth: true
                text: tile.fileName
                textFormat: Text.PlainText
                font.pixelSize: 12
                elide: Text.ElideMiddle
                maximumLineCount: 1
            }
            RowLayout {
                Layout.fillWidth: true
                spacing: 6
                Label {
                    text: tile.sizeText
                    textFormat: Text.PlainText
                    font.pixelSize: 9
                    color: Theme.secondaryText
                }
                Item { Layout.fillWidth: true }
                Button {
                    objectName: "messageDetail.attachmentOpen"
                    visible: !tile.isDownloading
                    flat: true
                    padding: 0; topPadding: 0; bottomPadding: 0; leftPadding: 4; rightPadding: 4
                    implicitHeight: 16
                    text: qsTr("Open")
                    font.pixelSize: 11
                    Accessible.name: qsTr("Open") + " " + tile.fileName
                    onClicked: tile.attachments.openAttachment(tile.attachmentID)
                }
            }
        }
        BusyIndicator {
            objectName: "messageDetail.attachmentSpinner"
            Layout.rightMargin: 12
            visible: tile.isDownloading
            running: visible
            implicitWidth: 16; implicitHeight: 16
        }
    }
}
