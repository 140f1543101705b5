import QtQuick
import QtQuick.Controls
import Orvane.Support
import Orvane.Calendar

// The reading pane's calendar button: each click extracts an event from the
// shown message and opens the sheet to add it.
ToolButton {
    id: button
    objectName: "addToCalendarButton"
    property string subject: ""
    // The shown body (its `bodyHTML`), read at the click only: a binding
    // would copy every message's body into the script engine.
    property QtObject body: null
    property string fromEmail: ""
    property var toEmails: []
    property var ccEmails: []
    property date emailDate: new Date()
    readonly property alias sheet: calendarSheet
    implicitWidth: 28
    implicitHeight: 28
    Accessible.name: "Add to Calendar"
    ToolTip.visible: hovered
    ToolTip.text: "Add to Calendar"
    contentItem: SymbolIcon { name: "calendar.badge.plus"; size: 14 }
    onClicked: calendarSheet.presentFromMessage(subject, body ? body.bodyHTML : "", fromEmail, toEmails, ccEmails,
                                                emailDate)

    CalendarEventSheet {
        id: calendarSheet
        parent: Overlay.overlay
    }
}
