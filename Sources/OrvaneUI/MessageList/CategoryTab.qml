import QtQuick
import QtQuick.Controls
import Orvane.Support

// One tab of the split inbox's category bar: its title over a thin bar in
// the accent colour while chosen; the whole tab takes clicks. Its width
// comes from the bar, which gives each tab an equal share: the underline
// follows the width and must not feed back into the tab's own size.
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
    contentItem: Item {
        implicitWidth: titleLabel.implicitWidth
        implicitHeight: titleLabel.implicitHeight + 4 + underline.height
        Label {
            id: titleLabel
            objectName: "messageList.categoryTitle." + tab.title
            anchors.horizontalCenter: parent.horizontalCenter
            anchors.top: parent.top
            text: tab.title
            textFormat: Text.PlainText
            font.pixelSize: 13
            font.weight: tab.selected ? Font.DemiBold : Font.Normal
            color: tab.selected ? Theme.text : Theme.secondaryText
        }
        Rectangle {
            id: underline
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            height: 2
            color: tab.selected ? Theme.accent : "transparent"
        }
    }
}
