import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvane.Settings
import Orvane.Support

// The Rules tab's sentence popover: a rule described in plain words, then
// what the engine understood, to accept or drop. Its state is the model's,
// so a click outside closes it as it stands and it reopens the same.
Popup {
    id: popup
    background: SheetFrame {}
    palette: Theme.controlPalette
    objectName: "rules.sentencePopup"
    property RulesTabModel rulesModel
    readonly property bool confirming: rulesModel.showsConfirmation
    width: 420
    padding: 16
    visible: rulesModel.showNLInput
    // The button that opens it also closes it; a click elsewhere closes it
    // without clearing anything.
    closePolicy: Popup.CloseOnPressOutsideParent
    onClosed: rulesModel.showNLInput = false
    // The description field takes the keys while it shows, Save Rule (so
    // Return, handled below) while the confirmation does.
    onOpened: confirming ? saveButton.forceActiveFocus() : description.forceActiveFocus()
    onConfirmingChanged: if (opened) confirming ? saveButton.forceActiveFocus() : description.forceActiveFocus()

    contentItem: FocusScope {
        implicitHeight: stack.implicitHeight
        Keys.onEscapePressed: {
            if (popup.confirming)
                popup.rulesModel.showNLInput = false
            else
                popup.rulesModel.resetNLState()
        }
        Keys.onReturnPressed: if (popup.confirming) popup.rulesModel.acceptPendingNLRule(false)

        ColumnLayout {
            id: stack
            width: parent.width
            spacing: 12

            // --- The input view
            ColumnLayout {
                objectName: "rules.sentence.input"
                visible: !popup.confirming
                Layout.fillWidth: true
                spacing: 12
                Label {
                    text: "Create Rule from Description"
                    font.pixelSize: Preferences.scaled(14)
                    font.weight: Font.DemiBold
                    color: Theme.text
                }
                Label {
                    text: "Describe a rule in plain English. Examples:"
                    font.pixelSize: Preferences.scaled(11)
                    color: Theme.secondaryText
                }
                ColumnLayout {
                    spacing: 4
                    Repeater {
                        model: ["\"From newsletter@example.com, archive\"",
                                "\"Subject contains invoice, star and move to Finance\"",
                                "\"From github.com, mark as read\""]
                        delegate: Label {
                            required property string modelData
                            text: modelData
                            font.family: "monospace"
                            font.pixelSize: Preferences.scaled(11)
                            color: Theme.secondaryText
                        }
                    }
                }
                TextArea {
                    id: description
                    objectName: "rules.sentence.text"
                    Layout.fillWidth: true
                    // Three lines at first, growing to five.
                    Layout.preferredHeight: Math.min(Math.max(contentHeight, 3 * lineHeight), 5 * lineHeight) + topPadding + bottomPadding
                    readonly property real lineHeight: fontMetrics.lineSpacing
                    FontMetrics { id: fontMetrics; font: description.font }
                    placeholderText: "Describe your rule..."
                    wrapMode: TextEdit.Wrap
                    textFormat: TextEdit.PlainText
                    enabled: !popup.rulesModel.nlParsingInProgress
                    text: popup.rulesModel.naturalLanguageText
                    Accessible.name: "Describe your rule"
                    font.pixelSize: Preferences.scaled(13)
                    background: Rectangle {
                        radius: 6
                        color: Theme.textBackground
                        border.color: description.activeFocus ? Theme.accent : Theme.separator
                    }
                    onTextChanged: if (text !== popup.rulesModel.naturalLanguageText) popup.rulesModel.naturalLanguageText = text
                    // Return parses; Shift+Return starts a new line.
                    Keys.onReturnPressed: (event) => {
                        if (event.modifiers & Qt.ShiftModifier) {
                            event.accepted = false
                            return
                        }
                        popup.rulesModel.parseNLRule()
                    }
                    Keys.onEnterPressed: popup.rulesModel.parseNLRule()
                }
                RowLayout {
                    objectName: "rules.sentence.error"
                    visible: popup.rulesModel.nlParseError.length > 0
                    spacing: 6
                    SymbolIcon { name: "exclamationmark.triangle"; tint: Theme.alertRed; size: 12 }
                    Label {
                        text: popup.rulesModel.nlParseError
                        font.pixelSize: Preferences.scaled(11)
                        color: Theme.alertRed
                        Accessible.name: text
                    }
                }
                RowLayout {
                    Layout.fillWidth: true
                    spacing: 8
                    Item { Layout.fillWidth: true }
                    BusyIndicator {
                        visible: popup.rulesModel.nlParsingInProgress
                        running: visible
                        implicitWidth: 18
                        implicitHeight: 18
                    }
                    Label {
                        objectName: "rules.sentence.parsing"
                        visible: popup.rulesModel.nlParsingInProgress
                        text: "Parsing..."
                        font.pixelSize: Preferences.scaled(11)
                        color: Theme.secondaryText
                        Accessible.name: text
                    }
                    Button {
                        objectName: "rules.sentence.cancel"
                        text: "Cancel"
                        Accessible.name: text
                        onClicked: popup.rulesModel.resetNLState()
                    }
                    Button {
                        objectName: "rules.sentence.parse"
                        text: "Parse Rule"
                        highlighted: true
                        enabled: popup.rulesModel.canParse
                        Accessible.name: text
                        onClicked: popup.rulesModel.parseNLRule()
                    }
                }
            }

            // --- The confirmation view
            ColumnLayout {
                objectName: "rules.sentence.confirmation"
                visible: popup.confirming
                Layout.fillWidth: true
                spacing: 12
                RowLayout {
                    spacing: 6
                    SymbolIcon { name: "sparkles"; tint: Theme.purple; size: 14 }
                    Label {
                        text: "I understood this as:"
                        font.pixelSize: Preferences.scaled(14)
                        font.weight: Font.DemiBold
                        color: Theme.text
                    }
                }
                SentenceBox {
                    objectName: "rules.sentence.conditions"
                    title: "Conditions"
                    lines: popup.rulesModel.pendingConditionTexts
                    symbol: "checkmark.circle.fill"
                    tint: Theme.successText
                }
                SentenceBox {
                    objectName: "rules.sentence.actions"
                    title: "Actions"
                    lines: popup.rulesModel.pendingActionTexts
                    symbol: "bolt.fill"
                    tint: Theme.systemBlue
                }
                RowLayout {
                    Layout.fillWidth: true
                    spacing: 8
                    Button {
                        objectName: "rules.sentence.discard"
                        text: "Cancel"
                        flat: true
                        Accessible.name: text
                        onClicked: popup.rulesModel.resetNLState()
                    }
                    Item { Layout.fillWidth: true }
                    Button {
                        objectName: "rules.sentence.edit"
                        text: "Edit"
                        Accessible.name: text
                        onClicked: popup.rulesModel.acceptPendingNLRule(true)
                    }
                    Button {
                        id: saveButton
                        objectName: "rules.sentence.save"
                        text: "Save Rule"
                        highlighted: true
                        Accessible.name: text
                        onClicked: popup.rulesModel.acceptPendingNLRule(false)
                    }
                }
            }
        }
    }

    component SentenceBox: Rectangle {
        id: box
        property string title
        property var lines: []
        property string symbol
        property color tint
        Layout.fillWidth: true
        implicitHeight: boxRows.implicitHeight + 16
        radius: 6
        color: Theme.barBackground
        ColumnLayout {
            id: boxRows
            anchors.fill: parent
            anchors.margins: 8
            spacing: 4
            Label {
                text: box.title
                font.pixelSize: Preferences.scaled(12)
                font.weight: Font.DemiBold
                color: Theme.secondaryText
            }
            Repeater {
                model: box.lines
                delegate: RowLayout {
                    required property string modelData
                    Layout.fillWidth: true
                    spacing: 4
                    SymbolIcon { name: box.symbol; tint: box.tint; size: 11 }
                    Label {
                        Layout.fillWidth: true
                        text: modelData
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        font.pixelSize: Preferences.scaled(12)
                        color: Theme.text
                        Accessible.name: text
                    }
                }
            }
        }
    }
}
