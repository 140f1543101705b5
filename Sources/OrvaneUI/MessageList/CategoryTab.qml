import QtQuick
import QtQuick.Controls
import Orvane.Support

// One tab of the split inbox's category bar: its title over a thin bar in
// the accent colour while chosen; the whole tab takes clicks.
AbstractButton {
    id: tab
    required property var viewModel
    required property string title
    readonly property bool selected: viewModel.selectedCategory === title

    objectName: "messageList.category." + title
    Accessible.role: Accessible.PageTab
    Accessible.name: title
    Accessible.selected: selected
    topPadding: 6
    bottomPadding: 6
    onClicked: viewModel.selectCategory(title)
    contentItem: Column {
        spacing: 4
        Label {
            anchors.horizontalCenter: parent.horizontalCenter
            text: tab.title
            textFormat: Text.PlainText
            font.pixelSize: 13
            font.weight: tab.selected ? Font.DemiBold : Font.Normal
            color: tab.selected ? Theme.text : Theme.secondaryText
        }
        Rectangle {
            width: parent.width
            height: 2
            color: tab.selected ? Theme.accent : "transparent"
        }
    }
}
