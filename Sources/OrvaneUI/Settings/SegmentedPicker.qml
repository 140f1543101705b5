import QtQuick
import QtQuick.Controls
import Orvane.Support

// A row of joined segments of which one is chosen. `currentIndex` follows
// the model's value; only a user's choice reports `activated`, so nothing
// is written back by a binding.
Control {
    id: picker
    property var model: []
    property int currentIndex: 0
    signal activated(int index)

    Accessible.role: Accessible.Grouping
    focusPolicy: Qt.StrongFocus
    padding: 2
    // A bare Control takes no size from its content by itself.
    implicitWidth: implicitContentWidth + leftPadding + rightPadding
    implicitHeight: implicitContentHeight + topPadding + bottomPadding
    background: Rectangle {
        radius: 6
        color: Theme.barBackground
        border.color: picker.activeFocus ? Theme.accent : Theme.separator
    }
    Keys.onLeftPressed: if (currentIndex > 0) activated(currentIndex - 1)
    Keys.onRightPressed: if (currentIndex < model.length - 1) activated(currentIndex + 1)

    contentItem: Row {
        spacing: 0
        Repeater {
            model: picker.model
            delegate: AbstractButton {
                id: segment
                required property int index
                required property string modelData
                objectName: picker.objectName + "." + modelData.toLowerCase()
                width: (picker.availableWidth) / Math.max(1, picker.model.length)
                height: Math.max(22, label.implicitHeight + 6)
                checkable: false
                focusPolicy: Qt.NoFocus
                Accessible.name: modelData
                onClicked: picker.activated(index)
                background: Rectangle {
                    radius: 5
                    color: segment.index === picker.currentIndex ? Theme.textBackground : "transparent"
                    border.color: segment.index === picker.currentIndex ? Theme.separator : "transparent"
                }
                contentItem: Label {
                    id: label
                    text: segment.modelData
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                    font.pixelSize: Preferences.scaled(12)
                    font.weight: segment.index === picker.currentIndex ? Font.DemiBold : Font.Normal
                    color: Theme.text
                }
            }
        }
    }
}
