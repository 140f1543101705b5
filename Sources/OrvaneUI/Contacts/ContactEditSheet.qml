import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvane.Support
import Orvane.Contacts

// A new contact, or the selected one, written to the contacts table and the
// desktop's address book. Closes on Cancel (or Escape) without saving, and
// after a stored save; a failed save stays open with the error under the form.
Dialog {
    id: sheet
    objectName: "contactEditSheet"
    required property ContactsPanelModel panel
    modal: true
    background: SheetFrame {}
    palette: Theme.controlPalette
    width: 380
    padding: 0
    closePolicy: Popup.CloseOnEscape
    parent: Overlay.overlay
    anchors.centerIn: parent

    function openNew() { editor.beginNew(); open() }
    function openEdit() { editor.beginEdit(); open() }

    ContactEditModel {
        id: editor
        panel: sheet.panel
        onSaved: sheet.close()
    }

    contentItem: ColumnLayout {
        spacing: 0
        Label {
            Layout.margins: 12
            Layout.alignment: Qt.AlignHCenter
            text: editor.heading
            font.pixelSize: 13
            font.weight: Font.DemiBold
            color: Theme.text
        }
        Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: Theme.separator }
        GridLayout {
            Layout.margins: 12
            Layout.fillWidth: true
            columns: 2
            columnSpacing: 10
            rowSpacing: 8
            component Field: TextField {
                Layout.fillWidth: true
                selectByMouse: true
            }
            Label { text: qsTr("Email *"); color: Theme.text }
            Field {
                objectName: "contactEditSheet.email"
                Accessible.name: qsTr("Email *")
                text: editor.email
                onTextEdited: editor.email = text
            }
            Label { text: qsTr("Display Name"); color: Theme.text }
            Field {
                objectName: "contactEditSheet.name"
                Accessible.name: qsTr("Display Name")
                text: editor.name
                onTextEdited: editor.name = text
            }
            Label { text: qsTr("Phone"); color: Theme.text }
            Field { Accessible.name: qsTr("Phone"); text: editor.phone; onTextEdited: editor.phone = text }
            Label { text: qsTr("Company"); color: Theme.text }
            Field { Accessible.name: qsTr("Company"); text: editor.company; onTextEdited: editor.company = text }
            Label { text: qsTr("Title"); color: Theme.text }
            Field { Accessible.name: qsTr("Title"); text: editor.title; onTextEdited: editor.title = text }
        }
        Label {
            objectName: "contactEditSheet.error"
            Layout.leftMargin: 12
            Layout.rightMargin: 12
            Layout.fillWidth: true
            visible: editor.saveError.length > 0
            text: editor.saveError
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font.pixelSize: 11
            color: Theme.errorText
        }
        Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: Theme.separator }
        RowLayout {
            Layout.margins: 12
            Button { objectName: "contactEditSheet.cancel"; text: qsTr("Cancel"); onClicked: sheet.close() }
            Item { Layout.fillWidth: true }
            Button {
                objectName: "contactEditSheet.save"
                text: qsTr("Save")
                highlighted: true
                enabled: editor.canSave
                onClicked: editor.startSave()
            }
        }
    }
}
