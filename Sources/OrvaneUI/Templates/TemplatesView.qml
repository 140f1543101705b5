import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvane.Support
import Orvane.Templates

// The template library: the saved templates by name, each row with its
// category, use count, subject and the start of its body; New, Edit,
// Duplicate and Delete, and the editor sheet.
Item {
    id: view
    objectName: "templatesView"
    readonly property TemplateListModel model: library

    TemplateListModel { id: library }
    Component.onCompleted: library.reload()
    onVisibleChanged: if (visible) library.reload()

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            Layout.topMargin: 10
            Layout.bottomMargin: 10
            SymbolIcon { name: "doc.text.fill"; size: 16; tint: Theme.text }
            Label { text: "Email Templates"; font.pixelSize: 15; font.weight: Font.DemiBold; color: Theme.text }
            Item { Layout.fillWidth: true }
            Button {
                objectName: "templates.new"
                text: "+ New Template"
                Accessible.name: "New Template"
                font.pixelSize: 11
                onClicked: library.beginNewTemplate()
            }
        }
        Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: Theme.separator }

        ColumnLayout {
            visible: library.isEmpty
            Layout.fillWidth: true
            Layout.fillHeight: true
            spacing: 12
            Item { Layout.fillHeight: true }
            SymbolIcon { Layout.alignment: Qt.AlignHCenter; name: "doc.text"; size: 40; tint: Theme.secondaryText }
            Label { Layout.alignment: Qt.AlignHCenter; text: "No Templates"; font.weight: Font.DemiBold; color: Theme.secondaryText }
            Label {
                Layout.alignment: Qt.AlignHCenter
                horizontalAlignment: Text.AlignHCenter
                text: "Create reusable email templates\nwith variables like {{name}} and {{date}}."
                font.pixelSize: 11
                color: Theme.secondaryText
            }
            Button {
                objectName: "templates.create"
                Layout.alignment: Qt.AlignHCenter
                text: "Create Template"
                onClicked: library.beginNewTemplate()
            }
            Item { Layout.fillHeight: true }
        }

        ListView {
            id: list
            objectName: "templates.list"
            visible: !library.isEmpty
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            model: library.templates
            delegate: ItemDelegate {
                id: row
                required property var modelData
                width: ListView.view.width
                highlighted: library.selectedTemplateID === modelData.id
                Accessible.name: modelData.name
                onClicked: library.selectedTemplateID = modelData.id
                onDoubleClicked: library.beginEditing(modelData.id)
                TapHandler {
                    acceptedButtons: Qt.RightButton
                    onTapped: rowMenu.popup()
                }
                Menu {
                    id: rowMenu
                    MenuItem { text: "Edit"; onTriggered: library.beginEditing(row.modelData.id) }
                    MenuItem { text: "Duplicate"; onTriggered: library.duplicate(row.modelData.id) }
                    MenuSeparator {}
                    MenuItem { text: "Delete"; palette.windowText: Theme.systemRed; onTriggered: library.remove(row.modelData.id) }
                }
                contentItem: ColumnLayout {
                    spacing: 4
                    RowLayout {
                        Layout.fillWidth: true
                        Label {
                            Layout.fillWidth: true
                            text: row.modelData.name
                            textFormat: Text.PlainText
                            font.weight: Font.DemiBold
                            elide: Text.ElideRight
                            color: Theme.text
                        }
                        Rectangle {
                            visible: row.modelData.category.length > 0
                            implicitWidth: badge.implicitWidth + 12
                            implicitHeight: badge.implicitHeight + 4
                            radius: height / 2
                            color: Theme.quaternaryLabel
                            Label {
                                id: badge
                                anchors.centerIn: parent
                                text: row.modelData.category
                                textFormat: Text.PlainText
                                font.pixelSize: 10
                                color: Theme.text
                            }
                        }
                        Label {
                            visible: text.length > 0
                            text: row.modelData.usage
                            font.pixelSize: 10
                            color: Theme.secondaryText
                        }
                    }
                    Label {
                        visible: text.length > 0
                        Layout.fillWidth: true
                        text: row.modelData.subjectLine
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        font.pixelSize: 12
                        color: Theme.secondaryText
                    }
                    Label {
                        Layout.fillWidth: true
                        text: row.modelData.bodyText
                        textFormat: Text.PlainText
                        maximumLineCount: 2
                        wrapMode: Text.Wrap
                        elide: Text.ElideRight
                        font.pixelSize: 11
                        color: Theme.secondaryText
                    }
                }
            }
        }
    }

    // Opened and closed from the library's state: Escape closes the popup
    // itself, which would break a binding of `visible`.
    TemplateEditorSheet {
        id: editorSheet
        editor: library.editor
        onClosed: library.isEditing = false
    }
    Connections {
        target: library
        function onEditingChanged() {
            if (library.isEditing)
                editorSheet.open()
            else
                editorSheet.close()
        }
    }
}
