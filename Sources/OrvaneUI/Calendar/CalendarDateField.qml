import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvane.Support

// A labelled date (and time) that opens the shared picker in a popup.
RowLayout {
    id: field
    property string label: ""
    property date value: new Date()
    property bool showsTime: true
    property date minimumDate: new Date(0)
    signal picked(date value)
    spacing: 8

    Label {
        Layout.preferredWidth: 70
        text: field.label
    }
    Button {
        id: opener
        objectName: field.objectName + ".button"
        Layout.fillWidth: true
        Accessible.name: field.label
        // To the minute: some locales' short time carries seconds.
        text: field.value.toLocaleDateString(Qt.locale(), Locale.ShortFormat)
              + (field.showsTime ? "  " + field.value.toLocaleTimeString(
                                       Qt.locale(), Qt.locale().timeFormat(Locale.ShortFormat).replace(/[:.]ss/, ""))
                                 : "")
        onClicked: popup.open()
    }
    Popover {
        id: popup
        parent: opener
        y: opener.height
        width: 280
        padding: 8
        DateTimePicker {
            width: parent.width
            dateTime: field.value
            showsTime: field.showsTime
            minimumDate: field.minimumDate
            onPicked: (value) => field.picked(value)
        }
    }
}
