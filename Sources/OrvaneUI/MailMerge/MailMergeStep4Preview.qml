import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvane.Support

// Step 4: the first three messages as they will read, and the two ways to
// finish.
MailMergeStepPage {
    id: page
    title: "Step 4: Preview & Send"
    showsNext: false

    Label {
        objectName: "mailMerge.previewCaption"
        text: page.wizard.previewCaption
        font.pixelSize: 11
        color: Theme.secondaryText
    }
    ScrollView {
        Layout.fillWidth: true
        Layout.fillHeight: true
        clip: true
        ScrollBar.vertical.policy: ScrollBar.AlwaysOn
        ColumnLayout {
            width: page.width - 56
            spacing: 8
            Repeater {
                model: page.wizard.previews
                GroupBox {
                    required property var modelData
                    Layout.fillWidth: true
                    title: modelData.recipient
                    ColumnLayout {
                        width: parent.width
                        spacing: 4
                        Label {
                            Layout.fillWidth: true
                            text: modelData.subject
                            textFormat: Text.PlainText
                            font.pixelSize: 11
                            font.weight: Font.Medium
                            elide: Text.ElideRight
                            color: Theme.text
                        }
                        Label {
                            Layout.fillWidth: true
                            text: modelData.body
                            textFormat: Text.PlainText
                            font.pixelSize: 11
                            maximumLineCount: 4
                            wrapMode: Text.Wrap
                            elide: Text.ElideRight
                            color: Theme.text
                        }
                    }
                }
            }
        }
    }
    Label {
        objectName: "mailMerge.sendError"
        visible: text.length > 0
        text: page.wizard.sendError
        textFormat: Text.PlainText
        font.pixelSize: 11
        color: Theme.systemRed
    }
    Label {
        objectName: "mailMerge.sent"
        visible: page.wizard.sentCount > 0
        text: page.wizard.sentText
        font.pixelSize: 11
        color: Theme.positiveGreen
    }
    RowLayout {
        Layout.fillWidth: true
        Layout.bottomMargin: 16
        Button {
            objectName: "mailMerge.saveDrafts"
            text: "Save as Drafts"
            enabled: page.wizard.canSaveDrafts
            onClicked: page.wizard.saveDrafts()
        }
        Item { Layout.fillWidth: true }
        BusyIndicator { visible: page.wizard.isSending; running: visible; implicitWidth: 20; implicitHeight: 20 }
        Button {
            objectName: "mailMerge.sendAll"
            text: page.wizard.sendAllTitle
            highlighted: true
            enabled: page.wizard.canSend
            onClicked: page.wizard.sendAll()
        }
    }
}
