import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvane.Support

// One step of the wizard: its headline, its own content and a bottom row
// holding its Next button.
ColumnLayout {
    id: step
    property QtObject wizard
    property string title
    property string nextTitle: "Next →"
    property bool nextEnabled: true
    property bool showsNext: true
    default property alias content: area.data
    signal next()
    spacing: 12

    Label {
        text: step.title
        Layout.leftMargin: 20
        Layout.topMargin: 16
        font.pixelSize: 14
        font.weight: Font.DemiBold
        color: Theme.text
    }
    ColumnLayout {
        id: area
        Layout.fillWidth: true
        Layout.fillHeight: true
        Layout.leftMargin: 20
        Layout.rightMargin: 20
        spacing: 8
    }
    RowLayout {
        visible: step.showsNext
        Layout.fillWidth: true
        Layout.leftMargin: 20
        Layout.rightMargin: 20
        Layout.bottomMargin: 16
        Item { Layout.fillWidth: true }
        Button {
            objectName: "mailMerge.next"
            text: step.nextTitle
            highlighted: true
            enabled: step.nextEnabled
            onClicked: step.next()
        }
    }
}
