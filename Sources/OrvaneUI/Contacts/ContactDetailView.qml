import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvane.Support

// One contact: header, what is known of it, its message statistics, and
// Email, Edit and Delete.
ScrollView {
    id: detail
    objectName: "contactDetail"
    required property var model
    signal editRequested()
    readonly property var contact: model.selected
    contentWidth: availableWidth

    ColumnLayout {
        width: detail.availableWidth
        spacing: 16

        RowLayout {
            Layout.topMargin: 20
            Layout.leftMargin: 24
            Layout.rightMargin: 24
            spacing: 16
            Rectangle {
                implicitWidth: 56
                implicitHeight: 56
                radius: 28
                color: Theme.withAlpha(Theme.accent, 0.2)
                Label {
                    anchors.centerIn: parent
                    text: detail.contact.initial ?? ""
                    font.pixelSize: 22
                    font.weight: Font.DemiBold
                    color: Theme.text
                }
            }
            ColumnLayout {
                spacing: 2
                Label {
                    objectName: "contactDetail.name"
                    text: detail.contact.displayName ?? ""
                    textFormat: Text.PlainText
                    font.pixelSize: 20
                    font.weight: Font.DemiBold
                    color: Theme.text
                }
                Label {
                    text: detail.contact.email ?? ""
                    textFormat: Text.PlainText
                    font.pixelSize: 13
                    color: Theme.secondaryText
                }
            }
        }
        Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: Theme.separator }

        component InfoRow: RowLayout {
            id: info
            property string symbol
            property string label
            property var value
            visible: value !== undefined
            Layout.leftMargin: 24
            spacing: 10
            SymbolIcon { name: info.symbol; Layout.preferredWidth: 20 }
            ColumnLayout {
                spacing: 2
                Label { text: info.label; font.pixelSize: 11; color: Theme.secondaryText }
                Label { text: info.value ?? ""; textFormat: Text.PlainText; color: Theme.text }
            }
        }
        InfoRow { symbol: "phone"; label: "Phone"; value: detail.contact.phone }
        InfoRow { symbol: "building.2"; label: "Company"; value: detail.contact.company }
        InfoRow { symbol: "briefcase"; label: "Title"; value: detail.contact.title }
        Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: Theme.separator }

        component Statistic: ColumnLayout {
            property alias value: valueLabel.text
            property alias label: nameLabel.text
            spacing: 2
            Label { id: valueLabel; font.pixelSize: 20; font.weight: Font.DemiBold; color: Theme.text }
            Label { id: nameLabel; font.pixelSize: 11; color: Theme.secondaryText }
        }
        RowLayout {
            Layout.leftMargin: 24
            spacing: 24
            Statistic { objectName: "contactDetail.messages"; value: detail.contact.messageCountText ?? ""; label: qsTr("Messages") }
            Statistic {
                objectName: "contactDetail.last"
                visible: (detail.contact.lastText ?? "").length > 0
                value: detail.contact.lastText ?? ""
                label: qsTr("Last")
            }
        }
        Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: Theme.separator }

        RowLayout {
            Layout.leftMargin: 24
            Layout.bottomMargin: 24
            spacing: 12
            Button { objectName: "contactDetail.email"; text: qsTr("Email"); onClicked: detail.model.emailSelected() }
            Button { objectName: "contactDetail.edit"; text: qsTr("Edit"); onClicked: detail.editRequested() }
            Button {
                objectName: "contactDetail.delete"
                text: qsTr("Delete")
                palette.buttonText: Theme.errorText
                onClicked: deleteConfirm.open()
            }
        }
    }

    Dialog {
        id: deleteConfirm
        objectName: "contactDetail.deleteConfirm"
        parent: Overlay.overlay
        anchors.centerIn: parent
        modal: true
        background: SheetFrame {}
        header: SheetTitle { text: deleteConfirm.title }
        palette: Theme.controlPalette
        title: detail.contact.deleteTitle ?? ""
        footer: DialogButtonBox {
            background: null
            Button { text: qsTr("Delete"); DialogButtonBox.buttonRole: DialogButtonBox.DestructiveRole }
            Button { text: qsTr("Cancel"); DialogButtonBox.buttonRole: DialogButtonBox.RejectRole }
            onClicked: (button) => {
                if (button.DialogButtonBox.buttonRole === DialogButtonBox.DestructiveRole)
                    detail.model.confirmDelete()
                deleteConfirm.close()
            }
            onRejected: deleteConfirm.close()
        }
    }
}
