import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvane.Support
import Orvane.ComposeWidgets

// One address line: its label, the recipients as removable chips wrapping
// over as many rows as needed, the entry, and the suggestion list while
// there is one. `tokens` is the host's list ({id, name, email} each).
Item {
    id: field

    property string label
    property alias tokens: tokenModel.tokens
    property string inputAccessibilityIdentifier: "compose.recipientInput"
    property string inputAccessibilityLabel
    readonly property alias model: tokenModel
    readonly property alias entry: entry

    implicitWidth: 480
    implicitHeight: Math.max(labelText.implicitHeight, flow.implicitHeight)
    // The open list floats over the views that follow the field.
    z: tokenModel.suggestionsShown ? 10 : 0

    TokenFieldModel { id: tokenModel }

    // The whole line is the field: a press anywhere on it, not only on the
    // entry's own width after the chips, puts the cursor in the entry.
    TapHandler {
        onTapped: entry.forceActiveFocus()
    }

    Label {
        id: labelText
        width: 55
        y: 4
        text: field.label
        horizontalAlignment: Text.AlignRight
        font.pixelSize: 12
        color: Theme.secondaryText
    }

    Item {
        id: lineArea
        x: labelText.width + 4
        width: field.width - x
        height: flow.implicitHeight

        FlowLayout {
            id: flow
            width: parent.width
            spacing: 4

            Repeater {
                model: tokenModel.tokens
                delegate: TokenChip {
                    required property var modelData
                    shownText: modelData.shownText
                    onRemoveRequested: tokenModel.removeToken(modelData.id)
                }
            }

            TextField {
                id: entry
                objectName: field.inputAccessibilityIdentifier
                implicitWidth: Math.max(120, contentWidth + leftPadding + rightPadding)
                text: tokenModel.inputText
                font.pixelSize: 13
                background: null
                padding: 2
                Accessible.name: field.inputAccessibilityLabel
                onTextEdited: tokenModel.inputText = text
                Keys.onPressed: (event) => { event.accepted = tokenModel.handleKey(event.key, event.text) }
            }
        }

        // The suggestion list floats over what lies below the field.
        Rectangle {
            id: suggestions
            objectName: "compose.suggestionList"
            visible: tokenModel.suggestionsShown
            y: 26
            z: 10
            width: 320
            height: rows.implicitHeight + 12
            radius: 10
            color: Theme.popoverBackground
            border.color: Theme.chipBorder

            Rectangle {
                z: -1
                anchors.fill: parent
                anchors.topMargin: 4
                anchors.bottomMargin: -4
                radius: 10
                color: Theme.chipBorder
            }

            Column {
                id: rows
                x: 6
                y: 6
                width: parent.width - 12
                Repeater {
                    model: tokenModel.suggestionModel
                    delegate: RecipientSuggestionRow {
                        required property int index
                        width: rows.width
                        isSelected: index === tokenModel.selectedSuggestionIndex
                        onClicked: tokenModel.chooseSuggestion(index)
                    }
                }
            }
        }
    }
}
