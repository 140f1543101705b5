import QtQuick
import QtQuick.Controls
import Orvane.Support
import Orvane.MessageDetail

// One tile of the toolbar editor's preview strip: a separator line, a
// flexible gap, or an item's symbol and title that can be dragged. Separator
// and item tiles rock back and forth, each starting 40 ms after its left
// neighbour; the row stays with its position, so an unchanged tile keeps rocking.
Item {
    id: tile
    objectName: "toolbarCustomization.preview." + index
    required property int index
    required property string raw
    required property string title
    required property string symbol
    required property string kind
    required property ToolbarEditorModel editor
    readonly property bool wiggles: kind !== "flexibleSpace"
    readonly property string dragText: raw
    width: kind === "separator" ? 17 : kind === "flexibleSpace" ? 24 : 64
    height: parent ? parent.height : 44
    Accessible.role: Accessible.Graphic
    Accessible.name: title

    Item {
        id: face
        anchors.centerIn: parent
        width: tile.kind === "item" ? 64 : tile.width
        height: tile.kind === "item" ? 44 : 32
        rotation: tile.wiggles ? -1.8 : 0

        Rectangle {
            visible: tile.kind === "separator"
            anchors.centerIn: parent
            width: 1; height: 32
            color: Theme.separator
        }
        Column {
            visible: tile.kind === "item"
            anchors.centerIn: parent
            spacing: 3
            SymbolIcon {
                anchors.horizontalCenter: parent.horizontalCenter
                name: tile.symbol
                size: 20
                tint: Theme.text
            }
            Label {
                width: 64
                horizontalAlignment: Text.AlignHCenter
                text: tile.title
                font.pixelSize: 9
                elide: Text.ElideRight
                maximumLineCount: 1
                color: Theme.text
            }
        }
    }

    SequentialAnimation {
        id: wiggle
        loops: Animation.Infinite
        RotationAnimation { target: face; from: -1.8; to: 1.8; duration: 110; easing.type: Easing.InOutQuad }
        RotationAnimation { target: face; from: 1.8; to: -1.8; duration: 110; easing.type: Easing.InOutQuad }
    }
    Timer {
        id: wiggleStart
        interval: tile.index * 40
        onTriggered: wiggle.start()
    }
    Component.onCompleted: {
        if (!wiggles)
            return
        if (index > 0)
            wiggleStart.start()
        else
            wiggle.start()
    }

    // Items leave by drag: onto the strip at another place, or onto the
    // available items.
    Drag.dragType: Drag.Automatic
    Drag.supportedActions: Qt.CopyAction | Qt.MoveAction
    Drag.mimeData: ({ "text/plain": tile.raw })
    Drag.keys: ["text/plain"]
    Drag.active: tile.kind === "item" && dragger.active
    Drag.onDragStarted: tile.editor.draggedPreviewItem = tile.raw
    DragHandler {
        id: dragger
        enabled: tile.kind === "item"
        target: null
    }
}
