import QtQuick
import QtQuick.Controls
import Orvane.Support

// A borderless button of the accounts list's bottom bar: one glyph, and the
// same text as tooltip and accessible name.
ToolButton {
    id: button
    property string label
    implicitWidth: 26
    implicitHeight: 24
    font.pixelSize: 16
    Accessible.name: label
    ToolTip.visible: hovered
    ToolTip.delay: 600
    ToolTip.text: label
}
