import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvane.Support
import Orvane.Compose

// The saved templates as a list to insert from, placeholders filled; the
// list loads each time the picker appears.
ColumnLayout {
    id: root
    objectName: "compose.templatePicker"
    required property TemplatePicker picker
    signal done()

    width: 260
    spacing: 8
    Component.onCompleted: picker.reload()

    Label { text: "Insert Template"; font.bold: true; Layout.bottomMargin: 4 }
    ColumnLayout {
        visible: root.picker.templates.length === 0
        Layout.fillWidth: true
        Layout.topMargin: 12; Layout.bottomMargin: 12
        spacing: 8
        SymbolIcon { objectName: "compose.templatePicker.icon"; Layout.alignment: Qt.AlignHCenter; name: "doc.text"; size: 22; tint: Theme.secondaryText }
        Label { objectName: "compose.templatePicker.empty"; Layout.alignment: Qt.AlignHCenter; text: "No templates saved"; color: Theme.secondaryText; font.pixelSize: 11 }
    }
    ScrollView {
        visible: root.picker.templates.length > 0
        Layout.fillWidth: true
        Layout.preferredHeight: Math.min(200, list.contentHeight)
        ListView {
            id: list
            model: root.picker.templates
            spacing: 2
            delegate: ItemDelegate {
                required property var modelData
                width: ListView.view.width
                padding: 6
                contentItem: ColumnLayout {
                    spacing: 2
                    Label { text: modelData.name; textFormat: Text.PlainText; font.weight: Font.Medium }
                    Label { visible: modelData.subject !== ""; text: modelData.subject; textFormat: Text.PlainText; color: Theme.secondaryText; font.pixelSize: 11; elide: Text.ElideRight; Layout.fillWidth: true }
                }
                onClicked: { root.picker.pickTemplate(modelData.id); root.done() }
            }
        }
    }
    Rectangle { Layout.fillWidth: true; height: 1; color: Theme.separator }
    Button { text: "Cancel"; font.pixelSize: 11; onClicked: { root.picker.closeTemplatePicker(); root.done() } }
}
