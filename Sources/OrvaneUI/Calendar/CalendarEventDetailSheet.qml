import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvane.Support
import Orvane.Calendar

// The event sheet: a shown event's fields, or a new event from 09:00 of
// the given day. "Save" adds a new event; Escape closes, Return does not
// save.
Dialog {
    id: sheet
    objectName: "calendarEventDetailSheet"
    modal: true
    background: SheetFrame {}
    palette: Theme.controlPalette
    padding: 0
    width: 360
    anchors.centerIn: Overlay.overlay
    closePolicy: Popup.CloseOnEscape
    readonly property alias model: sheetModel

    function openNew(date) {
        sheetModel.openNew(date)
        open()
    }
    function openEvent(event) {
        sheetModel.openEvent(event)
        open()
    }

    CalendarEventDetailModel {
        id: sheetModel
        onCloseRequested: sheet.close()
    }

    contentItem: ColumnLayout {
        spacing: 0
        Label {
            objectName: "calendarEventDetailSheet.heading"
            Layout.fillWidth: true
            Layout.margins: 12
            text: sheetModel.heading
            textFormat: Text.PlainText
            font.pixelSize: 15
            font.weight: Font.DemiBold
            elide: Text.ElideRight
        }
        Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: Theme.separator }
        ColumnLayout {
            Layout.fillWidth: true
            Layout.margins: 12
            spacing: 8
            TextField {
                objectName: "calendarEventDetailSheet.title"
                Layout.fillWidth: true
                placeholderText: "Title"
                Accessible.name: "Title"
                text: sheetModel.title
                onTextEdited: sheetModel.title = text
                focus: true
            }
            CalendarDateField {
                objectName: "calendarEventDetailSheet.start"
                Layout.fillWidth: true
                label: "Start"
                value: sheetModel.startDate
                onPicked: (value) => sheetModel.startDate = value
            }
            CalendarDateField {
                objectName: "calendarEventDetailSheet.end"
                Layout.fillWidth: true
                label: "End"
                value: sheetModel.endDate
                onPicked: (value) => sheetModel.endDate = value
            }
            TextField {
                objectName: "calendarEventDetailSheet.location"
                Layout.fillWidth: true
                placeholderText: "Location"
                Accessible.name: "Location"
                text: sheetModel.location
                onTextEdited: sheetModel.location = text
            }
            TextField {
                objectName: "calendarEventDetailSheet.notes"
                Layout.fillWidth: true
                placeholderText: "Notes"
                Accessible.name: "Notes"
                text: sheetModel.notes
                onTextEdited: sheetModel.notes = text
            }
        }
        Label {
            objectName: "calendarEventDetailSheet.error"
            visible: sheetModel.saveError.length > 0
            Layout.fillWidth: true
            Layout.leftMargin: 12
            Layout.rightMargin: 12
            text: sheetModel.saveError
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font.pixelSize: 11
            color: Theme.systemRed
        }
        Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: Theme.separator }
        RowLayout {
            Layout.fillWidth: true
            Layout.margins: 12
            Button {
                objectName: "calendarEventDetailSheet.cancel"
                text: "Cancel"
                onClicked: sheet.close()
            }
            Item { Layout.fillWidth: true }
            BusyIndicator {
                visible: sheetModel.isSaving
                running: visible
                implicitWidth: 20
                implicitHeight: 20
            }
            Button {
                objectName: "calendarEventDetailSheet.save"
                text: "Save"
                highlighted: true
                enabled: sheetModel.canSave
                onClicked: sheetModel.startSave()
            }
        }
    }
}
