import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvane.Support
import Orvane.Contacts

// The contacts list beside the selected contact's detail. A new panel
// starts empty and loads once; the list and the detail change the panel's
// list only through its model.
SplitView {
    id: panel
    objectName: "contactsPanel"
    readonly property alias model: panelModel
    orientation: Qt.Horizontal

    ContactEditSheet {
        id: editSheet
        panel: panelModel
    }

    ContactsPanelModel {
        id: panelModel
        Component.onCompleted: start()
    }

    ContactsList {
        SplitView.minimumWidth: 200
        SplitView.preferredWidth: 240
        model: panelModel
        onNewContactRequested: editSheet.openNew()
    }

    Item {
        SplitView.fillWidth: true
        SplitView.minimumWidth: 200

        ContactDetailView {
            anchors.fill: parent
            visible: panelModel.hasSelection
            model: panelModel
            onEditRequested: editSheet.openEdit()
        }
        ColumnLayout {
            objectName: "contactsPanel.placeholder"
            anchors.centerIn: parent
            visible: !panelModel.hasSelection
            spacing: 8
            SymbolIcon {
                Layout.alignment: Qt.AlignHCenter
                name: "person.2"
                size: 32
            }
            Label {
                Layout.alignment: Qt.AlignHCenter
                text: qsTr("No Contact Selected")
                font.pixelSize: 17
                font.weight: Font.DemiBold
                color: Theme.secondaryText
            }
        }
    }
}
