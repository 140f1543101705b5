import QtQuick
import QtQuick.Controls
import Orvane.Support

// A toolbar button drawn as one symbol: its label is both the tooltip and
// the accessible name, and a shortcut, when it has one, presses it.
ToolButton {
    id: button

    property string symbol
    property string label
    property string shortcut: ""

    implicitWidth: 28
    implicitHeight: 28
    padding: 6
    display: AbstractButton.IconOnly
    text: label
    icon.source: IconCatalog.source(symbol)
    icon.width: 16
    icon.height: 16
    // The drawings are one dark grey: tinted with the text colour, they stay
    // readable on the dark palette too.
    icon.color: enabled ? Theme.text : Theme.tertiaryText
    focusPolicy: Qt.NoFocus

    ToolTip.visible: hovered
    ToolTip.delay: 600
    ToolTip.text: label
    Accessible.name: label

    Shortcut {
        sequence: button.shortcut
        enabled: button.shortcut !== "" && button.enabled && button.visible
        onActivated: button.clicked()
    }
}
