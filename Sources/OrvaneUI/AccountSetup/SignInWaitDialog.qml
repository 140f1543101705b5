import QtQuick
import QtQuick.Controls

// Shown while a sign-in waits in the user's browser: the page opened there,
// and the redirect back ends the wait. Cancel gives up the sign-in.
Dialog {
    id: dialog
    objectName: "signInWaitDialog"
    // A WebAuthSessionModel.
    required property QtObject model

    title: "Sign In"
    modal: true
    closePolicy: Popup.NoAutoClose
    visible: model.pending

    Label {
        objectName: "signInWaitDialog.message"
        text: dialog.model.message
        Accessible.name: text
        wrapMode: Text.WordWrap
        width: Math.min(implicitWidth, 360)
    }

    footer: DialogButtonBox {
        Button {
            objectName: "signInWaitDialog.cancel"
            text: "Cancel"
            Accessible.name: text
            DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
        }
        onRejected: dialog.model.cancel()
    }
}
