import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvane.Support

// Step 1: subject and body with {{placeholders}}, or a saved template.
MailMergeStepPage {
    id: page
    title: "Step 1: Template"
    nextEnabled: wizard.canLeaveTemplate
    onNext: wizard.nextFromTemplate()

    RowLayout {
        visible: page.wizard.templateChoices.length > 0
        Label { text: "Use template:"; color: Theme.text }
        PlainComboBox {
            objectName: "mailMerge.templatePicker"
            Layout.fillWidth: true
            model: page.wizard.templateChoices
            // The picker always reads "compose inline": only a choice counts.
            currentIndex: 0
            onActivated: (index) => { page.wizard.chooseTemplate(index); currentIndex = 0 }
        }
    }
    TextField {
        objectName: "mailMerge.subject"
        Layout.fillWidth: true
        placeholderText: "Subject (use {{placeholders}})"
        Accessible.name: "Subject"
        text: page.wizard.subject
        onTextEdited: page.wizard.subject = text
    }
    ScrollView {
        Layout.fillWidth: true
        Layout.fillHeight: true
        Layout.minimumHeight: 160
        background: Rectangle { color: Theme.textBackground; border.color: Theme.separator }
        TextArea {
            objectName: "mailMerge.body"
            Accessible.name: "Body"
            textFormat: TextEdit.PlainText
            font.family: "monospace"
            wrapMode: TextEdit.Wrap
            text: page.wizard.bodyText
            onTextChanged: if (text !== page.wizard.bodyText) page.wizard.bodyText = text
        }
    }
    Label {
        text: "Use {{first_name}}, {{email}}, {{company}} etc. anywhere in subject or body."
        font.pixelSize: 11
        color: Theme.secondaryText
    }
}
