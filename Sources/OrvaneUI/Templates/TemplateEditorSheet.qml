import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvane.Support
import Orvane.Templates

// The editor of one template, 520 by 560: name, category, subject, body and
// the placeholder help. Save (Ctrl+Return) hands the template on and closes
// at once; Cancel (Escape) stores nothing.
Popup {
    id: sheet
    objectName: "templateEditorSheet"
    property TemplateEditorModel editor

    parent: Overlay.overlay
    anchors.centerIn: parent
    modal: true
    background: SheetFrame { color: Theme.windowBackground }
    palette: Theme.controlPalette
    focus: true
    closePolicy: Popup.CloseOnEscape
    width: 520
    height: 560
    padding: 0

    Shortcut {
        sequences: ["Ctrl+Return", "Ctrl+Enter"]
        enabled: sheet.visible
        onActivated: sheet.editor.commitEdits()
    }

    contentItem: ColumnLayout {
        spacing: 0
        RowLayout {
            Layout.fillWidth: true
            Layout.margins: 12
            Label { text: sheet.editor.title; font.weight: Font.DemiBold; color: Theme.text }
            Item { Layout.fillWidth: true }
            Button { objectName: "templateEditor.cancel"; text: "Cancel"; onClicked: sheet.editor.cancel() }
            Button {
                objectName: "templateEditor.save"
                text: "Save"
                highlighted: true
                enabled: sheet.editor.canSave
                onClicked: sheet.editor.commitEdits()
            }
        }
        Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: Theme.separator }
        ScrollView {
            Layout.fillWidth: true
            Layout.fillHeight: true
            contentWidth: availableWidth
            clip: true
            ColumnLayout {
                width: parent.width - 32
                x: 16
                spacing: 10
                Item { implicitHeight: 4 }
                Label { text: "Template Details"; font.weight: Font.DemiBold; color: Theme.text }
                TextField {
                    objectName: "templateEditor.name"
                    Layout.fillWidth: true
                    placeholderText: "Name"
                    Accessible.name: "Name"
                    text: sheet.editor.name
                    onTextEdited: sheet.editor.name = text
                }
                TextField {
                    objectName: "templateEditor.category"
                    Layout.fillWidth: true
                    placeholderText: "Category (optional)"
                    Accessible.name: "Category (optional)"
                    text: sheet.editor.category
                    onTextEdited: sheet.editor.category = text
                }
                Label { text: "Email Content"; font.weight: Font.DemiBold; color: Theme.text }
                TextField {
                    objectName: "templateEditor.subject"
                    Layout.fillWidth: true
                    placeholderText: "Subject"
                    Accessible.name: "Subject"
                    text: sheet.editor.subject
                    onTextEdited: sheet.editor.subject = text
                }
                Label { text: "Body"; font.pixelSize: 12; color: Theme.secondaryText }
                Rectangle {
                    Layout.fillWidth: true
                    Layout.preferredHeight: 180
                    radius: 6
                    color: Qt.rgba(0.5, 0.5, 0.5, 0.08)
                    TextArea {
                        objectName: "templateEditor.body"
                        anchors.fill: parent
                        anchors.margins: 4
                        Accessible.name: "Body"
                        textFormat: TextEdit.PlainText
                        font.family: "monospace"
                        wrapMode: TextEdit.Wrap
                        background: null
                        color: Theme.text
                        text: sheet.editor.bodyText
                        onTextChanged: if (text !== sheet.editor.bodyText) sheet.editor.bodyText = text
                    }
                }
                Label { text: "Variables"; font.weight: Font.DemiBold; color: Theme.text }
                Label { text: "Use these placeholders in subject and body:"; font.pixelSize: 11; color: Theme.secondaryText }
                Repeater {
                    model: sheet.editor.variableList
                    RowLayout {
                        required property var modelData
                        Label {
                            Layout.preferredWidth: 100
                            text: modelData.token
                            font.family: "monospace"
                            font.pixelSize: 11
                            color: Theme.systemBlue
                        }
                        Label { text: modelData.description; font.pixelSize: 11; color: Theme.secondaryText }
                    }
                }
                Item { implicitHeight: 8 }
            }
        }
    }
}
