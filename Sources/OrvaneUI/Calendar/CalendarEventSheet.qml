import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvane.Support
import Orvane.Calendar

// "Add to Calendar": an event found in a message, to review and hand to a
// calendar application. It closes itself 0.8 s after a successful save.
Dialog {
    id: sheet
    objectName: "calendarEventSheet"
    modal: true
    background: SheetFrame {}
    palette: Theme.controlPalette
    padding: 0
    width: 520
    height: Math.max(540, Math.min(700, implicitHeight))
    anchors.centerIn: Overlay.overlay
    closePolicy: Popup.CloseOnEscape
    readonly property alias model: sheetModel

    // The add-to-calendar button's click: a fresh sheet every time.
    function presentFromMessage(subject, bodyHTML, fromEmail, toEmails, ccEmails, emailDate) {
        sheetModel.presentFromMessage(subject, bodyHTML, fromEmail, toEmails, ccEmails, emailDate)
        attendeeList.expanded = false
        open()
    }
    onOpened: sheetModel.startAppearing()

    CalendarEventSheetModel {
        id: sheetModel
        onCloseRequested: sheet.close()
    }

    contentItem: ColumnLayout {
        spacing: 0
        Keys.onReturnPressed: sheetModel.startSave()
        Keys.onEnterPressed: sheetModel.startSave()

        RowLayout {
            Layout.fillWidth: true
            Layout.margins: 16
            spacing: 10
            SymbolIcon {
                name: "calendar.badge.plus"
                size: 22
                tint: sheetModel.accentColor
            }
            ColumnLayout {
                spacing: 2
                Layout.fillWidth: true
                Label { text: "Add to Calendar"; font.pixelSize: 15; font.weight: Font.DemiBold }
                Label {
                    objectName: "calendarEventSheet.source"
                    Layout.fillWidth: true
                    text: sheetModel.sourceLine
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    font.pixelSize: 11
                    color: Theme.secondaryText
                }
            }
        }
        Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: Theme.separator }

        ScrollView {
            Layout.fillWidth: true
            Layout.fillHeight: true
            contentWidth: availableWidth
            ColumnLayout {
                width: parent.width
                spacing: 16
                Item { implicitHeight: 4 }

                ColumnLayout {
                    Layout.leftMargin: 20
                    Layout.rightMargin: 20
                    spacing: 10
                    Label { text: "Event Details"; font.weight: Font.DemiBold; color: Theme.secondaryText }
                    TextField {
                        objectName: "calendarEventSheet.title"
                        Layout.fillWidth: true
                        placeholderText: "Title"
                        Accessible.name: "Title"
                        font.weight: Font.Medium
                        text: sheetModel.title
                        onTextEdited: sheetModel.title = text
                    }
                    TextField {
                        objectName: "calendarEventSheet.location"
                        Layout.fillWidth: true
                        placeholderText: "Location (optional)"
                        Accessible.name: "Location"
                        text: sheetModel.location
                        onTextEdited: sheetModel.location = text
                    }
                    TextField {
                        objectName: "calendarEventSheet.url"
                        Layout.fillWidth: true
                        placeholderText: "URL (optional)"
                        Accessible.name: "URL"
                        font.family: "monospace"
                        text: sheetModel.urlString
                        onTextEdited: sheetModel.urlString = text
                    }
                }

                ColumnLayout {
                    Layout.leftMargin: 20
                    Layout.rightMargin: 20
                    spacing: 10
                    Label { text: "Date & Time"; font.weight: Font.DemiBold; color: Theme.secondaryText }
                    Switch {
                        objectName: "calendarEventSheet.allDay"
                        text: "All-day event"
                        checked: sheetModel.isAllDay
                        onToggled: sheetModel.isAllDay = checked
                    }
                    CalendarDateField {
                        visible: sheetModel.isAllDay
                        Layout.fillWidth: true
                        label: "Date:"
                        showsTime: false
                        value: sheetModel.startDate
                        onPicked: (value) => sheetModel.startDate = value
                    }
                    CalendarDateField {
                        visible: !sheetModel.isAllDay
                        Layout.fillWidth: true
                        label: "Start:"
                        value: sheetModel.startDate
                        onPicked: (value) => sheetModel.startDate = value
                    }
                    CalendarDateField {
                        visible: !sheetModel.isAllDay
                        Layout.fillWidth: true
                        label: "End:"
                        value: sheetModel.endDate
                        minimumDate: sheetModel.startDate
                        onPicked: (value) => sheetModel.endDate = value
                    }
                }

                ColumnLayout {
                    Layout.leftMargin: 20
                    Layout.rightMargin: 20
                    spacing: 10
                    Label { text: "Calendar"; font.weight: Font.DemiBold; color: Theme.secondaryText }
                    RowLayout {
                        Label { text: "Add to:" }
                        ComboBox {
                            objectName: "calendarEventSheet.app"
                            Accessible.name: "Add to:"
                            Layout.preferredWidth: 240
                            model: sheetModel.apps
                            textRole: "displayName"
                            valueRole: "rawValue"
                            // A stored app that is not installed has no entry.
                            currentIndex: indexOfValue(sheetModel.selectedCalendarApp)
                            onActivated: sheetModel.selectedCalendarApp = currentValue
                        }
                    }
                    RowLayout {
                        visible: sheetModel.showsSpecificCalendar
                        Label { text: "Specific calendar:" }
                        PlainComboBox {
                            objectName: "calendarEventSheet.calendar"
                            Accessible.name: "Specific calendar:"
                            Layout.preferredWidth: 200
                            model: sheetModel.calendarChoices
                            textRole: "title"
                            valueRole: "id"
                            currentIndex: Math.max(0, indexOfValue(sheetModel.selectedCalendarID))
                            onActivated: sheetModel.selectedCalendarID = currentValue
                        }
                    }
                    Label {
                        objectName: "calendarEventSheet.googleNote"
                        visible: sheetModel.showsGoogleNote
                        text: "Will open Google Calendar in your browser."
                        font.pixelSize: 11
                        color: Theme.secondaryText
                    }
                }

                ColumnLayout {
                    Layout.leftMargin: 20
                    Layout.rightMargin: 20
                    Layout.bottomMargin: 20
                    spacing: 10
                    Label { text: "Notes"; font.weight: Font.DemiBold; color: Theme.secondaryText }
                    TextArea {
                        objectName: "calendarEventSheet.notes"
                        Layout.fillWidth: true
                        Layout.preferredHeight: 80
                        Accessible.name: "Notes"
                        textFormat: TextEdit.PlainText
                        wrapMode: TextEdit.Wrap
                        text: sheetModel.notes
                        onTextChanged: if (text !== sheetModel.notes) sheetModel.notes = text
                        background: Rectangle { radius: 6; color: "transparent"; border.color: Theme.separator }
                    }
                    ColumnLayout {
                        id: attendeeList
                        property bool expanded: false
                        visible: sheetModel.attendees.length > 0
                        spacing: 4
                        ToolButton {
                            objectName: "calendarEventSheet.attendees"
                            text: (attendeeList.expanded ? "\u25be " : "\u25b8 ") + sheetModel.attendeesTitle
                            font.pixelSize: 11
                            onClicked: attendeeList.expanded = !attendeeList.expanded
                        }
                        // Eight lines at most, the rest scrolled to and made
                        // only near view: an invitation to thousands made a
                        // line each and pushed the sheet's buttons away.
                        ListView {
                            id: attendeeRows
                            objectName: "calendarEventSheet.attendeeList"
                            readonly property int shownLines: 8
                            readonly property real lineHeight: Math.ceil(attendeeFont.height)
                            visible: attendeeList.expanded
                            Layout.fillWidth: true
                            Layout.preferredHeight: Math.min(count, shownLines) * (lineHeight + spacing) - spacing
                            spacing: 4
                            clip: true
                            interactive: count > shownLines
                            boundsBehavior: Flickable.StopAtBounds
                            model: attendeeList.expanded ? sheetModel.attendees : []
                            ScrollBar.vertical: ScrollBar {
                                policy: attendeeRows.count > attendeeRows.shownLines ? ScrollBar.AlwaysOn
                                                                                     : ScrollBar.AlwaysOff
                            }
                            FontMetrics { id: attendeeFont; font.pixelSize: 11 }
                            delegate: TextEdit {
                                required property string modelData
                                objectName: "calendarEventSheet.attendee"
                                width: ListView.view.width
                                height: attendeeRows.lineHeight
                                text: modelData
                                textFormat: TextEdit.PlainText
                                readOnly: true
                                selectByMouse: true
                                font.pixelSize: 11
                                color: Theme.secondaryText
                            }
                        }
                    }
                }
            }
        }
        Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: Theme.separator }

        RowLayout {
            Layout.fillWidth: true
            Layout.margins: 16
            RowLayout {
                visible: sheetModel.hasSaveResult
                spacing: 6
                Label {
                    text: sheetModel.saveSucceeded ? "\u2714" : "\u2716"
                    color: sheetModel.saveSucceeded ? Theme.systemGreen : Theme.systemRed
                }
                Label {
                    objectName: "calendarEventSheet.result"
                    Layout.maximumWidth: 260
                    text: sheetModel.saveMessage
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font.pixelSize: 11
                    color: sheetModel.saveSucceeded ? Theme.systemGreen : Theme.systemRed
                }
            }
            Item { Layout.fillWidth: true }
            Button {
                objectName: "calendarEventSheet.cancel"
                text: "Cancel"
                onClicked: sheet.close()
            }
            Item {
                implicitWidth: Math.max(60, addButton.implicitWidth)
                implicitHeight: addButton.implicitHeight
                Button {
                    id: addButton
                    objectName: "calendarEventSheet.add"
                    anchors.fill: parent
                    visible: !sheetModel.isSaving
                    text: "Add Event"
                    highlighted: true
                    enabled: sheetModel.canSave
                    onClicked: sheetModel.startSave()
                }
                BusyIndicator {
                    anchors.centerIn: parent
                    visible: sheetModel.isSaving
                    running: visible
                    implicitWidth: 20
                    implicitHeight: 20
                }
            }
        }
    }
}
