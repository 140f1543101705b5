import QtQuick
import QtQuick.Dialogs
import Orvane.MessageDetail

// The save dialogs of "Export as EML..." and "Save As...": one dialog for
// each request of the view model, proposing its name in the dialog's folder
// and answering with the request's number.
Item {
    id: dialogs
    required property MessageDetailViewModel viewModel
    // The dialogs still open, for the tests that answer them.
    property var openDialogs: []

    Component {
        id: saveDialog
        FileDialog {
            property int request: 0
            objectName: "messageDetail.saveDialog"
            fileMode: FileDialog.SaveFile
            onAccepted: {
                dialogs.viewModel.toolbar.chooseSaveFile(request, selectedFile)
                dialogs.finish(this)
            }
            onRejected: {
                dialogs.viewModel.toolbar.cancelSaveFile(request)
                dialogs.finish(this)
            }
        }
    }

    function finish(dialog) {
        openDialogs = openDialogs.filter(d => d !== dialog)
        dialog.destroy()
    }

    Connections {
        target: dialogs.viewModel.toolbar
        function onSaveFileRequested(request, title, proposedName, nameFilters) {
            const dialog = saveDialog.createObject(dialogs, {
                request: request,
                title: title,
                nameFilters: nameFilters.length > 0 ? nameFilters : ["All files (*)"]
            })
            dialog.selectedFile = dialog.currentFolder + "/" + encodeURIComponent(proposedName)
            dialogs.openDialogs = dialogs.openDialogs.concat([dialog])
            dialog.open()
        }
    }
}
