import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvane.Support
import Orvane.Companions

// The deadline by which a reply to the message being written should have
// arrived. "Watch" (Return) hands it to confirmed() and closes; "Cancel"
// (Escape) closes and hands out nothing. `now` is the caller's clock.
Popup {
    id: sheet
    objectName: "watchForReplySheet"
    property var now: function() { return new Date() }
    signal confirmed(date deadline)

    modal: true
    background: SheetFrame {}
    focus: true
    closePolicy: Popup.CloseOnEscape
    padding: 16
    width: 280 + 2 * padding
    anchors.centerIn: parent
    // The sheet and its controls draw in the theme's colours: the style's
    // own palette stays light under the dark theme, where the calendar's
    // days, in the theme's text colour, were left on a light sheet.
    palette.window: Theme.popoverBackground
    palette.windowText: Theme.text
    palette.text: Theme.text
    palette.base: Theme.textBackground
    palette.button: Theme.barBackground
    palette.buttonText: Theme.text
    palette.mid: Theme.separator

    WatchForReplySheetModel {
        id: sheetModel
        onConfirmed: (deadline) => sheet.confirmed(deadline)
    }
    // Three days from the moment the sheet is built.
    onAboutToShow: sheetModel.begin(sheet.now())

    function watch() {
        sheetModel.confirm()
        sheet.close()
    }

    contentItem: ColumnLayout {
        spacing: 16
        Keys.onReturnPressed: sheet.watch()
        Keys.onEnterPressed: sheet.watch()
        focus: true

        Label { Layout.alignment: Qt.AlignHCenter; text: "Watch for Reply"; font.pixelSize: 15; font.weight: Font.DemiBold }
        Label {
            Layout.alignment: Qt.AlignHCenter
            text: "Alert me if no reply arrives by:"
            font.pixelSize: 12; color: Theme.secondaryText
        }
        RowLayout {
            Layout.alignment: Qt.AlignHCenter
            spacing: 8
            Repeater {
                model: [{ title: "1 day", seconds: 86400 }, { title: "3 days", seconds: 259200 },
                        { title: "1 week", seconds: 604800 }]
                Button {
                    objectName: "watchForReply.preset." + modelData.seconds
                    text: modelData.title
                    font.pixelSize: 11
                    focusPolicy: Qt.NoFocus
                    Accessible.name: text
                    onClicked: sheetModel.applyPreset(modelData.seconds, sheet.now())
                }
            }
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 4
            Label { text: "Custom:" }
            // Nothing before the moment the sheet is drawn can be picked.
            DateTimePicker {
                objectName: "watchForReply.custom"
                Layout.fillWidth: true
                dateTime: sheetModel.deadline
                minimumDate: sheet.visible ? sheet.now() : new Date(0)
                onPicked: (value) => sheetModel.deadline = value
            }
        }
        Label {
            objectName: "watchForReply.deadline"
            Layout.alignment: Qt.AlignHCenter
            text: sheetModel.deadline.toLocaleString(Qt.locale(), Locale.ShortFormat)
            font.pixelSize: 11; color: Theme.secondaryText
        }
        RowLayout {
            Layout.fillWidth: true
            Button {
                objectName: "watchForReply.cancel"
                text: "Cancel"
                focusPolicy: Qt.NoFocus
                Accessible.name: text
                onClicked: sheet.close()
            }
            Item { Layout.fillWidth: true }
            Button {
                objectName: "watchForReply.watch"
                text: "Watch"
                highlighted: true
                focusPolicy: Qt.NoFocus
                Accessible.name: text
                onClicked: sheet.watch()
            }
        }
    }
}
