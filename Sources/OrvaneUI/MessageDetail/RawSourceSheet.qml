import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvane.Support
import Orvane.MessageDetail

// The shown message's raw source in a modal sheet: plain, selectable,
// fixed-width text under a title and Done. Done, Escape and any other way
// of closing leave showRawSource false.
Dialog {
    id: sheet
    objectName: "rawSourceSheet"
    required property MessageDetailViewModel viewModel
    modal: true
    background: SheetFrame {}
    palette: Theme.controlPalette
    padding: 0
    closePolicy: Popup.CloseOnEscape
    parent: Overlay.overlay
    anchors.centerIn: parent
    width: Math.max(600, Math.min(860, parent ? parent.width - 80 : 600))
    height: Math.max(400, Math.min(640, parent ? parent.height - 80 : 400))
    // The flag opens the sheet; the sheet only ever clears it.
    Connections {
        target: sheet.viewModel.header
        function onHeaderChanged() {
            if (sheet.viewModel.header.showRawSource && !sheet.visible)
                sheet.open()
            else if (!sheet.viewModel.header.showRawSource && sheet.visible)
                sheet.close()
        }
    }
    onClosed: viewModel.header.showRawSource = false
    onOpened: sourceText.forceActiveFocus()

    contentItem: ColumnLayout {
        spacing: 0
        Accessible.role: Accessible.Dialog
        Accessible.name: "Raw Message Source"
        RowLayout {
            Layout.fillWidth: true
            Layout.margins: 12
            Label {
                text: "Raw Message Source"
                font.pixelSize: 13
                font.weight: Font.DemiBold
            }
            Item { Layout.fillWidth: true }
            Button {
                objectName: "rawSourceSheet.done"
                text: "Done"
                Accessible.name: text
                onClicked: sheet.close()
            }
        }
        Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: Theme.separator }
        ScrollView {
            Layout.fillWidth: true
            Layout.fillHeight: true
            ScrollBar.vertical.policy: ScrollBar.AlwaysOn
            TextArea {
                id: sourceText
                objectName: "rawSourceSheet.text"
                readOnly: true
                selectByMouse: true
                persistentSelection: true
                textFormat: TextEdit.PlainText
                wrapMode: TextEdit.NoWrap
                padding: 12
                // Only while the sheet is up: a closed sheet would lay out
                // the whole source of every message opened (megabytes for a
                // long HTML body) on the main thread, and keep it.
                text: sheet.visible ? sheet.viewModel.header.rawSource : ""
                font.family: "monospace"
                font.pixelSize: 13
                background: null
                Accessible.name: "Raw message source"
                Keys.onEscapePressed: sheet.close()
            }
        }
    }
}
