import QtQuick
import QtQuick.Controls
import Orvane.Settings
import Orvane.Support

// The settings window: made the first time it is asked for and kept, with a
// fixed size. Its view, and with it the chosen tab, is built when the
// window is first shown.
Window {
    id: window
    objectName: "settingsWindow"
    property var appState: null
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

    function present() {
        made = true
        visible = true
        raise()
        requestActivate()
    }

    Loader {
        id: content
        anchors.fill: parent
        active: window.made
        focus: true
        sourceComponent: SettingsView {
            appState: window.appState
            focus: true
            onRaiseRequested: {
                window.raise()
                window.requestActivate()
            }
        }
    }
}
