pragma Singleton
import QtQuick
import Orvane.Support

// The flat colours every view draws with. Platform materials (bars, popovers)
// become plain fills here.
QtObject {
    id: theme
    readonly property color text: "#1d1d1f"
    readonly property color secondaryText: "#6e6e73"
    readonly property color textBackground: "#ffffff"
    readonly property color windowBackground: "#f5f5f7"
    readonly property color barBackground: "#ececee"
    readonly property color popoverBackground: "#fbfbfd"
    readonly property color separator: "#c8c8cc"
    // The accent the user picked, or the palette chose, in the Appearance
    // tab ("customAccentColorHex"); the desktop blue until one is stored.
    readonly property color accent: { accentRevision; return HexColor.stored("customAccentColorHex", "#0a64d6") }
    property int accentRevision: 0
    property Connections accentWatch: Connections {
        target: Preferences
        function onValueChanged(key) { if (key === "customAccentColorHex") theme.accentRevision++ }
    }
    // The desktop's own accent, which the user's choice does not change.
    readonly property color systemAccent: "#0a64d6"
    readonly property color systemBlue: "#007aff"
    readonly property color purple: "#8e44ad"
    readonly property color quaternaryLabel: "#19000000"

    // Fills at the opacities the designs name.
    function withAlpha(base, alpha) { return Qt.rgba(base.r, base.g, base.b, alpha) }
    readonly property color chipFill: withAlpha(systemBlue, 0.12)
    readonly property color selectedRowFill: withAlpha(accent, 0.14)
}
