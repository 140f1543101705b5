import QtQuick
import QtQuick.Controls

// A popover that Escape closes. A popup closes on Escape only while it holds
// the keyboard focus, so a popover takes it as it opens and, once closed,
// gives it back to the item that had it: Qt hands it to the window's
// content, where the list's keys do nothing. What a press outside gave the
// focus to keeps it.
Popup {
    id: control
    focus: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside

    property Item focusBefore: null
    // `var`: the test runner's QQuickView is not taken as a `Window`.
    readonly property var hostWindow: parent ? parent.Window.window : null

    onAboutToShow: focusBefore = hostWindow ? hostWindow.activeFocusItem : null
    onClosed: {
        const item = focusBefore
        focusBefore = null
        if (!item || !hostWindow)
            return
        const now = hostWindow.activeFocusItem
        if (!now || now === hostWindow.contentItem)
            item.forceActiveFocus()
    }
}
