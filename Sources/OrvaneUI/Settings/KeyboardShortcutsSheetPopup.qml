import QtQuick
import QtQuick.Controls
import Orvane.Settings
import Orvane.Shell
import Orvane.Support

// The cheat sheet over the main window's content, shown while the session
// asks for it; dismissing it hands the flag back. It is built anew for each
// showing, so its filter starts empty.
Popup {
    id: popup
    objectName: "keyboardShortcutsSheet"
    property ViewSession session: null
    readonly property Item sheet: content.item
    modal: true
    background: SheetFrame {}
    palette: Theme.controlPalette
    focus: true
    width: 560
    height: 520
    padding: 0
    visible: session !== null && session.isKeyboardShortcutsVisible
    onClosed: if (session) session.isKeyboardShortcutsVisible = false
    contentItem: Loader {
        id: content
        active: popup.visible
        focus: true
        sourceComponent: KeyboardShortcutsSheet {
            focus: true
            onDismissRequested: popup.close()
        }
    }
}
