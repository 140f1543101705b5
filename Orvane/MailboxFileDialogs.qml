import QtQuick
import QtQuick.Dialogs
// The Qt Quick file dialog loads this module only when it opens, and dies
// if it is missing; imported here, a missing module fails this file's load
// instead, which the window reports.
import Qt.labs.folderlistmodel

// The open dialog of File › Import Mailbox... and the save dialog of
// Export Selected as MBOX..., which proposes "messages.mbox".
Item {
    id: dialogs
    signal importChosen(url file)
    signal exportChosen(url file)

    function openImport() { importDialog.open() }
    function openExport() {
        exportDialog.selectedFile = exportDialog.currentFolder + "/messages.mbox"
        exportDialog.open()
    }

    FileDialog {
        id: importDialog
        objectName: "importDialog"
        title: "Import Mailbox"
        fileMode: FileDialog.OpenFile
        onAccepted: dialogs.importChosen(selectedFile)
    }
    FileDialog {
        id: exportDialog
        objectName: "exportDialog"
        title: "Export Selected as MBOX"
        fileMode: FileDialog.SaveFile
        onAccepted: dialogs.exportChosen(selectedFile)
    }
}
