import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvane.Support
import Orvane.Assistant

// The compose window's writing assistant, shown in the toolbar's popover:
// the disabled or no-keys note, the action list with the free instruction,
// the progress, or the previewed answer with Discard, Insert and Replace All.
// The slot gives `bodyText` and listens to result(kind, text) and dismissed().
ColumnLayout {
    id: panel
    objectName: "composeAIPanel"
    property string bodyText
    signal result(string kind, string text)
    signal dismissed()

    readonly property ComposeAIPanelModel model: panelModel
    width: 340
    spacing: 0

    ComposeAIPanelModel {
        id: panelModel
        bodyText: panel.bodyText
        onResult: (kind, text) => panel.result(kind, text)
        onDismissed: panel.dismissed()
    }
    Component.onCompleted: panelModel.appeared()

    component Note: ColumnLayout {
        property string symbol
        property string title
        property string detail
        Layout.fillWidth: true
        Layout.margins: 24
        spacing: 8
        SymbolIcon { Layout.alignment: Qt.AlignHCenter; name: parent.symbol; size: 22; tint: Theme.secondaryText }
        Label { Layout.alignment: Qt.AlignHCenter; text: parent.title; font.pixelSize: 13 }
        Label {
            Layout.alignment: Qt.AlignHCenter
            text: parent.detail
            horizontalAlignment: Text.AlignHCenter
            font.pixelSize: 11; color: Theme.secondaryText
        }
    }

    // --- Header.
    Rectangle {
        Layout.fillWidth: true
        // The panel's width: the popover sizes itself to it.
        Layout.preferredWidth: 340
        implicitHeight: header.implicitHeight + 16
        color: Theme.barBackground
        RowLayout {
            id: header
            anchors.fill: parent
            anchors.leftMargin: 12; anchors.rightMargin: 12
            SymbolIcon { name: "sparkles"; size: 14; tint: Theme.purple }
            Label { text: "AI Writing Assistant"; font.pixelSize: 13; font.weight: Font.DemiBold }
            Item { Layout.fillWidth: true }
            ComboBox {
                objectName: "composeAI.service"
                visible: panelModel.availableServices.length > 0
                Accessible.name: "AI Service"
                font.pixelSize: 11
                Layout.preferredWidth: 96
                model: panelModel.availableServices
                textRole: "name"
                valueRole: "service"
                currentIndex: indexOfValue(panelModel.selectedService)
                onActivated: panelModel.selectedService = currentValue
            }
            Button {
                objectName: "composeAI.dismiss"
                flat: true
                padding: 2
                Accessible.name: "Dismiss AI Panel"
                contentItem: SymbolIcon { name: "xmark.circle.fill"; size: 14; tint: Theme.secondaryText }
                onClicked: panelModel.dismiss()
            }
        }
    }
    Rectangle { Layout.fillWidth: true; height: 1; color: Theme.separator }

    // --- Content.
    Note {
        objectName: "composeAI.disabled"
        visible: panelModel.content === "disabled"
        symbol: "brain"
        title: "AI features are disabled."
        detail: "Enable them in Settings \u2192 AI."
    }
    Note {
        objectName: "composeAI.noKeys"
        visible: panelModel.content === "noKeys"
        symbol: "key"
        title: "No API keys configured."
        detail: "Add a Claude, OpenAI, or Gemini API key\nin Settings \u2192 AI \u2192 Advanced."
    }

    ColumnLayout {
        objectName: "composeAI.progress"
        visible: panelModel.content === "progress"
        Layout.fillWidth: true
        Layout.margins: 24
        spacing: 12
        BusyIndicator { Layout.alignment: Qt.AlignHCenter; running: parent.visible }
        Label {
            Layout.alignment: Qt.AlignHCenter
            text: "Processing with " + panelModel.selectedServiceName + "..."
            font.pixelSize: 13; color: Theme.secondaryText
        }
        Button {
            objectName: "composeAI.cancel"
            Layout.alignment: Qt.AlignHCenter
            text: "Cancel"
            Accessible.name: text
            onClicked: panelModel.cancel()
        }
    }

    ColumnLayout {
        objectName: "composeAI.result"
        visible: panelModel.content === "result"
        Layout.fillWidth: true
        spacing: 12
        ScrollView {
            Layout.fillWidth: true
            Layout.preferredHeight: Math.min(280, preview.implicitHeight)
            contentWidth: availableWidth
            background: Rectangle { color: Theme.windowBackground }
            TextEdit {
                id: preview
                objectName: "composeAI.preview"
                width: parent.width
                padding: 12
                readOnly: true
                selectByMouse: true
                wrapMode: TextEdit.Wrap
                textFormat: TextEdit.PlainText
                text: panelModel.resultText
                color: Theme.text
                font.pixelSize: 13
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
        }
        Label {
            objectName: "composeAI.error"
            visible: panelModel.hasError
            Layout.fillWidth: true
            Layout.leftMargin: 12; Layout.rightMargin: 12
            text: "\u26a0 " + panelModel.errorMessage
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font.pixelSize: 11; color: Theme.systemRed
        }
        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 12; Layout.rightMargin: 12; Layout.bottomMargin: 12
            spacing: 8
            Button { objectName: "composeAI.discard"; text: "Discard"; Accessible.name: text; onClicked: panelModel.discard() }
            Item { Layout.fillWidth: true }
            Button { objectName: "composeAI.insert"; text: "Insert"; Accessible.name: text; enabled: preview.text.trim().length > 0; onClicked: panelModel.insert() }
            Button {
                objectName: "composeAI.replaceAll"
                text: "Replace All"
                Accessible.name: text
                // Nothing to hand out after a failure.
                enabled: preview.text.trim().length > 0
                highlighted: true
                palette.highlight: Theme.purple
                onClicked: panelModel.replaceAll()
            }
        }
    }

    ColumnLayout {
        visible: panelModel.content === "actions"
        Layout.fillWidth: true
        spacing: 0
        ScrollView {
            Layout.fillWidth: true
            Layout.preferredHeight: Math.min(340, groups.implicitHeight + 24)
            contentWidth: availableWidth
            ColumnLayout {
                id: groups
                x: 12; y: 12
                width: parent.width - 24
                spacing: 12
                Repeater {
                    model: panelModel.actionGroups
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 4
                        Label {
                            text: modelData.category.toUpperCase()
                            font.pixelSize: 11; font.weight: Font.DemiBold; color: Theme.secondaryText
                        }
                        Repeater {
                            model: modelData.actions
                            AbstractButton {
                                id: row
                                objectName: "composeAI.action." + modelData.action
                                Layout.fillWidth: true
                                Accessible.role: Accessible.Button
                                Accessible.name: modelData.title
                                topPadding: 4; bottomPadding: 4; leftPadding: 6; rightPadding: 6
                                onClicked: panelModel.chooseAction(modelData.action)
                                background: Rectangle { radius: 4; color: row.hovered ? Theme.quaternaryLabel : "transparent" }
                                contentItem: RowLayout {
                                    spacing: 8
                                    Item {
                                        implicitWidth: 20; implicitHeight: 16
                                        SymbolIcon { anchors.centerIn: parent; name: modelData.icon; size: 14; tint: Theme.purple }
                                    }
                                    Label { text: modelData.title; color: Theme.text; font.pixelSize: 13 }
                                    Item { Layout.fillWidth: true }
                                    Label { text: "\u203a"; font.pixelSize: 10; color: Theme.withAlpha(Theme.secondaryText, 0.5) }
                                }
                                Popup {
                                    objectName: "composeAI.translateMenu"
                                    visible: modelData.action === "translate" && panelModel.showTranslateLanguagePicker
                                    onClosed: panelModel.showTranslateLanguagePicker = false
                                    x: row.width - 40
                                    width: 200
                                    padding: 12
                                    contentItem: ColumnLayout {
                                        spacing: 8
                                        Label { text: "Translate to:"; font.pixelSize: 13; font.weight: Font.DemiBold }
                                        Repeater {
                                            model: panelModel.translationLanguages
                                            Button {
                                                objectName: "composeAI.language." + modelData
                                                Layout.fillWidth: true
                                                flat: true
                                                topPadding: 2; bottomPadding: 2
                                                text: modelData
                                                Accessible.name: text
                                                onClicked: panelModel.chooseLanguage(modelData)
                                            }
                                        }
                                    }
                                }
                            }
                        }
                    }
                }
            }
        }
        Rectangle { Layout.fillWidth: true; height: 1; color: Theme.separator }
        RowLayout {
            Layout.fillWidth: true
            Layout.margins: 12
            spacing: 8
            TextField {
                id: instruction
                objectName: "composeAI.instruction"
                Layout.fillWidth: true
                placeholderText: "Ask AI anything about this email..."
                Accessible.name: "Ask AI anything about this email..."
                text: panelModel.customPrompt
                onTextEdited: panelModel.customPrompt = text
                onAccepted: panelModel.submitCustomPrompt()
            }
            Button {
                objectName: "composeAI.send"
                flat: true
                padding: 2
                enabled: panelModel.customPrompt.length > 0
                Accessible.name: "Send Instruction"
                text: "\u2191"
                font.pixelSize: 16
                palette.buttonText: Theme.purple
                onClicked: panelModel.submitCustomPrompt()
            }
        }
    }
}
