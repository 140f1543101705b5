import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import Orvane.MessageDetail
import Orvane.Support

// The strip's questions to the user: the folder "Download All" saves into,
// whether to open a file that could run, and the alert after a failed
// download or save.
Item {
    id: dialogs
    required property AttachmentListModel attachments

    FolderDialog {
        id: folderDialog
        objectName: "messageDetail.folderDialog"
        acceptLabel: qsTr("Download")
        // Qt's own dialog (used where the desktop offers none) takes only a
        // folder highlighted inside the one shown, so an empty folder could
        // not be chosen at all: whenever nothing inside is highlighted, the
        // folder shown is the one chosen.
        onCurrentFolderChanged: if (visible && selectedFolder.toString().length === 0) selectedFolder = currentFolder
        onSelectedFolderChanged: if (visible && selectedFolder.toString().length === 0) selectedFolder = currentFolder
        onAccepted: dialogs.attachments.chooseFolder(selectedFolder)
        onRejected: dialogs.attachments.cancelFolderChoice()
    }
    Connections {
        target: dialogs.attachments
        function onFolderChoiceRequested(message) {
            folderDialog.title = message
            folderDialog.open()
        }
    }

    Connections {
        target: dialogs.attachments
        function onOpenQuestionChanged() {
            if (dialogs.attachments.openQuestionVisible)
                Qt.callLater(openQuestion.open)
        }
    }
    Dialog {
        id: openQuestion
        objectName: "messageDetail.attachmentOpenQuestion"
        parent: Overlay.overlay
        anchors.centerIn: parent
        modal: true
        background: SheetFrame {}
        header: SheetTitle { text: openQuestion.title }
        palette: Theme.controlPalette
        closePolicy: Popup.NoAutoClose
        title: dialogs.attachments.openQuestionTitle
        // As wide as its text column, never as wide as a long file name in
        // the title would make it: the title is cut, the text wraps.
        contentWidth: 360
        // Until it is placed in a window's overlay it has no parent to fit.
        width: parent ? Math.min(contentWidth + leftPadding + rightPadding, parent.width - 48)
                      : contentWidth + leftPadding + rightPadding
        footer: DialogButtonBox {
            background: null
            Button {
                objectName: "messageDetail.attachmentOpenQuestion.cancel"
                text: qsTr("Cancel")
                DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
            }
            Button {
                objectName: "messageDetail.attachmentOpenQuestion.open"
                text: qsTr("Open")
                DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole
            }
        }
        Label {
            objectName: "messageDetail.attachmentOpenQuestionText"
            width: parent.width
            text: dialogs.attachments.openQuestionText
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
        }
        onAccepted: dialogs.attachments.confirmOpen()
        onRejected: dialogs.attachments.cancelOpen()
    }

    Connections {
        target: dialogs.attachments
        function onAlertChanged() {
            if (dialogs.attachments.alertVisible)
                Qt.callLater(alert.open)
        }
    }
    Dialog {
        id: alert
        objectName: "messageDetail.attachmentAlert"
        parent: Overlay.overlay
        anchors.centerIn: parent
        modal: true
        background: SheetFrame {}
        header: SheetTitle { text: alert.title }
        footer: DialogButtonBox { background: null }
        palette: Theme.controlPalette
        closePolicy: Popup.NoAutoClose
        title: qsTr("Attachment Download Failed")
        standardButtons: Dialog.Ok
        // A long file name is one long word: the alert keeps its width and
        // wraps it, rather than growing to the window's.
        contentWidth: 320
        // Until it is placed in a window's overlay it has no parent to fit.
        width: parent ? Math.min(contentWidth + leftPadding + rightPadding, parent.width - 48)
                      : contentWidth + leftPadding + rightPadding
        Label {
            objectName: "messageDetail.attachmentAlertText"
            width: parent.width
            text: dialogs.attachments.alertText
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
        }
        onAccepted: dialogs.attachments.dismissAlert()
    }
}
