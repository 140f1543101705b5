pragma Singleton
import QtQuick
import Orvane.Support

// The flat colours every view draws with. Platform materials (bars, popovers)
// become plain fills here. The dark set follows the theme the shell applies
// ("themeMode", which the Appearance tab writes with "orvane.pref.theme"), or
// for the session the reading pane's light/dark switch while its palette is
// shown, so the views and the controls drawn from the application palette
// agree.
QtObject {
    id: theme
    // Each reads `revision`, so a change announced below reads the settings again.
    readonly property bool dark: SessionAppearance.switched ? SessionAppearance.dark
                                                            : revision >= 0 && Preferences.value(PreferenceKeys.themeMode) === "dark"
    readonly property color text: dark ? "#e6e6e6" : "#1d1d1f"
    readonly property color secondaryText: dark ? "#a1a1a6" : "#6e6e73"
    readonly property color textBackground: dark ? "#1e1e1f" : "#ffffff"
    readonly property color windowBackground: dark ? "#2a2a2b" : "#f5f5f7"
    readonly property color barBackground: dark ? "#323234" : "#ececee"
    readonly property color popoverBackground: dark ? "#2c2c2e" : "#fbfbfd"
    readonly property color separator: dark ? "#48484a" : "#c8c8cc"
    // The accent the user picked, or the palette chose, in the Appearance
    // tab ("customAccentColorHex"); the desktop blue until one is stored.
    readonly property color accent: revision >= 0 ? HexColor.stored(PreferenceKeys.customAccentColorHex, systemAccent) : systemAccent
    // The desktop's own accent, which the user's choice does not change.
    readonly property color systemAccent: "#0a64d6"
    readonly property color systemBlue: "#007aff"
    readonly property color purple: "#8e44ad"
    readonly property color quaternaryLabel: dark ? "#19ffffff" : "#19000000"

    // Fills at the opacities the designs name.
    // `base` may be a colour or a colour's name ("#ff3b30"); a name has no
    // channels of its own until it is made a colour.
    function withAlpha(base, alpha) {
        const c = Qt.tint(base, "transparent")
        return Qt.rgba(c.r, c.g, c.b, alpha)
    }
    readonly property color chipFill: withAlpha(systemBlue, 0.12)
    readonly property color selectedRowFill: withAlpha(accent, 0.14)

    // The desktop's named colours the avatar discs blend.
    readonly property color systemPurple: "#af52de"
    readonly property color systemIndigo: "#5856d6"
    readonly property color systemTeal: "#30b0c7"
    readonly property color systemCyan: "#32ade6"
    readonly property color systemOrange: "#ff9500"
    readonly property color systemYellow: "#ffcc00"
    readonly property color systemPink: "#ff2d55"
    readonly property color systemRed: "#ff3b30"
    readonly property color systemGreen: "#34c759"
    readonly property color systemMint: "#00c7be"
    readonly property color systemBrown: "#a2845e"
    // The calendar bubbles' fills, by the event's colour index.
    readonly property var eventColors: [systemBlue, systemGreen, systemRed, systemOrange, purple, systemPink, systemTeal]
    // An initials disc's gradient, top-leading to bottom-trailing: [from, to].
    readonly property var avatarGradients: [
        [systemBlue, withAlpha(systemBlue, 0.7)],
        [systemPurple, systemIndigo],
        [systemTeal, systemCyan],
        [systemOrange, withAlpha(systemYellow, 0.8)],
        [systemPink, withAlpha(systemRed, 0.7)],
        [systemGreen, systemMint],
        [systemIndigo, withAlpha(systemPurple, 0.7)],
        [systemBrown, withAlpha(systemOrange, 0.6)],
    ]

    property int revision: 0
    property Connections settingsWatch: Connections {
        target: Preferences
        function onValueChanged(key) {
            if (key === PreferenceKeys.customAccentColorHex || key === PreferenceKeys.prefTheme)
                theme.revision++
        }
    }
}
