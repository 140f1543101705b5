import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvane.Support
import Orvane.PersonalData

// Which of the desktop's personal-data stores Orvane may use: a switch per
// store, as the user answered the access questions.
Dialog {
    id: dialog
    objectName: "personalDataAccessDialog"
    title: qsTr("Personal Data Access")
    modal: true
    background: SheetFrame {}
    header: SheetTitle { text: dialog.title }
    footer: DialogButtonBox { background: null }
    palette: Theme.controlPalette
    standardButtons: Dialog.Close
    width: Math.min(460, parent ? parent.width - 40 : 460)
    onAboutToShow: PersonalDataAccessModel.refresh()

    Connections {
        target: PersonalDataAccessModel
        function onOpenRequested() { dialog.open() }
    }

    component StoreSwitch: RowLayout {
        id: row
        property alias text: label.text
        property alias detail: detailLabel.text
        property alias checked: toggle.checked
        signal toggled(bool on)
        Layout.fillWidth: true
        spacing: 12
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2
            Label {
                id: label
                Layout.fillWidth: true
                textFormat: Text.PlainText
                color: Theme.text
                font.weight: Font.DemiBold
            }
            Label {
                id: detailLabel
                Layout.fillWidth: true
                textFormat: Text.PlainText
                wrapMode: Text.WordWrap
                color: Theme.secondaryText
            }
        }
        Switch {
            id: toggle
            objectName: row.objectName + ".switch"
            Accessible.name: row.text
            onToggled: row.toggled(checked)
        }
    }

    contentItem: ColumnLayout {
        spacing: 16
        StoreSwitch {
            objectName: "personalDataAccess.contacts"
            text: qsTr("Contacts")
            detail: qsTr("Recipient suggestions, contact pictures, and adding the people who write to you.")
            checked: PersonalDataAccessModel.contactsAllowed
            onToggled: on => PersonalDataAccessModel.contactsAllowed = on
        }
        StoreSwitch {
            objectName: "personalDataAccess.calendars"
            text: qsTr("Calendars")
            detail: qsTr("Adding events from messages and the calendar panel.")
            checked: PersonalDataAccessModel.calendarsAllowed
            onToggled: on => PersonalDataAccessModel.calendarsAllowed = on
        }
        StoreSwitch {
            objectName: "personalDataAccess.reminders"
            text: qsTr("Reminders")
            detail: qsTr("Follow-up reminders and the tasks panel.")
            checked: PersonalDataAccessModel.remindersAllowed
            onToggled: on => PersonalDataAccessModel.remindersAllowed = on
        }
    }
}
