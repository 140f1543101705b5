import QtQuick
import QtQuick.Controls
import Orvane.Support

// Shown while a sign-in waits in the user's browser: the page opened there,
// and the redirect back ends the wait. Cancel gives up the sign-in.
Dialog {
    id: dialog
    objectName: "signInWaitDialog"
    // A WebAuthSessionModel.
    required property QtObject model

    title: "Sign In"
    modal: true
    background: SheetFrame {}
    header: SheetTitle { text: dialog.title }
    palette: Theme.controlPalette
    closePolicy: Popup.NoAutoClose
    visible: model.pending
    // A set width, as the program's other dialogs have: sized from its
    // contents, the dialog and its one-button footer measured each other
    // in a loop.
    width: Math.min(420, parent ? parent.width - 40 : 420)

    contentItem: Label {
        objectName: "signInWaitDialog.message"
        text: dialog.model.message
        Accessible.name: text
        wrapMode: Text.WordWrap
    }

    footer: DialogButtonBox {
        background: null
        Button {
            objectName: "signInWaitDialog.cancel"
            text: "Cancel"
            Accessible.name: text
            DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
        }
        onRejected: dialog.model.cancel()
    }
}
