import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import QtQuick.Layouts
import Orvane.Settings
import Orvane.Support

// The Encryption section's rows: whether gpg is there, the PGP keys and the
// S/MIME certificates, importing a key file and exporting a public key.
ColumnLayout {
    id: section
    required property EncryptionKeysModel keys
    Layout.fillWidth: true
    spacing: 8

    RowLayout {
        objectName: "privacy.gpgStatus"
        Layout.fillWidth: true
        spacing: 8
        SymbolIcon {
            name: section.keys.gpgInstalled ? "checkmark.shield.fill" : "xmark.shield"
            tint: section.keys.gpgInstalled ? Theme.systemGreen : Theme.alertRed
        }
        Label {
            text: section.keys.gpgInstalled ? "GPG is installed" : "GPG not found"
            color: Theme.text
            font.pixelSize: Preferences.scaled(12)
            Accessible.name: text
        }
        Item { Layout.fillWidth: true }
        TextEdit {
            visible: !section.keys.gpgInstalled
            readOnly: true
            selectByMouse: true
            textFormat: TextEdit.PlainText
            text: "Install: sudo apt install gnupg"
            color: Theme.secondaryText
            font.pixelSize: Preferences.scaled(11)
            Accessible.name: text
        }
    }

    // The keys, folded when the section is first shown.
    ColumnLayout {
        visible: section.keys.keys.length > 0
        Layout.fillWidth: true
        spacing: 4
        property bool expanded: false
        id: keyGroup
        AbstractButton {
            objectName: "privacy.pgpKeys"
            text: "PGP Keys (" + section.keys.keys.length + ")"
            Accessible.role: Accessible.Button
            Accessible.name: text
            onClicked: keyGroup.expanded = !keyGroup.expanded
            contentItem: RowLayout {
                spacing: 6
                SymbolIcon { name: keyGroup.expanded ? "chevron.down" : "chevron.right"; size: 10 }
                Label { text: parent.parent.text; color: Theme.text; font.pixelSize: Preferences.scaled(13) }
            }
            background: null
        }
        Repeater {
            model: keyGroup.expanded ? section.keys.keys : []
            delegate: RowLayout {
                required property var modelData
                Layout.fillWidth: true
                Layout.leftMargin: 16
                spacing: 8
                SymbolIcon {
                    Layout.preferredWidth: 16
                    name: modelData.expired ? "key.slash" : "key.fill"
                    tint: modelData.expired ? Theme.alertRed : Theme.systemGreen
                }
                ColumnLayout {
                    spacing: 2
                    Layout.fillWidth: true
                    Label {
                        text: modelData.email
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        Layout.fillWidth: true
                        color: Theme.text
                        font.pixelSize: Preferences.scaled(12)
                        Accessible.name: text
                    }
                    Label {
                        text: modelData.shortFingerprint
                        textFormat: Text.PlainText
                        color: Theme.secondaryText
                        font.family: "monospace"
                        font.pixelSize: Preferences.scaled(10)
                        Accessible.name: text
                    }
                }
                Label {
                    visible: modelData.expired
                    text: "Expired"
                    color: Theme.alertRed
                    font.pixelSize: Preferences.scaled(11)
                    Accessible.name: text
                }
                ToolButton {
                    flat: true
                    Accessible.name: "Export Public Key"
                    hoverEnabled: true
                    ToolTip.visible: hovered
                    ToolTip.delay: 600
                    ToolTip.text: "Export Public Key"
                    contentItem: SymbolIcon { name: "square.and.arrow.up"; size: 13; tint: Theme.accent }
                    onClicked: section.keys.showExportPanel(modelData.fingerprint, modelData.email)
                }
            }
        }
    }
    Label {
        objectName: "privacy.noKeys"
        visible: section.keys.keys.length === 0 && section.keys.gpgInstalled
        Layout.fillWidth: true
        wrapMode: Text.WordWrap
        text: "No PGP keys found. Generate one with: gpg --gen-key"
        color: Theme.secondaryText
        font.pixelSize: Preferences.scaled(11)
        Accessible.name: text
    }

    RowLayout {
        objectName: "privacy.keyActions"
        visible: section.keys.gpgInstalled
        Button {
            objectName: "privacy.importPGPKey"
            text: "Import Key..."
            Accessible.name: text
            onClicked: section.keys.showImportPanel()
        }
        Button {
            objectName: "privacy.refreshEncryptionKeys"
            text: "Refresh"
            Accessible.name: text
            onClicked: section.keys.reload()
        }
        BusyIndicator {
            visible: section.keys.isLoadingKeys
            running: visible
            implicitWidth: 18
            implicitHeight: 18
        }
    }

    ColumnLayout {
        id: certificateGroup
        visible: section.keys.certificates.length > 0
        Layout.fillWidth: true
        spacing: 4
        property bool expanded: false
        AbstractButton {
            objectName: "privacy.smimeCertificates"
            text: "S/MIME Certificates (" + section.keys.certificates.length + ")"
            Accessible.role: Accessible.Button
            Accessible.name: text
            onClicked: certificateGroup.expanded = !certificateGroup.expanded
            contentItem: RowLayout {
                spacing: 6
                SymbolIcon { name: certificateGroup.expanded ? "chevron.down" : "chevron.right"; size: 10 }
                Label { text: parent.parent.text; color: Theme.text; font.pixelSize: Preferences.scaled(13) }
            }
            background: null
        }
        Repeater {
            model: certificateGroup.expanded ? section.keys.certificates : []
            delegate: RowLayout {
                required property var modelData
                Layout.leftMargin: 16
                spacing: 8
                SymbolIcon { Layout.preferredWidth: 16; name: "lock.fill"; tint: Theme.systemBlue }
                ColumnLayout {
                    spacing: 2
                    Label {
                        text: modelData.commonName
                        textFormat: Text.PlainText
                        color: Theme.text
                        font.pixelSize: Preferences.scaled(12)
                    }
                    Label {
                        text: modelData.email
                        textFormat: Text.PlainText
                        color: Theme.secondaryText
                        font.pixelSize: Preferences.scaled(11)
                    }
                }
            }
        }
    }

    RowLayout {
        objectName: "privacy.keyError"
        visible: section.keys.importError.length > 0
        Layout.fillWidth: true
        spacing: 6
        SymbolIcon { name: "exclamationmark.triangle"; tint: Theme.alertRed }
        Label {
            Layout.fillWidth: true
            wrapMode: Text.WordWrap
            text: section.keys.importError
            textFormat: Text.PlainText
            color: Theme.alertRed
            font.pixelSize: Preferences.scaled(11)
            Accessible.name: text
        }
    }

    FileDialog {
        id: importDialog
        objectName: "privacy.importDialog"
        title: "Import PGP Key"
        fileMode: FileDialog.OpenFile
        nameFilters: ["Select a .asc, .gpg, or .pub key file (*)"]
        onAccepted: section.keys.importFile(selectedFile)
    }
    FileDialog {
        id: exportDialog
        objectName: "privacy.exportDialog"
        property string fingerprint
        title: "Export Public Key"
        fileMode: FileDialog.SaveFile
        onAccepted: section.keys.exportFile(fingerprint, selectedFile)
    }
    Connections {
        target: section.keys
        function onImportPanelRequested() { importDialog.open() }
        function onExportPanelRequested(fingerprint, fileName) {
            exportDialog.fingerprint = fingerprint
            exportDialog.selectedFile = exportDialog.currentFolder + "/" + fileName
            exportDialog.open()
        }
    }
}
