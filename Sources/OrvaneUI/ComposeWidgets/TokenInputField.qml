import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvane.Support
import Orvane.ComposeWidgets

// One address line: its label, the recipients as removable chips wrapping
// over as many rows as needed, the entry, and the suggestion list while
// there is one. `tokens` is the host's list ({id, name, email} each). Past
// `shownRows` rows the line scrolls: a reply to all of a long list keeps
// the subject, the body and Send in the window.
Item {
    id: field

    property string label
    property alias tokens: tokenModel.tokens
    property string inputAccessibilityIdentifier: "compose.recipientInput"
    property string inputAccessibilityLabel
    readonly property alias model: tokenModel
    readonly property alias entry: entry

    property int shownRows: 4

    implicitWidth: 480
    implicitHeight: Math.max(labelText.implicitHeight, lineArea.height)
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
        height: Math.min(chipRows.height, field.shownRows * (chipRows.rowHeight + chipRows.spacing) - chipRows.spacing)

        // A chip with no text: what every chip has besides its text.
        TokenChip {
            id: measure
            objectName: "compose.chipMeasure"
            visible: false
        }

        ChipRows {
            id: chipRows
            tokenModel: tokenModel
            // The scroll bar's room is kept whether it shows or not, so the
            // chips do not move as it comes and goes.
            width: lines.width - 10
            spacing: 4
            font: measure.font
            chipPadding: measure.implicitWidth
            rowHeight: Math.max(measure.implicitHeight, entry.implicitHeight)
            entryWidth: entry.implicitWidth
            viewTop: lines.contentY
            viewHeight: lines.height
        }

        Flickable {
            id: lines
            anchors.fill: parent
            contentWidth: width
            contentHeight: chipRows.height
            interactive: contentHeight > height
            clip: interactive
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar { policy: lines.interactive ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff }

            // The entry stays in view as it takes the keys and as chips come
            // before it. Read from the placement itself: the bindings that
            // follow it may not have run yet.
            function showEntry() {
                if (entry.activeFocus)
                    contentY = Math.max(0, Math.min(chipRows.entryY, chipRows.height - height))
            }
            Connections {
                target: chipRows
                function onPlaced() { lines.showEntry() }
            }
            onHeightChanged: showEntry()

            // Only the rows in view, and a view's height around them, are
            // made: the line costs the same for five recipients as for
            // sixty thousand.
            Repeater {
                model: chipRows
                delegate: Item {
                    id: row
                    // Through the model object: a row that stays takes its
                    // new chips when they move.
                    readonly property var chips: model.chips
                    y: model.y
                    width: chipRows.width
                    height: chipRows.rowHeight

                    Repeater {
                        model: row.chips
                        delegate: TokenChip {
                            required property var modelData
                            x: modelData.x
                            width: modelData.width
                            anchors.verticalCenter: parent.verticalCenter
                            shownText: modelData.shownText
                            onRemoveRequested: tokenModel.removeToken(modelData.id)
                        }
                    }
                }
            }

            TextField {
                id: entry
                objectName: field.inputAccessibilityIdentifier
                x: chipRows.entryX
                y: chipRows.entryY + (chipRows.rowHeight - height) / 2
                implicitWidth: Math.max(120, contentWidth + leftPadding + rightPadding)
                text: tokenModel.inputText
                font.pixelSize: 13
                background: null
                padding: 2
                Accessible.name: field.inputAccessibilityLabel
                onTextEdited: tokenModel.inputText = text
                Keys.onPressed: (event) => { event.accepted = tokenModel.handleKey(event.key, event.text) }
                onActiveFocusChanged: lines.showEntry()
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
