import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvane.Support
import Orvane.Companions

// Hides one message until a chosen moment: the presets still to come, each
// with the time it stands for now, and a date-and-time picker behind the
// last row. A choice stores the moment and closes the popover; a refused
// write, or a picked moment that has passed, leaves it open for another
// choice. Every opening starts afresh. With no message (not exactly one
// selected) the popover shows nothing.
Popup {
    id: popover
    objectName: "snoozePopover"
    // The message to snooze; empty without exactly one selected message.
    property string messageID: ""
    readonly property alias model: popoverModel
    readonly property bool hasMessage: messageID.length > 0

    padding: 0
    focus: true
    width: hasMessage ? implicitWidth : 0
    height: hasMessage ? implicitHeight : 0
    // With the picker shown, Escape is its Cancel and leaves the popover open.
    closePolicy: popoverModel.showCustomPicker ? Popup.CloseOnPressOutside
                                               : Popup.CloseOnEscape | Popup.CloseOnPressOutside

    SnoozePopoverModel {
        id: popoverModel
        messageID: popover.messageID
        onSnoozed: popover.close()
    }
    onAboutToShow: popoverModel.begin()

    // The picker's Snooze and Return: the time as typed in the boxes, or the
    // reason it cannot be taken.
    function snoozeFromPicker() {
        const invalid = picker.invalidTimeBox()
        if (invalid !== "") {
            popoverModel.refuseTypedTime(invalid)
            return
        }
        picker.commitTypedTime()
        popoverModel.snoozeCustom()
    }
    // A new opening starts the picker at the model's default again.
    Connections {
        target: popoverModel
        function onCustomDateChanged() {
            if (picker.dateTime.getTime() !== popoverModel.customDate.getTime())
                picker.show(popoverModel.customDate)
        }
    }

    background: Rectangle {
        visible: popover.hasMessage
        color: Theme.popoverBackground
        border.color: Theme.separator
        radius: 8
    }

    component SnoozeRow: AbstractButton {
        id: snoozeRow
        required property var row
        Layout.fillWidth: true
        leftPadding: 14; rightPadding: 14; topPadding: 6; bottomPadding: 6
        focusPolicy: Qt.NoFocus
        Accessible.role: Accessible.Button
        Accessible.name: row.accessibleName
        background: Rectangle { color: snoozeRow.hovered ? Theme.quaternaryLabel : "transparent" }
        contentItem: RowLayout {
            spacing: 10
            Item {
                Layout.preferredWidth: 20
                implicitHeight: icon.implicitHeight
                SymbolIcon { id: icon; anchors.centerIn: parent; name: snoozeRow.row.icon; size: 14 }
            }
            Label { text: snoozeRow.row.title; font.pixelSize: 13; color: Theme.text }
            Item { Layout.fillWidth: true }
            Label {
                visible: text.length > 0
                text: snoozeRow.row.timeText || ""
                font.pixelSize: 11
                color: Theme.withAlpha(Theme.secondaryText, 0.75)
            }
        }
        HoverHandler { cursorShape: Qt.PointingHandCursor }
        onClicked: popoverModel.choose(row.id)
    }

    contentItem: ColumnLayout {
        spacing: 0
        width: 260
        visible: popover.hasMessage
        enabled: !popoverModel.isSnoozing
        focus: true
        Keys.onReturnPressed: if (popoverModel.showCustomPicker) popover.snoozeFromPicker()
        Keys.onEnterPressed: if (popoverModel.showCustomPicker) popover.snoozeFromPicker()
        Keys.onEscapePressed: (event) => {
            if (popoverModel.showCustomPicker)
                popoverModel.cancelCustomPicker()
            else
                event.accepted = false
        }

        RowLayout {
            Layout.fillWidth: true
            Layout.preferredWidth: 260
            Layout.leftMargin: 14; Layout.rightMargin: 14; Layout.topMargin: 12; Layout.bottomMargin: 8
            SymbolIcon { name: "clock.fill"; size: 14; tint: Theme.systemOrange }
            Label { text: "Snooze"; font.pixelSize: 15; font.weight: Font.DemiBold; color: Theme.text }
            Item { Layout.fillWidth: true }
        }
        Rectangle { Layout.fillWidth: true; height: 1; color: Theme.separator }

        ColumnLayout {
            Layout.fillWidth: true
            Layout.topMargin: 4; Layout.bottomMargin: 4
            spacing: 0
            Repeater {
                model: popoverModel.rows
                SnoozeRow {
                    required property var modelData
                    objectName: "snoozePopover.row." + modelData.id.toLowerCase().replace(/ /g, "-")
                    row: modelData
                }
            }
            Rectangle {
                Layout.fillWidth: true; Layout.topMargin: 4; Layout.bottomMargin: 4
                height: 1; color: Theme.separator
            }
            SnoozeRow {
                objectName: "snoozePopover.custom"
                visible: !popoverModel.showCustomPicker
                row: popoverModel.customRow
            }
            ColumnLayout {
                objectName: "snoozePopover.picker"
                visible: popoverModel.showCustomPicker
                Layout.fillWidth: true
                spacing: 8
                // Nothing before the moment the popover opened can be picked.
                // A moment before now is kept as typed, and refused with
                // its reason on Snooze.
                DateTimePicker {
                    id: picker
                    objectName: "snoozePopover.customDate"
                    Layout.fillWidth: true
                    Layout.leftMargin: 14; Layout.rightMargin: 14
                    Accessible.name: "Snooze until:"
                    dateTime: popoverModel.customDate
                    minimumDate: popoverModel.pickerMinimum
                    clampsToMinimum: false
                    onPicked: (value) => popoverModel.customDate = value
                }
                Label {
                    objectName: "snoozePopover.customError"
                    Layout.fillWidth: true
                    Layout.leftMargin: 14; Layout.rightMargin: 14
                    visible: text.length > 0
                    text: popoverModel.customError
                    textFormat: Text.PlainText
                    wrapMode: Text.WordWrap
                    font.pixelSize: 12
                    color: Theme.systemRed
                    Accessible.name: text
                }
                RowLayout {
                    Layout.fillWidth: true
                    Layout.leftMargin: 14; Layout.rightMargin: 14; Layout.bottomMargin: 12
                    Button {
                        objectName: "snoozePopover.cancel"
                        text: "Cancel"
                        focusPolicy: Qt.NoFocus
                        Accessible.name: text
                        onClicked: popoverModel.cancelCustomPicker()
                    }
                    Item { Layout.fillWidth: true }
                    Button {
                        objectName: "snoozePopover.snooze"
                        text: "Snooze"
                        highlighted: true
                        focusPolicy: Qt.NoFocus
                        Accessible.name: text
                        onClicked: popover.snoozeFromPicker()
                    }
                }
            }
        }
    }
}
