import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvane.Settings
import Orvane.Support

// The AI tab: the master switch with the vendor and chat-model pickers and,
// behind the tab's own link, the model, the user's API keys, the advanced
// switches with the writing-style analysis, and the monthly estimate.
ScrollView {
    id: tab
    objectName: "aiSettingsTab"
    readonly property AISettingsModel model: ai
    contentWidth: availableWidth
    clip: true

    AISettingsModel { id: ai; preferences: Preferences }
    Component.onCompleted: ai.loadAPIKeys()

    component Toggle: SettingsSwitch {
        property string key
        objectName: "ai." + key
        value: { ai.revision; return ai.isOn(key) }
        onToggledTo: (on) => ai.setOn(key, on)
    }
    component Caption: Label {
        Layout.fillWidth: true
        wrapMode: Text.WordWrap
        textFormat: Text.PlainText
        color: Theme.secondaryText
        font.pixelSize: Preferences.scaled(11)
    }

    // One vendor's key: its title and page link, the field, Show/Hide, Save,
    // and the store's refusal when the last Save failed.
    component KeyRow: ColumnLayout {
        id: keyRow
        property string service
        property string title
        property string placeholder
        readonly property string error: ai.keyErrors[service] || ""
        Layout.fillWidth: true
        spacing: 4
        RowLayout {
            Layout.fillWidth: true
            Label {
                text: keyRow.title
                color: Theme.text
                font.pixelSize: Preferences.scaled(11)
                font.weight: Font.DemiBold
            }
            Item { Layout.fillWidth: true }
            AbstractButton {
                id: pageLink
                objectName: "ai.key." + keyRow.service + ".page"
                text: "Get API Key ↗"
                Accessible.role: Accessible.Button
                Accessible.name: keyRow.title + " Get API Key"
                hoverEnabled: true
                contentItem: Label {
                    text: pageLink.text
                    color: Theme.accent
                    font.pixelSize: Preferences.scaled(11)
                    font.underline: pageLink.hovered
                }
                background: null
                HoverHandler { cursorShape: Qt.PointingHandCursor }
                onClicked: ai.openKeyPage(keyRow.service)
            }
        }
        RowLayout {
            Layout.fillWidth: true
            spacing: 6
            TextField {
                objectName: "ai.key." + keyRow.service
                Layout.fillWidth: true
                // A fixed name: the key itself never reaches a screen reader's label.
                Accessible.name: keyRow.title + " API key"
                placeholderText: keyRow.placeholder
                echoMode: ai.isKeyVisible ? TextInput.Normal : TextInput.Password
                font.family: ai.isKeyVisible ? "monospace" : Qt.application.font.family
                font.pixelSize: Preferences.scaled(13)
                inputMethodHints: Qt.ImhSensitiveData | Qt.ImhNoPredictiveText
                text: ai.keyTexts[keyRow.service] || ""
                onTextEdited: ai.setKeyText(keyRow.service, text)
            }
            Button {
                objectName: "ai.key." + keyRow.service + ".visibility"
                Layout.preferredWidth: 56
                text: ai.isKeyVisible ? "Hide" : "Show"
                Accessible.name: keyRow.title + " " + text
                onClicked: ai.toggleKeyVisible()
            }
            Button {
                objectName: "ai.key." + keyRow.service + ".save"
                text: "Save"
                highlighted: true
                Accessible.name: keyRow.title + " Save"
                onClicked: ai.saveAPIKey(keyRow.service)
            }
        }
        Label {
            objectName: "ai.key." + keyRow.service + ".error"
            visible: keyRow.error.length > 0
            Layout.fillWidth: true
            wrapMode: Text.WordWrap
            textFormat: Text.PlainText
            text: keyRow.error
            color: Theme.alertRed
            font.pixelSize: Preferences.scaled(11)
        }
    }

    ColumnLayout {
        width: tab.availableWidth - 40
        x: 20
        spacing: 18

        Item { implicitHeight: 2 }

        FormSection {
            objectName: "ai.features"
            title: "AI Features"
            Toggle {
                key: PreferenceKeys.prefAiEnabled
                text: "Enable AI Features"
                help: "Master toggle for all AI-powered features in Orvane. When disabled, no data is sent to AI providers."
            }
            SettingsPicker {
                objectName: "ai.provider"
                visible: aiOn.on
                label: "AI Provider"
                help: "Choose the AI provider used by compose assistance and AI features. Bring your own API key."
                model: ai.services.map((row) => row.label)
                value: ai.serviceIndex
                onActivated: (index) => ai.chooseService(index)
            }
            RowLayout {
                objectName: "ai.model"
                visible: ai.showsModelPicker && aiOn.on
                Layout.fillWidth: true
                spacing: 8
                Label { text: "Model"; color: Theme.text; font.pixelSize: Preferences.scaled(13) }
                Item { Layout.fillWidth: true }
                ComboBox {
                    id: modelBox
                    objectName: "ai.model.box"
                    Layout.preferredWidth: 220
                    Accessible.name: "Model"
                    Accessible.description: ToolTip.text
                    model: ai.modelRows
                    textRole: "displayName"
                    currentIndex: ai.modelIndex
                    hoverEnabled: true
                    font.pixelSize: Preferences.scaled(13)
                    ToolTip.visible: hovered && !popup.visible
                    ToolTip.delay: 600
                    ToolTip.text: "Choose the specific model for the selected provider. Larger models are more capable but cost more per request."
                    contentItem: ColumnLayout {
                        spacing: 1
                        Label {
                            Layout.leftMargin: 8
                            text: modelBox.currentIndex >= 0 ? modelBox.currentText : ""
                            textFormat: Text.PlainText
                            color: Theme.text
                            font.pixelSize: Preferences.scaled(13)
                        }
                        Label {
                            Layout.leftMargin: 8
                            visible: text.length > 0
                            text: modelBox.currentIndex >= 0 ? ai.modelRows[modelBox.currentIndex].tier : ""
                            textFormat: Text.PlainText
                            color: Theme.secondaryText
                            font.pixelSize: Preferences.scaled(10)
                        }
                    }
                    delegate: ItemDelegate {
                        id: modelRow
                        required property var modelData
                        required property int index
                        width: modelBox.width
                        Accessible.name: modelData.displayName
                        highlighted: modelBox.highlightedIndex === index
                        contentItem: ColumnLayout {
                            spacing: 1
                            Label { text: modelRow.modelData.displayName; textFormat: Text.PlainText; color: Theme.text; font.pixelSize: Preferences.scaled(13) }
                            Label { text: modelRow.modelData.tier; textFormat: Text.PlainText; color: Theme.secondaryText; font.pixelSize: Preferences.scaled(10) }
                        }
                    }
                    onActivated: (index) => {
                        ai.chooseModel(index)
                        modelBox.currentIndex = Qt.binding(() => ai.modelIndex)
                    }
                }
            }
            SettingsPicker {
                objectName: "ai.chatModel"
                visible: aiOn.on
                label: "Chat Model"
                help: "Choose the model shown in the chat sidebar."
                model: ai.chatModelLabels
                value: ai.chatModelIndex
                onActivated: (index) => ai.chooseChatModel(index)
            }
            RowLayout {
                objectName: "ai.disabledNotice"
                visible: !aiOn.on
                spacing: 8
                SymbolIcon { name: "brain"; size: 14; tint: Theme.secondaryText }
                Caption { text: "All AI features are disabled. No data is sent to external services." }
            }
            // The master switch as the rows above follow it.
            QtObject { id: aiOn; readonly property bool on: { ai.revision; return ai.isOn(PreferenceKeys.prefAiEnabled) } }
        }

        FormSection {
            objectName: "ai.keys"
            title: "API Keys (BYOK)"
            visible: ai.showAdvanced
            RowLayout {
                Layout.fillWidth: true
                Layout.bottomMargin: 4
                spacing: 8
                SymbolIcon { Layout.alignment: Qt.AlignTop; Layout.topMargin: 2; name: "key.fill"; size: 12; tint: Theme.cautionOrange }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 2
                    Label {
                        text: "Bring Your Own Key"
                        color: Theme.text
                        font.pixelSize: Preferences.scaled(11)
                        font.weight: Font.DemiBold
                    }
                    Caption {
                        text: "Orvane uses your own API keys — billed directly to you by each provider. Keys are stored in the system keyring and never sent to Orvane servers."
                    }
                }
            }
            KeyRow { service: "claude"; title: "Claude (Anthropic)"; placeholder: "sk-ant-..." }
            Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: Theme.separator }
            KeyRow { service: "openai"; title: "OpenAI (GPT-4)"; placeholder: "sk-..." }
            Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: Theme.separator }
            KeyRow { service: "gemini"; title: "Gemini (Google)"; placeholder: "AIza..." }
        }

        FormSection {
            objectName: "ai.advanced"
            title: "Advanced AI"
            visible: ai.showAdvanced
            SettingsPicker {
                objectName: "ai.triage"
                label: "Triage Sensitivity"
                help: "Controls how aggressively Orv prioritizes and categorizes incoming email."
                model: ai.triageLabels
                value: ai.triageIndex
                onActivated: (index) => ai.chooseTriage(index)
            }
            Toggle {
                key: PreferenceKeys.personaEngineEnabled
                text: "Persona Engine"
                help: "Learn your writing style across accounts to draft replies that sound like you. Requires 20+ sent messages to calibrate."
            }
            SettingsSwitch {
                objectName: "ai.writingStyle"
                text: "My Writing Style"
                help: "Analyze recent sent messages and use the profile in AI compose."
                value: ai.writingStyleEnabled
                onToggledTo: (on) => ai.setWritingStyleEnabled(on)
            }
            Button {
                id: analyzeButton
                objectName: "ai.analyzeWritingStyle"
                enabled: ai.canAnalyzeWritingStyle
                text: ai.isAnalyzingWritingStyle ? "Analyzing…" : "Analyze My Style"
                Accessible.name: "Analyze My Style"
                onClicked: ai.analyzeWritingStyle()
                contentItem: RowLayout {
                    spacing: 6
                    SymbolIcon {
                        visible: !ai.isAnalyzingWritingStyle
                        name: "wand.and.stars"
                        size: 14
                        tint: analyzeButton.enabled ? Theme.text : Theme.secondaryText
                    }
                    Label {
                        text: analyzeButton.text
                        color: analyzeButton.enabled ? Theme.text : Theme.secondaryText
                        font.pixelSize: Preferences.scaled(13)
                    }
                }
                BusyIndicator {
                    anchors.verticalCenter: parent.verticalCenter
                    anchors.left: parent.right
                    anchors.leftMargin: 6
                    width: 16
                    height: 16
                    running: ai.isAnalyzingWritingStyle
                    visible: running
                }
            }
            Caption {
                objectName: "ai.writingStyleStatus"
                visible: ai.writingStyleStatus.length > 0
                text: ai.writingStyleStatus
            }
            Toggle { key: PreferenceKeys.autoCategorization; text: "Auto-Categorization"; help: "Automatically categorize incoming messages using AI." }
            Toggle { key: PreferenceKeys.threadSummarization; text: "Thread Summarization"; help: "Show AI-generated summaries for long email threads." }
            Toggle { key: PreferenceKeys.smartSendTimeAI; text: "Smart Send Time"; help: "Suggest optimal send times based on recipient engagement patterns." }
            Toggle {
                key: PreferenceKeys.aiChatAssistant
                text: "Chat Assistant"
                help: "Chat with your inbox. Ask questions like 'What meetings do I have today?' or 'Find the invoice from last week.'"
            }
            Toggle { key: PreferenceKeys.aiComposeAssist; text: "Compose Assist"; help: "Use AI to help write and improve email drafts." }
            Toggle { key: PreferenceKeys.prefAiSmartRepliesEnabled; text: "Quick Reply Suggestions"; help: "Show AI-generated quick reply options for incoming emails." }
            Toggle {
                key: PreferenceKeys.aiInboxCategories
                text: "Inbox Categories"
                help: "Use on-device AI to categorize emails into Primary, Social, Promotions, Updates, and Forums."
            }
            Toggle {
                key: PreferenceKeys.aiEmailScreener
                text: "Email Screener"
                help: "Screen emails from unknown senders. New senders are held for your approval before reaching your inbox."
            }
        }

        FormSection {
            objectName: "ai.cost"
            title: "AI Cost Controls"
            visible: ai.showAdvanced
            RowLayout {
                Layout.fillWidth: true
                spacing: 8
                SymbolIcon { name: "dollarsign.circle"; size: 14; tint: Theme.successText }
                Label { text: "Estimated Monthly Cost"; color: Theme.text; font.pixelSize: Preferences.scaled(13) }
                Item { Layout.fillWidth: true }
                Label {
                    objectName: "ai.costEstimate"
                    text: ai.costEstimate
                    color: Theme.secondaryText
                    font.pixelSize: Preferences.scaled(13)
                }
            }
            Caption {
                text: "AI costs depend on usage volume. Triage and summarization use the most tokens. Disable individual features above to reduce costs."
            }
        }

        FormSection {
            AdvancedSettingsButton {
                objectName: "ai.advancedLink"
                shown: ai.showAdvanced
                onClicked: ai.toggleAdvanced()
            }
        }

        Item { implicitHeight: 8 }
    }
}
