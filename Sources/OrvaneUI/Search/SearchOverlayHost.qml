import QtQuick
import Orvane.Shell
import Orvane.Support
import Orvane.Search

// Lays the search overlay over the window's content while the session asks
// for it: the content dimmed, the panel 80 points below the top. Each
// showing makes a new panel, so it starts afresh.
Item {
    id: host
    objectName: "searchOverlayHost"
    property ViewSession session: null
    // Where the keyboard goes back to once the overlay hides.
    property Item returnFocusTo: null
    signal settingsRequested()

    readonly property bool shown: session !== null && session.isSearchOverlayVisible
    visible: shown || fade.running

    onShownChanged: if (!shown && returnFocusTo) returnFocusTo.forceActiveFocus()

    Item {
        id: layer
        anchors.fill: parent
        opacity: host.shown ? 1 : 0
        scale: host.shown ? 1 : 0.95
        Behavior on opacity { NumberAnimation { id: fade; duration: 150; easing.type: Easing.OutCubic } }
        Behavior on scale { NumberAnimation { duration: 150; easing.type: Easing.OutCubic } }

        Rectangle {
            anchors.fill: parent
            color: Qt.rgba(0, 0, 0, 0.3)
            MouseArea {
                anchors.fill: parent
                // Nothing below the dimmed area takes the pointer meanwhile.
                hoverEnabled: true
                onClicked: if (host.shown) host.session.toggleSearchOverlay()
                onWheel: (wheel) => wheel.accepted = true
            }
        }

        Loader {
            id: panel
            anchors.top: parent.top
            anchors.topMargin: 80
            anchors.horizontalCenter: parent.horizontalCenter
            focus: true
            active: host.shown || fade.running
            sourceComponent: GlobalSearchOverlay {
                session: host.session
                onSettingsRequested: host.settingsRequested()
            }
        }
    }
}
