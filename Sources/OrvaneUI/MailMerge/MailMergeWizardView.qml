import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvane.Support
import Orvane.MailMerge

// The wizard's content: the step dots, the current step and the footer
// with Back and Cancel.
ColumnLayout {
    id: page
    objectName: "mailMerge.view"
    readonly property MailMergeWizardModel model: wizard
    signal cancelled()
    spacing: 0
    implicitWidth: 560
    implicitHeight: 480

    MailMergeWizardModel { id: wizard }

    Row {
        objectName: "mailMerge.steps"
        Layout.alignment: Qt.AlignHCenter
        Layout.topMargin: 16
        spacing: 6
        Repeater {
            model: 4
            Rectangle {
                required property int index
                width: 8; height: 8; radius: 4
                color: wizard.step >= index + 1 ? Theme.accent : Qt.rgba(0.43, 0.43, 0.45, 0.3)
            }
        }
    }
    Rectangle { Layout.fillWidth: true; Layout.topMargin: 12; implicitHeight: 1; color: Theme.separator }

    StackLayout {
        Layout.fillWidth: true
        Layout.fillHeight: true
        currentIndex: wizard.step - 1
        MailMergeStep1Template { wizard: wizard }
        MailMergeStep2Recipients { wizard: wizard }
        MailMergeStep3Mapping { wizard: wizard }
        MailMergeStep4Preview { objectName: "mailMerge.step4"; wizard: wizard }
    }

    Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: Theme.separator }
    RowLayout {
        Layout.fillWidth: true
        Layout.margins: 12
        Layout.leftMargin: 20
        Layout.rightMargin: 20
        Button {
            objectName: "mailMerge.back"
            text: "← Back"
            visible: wizard.showsBack
            onClicked: wizard.back()
        }
        Item { Layout.fillWidth: true }
        Button {
            objectName: "mailMerge.cancel"
            text: "Cancel"
            onClicked: page.cancelled()
        }
    }
}
