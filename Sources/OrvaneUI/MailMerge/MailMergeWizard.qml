import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import QtQuick.Layouts
import Orvane.Support
import Orvane.MailMerge

// The mail merge sheet, 560 by 480: the step dots, the current step and a
// footer with Back and Cancel. Each opening builds a fresh model, so the
// merge starts again at step 1.
Popup {
    id: sheet
    objectName: "mailMergeWizard"

    modal: true
    background: SheetFrame { color: Theme.windowBackground }
    palette: Theme.controlPalette
    focus: true
    closePolicy: Popup.CloseOnEscape
    padding: 0
    width: 560
    height: 480
    anchors.centerIn: parent

    contentItem: Loader {
        id: body
        active: sheet.visible
        sourceComponent: wizardContent
    }

    Component {
        id: wizardContent
        MailMergeWizardView {
            onCancelled: sheet.close()
        }
    }
}
