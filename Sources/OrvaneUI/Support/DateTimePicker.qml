import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvane.Support

// A day and a time of day, not before `minimumDate`: the month's grid with
// the weekday names, a month switcher, and hour and minute boxes. Qt 6.4 has
// no picker of its own. The caller gives `minimumDate` from its own clock
// (its injected "now"), never the system's; `picked` follows each change the
// user makes, moved up to the minimum where it fell below it unless the
// caller judges such a moment itself (`clampsToMinimum` false).
ColumnLayout {
    id: picker
    property date dateTime: new Date()
    property date minimumDate: new Date(0)
    // Off: a moment before the minimum is handed on as picked, for a caller
    // that refuses it with a reason rather than have it changed unseen.
    property bool clampsToMinimum: true
    // Without the time boxes a pick changes the calendar day alone.
    property bool showsTime: true
    property int shownYear: dateTime.getFullYear()
    property int shownMonth: dateTime.getMonth()
    signal picked(date value)

    spacing: 6

    function clamped(value) {
        return clampsToMinimum && value < minimumDate ? new Date(minimumDate.getTime()) : value
    }
    // Shows `value` without a pick: the caller's own value, set anew.
    function show(value) {
        dateTime = value
        shownYear = value.getFullYear()
        shownMonth = value.getMonth()
        // The boxes' own edits ended their bindings: show what was taken.
        hours.value = value.getHours()
        minutes.value = value.getMinutes()
    }
    function choose(value) {
        const chosen = clamped(value)
        show(chosen)
        picked(chosen)
    }
    // The box whose typed text is no number in its range ("hour" or
    // "minute"), or "" when both hold one.
    function invalidTimeBox() {
        if (!showsTime)
            return ""
        if (!hours.contentItem.acceptableInput)
            return "hour"
        if (!minutes.contentItem.acceptableInput)
            return "minute"
        return ""
    }
    // Takes what is typed in the boxes but not yet entered (no Return, no
    // Tab), as a button that takes no focus leaves it: the time the user
    // sees is the time picked.
    function commitTypedTime() {
        if (!showsTime || invalidTimeBox() !== "")
            return
        const hour = hours.valueFromText(hours.contentItem.text, hours.locale)
        const minute = minutes.valueFromText(minutes.contentItem.text, minutes.locale)
        if (hour !== dateTime.getHours() || minute !== dateTime.getMinutes())
            choose(atTime(hour, minute))
    }
    // Days and times on the user's clock go through LocalClock: a Date made
    // here put 02:30 of a spring-forward day an hour early, at 01:30.
    function onDay(year, month, day) {
        return LocalClock.at(year, month + 1, day, dateTime.getHours(), dateTime.getMinutes(),
                             dateTime.getSeconds(), dateTime.getMilliseconds())
    }
    function atTime(hours, minutes) {
        return LocalClock.at(dateTime.getFullYear(), dateTime.getMonth() + 1, dateTime.getDate(), hours, minutes)
    }
    // Whether the whole day lies before the minimum.
    function isPastDay(year, month, day) {
        return new Date(year, month, day, 23, 59, 59, 999) < minimumDate
    }
    function showMonth(delta) {
        const first = new Date(shownYear, shownMonth + delta, 1)
        shownYear = first.getFullYear()
        shownMonth = first.getMonth()
    }

    RowLayout {
        Layout.fillWidth: true
        ToolButton {
            objectName: "dateTimePicker.previousMonth"
            text: "\u2039"
            Accessible.name: "Previous Month"
            enabled: picker.shownYear * 12 + picker.shownMonth
                     > picker.minimumDate.getFullYear() * 12 + picker.minimumDate.getMonth()
            onClicked: picker.showMonth(-1)
        }
        Label {
            objectName: "dateTimePicker.month"
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            font.bold: true
            text: new Date(picker.shownYear, picker.shownMonth, 1).toLocaleDateString(Qt.locale(), "MMMM yyyy")
        }
        ToolButton {
            objectName: "dateTimePicker.nextMonth"
            text: "\u203a"
            Accessible.name: "Next Month"
            onClicked: picker.showMonth(1)
        }
    }

    DayOfWeekRow {
        Layout.fillWidth: true
        locale: grid.locale
    }

    MonthGrid {
        id: grid
        objectName: "dateTimePicker.grid"
        Layout.fillWidth: true
        year: picker.shownYear
        month: picker.shownMonth
        locale: Qt.locale()
        // The model's own year, month and day: its dates carry no time zone
        // of their own to trust.
        delegate: Label {
            id: dayCell
            required property var model
            readonly property bool inMonth: model.month === grid.month
            readonly property bool past: picker.isPastDay(model.year, model.month, model.day)
            readonly property bool chosen: model.year === picker.dateTime.getFullYear()
                                            && model.month === picker.dateTime.getMonth()
                                            && model.day === picker.dateTime.getDate()
            objectName: "dateTimePicker.day." + model.year + "-" + (model.month + 1) + "-" + model.day
            text: model.day
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            opacity: past ? 0.3 : inMonth ? 1 : 0.5
            font.bold: chosen
            color: chosen ? Theme.accent : Theme.text
            Accessible.name: text
            // Taken before the grid's own press handling, which would name
            // the day by a date whose time zone is not to be trusted.
            MouseArea {
                anchors.fill: parent
                enabled: !dayCell.past
                onClicked: picker.choose(picker.onDay(dayCell.model.year, dayCell.model.month, dayCell.model.day))
            }
        }
    }

    RowLayout {
        visible: picker.showsTime
        Layout.alignment: Qt.AlignHCenter
        SpinBox {
            id: hours
            objectName: "dateTimePicker.hour"
            from: 0
            to: 23
            editable: true
            value: picker.dateTime.getHours()
            Accessible.name: "Hour"
            onValueModified: picker.choose(picker.atTime(value, minutes.value))
        }
        Label { text: ":" }
        SpinBox {
            id: minutes
            objectName: "dateTimePicker.minute"
            from: 0
            to: 59
            editable: true
            value: picker.dateTime.getMinutes()
            Accessible.name: "Minute"
            textFromValue: (value) => (value < 10 ? "0" : "") + value
            onValueModified: picker.choose(picker.atTime(hours.value, value))
        }
    }
}
