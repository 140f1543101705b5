import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvane.Support
import Orvane.MessageDetail

// One entry of the "In Toolbar" list: handle, badge, title and remove
// button. Dragged onto another row it moves there; dragged onto the strip
// or the available items it carries its raw value like every tile.
Item {
    id: row
    objectName: "toolbarCustomization.row." + index
    required property int index
    required property string raw
    required property string title
    required property string badge
    required property string kind
    required property ToolbarEditorModel editor
    readonly property string dragText: raw
    readonly property int listRowIndex: index
    height: 36

    RowLayout {
        anchors.fill: parent
        anchors.topMargin: 3; anchors.bottomMargin: 3
        spacing: 10
        SymbolIcon { name: "line.3.horizontal"; size: 12; tint: Theme.withAlpha(Theme.secondaryText, 0.6) }
        Rectangle {
            Layout.preferredWidth: 30; Layout.preferredHeight: 30
            radius: 7
            color: Theme.withAlpha(Theme.accent, 0.12)
            SymbolIcon {
                anchors.centerIn: parent
                name: row.badge
                size: 14
                tint: row.kind === "item" ? Theme.text : Theme.secondaryText
            }
        }
        Label {
            Layout.fillWidth: true
            text: row.title
            font.pixelSize: 13
            color: Theme.text
            elide: Text.ElideRight
        }
        Button {
            objectName: "toolbarCustomization.remove." + row.index
            flat: true
            padding: 2
            Accessible.name: qsTr("Remove Item")
            contentItem: SymbolIcon { name: "minus.circle.fill"; size: 16; tint: Theme.systemRed }
            onClicked: row.editor.removeItem(row.index)
        }
    }

    Drag.dragType: Drag.Automatic
    Drag.supportedActions: Qt.CopyAction | Qt.MoveAction
    Drag.mimeData: ({ "text/plain": row.raw })
    Drag.keys: ["text/plain"]
    Drag.active: dragger.active
    DragHandler { id: dragger; target: null }

    // A row dropped on the upper half goes before this entry, on the lower
    // half after it.
    DropArea {
        anchors.fill: parent
        keys: ["text/plain"]
        onEntered: drag => { if (!drag.source || drag.source.listRowIndex === undefined) drag.accepted = false }
        onDropped: drop => {
            if (!drop.source || drop.source.listRowIndex === undefined)
                return
            const to = row.index + (drop.y > row.height / 2 ? 1 : 0)
            row.editor.moveItems([drop.source.listRowIndex], to)
            drop.accept(Qt.MoveAction)
        }
    }
}
