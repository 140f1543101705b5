import QtQuick
import QtQuick.Controls
import Orvane.Support
import Orvane.MessageDetail

// One tile of the available items: a click appends it to the working list,
// a drag carries it to a place in the preview strip.
AbstractButton {
    id: tile
    objectName: "toolbarCustomization.tile." + modelData.raw
    required property var modelData
    required property ToolbarEditorModel editor
    readonly property string dragText: modelData.raw
    implicitWidth: 76
    implicitHeight: 58
    Accessible.name: modelData.title
    onClicked: editor.addItem(modelData.raw)

    background: Rectangle {
        implicitWidth: 72; implicitHeight: 58
        x: 2
        width: 72
        radius: 8
        color: Theme.withAlpha(Theme.secondaryText, tile.down ? 0.14 : 0.06)
        border.color: Theme.withAlpha(Theme.secondaryText, 0.15)
        border.width: 0.5
    }
    contentItem: Column {
        spacing: 4
        topPadding: 4
        SymbolIcon {
            anchors.horizontalCenter: parent.horizontalCenter
            name: tile.modelData.symbol
            size: 20
            tint: Theme.text
            height: 24
        }
        Label {
            anchors.horizontalCenter: parent.horizontalCenter
            width: 72
            height: 22
            horizontalAlignment: Text.AlignHCenter
            text: tile.modelData.title
            font.pixelSize: 9
            wrapMode: Text.WordWrap
            maximumLineCount: 2
            elide: Text.ElideRight
            color: Theme.text
        }
    }

    Drag.dragType: Drag.Automatic
    Drag.supportedActions: Qt.CopyAction
    Drag.mimeData: ({ "text/plain": tile.modelData.raw })
    Drag.keys: ["text/plain"]
    Drag.active: dragger.active
    DragHandler { id: dragger; target: null }
}
