import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvane.Support
import Orvane.AccountSetup

// The password a password account's failed sign-in needs, asked for by the
// account's address over the main window: "Sign In" stores it and signs in,
// and the dialog stays with the server's reason while it is refused.
Dialog {
    id: prompt
    objectName: "signInPasswordPrompt"
    property SignInPasswordPromptModel model: null
    title: "Password Required"
    modal: true
    background: SheetFrame {}
    header: SheetTitle { text: prompt.title }
    palette: Theme.controlPalette
    // Closed only by its buttons: "Not Now" is the one way to put it off.
    closePolicy: Popup.NoAutoClose
    visible: model !== null && model.asking
    width: Math.min(440, parent ? parent.width - 40 : 440)

    onAboutToShow: field.text = ""
    // The next account's question follows without the dialog closing: what
    // was typed for the last one does not stay in the field.
    Connections {
        target: prompt.model
        function onQuestionChanged() { field.text = "" }
    }
    onRejected: model.dismiss()

    contentItem: ColumnLayout {
        spacing: 10
        Label {
            Layout.fillWidth: true
            text: prompt.model ? "Orvane could not sign in to " + prompt.model.accountEmail
                                 + ". Enter its password to connect." : ""
            textFormat: Text.PlainText
            wrapMode: Text.WordWrap
            Accessible.name: text
        }
        TextField {
            id: field
            objectName: "signInPasswordPrompt.password"
            Layout.fillWidth: true
            echoMode: TextInput.Password
            placeholderText: "Password"
            Accessible.name: "Password"
            enabled: !prompt.model || !prompt.model.saving
            focus: true
            onAccepted: prompt.model.submit(text)
        }
        Label {
            objectName: "signInPasswordPrompt.status"
            Layout.fillWidth: true
            visible: text.length > 0
            text: prompt.model ? prompt.model.status : ""
            textFormat: Text.PlainText
            wrapMode: Text.WordWrap
            color: Theme.secondaryText
            Accessible.name: text
        }
    }

    footer: DialogButtonBox {
        background: null
        Button {
            objectName: "signInPasswordPrompt.notNow"
            text: "Not Now"
            Accessible.name: text
            DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
        }
        Button {
            objectName: "signInPasswordPrompt.signIn"
            text: "Sign In"
            Accessible.name: text
            highlighted: true
            enabled: field.text.length > 0 && prompt.model && !prompt.model.saving
            // Not the accept role: the dialog stays until the account is in.
            onClicked: prompt.model.submit(field.text)
        }
    }
}
