import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Dialogs
import Orvane.Settings
import Orvane.Support

// The passphrase sheet of an encrypted backup: the export asks for the
// passphrase twice, the restore once. Its action checks the passphrases
// first and only then asks for the file; a refused check or a cancelled
// file dialog leaves the sheet open with what was typed.
Popup {
    id: sheet
    property AdvancedSettingsModel model
    property bool exporting: true
    readonly property string title: exporting ? "Export Encrypted Backup" : "Import Encrypted Backup"
    readonly property string actionTitle: exporting ? "Export" : "Import"
    objectName: exporting ? "advanced.backupExportSheet" : "advanced.backupImportSheet"
    modal: true
    background: SheetFrame { color: Theme.windowBackground }
    palette: Theme.controlPalette
    focus: true
    anchors.centerIn: Overlay.overlay
    width: 420
    padding: 20
    closePolicy: Popup.CloseOnEscape
    visible: model && (exporting ? model.showBackupExportSheet : model.showBackupImportSheet)
    onClosed: if (model) model.closeBackupSheets()
    onOpened: passphraseField.forceActiveFocus()

    function act() {
        if (exporting) {
            if (model.checkBackupExportPassphrases()) {
                saveDialog.selectedFile = saveDialog.currentFolder + "/" + model.proposedBackupFileName
                saveDialog.open()
            }
        } else if (model.checkBackupImportPassphrase()) {
            openDialog.open()
        }
    }

    contentItem: ColumnLayout {
        spacing: 16
        Accessible.role: Accessible.Dialog
        Accessible.name: sheet.title
        Label {
            text: sheet.title
            font.pixelSize: Preferences.scaled(17)
            font.weight: Font.DemiBold
            color: Theme.text
            Accessible.name: text
        }
        TextField {
            id: passphraseField
            objectName: "advanced.backupPassphrase"
            Layout.fillWidth: true
            echoMode: TextInput.Password
            placeholderText: "Passphrase"
            Accessible.name: "Passphrase"
            text: sheet.model ? sheet.model.backupPassphrase : ""
            onTextEdited: sheet.model.backupPassphrase = text
            onAccepted: sheet.act()
            font.pixelSize: Preferences.scaled(13)
        }
        TextField {
            objectName: "advanced.backupPassphraseConfirmation"
            visible: sheet.exporting
            Layout.fillWidth: true
            echoMode: TextInput.Password
            placeholderText: "Confirm Passphrase"
            Accessible.name: "Confirm Passphrase"
            text: sheet.model ? sheet.model.backupPassphraseConfirmation : ""
            onTextEdited: sheet.model.backupPassphraseConfirmation = text
            onAccepted: sheet.act()
            font.pixelSize: Preferences.scaled(13)
        }
        Label {
            Layout.fillWidth: true
            wrapMode: Text.WordWrap
            text: "The archive stays local. It includes the database, attachment cache, preferences, and saved local diagnostics."
            color: Theme.secondaryText
            font.pixelSize: Preferences.scaled(11)
            Accessible.name: text
        }
        // The archive holds the database as it lies on disk, encrypted with
        // this computer's key, and not the key: said before it is made.
        Label {
            objectName: "advanced.backupThisComputerOnly"
            visible: sheet.exporting
            Layout.fillWidth: true
            wrapMode: Text.WordWrap
            text: "A backup opens only on this computer: its mail is encrypted with this computer's database key, which the backup does not carry."
            color: Theme.secondaryText
            font.pixelSize: Preferences.scaled(11)
            Accessible.name: text
        }
        Label {
            objectName: "advanced.backupSheetError"
            Layout.fillWidth: true
            visible: text.length > 0
            wrapMode: Text.WordWrap
            textFormat: Text.PlainText
            text: sheet.model ? sheet.model.transientError : ""
            color: Theme.alertRed
            font.pixelSize: Preferences.scaled(11)
            Accessible.name: text
        }
        RowLayout {
            Layout.fillWidth: true
            Item { Layout.fillWidth: true }
            Button {
                objectName: "advanced.backupSheet.cancel"
                text: "Cancel"
                Accessible.name: text
                onClicked: sheet.model.closeBackupSheets()
            }
            Button {
                objectName: "advanced.backupSheet.action"
                text: sheet.actionTitle
                Accessible.name: text
                highlighted: true
                onClicked: sheet.act()
            }
        }
    }

    FileDialog {
        id: saveDialog
        objectName: "advanced.backupSaveDialog"
        title: "Export Encrypted Backup"
        fileMode: FileDialog.SaveFile
        acceptLabel: "Save"
        nameFilters: ["Orvane backup (*.orvane-backup)"]
        onAccepted: sheet.model.exportEncryptedBackup(selectedFile)
    }
    FileDialog {
        id: openDialog
        objectName: "advanced.backupOpenDialog"
        title: "Import Encrypted Backup"
        fileMode: FileDialog.OpenFile
        nameFilters: ["Orvane backup (*.orvane-backup)"]
        onAccepted: sheet.model.importEncryptedBackup(selectedFile)
    }
}
