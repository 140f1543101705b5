import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvane.Settings
import Orvane.Support

// The Composing tab: the compose window's defaults, the advanced section
// behind the tab's own link, the template library while "Message Templates"
// is on and the shortcut editor while "Custom Shortcuts" is on.
ScrollView {
    id: tab
    objectName: "composingSettingsTab"
    readonly property ComposingSettingsModel model: composing
    contentWidth: availableWidth
    clip: true

    ComposingSettingsModel { id: composing; preferences: Preferences }

    component Toggle: SettingsSwitch {
        property string toggle
        objectName: "composing." + toggle
        value: { composing.revision; return composing.isOn(toggle) }
        onToggledTo: (on) => composing.setOn(toggle, on)
    }

    ColumnLayout {
        width: tab.availableWidth - 40
        x: 20
        spacing: 18

        Item { implicitHeight: 2 }

        FormSection {
            objectName: "composing.basic"
            title: "Composing"
            SettingsPicker {
                objectName: "composing.font"
                label: "Default Font"
                help: "Default font used in new compose windows."
                model: composing.fontNames
                value: composing.fontIndex
                onActivated: (index) => composing.chooseFont(index)
            }
            RowLayout {
                Layout.fillWidth: true
                Label { text: "Default Font Size"; color: Theme.text; font.pixelSize: Preferences.scaled(13) }
                Item { Layout.fillWidth: true }
                // A stepper: its buttons move the stored size by one point, and
                // a size typed in ("16" or "16 pt") is taken, kept within the range.
                SpinBox {
                    id: stepper
                    objectName: "composing.fontSize"
                    Layout.preferredWidth: 120
                    Accessible.name: "Default Font Size"
                    from: 10
                    to: 24
                    editable: true
                    value: Math.trunc(composing.fontSize)
                    font.pixelSize: Preferences.scaled(13)
                    // Whole points: the value is the stored size without its fraction.
                    textFromValue: (value) => value + " pt"
                    valueFromText: (text) => {
                        const typed = parseInt(text, 10)
                        return isNaN(typed) ? value : typed
                    }
                    validator: RegularExpressionValidator { regularExpression: /\s*\d{0,3}\s*(p|pt)?\s*/ }
                    onValueModified: {
                        composing.stepFontSize(value - Math.trunc(composing.fontSize))
                        value = Qt.binding(() => Math.trunc(composing.fontSize))
                    }
                }
            }
            Toggle {
                toggle: "spellCheck"
                text: "Spell Check"
                help: "Enable automatic spell checking in the compose window."
            }
            Toggle {
                toggle: "autoSaveDrafts"
                text: "Auto-Save Drafts"
                help: "Automatically save drafts while composing."
            }
        }

        FormSection {
            objectName: "composing.advanced"
            title: "Advanced Composing"
            visible: composing.showAdvanced
            Toggle {
                toggle: "markdown"
                text: "Markdown Mode"
                help: "Write emails in Markdown that renders to HTML on send."
            }
            Label {
                Layout.fillWidth: true
                wrapMode: Text.WordWrap
                text: "Markdown Mode converts plain Markdown markers such as headings, bullets, bold, italic, and links into HTML when the message is sent."
                color: Theme.secondaryText
                font.pixelSize: Preferences.scaled(11)
            }
            SettingsPicker {
                objectName: "composing.replyPosition"
                label: "Reply Position"
                help: "Where to place the cursor relative to quoted text in replies."
                model: composing.replyPositionLabels
                value: composing.replyPositionIndex
                onActivated: (index) => composing.chooseReplyPosition(index)
            }
            Toggle {
                toggle: "includeOriginal"
                text: "Include Original Message in Replies"
                help: "When replying, include the original message text below your response by default."
            }
            Toggle {
                toggle: "forwardAttachments"
                text: "Forward Attachments by Default"
                help: "When forwarding, attach files from the original message by default."
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 4
                RowLayout {
                    Layout.fillWidth: true
                    Label { text: "Undo Send Window"; color: Theme.text; font.pixelSize: Preferences.scaled(13) }
                    Item { Layout.fillWidth: true }
                    Label {
                        objectName: "composing.undoSend.value"
                        text: composing.undoSendText
                        color: Theme.secondaryText
                        font.pixelSize: Preferences.scaled(13)
                    }
                }
                RowLayout {
                    Layout.fillWidth: true
                    Label { text: "5s"; color: Theme.secondaryText; font.pixelSize: Preferences.scaled(11) }
                    Slider {
                        objectName: "composing.undoSend"
                        Layout.fillWidth: true
                        Accessible.name: "Undo Send Window"
                        from: 5
                        to: 30
                        stepSize: 5
                        snapMode: Slider.SnapAlways
                        value: composing.undoSendWindow
                        onMoved: {
                            composing.moveUndoSendWindow(value)
                            value = Qt.binding(() => composing.undoSendWindow)
                        }
                    }
                    Label { text: "30s"; color: Theme.secondaryText; font.pixelSize: Preferences.scaled(11) }
                }
            }
            Toggle {
                toggle: "smartSendTime"
                text: "Smart Send Time"
                help: composing.smartSendHelp
            }
            Toggle {
                toggle: "tracking"
                text: "Enable Email Tracking by Default"
                help: "New compose windows start with read tracking enabled. You can still toggle tracking per message in the compose window."
            }
            RowLayout {
                Layout.fillWidth: true
                Label { text: "Tracking Base URL"; color: Theme.text; font.pixelSize: Preferences.scaled(13) }
                TextField {
                    objectName: "composing.trackingBaseURL"
                    Layout.fillWidth: true
                    Accessible.name: "Tracking Base URL"
                    ToolTip.visible: hovered
                    ToolTip.delay: 600
                    ToolTip.text: "Public base URL used for tracking pixels, for example https://mail.example.com/track."
                    hoverEnabled: true
                    font.pixelSize: Preferences.scaled(13)
                    text: composing.trackingBaseURL
                    onTextEdited: composing.setTrackingBaseURL(text)
                }
            }
        }

        FormSection {
            objectName: "composing.templates"
            title: "Message Templates"
            visible: composing.showsTemplates
            TemplatesSettingsTab { Layout.minimumHeight: 360 }
        }

        KeyboardShortcutsSettingsTab {
            id: shortcuts
            Layout.fillWidth: true
        }

        FormSection {
            AdvancedSettingsButton {
                objectName: "composing.advancedLink"
                shown: composing.showAdvanced
                onClicked: composing.toggleAdvanced()
            }
        }

        Item { implicitHeight: 8 }
    }
}
