import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvane.Support

// The search bar over the contacts grouped under their initials.
Item {
    id: list
    objectName: "contactsList"
    required property var model
    signal newContactRequested()

    Rectangle {
        id: searchBar
        anchors { left: parent.left; right: parent.right; top: parent.top }
        height: searchRow.implicitHeight + 16
        color: Theme.textBackground
        RowLayout {
            id: searchRow
            anchors { fill: parent; margins: 8 }
            SymbolIcon { name: "magnifyingglass" }
            TextField {
                objectName: "contactsList.search"
                Layout.fillWidth: true
                placeholderText: qsTr("Search contacts")
                background: null
                text: list.model.searchText
                onTextEdited: list.model.searchText = text
            }
            ToolButton {
                objectName: "contactsList.add"
                text: "+"
                Accessible.name: qsTr("New Contact")
                onClicked: list.newContactRequested()
            }
        }
    }
    Rectangle {
        id: divider
        anchors { left: parent.left; right: parent.right; top: searchBar.bottom }
        height: 1
        color: Theme.separator
    }
    ListView {
        id: rows
        objectName: "contactsList.rows"
        anchors { left: parent.left; right: parent.right; top: divider.bottom; bottom: parent.bottom }
        clip: true
        model: list.model
        currentIndex: list.model.selectedRow
        section.property: "letterKey"
        section.criteria: ViewSection.FullString
        section.delegate: Label {
            required property string section
            width: ListView.view.width
            leftPadding: 10
            topPadding: 6
            bottomPadding: 2
            text: section
            font.pixelSize: 11
            font.weight: Font.DemiBold
            color: Theme.secondaryText
        }
        delegate: ItemDelegate {
            id: row
            required property int index
            required property string contactId
            required property string displayName
            required property string email
            width: ListView.view.width
            highlighted: ListView.isCurrentItem
            Accessible.name: displayName
            background: Rectangle { color: row.highlighted ? Theme.selectedRowFill : "transparent" }
            contentItem: Column {
                spacing: 2
                Label { text: row.displayName; textFormat: Text.PlainText; elide: Text.ElideRight; width: parent.width; color: Theme.text }
                Label {
                    text: row.email
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    width: parent.width
                    font.pixelSize: 11
                    color: Theme.secondaryText
                }
            }
            onClicked: list.model.select(contactId)
        }
    }
}
