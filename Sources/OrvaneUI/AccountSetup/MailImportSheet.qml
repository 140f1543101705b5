import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvane.Support

// The accounts a discovery found in Thunderbird, each with its "Import";
// shown over the add-account sheet while its model asks. An import that
// fails leaves this sheet open with the failure in its banner.
Popup {
    id: importSheet
    objectName: "mailImportSheet"
    // The AddAccountViewModel of the sheet beneath.
    property QtObject model: null
    readonly property color red: Theme.errorText

    parent: Overlay.overlay
    anchors.centerIn: parent
    width: 640
    height: 420
    modal: true
    background: SheetFrame {}
    palette: Theme.controlPalette
    closePolicy: Popup.NoAutoClose
    padding: 20

    contentItem: ColumnLayout {
        spacing: 16

        RowLayout {
            Layout.fillWidth: true
            ColumnLayout {
                spacing: 4
                Layout.fillWidth: true
                Label {
                    objectName: "mailImportSheet.title"
                    text: "Import from Thunderbird"
                    Accessible.name: text
                    font.pixelSize: 17
                    font.weight: Font.DemiBold
                    color: Theme.text
                }
                Label {
                    Layout.fillWidth: true
                    text: "Select a discovered local account to create a Orvane account row and queue a follow-up sync/import."
                    wrapMode: Text.WordWrap
                    font.pixelSize: 11
                    color: Theme.secondaryText
                }
            }
            Button {
                objectName: "mailImportSheet.done"
                text: "Done"
                onClicked: importSheet.model.showingAppleMailAccounts = false
            }
        }

        Rectangle {
            objectName: "mailImportSheet.banner"
            Layout.fillWidth: true
            visible: importSheet.model !== null && importSheet.model.errorMessage.length > 0
            implicitHeight: bannerRow.implicitHeight + 16
            radius: 6
            color: Theme.withAlpha(importSheet.red, 0.08)
            RowLayout {
                id: bannerRow
                anchors.fill: parent
                anchors.margins: 8
                spacing: 6
                SymbolIcon { name: "exclamationmark.triangle.fill"; tint: importSheet.red; Layout.alignment: Qt.AlignTop }
                Label {
                    Layout.fillWidth: true
                    text: importSheet.model ? importSheet.model.errorMessage : ""
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font.pixelSize: 11
                    color: importSheet.red
                }
            }
        }

        ListView {
            id: list
            objectName: "mailImportSheet.list"
            Layout.fillWidth: true
            Layout.fillHeight: true
            visible: count > 0
            clip: true
            spacing: 2
            model: importSheet.model ? importSheet.model.importableAccounts : null
            ScrollBar.vertical: ScrollBar {}
            delegate: Rectangle {
                id: entry
                required property int index
                required property string accountID
                required property string email
                required property string displayName
                required property string summary
                required property string mailboxPath
                width: ListView.view.width
                implicitHeight: entryRow.implicitHeight + 16
                radius: 6
                color: Theme.textBackground
                RowLayout {
                    id: entryRow
                    anchors.fill: parent
                    anchors.margins: 8
                    spacing: 12
                    SymbolIcon {
                        Layout.preferredWidth: 20
                        Layout.alignment: Qt.AlignTop
                        name: "mail.stack"
                        size: 16
                        tint: Theme.accent
                    }
                    ColumnLayout {
                        Layout.fillWidth: true
                        Layout.alignment: Qt.AlignTop
                        spacing: 4
                        Label { text: entry.displayName; textFormat: Text.PlainText; font.pixelSize: 13; font.weight: Font.DemiBold; color: Theme.text }
                        Label { text: entry.email; textFormat: Text.PlainText; font.pixelSize: 12; color: Theme.text }
                        Label { text: entry.summary; textFormat: Text.PlainText; font.pixelSize: 11; color: Theme.secondaryText }
                        TextEdit {
                            Layout.fillWidth: true
                            text: entry.mailboxPath
                            textFormat: TextEdit.PlainText
                            readOnly: true
                            selectByMouse: true
                            wrapMode: TextEdit.WrapAnywhere
                            font.family: "monospace"
                            font.pixelSize: 10
                            color: Theme.secondaryText
                        }
                    }
                    Button {
                        objectName: "mailImportSheet.import." + entry.accountID
                        Layout.alignment: Qt.AlignTop
                        text: "Import"
                        Accessible.name: "Import " + entry.email
                        highlighted: true
                        onClicked: importSheet.model.importAppleMailAccount(entry.index)
                    }
                }
            }
        }

        Item {
            objectName: "mailImportSheet.empty"
            Layout.fillWidth: true
            Layout.fillHeight: true
            visible: list.count === 0
            Column {
                anchors.centerIn: parent
                width: parent.width
                spacing: 8
                SymbolIcon { anchors.horizontalCenter: parent.horizontalCenter; name: "tray"; size: 40; tint: Theme.secondaryText }
                Label {
                    width: parent.width
                    horizontalAlignment: Text.AlignHCenter
                    text: "No Thunderbird Accounts Found"
                    font.pixelSize: 17
                    font.weight: Font.DemiBold
                    color: Theme.text
                }
                Label {
                    width: parent.width
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.WordWrap
                    text: "No accounts were discovered in the Thunderbird profile."
                    font.pixelSize: 12
                    color: Theme.secondaryText
                }
            }
        }
    }
}
