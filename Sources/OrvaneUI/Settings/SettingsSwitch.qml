import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvane.Support

// One switch row of a settings form: the switch with its label and, when it
// has one, its help text as a tooltip. It shows `value`; only the user's
// toggle reports `toggledTo`, so no binding writes back.
Switch {
    id: row
    property bool value
    property string help
    signal toggledTo(bool on)
    Layout.fillWidth: true
    Accessible.name: text
    Accessible.description: help
    font.pixelSize: Preferences.scaled(13)
    // The label in the theme's text colour, readable in Dark as in Light:
    // the style's own label follows a palette the theme does not reach.
    contentItem: Text {
        leftPadding: row.indicator && !row.mirrored ? row.indicator.width + row.spacing : 0
        rightPadding: row.indicator && row.mirrored ? row.indicator.width + row.spacing : 0
        text: row.text
        font: row.font
        color: Theme.text
        opacity: row.enabled ? 1 : 0.5
        elide: Text.ElideRight
        verticalAlignment: Text.AlignVCenter
    }
    hoverEnabled: true
    ToolTip.visible: hovered && help.length > 0
    ToolTip.delay: 600
    ToolTip.text: help
    checked: value
    onToggled: {
        toggledTo(checked)
        // A toggle sets `checked` itself; the stored value decides again.
        checked = Qt.binding(() => row.value)
    }
}
