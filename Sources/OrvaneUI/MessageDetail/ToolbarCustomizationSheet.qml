import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvane.Support
import Orvane.MessageDetail

// The toolbar editor: the working list as a preview strip and as a
// reorderable list, the items still to add, and Done/Cancel. Nothing is
// stored until Done. `itemsString` is the stored list as {get, set}.
Rectangle {
    id: sheet
    objectName: "toolbarCustomization.sheet"
    required property var itemsString
    // Closes the hosting panel; Done and Cancel call it.
    property var dismissPanel: function() {}
    readonly property alias editor: editor
    implicitWidth: 620
    implicitHeight: 580
    color: Theme.windowBackground

    ToolbarEditorModel { id: editor }

    function loadItems() {
        const stored = itemsString.get()
        editor.loadItems(stored === undefined || stored === null ? "" : String(stored))
    }
    function saveItems() { itemsString.set(editor.itemsString) }
    function done() {
        saveItems()
        dismissPanel()
    }
    function cancel() { dismissPanel() }
    // The one text a drag carries; a drag inside the program that brings no
    // data (Qt's own internal drags) names its item through its source.
    function droppedTexts(drop) {
        let text = drop.hasText ? drop.text : drop.getDataAsString("text/plain")
        if ((!text || text.length === 0) && drop.source && drop.source.dragText !== undefined)
            text = drop.source.dragText
        return text && text.length > 0 ? [text] : []
    }

    Component.onCompleted: loadItems()

    Shortcut { sequences: ["Return", "Enter"]; onActivated: sheet.done() }
    Shortcut { sequence: "Escape"; onActivated: sheet.cancel() }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        RowLayout {
            Layout.fillWidth: true
            Layout.margins: 12
            Label {
                text: qsTr("Customize Toolbar")
                font.pixelSize: 15; font.bold: true
                color: Theme.text
            }
            Item { Layout.fillWidth: true }
            Button {
                objectName: "toolbarCustomization.done"
                text: qsTr("Done")
                Accessible.name: text
                highlighted: true
                onClicked: sheet.done()
            }
        }
        Rectangle { Layout.fillWidth: true; height: 1; color: Theme.separator }

        // Preview
        ColumnLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 20; Layout.rightMargin: 20; Layout.topMargin: 14; Layout.bottomMargin: 14
            spacing: 8
            Label {
                Layout.alignment: Qt.AlignHCenter
                text: qsTr("PREVIEW")
                font.pixelSize: 11; font.weight: Font.Medium; font.letterSpacing: 2
                color: Theme.systemBlue
            }
            Rectangle {
                Layout.fillWidth: true
                implicitHeight: 44 + 20
                radius: 8
                color: Theme.quaternaryLabel
                Flickable {
                    id: stripScroll
                    anchors.fill: parent
                    anchors.leftMargin: 16; anchors.rightMargin: 16; anchors.topMargin: 10; anchors.bottomMargin: 10
                    contentWidth: strip.width
                    contentHeight: height
                    clip: true
                    flickableDirection: Flickable.HorizontalFlick
                    ScrollBar.horizontal: ScrollBar {}
                    Row {
                        id: strip
                        objectName: "toolbarCustomization.previewStrip"
                        height: stripScroll.height
                        Repeater {
                            model: editor
                            delegate: PreviewTile { editor: sheet.editor }
                        }
                    }
                }
                // The drop point in the strip's own coordinates picks the place.
                DropArea {
                    objectName: "toolbarCustomization.previewDrop"
                    anchors.fill: parent
                    keys: ["text/plain"]
                    onDropped: drop => {
                        const x = mapToItem(strip, drop.x, drop.y).x
                        if (editor.handlePreviewDrop(sheet.droppedTexts(drop), x))
                            drop.accept(Qt.CopyAction)
                    }
                }
            }
        }
        Rectangle { Layout.fillWidth: true; height: 1; color: Theme.separator }

        ScrollView {
            id: body
            Layout.fillWidth: true
            Layout.fillHeight: true
            contentWidth: availableWidth
            clip: true
            ColumnLayout {
                width: body.availableWidth
                spacing: 20
                ColumnLayout {
                    Layout.fillWidth: true
                    Layout.topMargin: 12; Layout.leftMargin: 12; Layout.rightMargin: 12
                    spacing: 8
                    Label {
                        text: qsTr("In Toolbar")
                        font.pixelSize: 12; font.weight: Font.DemiBold
                        color: Theme.secondaryText
                    }
                    ListView {
                        id: list
                        objectName: "toolbarCustomization.list"
                        Layout.fillWidth: true
                        Layout.preferredHeight: editor.listHeight
                        clip: true
                        boundsBehavior: Flickable.StopAtBounds
                        model: editor
                        ScrollBar.vertical: ScrollBar {}
                        delegate: ToolbarListRow { editor: sheet.editor; width: list.width }
                    }
                }
                Rectangle { Layout.fillWidth: true; Layout.leftMargin: 12; Layout.rightMargin: 12; height: 1; color: Theme.separator }
                Item {
                    Layout.fillWidth: true
                    Layout.leftMargin: 12; Layout.rightMargin: 12; Layout.bottomMargin: 12
                    implicitHeight: available.implicitHeight
                    ColumnLayout {
                        id: available
                        width: parent.width
                        spacing: 8
                        Label {
                            text: qsTr("Available Items")
                            font.pixelSize: 12; font.weight: Font.DemiBold
                            color: Theme.secondaryText
                        }
                        GridLayout {
                            objectName: "toolbarCustomization.available"
                            Layout.alignment: Qt.AlignHCenter
                            columns: 6
                            columnSpacing: 8
                            rowSpacing: 8
                            Repeater {
                                model: editor.availableTiles
                                delegate: AvailableTile { editor: sheet.editor }
                            }
                        }
                    }
                    // An entry dragged back here leaves the list.
                    DropArea {
                        objectName: "toolbarCustomization.availableDrop"
                        anchors.fill: parent
                        keys: ["text/plain"]
                        onDropped: drop => {
                            editor.handleAvailableDrop(sheet.droppedTexts(drop))
                            drop.accept(Qt.MoveAction)
                        }
                    }
                }
            }
        }
        Rectangle { Layout.fillWidth: true; height: 1; color: Theme.separator }

        RowLayout {
            Layout.fillWidth: true
            Layout.margins: 12
            Button {
                objectName: "toolbarCustomization.reset"
                text: qsTr("Reset to Defaults")
                Accessible.name: text
                onClicked: editor.resetToDefaults()
            }
            Item { Layout.fillWidth: true }
            Button {
                objectName: "toolbarCustomization.cancel"
                text: qsTr("Cancel")
                Accessible.name: text
                onClicked: sheet.cancel()
            }
        }
    }
}
