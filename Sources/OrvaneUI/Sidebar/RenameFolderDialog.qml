import QtQuick
import QtQuick.Controls
import Orvane.Support

// "Rename Folder": open while the view model holds a folder; Return renames
// unless the trimmed name is empty.
Dialog {
    id: dialog
    objectName: "sidebar.renameDialog"
    required property var viewModel
    modal: true
    background: SheetFrame {}
    palette: Theme.controlPalette
    visible: viewModel.renameSheetOpen
    padding: 20
    anchors.centerIn: Overlay.overlay
    closePolicy: Popup.CloseOnEscape
    onRejected: viewModel.cancelRename()

    function commit() {
        if (viewModel.canRename)
            viewModel.commitFolderRenameLater()
    }

    contentItem: Column {
        spacing: 16
        Label { text: "Rename Folder"; font.bold: true }
        TextField {
            id: field
            objectName: "sidebar.renameField"
            width: 320
            placeholderText: "Folder name"
            text: dialog.viewModel.renameText
            focus: true
            onTextEdited: dialog.viewModel.renameText = text
            Keys.onReturnPressed: dialog.commit()
            Keys.onEnterPressed: dialog.commit()
        }
        Row {
            spacing: 8
            anchors.right: parent.right
            Button { text: "Cancel"; onClicked: dialog.viewModel.cancelRename() }
            Button {
                objectName: "sidebar.renameButton"
                text: "Rename"
                highlighted: true
                enabled: dialog.viewModel.canRename
                onClicked: dialog.commit()
            }
        }
    }
}
