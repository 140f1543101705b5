import QtQuick
import QtQuick.Controls

// Lays the undo toast over a window's content: bottom centre, 16 px above
// the edge, while `offer` (what has hasUndo, undoLabel and
// undoLastAction()) has an action to undo. It rises from the edge and fades
// in 200 ms; a change from one action straight to another only changes the
// text.
Item {
    id: overlay
    property var offer: null
    readonly property bool shown: offer !== null && offer.hasUndo

    UndoToast {
        id: toast
        anchors.horizontalCenter: parent.horizontalCenter
        width: Math.min(implicitWidth, overlay.width - 32)
        y: overlay.shown ? overlay.height - height - 16 : overlay.height
        opacity: overlay.shown ? 1 : 0
        visible: opacity > 0
        // The text stays while the toast fades out.
        Binding on label {
            when: overlay.shown
            value: overlay.offer !== null ? overlay.offer.undoLabel : ""
            restoreMode: Binding.RestoreNone
        }
        onUndo: overlay.offer.undoLastAction()
        Behavior on y { NumberAnimation { duration: 200; easing.type: Easing.InOutQuad } }
        Behavior on opacity { NumberAnimation { duration: 200; easing.type: Easing.InOutQuad } }
    }
}
