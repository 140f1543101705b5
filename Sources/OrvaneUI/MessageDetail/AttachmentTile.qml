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
    ToolTip.visible: hovered && !dragHandler.active
    ToolTip.text: toolTip
    ToolTip.delay: 600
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
        ColumnLayout {
            Layout.fillWidth: true
            Layout.topMargin: 10; Layout.bottomMargin: 10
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
            Label {
                Layout.fillWidth: true
                text: tile.sizeText
                textFormat: Text.PlainText
                font.pixelSize: 9
                color: Theme.secondaryText
            }
        }
        BusyIndicator {
            objectName: "messageDetail.attachmentSpinner"
            Layout.rightMargin: 12
            visible: tile.isDownloading
            running: visible
            implicitWidth: 16; implicitHeight: 16
        }
        Button {
            objectName: "messageDetail.attachmentOpen"
            Layout.rightMargin: 8
            visible: !tile.isDownloading
            flat: true
            padding: 4
            text: qsTr("Open")
            font.pixelSize: 11
            Accessible.name: qsTr("Open") + " " + tile.fileName
            onClicked: tile.attachments.openAttachment(tile.attachmentID)
        }
    }
}
