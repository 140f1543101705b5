import QtQuick
import QtQuick.Controls
import Orvane.MessageDetail

// The tiles of the shown message in `columns` flexible columns, 8 points
// apart; tiles are made only as they come into view.
GridView {
    id: grid
    required property AttachmentListModel attachments
    property int columns: 3
    readonly property int spacing: 8
    objectName: "messageDetail.attachmentGrid"
    model: attachments
    interactive: contentHeight > height
    clip: true
    cellWidth: Math.max(10, width / columns)
    cellHeight: 48 + spacing
    implicitHeight: Math.ceil(count / columns) * cellHeight
    delegate: Item {
        id: cell
        required property string attachmentID
        required property string fileName
        required property string sizeText
        required property string symbolName
        required property string typeIconName
        required property string toolTip
        required property string accessibleName
        required property bool isDownloading
        width: grid.cellWidth
        height: grid.cellHeight
        AttachmentTile {
            x: 0
            width: cell.width - grid.spacing
            height: 48
            attachments: grid.attachments
            attachmentID: cell.attachmentID
            fileName: cell.fileName
            sizeText: cell.sizeText
            symbolName: cell.symbolName
            typeIconName: cell.typeIconName
            toolTip: cell.toolTip
            accessibleName: cell.accessibleName
            isDownloading: cell.isDownloading
        }
    }
}
