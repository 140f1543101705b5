import QtQuick
import QtQuick.Controls
import Orvane.Support

// The link at the foot of a tab that shows or hides the tab's advanced
// sections. The flag belongs to the tab and is never stored.
AbstractButton {
    id: link
    property bool shown: false
    text: shown ? "Hide Advanced Settings" : "Show Advanced Settings"
    Accessible.role: Accessible.Button
    Accessible.name: text
    hoverEnabled: true
    padding: 4
    contentItem: Label {
        text: link.text
        color: Theme.accent
        font.pixelSize: Preferences.scaled(13)
        font.underline: link.hovered || link.visualFocus
    }
    background: null
    HoverHandler { cursorShape: Qt.PointingHandCursor }
}
