import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import QtQuick.Layouts
import Orvane.Support

// Step 2: the recipients, from a CSV file or the stored contacts.
MailMergeStepPage {
    id: page
    title: "Step 2: Recipients"
    nextEnabled: wizard.canLeaveRecipients
    onNext: wizard.nextFromRecipients()

    FileDialog {
        id: csvDialog
        nameFilters: ["CSV files (*.csv)"]
        fileMode: FileDialog.OpenFile
        onAccepted: page.wizard.importCSV(selectedFile)
    }

    RowLayout {
        Label { text: "Source:"; color: Theme.text }
        TabBar {
            id: sourcePicker
            objectName: "mailMerge.source"
            currentIndex: page.wizard.sourceIndex
            TabButton { text: "CSV File"; width: implicitWidth; onClicked: page.wizard.sourceIndex = 0 }
            TabButton { text: "Orvane Contacts"; width: implicitWidth; onClicked: page.wizard.sourceIndex = 1 }
        }
    }
    ColumnLayout {
        visible: page.wizard.sourceIndex === 0
        spacing: 8
        Button {
            objectName: "mailMerge.importCSV"
            text: "Import CSV…"
            onClicked: csvDialog.open()
        }
        Label {
            objectName: "mailMerge.loaded"
            visible: text.length > 0
            text: page.wizard.loadedText
            font.pixelSize: 11
            color: Theme.secondaryText
        }
        Label {
            objectName: "mailMerge.csvError"
            visible: text.length > 0
            text: page.wizard.csvError
            textFormat: Text.PlainText
            font.pixelSize: 11
            color: Theme.systemRed
        }
    }
    ListView {
        visible: page.wizard.sourceIndex === 1
        Layout.fillWidth: true
        Layout.fillHeight: true
        clip: true
        model: page.wizard.contacts
        delegate: CheckDelegate {
            required property var modelData
            width: ListView.view.width
            checked: modelData.selected
            text: modelData.label
            onToggled: page.wizard.setContactSelected(modelData.id, checked)
            contentItem: RowLayout {
                Label { text: modelData.label; textFormat: Text.PlainText; color: Theme.text }
                Item { Layout.fillWidth: true }
                Label { text: modelData.email; textFormat: Text.PlainText; font.pixelSize: 11; color: Theme.secondaryText }
                Item { implicitWidth: 28 }
            }
        }
    }
    Item { Layout.fillHeight: true; visible: page.wizard.sourceIndex === 0 }
}
