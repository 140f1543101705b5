import QtQuick
import QtQuick.Controls
import Orvane.Support

// A design symbol in one colour: the desktop icon theme's icon for it, else
// the drawing bundled with the views, else a dot of the same colour (round,
// or a rounded square), so a row never shows an empty gap.
Item {
    id: symbol
    property string name
    property color tint: Theme.secondaryText
    property bool roundFallback: true
    property int size: 14

    readonly property string themeName: name.length > 0 ? IconCatalog.themeName(name) : ""
    readonly property url bundled: name.length > 0 ? IconCatalog.source(name) : ""
    readonly property bool drawn: themeName.length > 0 || bundled.toString().length > 0

    implicitWidth: size
    implicitHeight: size
    Accessible.ignored: true

    // A button without input is the one stock item that loads theme icons
    // by name and tints them.
    Button {
        anchors.centerIn: parent
        visible: symbol.drawn
        enabled: false
        flat: true
        padding: 0
        background: null
        display: AbstractButton.IconOnly
        focusPolicy: Qt.NoFocus
        icon.name: symbol.themeName
        icon.source: symbol.themeName.length > 0 ? "" : symbol.bundled
        icon.color: symbol.tint
        icon.width: symbol.size
        icon.height: symbol.size
    }
    Rectangle {
        visible: !symbol.drawn
        anchors.centerIn: parent
        width: Math.round(symbol.size * 0.7)
        height: width
        radius: symbol.roundFallback ? width / 2 : 2
        color: symbol.tint
    }
}
