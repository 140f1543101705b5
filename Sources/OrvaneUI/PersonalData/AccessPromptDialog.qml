import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvane.Support
import Orvane.PersonalData

// The question the gate asks the first time a personal-data store is
// needed; it shows while AccessPromptModel asks, in the dialog of the window
// the model chose. Escape counts as "Don't Allow".
Dialog {
    id: prompt
    objectName: "personalDataAccessPrompt"
    // The window this dialog sits in when it is not the main window's: it
    // asks there while the user works in that window.
    property QtObject hostWindow: null
    title: AccessPromptModel.title
    modal: true
    background: SheetFrame {}
    header: SheetTitle { text: prompt.title }
    palette: Theme.controlPalette
    closePolicy: Popup.CloseOnEscape
    visible: AccessPromptModel.asking && AccessPromptModel.hostWindow === hostWindow
    onHostWindowChanged: AccessPromptModel.addHost(hostWindow)
    Component.onCompleted: AccessPromptModel.addHost(hostWindow)
    width: Math.min(420, parent ? parent.width - 40 : 420)

    onRejected: AccessPromptModel.answer(false)

    contentItem: ColumnLayout {
        spacing: 12
        Label {
            Layout.fillWidth: true
            text: AccessPromptModel.message
            textFormat: Text.PlainText
            wrapMode: Text.WordWrap
            color: Theme.secondaryText
            Accessible.name: text
        }
    }

    footer: DialogButtonBox {
        background: null
        Button {
            objectName: "personalDataAccessPrompt.deny"
            text: qsTr("Don't Allow")
            Accessible.name: text
            DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
        }
        Button {
            objectName: "personalDataAccessPrompt.allow"
            text: qsTr("Allow")
            Accessible.name: text
            highlighted: true
            DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole
            onClicked: AccessPromptModel.answer(true)
        }
        onRejected: AccessPromptModel.answer(false)
    }
}
