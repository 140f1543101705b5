import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import QtQuick.Layouts
import Orvane.ComposeWidgets
import Orvane.Settings
import Orvane.Signatures
import Orvane.Support

// The Signatures tab: an account, the form of its signature and that
// form's editor. Nothing is stored until "Save Signature" or "Clear".
ScrollView {
    id: tab
    objectName: "signaturesSettingsTab"
    readonly property SignaturesViewModel model: signatures
    contentWidth: availableWidth
    clip: true

    SignaturesViewModel { id: signatures }
    Component.onCompleted: signatures.appeared()

    FileDialog {
        id: imageDialog
        title: "Choose a signature image (max 200 KB)"
        fileMode: FileDialog.OpenFile
        nameFilters: ["Images (*.png *.jpg *.jpeg *.gif)"]
        onAccepted: signatures.chooseImageFile(selectedFile)
    }

    ColumnLayout {
        width: tab.availableWidth - 40
        x: 20
        spacing: 18

        Item { implicitHeight: 2 }

        FormSection {
            objectName: "signatures.accounts"
            title: "Account Signatures"
            Label {
                visible: signatures.accounts.length === 0
                text: "Add an account before creating signatures."
                color: Theme.secondaryText
            }
            SettingsPicker {
                objectName: "signatures.account"
                visible: signatures.accounts.length > 0
                label: "Account"
                boxWidth: 320
                model: signatures.accounts.map((account) => account.label)
                value: signatures.selectedAccountIndex
                onActivated: (index) => signatures.selectedAccountID = signatures.accounts[index].id
            }
            RowLayout {
                visible: signatures.accounts.length > 0
                Layout.fillWidth: true
                Label { text: "Signature Format"; color: Theme.text; font.pixelSize: Preferences.scaled(13) }
                Item { Layout.fillWidth: true }
                SegmentedPicker {
                    objectName: "signatures.format"
                    Accessible.name: "Signature Format"
                    Layout.preferredWidth: 360
                    model: signatures.modeLabels
                    currentIndex: signatures.modeIndex
                    onActivated: (index) => signatures.modeIndex = index
                }
            }
        }

        FormSection {
            objectName: "signatures.editor"
            title: "Add Signature"
            visible: signatures.hasSelectedAccount

            // Plain text.
            ScrollView {
                visible: signatures.modeIndex === 0
                Layout.fillWidth: true
                Layout.preferredHeight: 180
                background: Rectangle { color: Theme.textBackground; border.color: Theme.separator }
                TextArea {
                    objectName: "signatures.plainText"
                    Accessible.name: "Plain text signature"
                    textFormat: TextEdit.PlainText
                    font.family: "monospace"
                    wrapMode: TextEdit.Wrap
                    color: Theme.text
                    text: signatures.plainText
                    onTextChanged: if (text !== signatures.plainText) signatures.plainText = text
                    ToolTip.text: signatures.plainTextHelp
                    ToolTip.visible: hovered
                    hoverEnabled: true
                }
            }

            // Rich text.
            ColumnLayout {
                visible: signatures.modeIndex === 1
                Layout.fillWidth: true
                spacing: 8
                RowLayout {
                    Layout.fillWidth: true
                    SymbolIcon { name: "textformat"; size: 14 }
                    Label { text: "Rich text editor"; color: Theme.secondaryText }
                    Item { Layout.fillWidth: true }
                    Button {
                        objectName: "signatures.usePlainText"
                        text: "Use Plain Text"
                        onClicked: signatures.usePlainTextInRichEditor()
                    }
                }
                Rectangle {
                    Layout.fillWidth: true
                    Layout.preferredHeight: 220
                    border.color: Theme.separator
                    color: "transparent"
                    RichTextEditor {
                        id: richEditor
                        objectName: "signatures.richText"
                        anchors.fill: parent
                        anchors.margins: 1
                        fontName: "System"
                        fontSize: 14
                        spellCheckEnabled: true
                        Component.onCompleted: signatures.attachRichEditor(richEditor.textArea.textDocument)
                    }
                }
            }

            // Drawing.
            ColumnLayout {
                visible: signatures.modeIndex === 2
                Layout.fillWidth: true
                spacing: 8
                SegmentedPicker {
                    objectName: "signatures.drawingTool"
                    Accessible.name: "Drawing Tool"
                    Layout.preferredWidth: 200
                    model: signatures.drawing.toolLabels
                    currentIndex: signatures.drawing.toolIndex
                    onActivated: (index) => signatures.drawing.toolIndex = index
                }
                Rectangle {
                    Layout.fillWidth: true
                    Layout.preferredHeight: 220
                    radius: 8
                    color: Theme.textBackground
                    border.color: Theme.separator
                    SignatureDrawingPad {
                        id: pad
                        objectName: "signatures.drawingPad"
                        anchors.fill: parent
                        drawing: signatures.drawing
                        strokeColor: Theme.text
                        Accessible.role: Accessible.Canvas
                        Accessible.name: "Signature drawing"
                        DragHandler {
                            id: drag
                            target: null
                            dragThreshold: 0
                            onActiveChanged: {
                                if (active)
                                    signatures.drawing.dragTo(centroid.pressPosition.x, centroid.pressPosition.y)
                                else
                                    signatures.drawing.endStroke()
                            }
                            onCentroidChanged: if (active) signatures.drawing.dragTo(centroid.position.x, centroid.position.y)
                        }
                    }
                }
            }

            // Image.
            ColumnLayout {
                visible: signatures.modeIndex === 3
                Layout.fillWidth: true
                spacing: 12
                Rectangle {
                    Layout.fillWidth: signatures.imagePreview.length === 0
                    Layout.preferredWidth: signatures.imagePreview.length > 0 ? preview.paintedWidth + 16 : -1
                    Layout.preferredHeight: signatures.imagePreview.length > 0 ? preview.paintedHeight + 16 : 120
                    radius: 8
                    color: Theme.textBackground
                    border.color: Theme.separator
                    Image {
                        id: preview
                        objectName: "signatures.imagePreview"
                        anchors.centerIn: parent
                        visible: signatures.imagePreview.length > 0
                        source: signatures.imagePreview
                        fillMode: Image.PreserveAspectFit
                        width: 300
                        height: 120
                        sourceSize.width: 300
                        sourceSize.height: 120
                    }
                    Label {
                        anchors.centerIn: parent
                        visible: signatures.imagePreview.length === 0
                        text: "No image selected"
                        color: Theme.secondaryText
                    }
                }
                Label {
                    objectName: "signatures.imageError"
                    visible: text.length > 0
                    text: signatures.imageValidationError
                    font.pixelSize: 11
                    color: Theme.systemRed
                }
                RowLayout {
                    spacing: 10
                    Button {
                        objectName: "signatures.chooseImage"
                        text: "Choose Image…"
                        onClicked: imageDialog.open()
                    }
                    Button {
                        objectName: "signatures.removeImage"
                        visible: signatures.hasImage
                        text: "Remove"
                        palette.buttonText: Theme.systemRed
                        onClicked: signatures.removeImage()
                    }
                }
                Label {
                    text: "PNG, JPEG, or GIF. Maximum 200 KB."
                    font.pixelSize: 11
                    color: Theme.secondaryText
                }
            }
        }

        RowLayout {
            visible: signatures.hasSelectedAccount
            Layout.fillWidth: true
            Button {
                objectName: "signatures.clear"
                text: "Clear"
                onClicked: signatures.clearSignature()
            }
            Item { Layout.fillWidth: true }
            Button {
                objectName: "signatures.save"
                text: "Save Signature"
                highlighted: true
                onClicked: signatures.saveSignature()
            }
        }
        Item { implicitHeight: 8 }
    }
}
