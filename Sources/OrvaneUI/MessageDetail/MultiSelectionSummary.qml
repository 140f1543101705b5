import QtQml
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvane.Support
import Orvane.MessageDetail

// What the reading pane shows for several selected messages: their number
// and the actions that apply to all of them. No action asks to confirm.
ColumnLayout {
    id: summary
    objectName: "messageDetail.multiSelection"
    readonly property alias actions: actions
    spacing: 20

    MultiSelectionActions { id: actions }

    component BulkActionButton: Button {
        id: bulkButton
        property string symbol
        flat: true
        padding: 0
        background: null
        Accessible.name: text
        contentItem: ColumnLayout {
            spacing: 4
            Rectangle {
                Layout.alignment: Qt.AlignHCenter
                implicitWidth: 40; implicitHeight: 40; radius: 20
                color: Theme.quaternaryLabel
                SymbolIcon { anchors.centerIn: parent; name: bulkButton.symbol; size: 20 }
            }
            Label {
                Layout.alignment: Qt.AlignHCenter
                text: bulkButton.text
                font.pixelSize: 11
                color: Theme.secondaryText
            }
        }
    }

    Item { Layout.fillHeight: true }
    SymbolIcon {
        Layout.alignment: Qt.AlignHCenter
        name: "checkmark.circle.fill"
        size: 56
    }
    Label {
        objectName: "messageDetail.multiSelection.count"
        Layout.alignment: Qt.AlignHCenter
        text: Number(actions.count).toLocaleString(Qt.locale(), "f", 0)
        font.pixelSize: 48; font.weight: Font.Light
        color: Theme.secondaryText
    }
    Label {
        Layout.alignment: Qt.AlignHCenter
        text: qsTr("Emails Selected")
        font.pixelSize: 20
        color: Theme.withAlpha(Theme.text, 0.3)
    }
    RowLayout {
        objectName: "messageDetail.multiSelection.actions"
        Layout.alignment: Qt.AlignHCenter
        Layout.topMargin: 8
        spacing: 20
        BulkActionButton {
            objectName: "messageDetail.multiSelection.readUnread"
            text: qsTr("Read/Unread"); symbol: "envelope.open"
            onClicked: actions.toggleRead()
        }
        BulkActionButton {
            objectName: "messageDetail.multiSelection.pin"
            text: qsTr("Pin"); symbol: "pin"
            onClicked: actions.pin()
        }
        BulkActionButton {
            objectName: "messageDetail.multiSelection.star"
            text: qsTr("Star"); symbol: "star"
            onClicked: actions.star()
        }
        BulkActionButton {
            objectName: "messageDetail.multiSelection.archive"
            text: qsTr("Archive"); symbol: "archivebox"
            onClicked: actions.archive()
        }
        BulkActionButton {
            id: moveButton
            objectName: "messageDetail.multiSelection.move"
            text: qsTr("Move"); symbol: "folder"
            onClicked: moveMenu.popup(moveButton, 0, moveButton.height)
            Menu {
                id: moveMenu
                objectName: "messageDetail.multiSelection.moveMenu"
                // Its entries, every folder of the account (by the thousand
                // on some servers), are made when it first opens, not with
                // each selection of several rows.
                property bool wanted: false
                onAboutToShow: wanted = true
                Instantiator {
                    active: moveMenu.wanted
                    model: actions.moveEntries
                    delegate: PlainMenuItem {
                        required property var modelData
                        text: modelData.title
                        onTriggered: actions.moveSelected(modelData.folder)
                    }
                    onObjectAdded: (index, item) => moveMenu.insertItem(index, item)
                    onObjectRemoved: (index, item) => moveMenu.removeItem(item)
                }
            }
        }
        BulkActionButton {
            objectName: "messageDetail.multiSelection.delete"
            text: qsTr("Delete"); symbol: "trash"
            onClicked: actions.deleteSelected()
        }
    }
    Item { Layout.fillHeight: true }
}
