import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvane.Settings
import Orvane.Support

// The Integrations tab's "App Connectivity": six service rows, each followed
// while it is on by its menu (the calendar settings and, for Todoist as the
// reminders app, the sign-in), with a divider between the blocks.
FormSection {
    id: section
    property IntegrationsSettingsModel model
    title: "App Connectivity"

    component Caption: Label {
        Layout.fillWidth: true
        wrapMode: Text.WordWrap
        textFormat: Text.PlainText
        color: Theme.secondaryText
        font.pixelSize: Preferences.scaled(11)
    }
    component Divider: Rectangle {
        Layout.fillWidth: true
        implicitHeight: 1
        color: Theme.separator
    }
    component SmallButton: Button {
        Accessible.name: text
        font.pixelSize: Preferences.scaled(12)
        padding: 4
        leftPadding: 8
        rightPadding: 8
    }
    // A menu of [{ raw, label }] rows over a stored raw value; only the
    // user's choice writes.
    component RawPicker: SettingsPicker {
        property var rows: []
        property string raw
        signal picked(string raw)
        Layout.leftMargin: 36
        model: rows.map(row => row.label)
        value: section.model.indexOfRaw(rows, raw)
        onActivated: (index) => picked(rows[index].raw)
    }
    component Row: ServiceHeaderRow {
        property string row
        objectName: "integrations." + row
        model: section.model
        status: { section.model.revision; section.model.calendarAccessGranted; return section.model.serviceStatus(row) }
    }

    Row {
        row: "contacts"
        symbol: "person.crop.circle.fill"
        symbolColour: Theme.teal
        title: "Contacts"
        subtitle: "Sender avatars and recipient autocomplete"
        value: section.model.contactsEnabled
        onToggledTo: (on) => section.model.contactsEnabled = on
    }
    RawPicker {
        visible: section.model.contactsEnabled
        objectName: "integrations.contacts.app"
        label: "Preferred app:"
        rows: section.model.contactsApps
        raw: section.model.preferredContactsApp
        onPicked: (raw) => section.model.preferredContactsApp = raw
    }
    Divider {}

    Row {
        row: "calendar"
        symbol: "calendar"
        symbolColour: Theme.errorText
        title: "Calendar"
        subtitle: "Create events from emails with one click"
        value: section.model.calendarEnabled
        onToggledTo: (on) => section.model.calendarEnabled = on
    }
    // Built while the row is on, so showing it checks the access again.
    Loader {
        Layout.fillWidth: true
        Layout.leftMargin: 36
        active: section.model.calendarEnabled
        visible: active
        sourceComponent: ColumnLayout {
            spacing: 10
            Component.onCompleted: section.model.checkCalendarAccess()
            RawPicker {
                objectName: "integrations.calendar.app"
                Layout.leftMargin: 0
                label: "Preferred calendar:"
                rows: section.model.calendarApps
                raw: section.model.preferredCalendarApp
                onPicked: (raw) => section.model.preferredCalendarApp = raw
            }
            RowLayout {
                visible: section.model.installedCalendarAppsText.length > 0
                spacing: 6
                SymbolIcon { name: "info.circle"; tint: Theme.secondaryText; size: 12 }
                Caption { text: section.model.installedCalendarAppsText }
            }
            RawPicker {
                objectName: "integrations.calendar.default"
                Layout.leftMargin: 0
                visible: section.model.calendarAppBlock === "eventKit" && section.model.calendarAccessGranted
                         && section.model.availableCalendars.length > 0
                label: "Default calendar:"
                rows: section.model.defaultCalendarChoices
                raw: section.model.defaultCalendarID
                onPicked: (raw) => section.model.defaultCalendarID = raw
            }
            RowLayout {
                objectName: "integrations.calendar.access"
                visible: section.model.calendarAppBlock === "eventKit" && !section.model.calendarAccessGranted
                spacing: 8
                SymbolIcon { name: "lock.shield"; tint: Theme.warningText; size: 14 }
                Caption { Layout.fillWidth: false; text: "Calendar access required" }
                SmallButton { text: "Grant Access"; onClicked: section.model.requestCalendarAccess() }
                SmallButton { text: "Open Settings"; onClicked: section.model.openCalendarPrivacySettings() }
            }
            RowLayout {
                visible: section.model.calendarAppBlock === "google"
                spacing: 6
                SymbolIcon { name: "globe"; tint: Theme.systemBlue; size: 12 }
                Caption { text: "Opens Google Calendar in your browser to create events." }
            }
            SettingsSwitch {
                objectName: "integrations.calendar.autoExtract"
                text: "Auto-extract event details from emails"
                help: "When enabled, the Add to Calendar button automatically extracts dates, times, and locations from the email body."
                value: section.model.calendarAutoExtract
                onToggledTo: (on) => section.model.calendarAutoExtract = on
            }
        }
    }
    Divider {}

    Row {
        row: "reminders"
        symbol: "checklist"
        symbolColour: Theme.warningText
        title: "Reminders & Tasks"
        subtitle: "Create reminders and tasks from emails"
        value: section.model.remindersEnabled
        onToggledTo: (on) => section.model.remindersEnabled = on
    }
    RawPicker {
        visible: section.model.remindersEnabled
        objectName: "integrations.reminders.app"
        label: "Preferred app:"
        rows: section.model.remindersApps
        raw: section.model.preferredRemindersApp
        onPicked: (raw) => section.model.preferredRemindersApp = raw
    }
    IntegrationsTodoistSection {
        visible: section.model.remindersEnabled && section.model.preferredRemindersApp === "todoist"
        Layout.leftMargin: 36
        model: section.model
    }
    Divider {}

    Row {
        row: "notes"
        symbol: "note.text"
        symbolColour: Theme.ochre
        title: "Notes"
        subtitle: "Save email content to notes apps"
        value: section.model.notesEnabled
        onToggledTo: (on) => section.model.notesEnabled = on
    }
    RawPicker {
        visible: section.model.notesEnabled
        objectName: "integrations.notes.app"
        label: "Preferred app:"
        rows: section.model.notesApps
        raw: section.model.preferredNotesApp
        onPicked: (raw) => section.model.preferredNotesApp = raw
    }
    Divider {}

    Row {
        row: "cloudStorage"
        symbol: "icloud.fill"
        symbolColour: Theme.systemBlue
        title: "Cloud Storage"
        subtitle: "Attach files from and save to cloud storage"
        value: section.model.cloudStorageEnabled
        onToggledTo: (on) => section.model.cloudStorageEnabled = on
    }
    RawPicker {
        visible: section.model.cloudStorageEnabled
        objectName: "integrations.cloudStorage.provider"
        label: "Preferred provider:"
        rows: section.model.cloudStorageProviders
        raw: section.model.preferredCloudStorageProvider
        onPicked: (raw) => section.model.preferredCloudStorageProvider = raw
    }
    Divider {}

    Row {
        row: "meetings"
        symbol: "video.fill"
        symbolColour: Theme.successText
        title: "Meeting Links"
        subtitle: "Auto-detect Zoom, Teams, Meet links"
        value: section.model.meetingsAutoDetect
        onToggledTo: (on) => section.model.meetingsAutoDetect = on
    }
    RawPicker {
        visible: section.model.meetingsAutoDetect
        objectName: "integrations.meetings.provider"
        label: "Preferred meeting app:"
        rows: section.model.meetingProviders
        raw: section.model.preferredMeetingProvider
        onPicked: (raw) => section.model.preferredMeetingProvider = raw
    }
}
