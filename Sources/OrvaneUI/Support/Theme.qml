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
    // Text and symbols drawn on a strong fill: the accent (a selection, a
    // default button), a badge, a swipe's action, a dark toast.
    readonly property color textOnFill: "#ffffff"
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
    readonly property color systemGray: "#8e8e93"

    // Words and marks in a colour that says how something went, dark
    // enough to read on the light theme's white and brighter on the dark
    // theme's ground.
    readonly property color errorText: dark ? "#ff6961" : "#d70015"
    // A failure or a removal inside the settings forms.
    readonly property color alertRed: dark ? "#ff6961" : "#d32f2f"
    // The label of a button that deletes or resets.
    readonly property color destructiveText: dark ? "#ff7a6b" : "#c0392b"
    readonly property color successText: dark ? "#30d158" : "#248a3d"
    readonly property color positiveGreen: dark ? "#32d74b" : "#28a745"
    readonly property color warningText: dark ? "#ffb340" : "#c45c00"
    // Something that wants the user soon (an assignment not yet held).
    readonly property color urgentText: dark ? "#ff9f0a" : "#c93400"
    readonly property color cautionOrange: dark ? "#ff9f0a" : "#f57c00"
    readonly property color cautionText: dark ? "#ffd60a" : "#9a7b00"
    readonly property color ochre: dark ? "#e6c229" : "#b58900"
    readonly property color starYellow: dark ? "#ffd60a" : "#f5b400"
    readonly property color teal: dark ? "#40c8e0" : "#0a8fa8"
    // Quieter than secondaryText: a hint in an empty list.
    readonly property color tertiaryText: dark ? "#8e8e93" : "#aeaeb2"
    // The hairline and fill of a token chip.
    readonly property color chipBorder: withAlpha(dark ? "#ffffff" : "#000000", 0.12)

    // The brand's navy and gold (the first-run header, the undo toast, the
    // empty reading pane), and the subtitle on its header.
    readonly property color brandNavy: "#1a2332"
    readonly property color brandGold: "#c9a84c"
    readonly property color brandSubtitle: "#e6e6ea"

    // Surfaces that stay dark in both themes (the sidebar, the error toast)
    // draw with the desktop colours' dark forms.
    readonly property color sidebarText: "#ececee"
    readonly property color sidebarSecondaryText: "#a0a0a5"
    readonly property color sidebarBadge: "#7eb8f7"
    readonly property color redOnDark: "#ff453a"
    readonly property color orangeOnDark: "#ff9f0a"
    readonly property color greenOnDark: "#30d158"
    readonly property color indigoOnDark: "#5e5ce6"
    readonly property color errorToastBackground: "#3a1f1f"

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

    // The palette the style's controls draw with inside a view that takes
    // it (`palette: Theme.controlPalette` on its root). Under the dark theme
    // it is made of the theme's colours: the application palette may still
    // be light then (a test's, or the desktop's before the shell applied its
    // own), and fields, pickers, switches and tool buttons would stay light
    // on the theme's dark form. Otherwise the style's own, unchanged.
    readonly property var controlPalette: dark ? darkControls.palette : styleControls.palette
    property Item styleControls: Item {}
    property Item darkControls: Item {
        palette.window: theme.windowBackground
        palette.windowText: theme.text
        palette.base: theme.textBackground
        palette.alternateBase: theme.windowBackground
        palette.text: theme.text
        palette.button: theme.barBackground
        palette.buttonText: theme.text
        palette.brightText: "#ffffff"
        palette.toolTipBase: theme.popoverBackground
        palette.toolTipText: theme.text
        palette.highlight: theme.accent
        palette.highlightedText: theme.textOnFill
        palette.link: "#6ca8f0"
        // The style's strong fill (a checked switch's track, a default
        // button, a picker's arrows) is the accent, as dark desktops draw it.
        palette.dark: theme.accent
        palette.mid: theme.separator
        palette.midlight: "#3a3a3c"
        palette.light: "#48484a"
        palette.shadow: "#000000"
        // Written here, not bound above: where the module is loaded from
        // the program's resources, Qt 6.4 refuses the role in a binding as
        // newer than the grouped palette.
        Component.onCompleted: palette.placeholderText = Qt.binding(() => theme.secondaryText)
    }

    property int revision: 0
    property Connections settingsWatch: Connections {
        target: Preferences
        function onValueChanged(key) {
            if (key === PreferenceKeys.customAccentColorHex || key === PreferenceKeys.prefTheme)
                theme.revision++
        }
    }
}
