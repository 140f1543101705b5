import QtQuick
import QtQuick.Controls
import Orvane.PersonalData
import Orvane.Settings
import Orvane.Support

// The settings window: made the first time it is asked for and kept, with a
// fixed size. Its view is built each time the window opens and dropped when
// it closes, so an opening starts on General, with every tab's own state
// fresh, what each tab reads read again and nothing unsaved carried over.
Window {
    id: window
    objectName: "settingsWindow"
    property bool made: false
    readonly property Item view: content.item
    title: "Settings"
    width: 900
    height: 720
    minimumWidth: 900
    maximumWidth: 900
    minimumHeight: 720
    maximumHeight: 720
    color: Theme.windowBackground

    // Closed, the window lets its view go (its timers and loads with it).
    onClosing: made = false

    function present() {
        // Opening a hidden window builds the view anew, however it was
        // hidden; an open one is only brought forward. (Its visibility is
        // announced later than it changes, so this reads `visible` here.)
        if (!visible)
            made = false
        made = true
        visible = true
        raise()
        requestActivate()
    }

    // "Create Rule from Message": the window, on Rules, with a new rule for
    // mail from that sender in the editor, unsaved.
    function presentRuleFromSender(senderEmail) {
        present()
        content.item.showRuleFromSender(senderEmail)
    }

    Loader {
        id: content
        anchors.fill: parent
        active: window.made
        focus: true
        sourceComponent: SettingsView {
            focus: true
            onRaiseRequested: {
                window.raise()
                window.requestActivate()
            }
        }
    }

    // A tab that needs a personal-data store (the calendar settings) asks
    // for it here, over the settings window the user works in, rather than
    // over the main window it covers.
    AccessPromptDialog {
        anchors.centerIn: parent
        z: 100
        hostWindow: window
    }
}
