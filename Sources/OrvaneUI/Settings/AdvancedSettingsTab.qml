import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Dialogs
import Orvane.Settings
import Orvane.Support

// The Advanced tab: nine sections in one form, the three confirmations and
// the two backup sheets. The model holds every value and action; the view
// hands it the files its dialogs choose.
ScrollView {
    id: tab
    objectName: "settings.content.advanced"
    readonly property AdvancedSettingsModel model: advanced
    contentWidth: availableWidth
    clip: true

    AdvancedSettingsModel {
        id: advanced
        preferences: Preferences
        // The restored settings replaced the live ones as a whole: the
        // colours are read again from them.
        onSettingsRestored: Theme.revision++
    }
    Component.onCompleted: advanced.refreshInfo()
    onVisibleChanged: if (visible) advanced.refreshInfo()

    component InfoRow: RowLayout {
        property string label
        property string value
        Layout.fillWidth: true
        Label { text: parent.label; color: Theme.text; font.pixelSize: Preferences.scaled(13) }
        Item { Layout.fillWidth: true }
        Label {
            text: parent.value
            textFormat: Text.PlainText
            color: Theme.secondaryText
            font.pixelSize: Preferences.scaled(13)
            Accessible.name: parent.label + ": " + text
        }
    }
    component Caption: Label {
        Layout.fillWidth: true
        wrapMode: Text.WordWrap
        textFormat: Text.PlainText
        color: Theme.secondaryText
        font.pixelSize: Preferences.scaled(11)
        Accessible.name: text
    }
    component ActionButton: Button {
        Accessible.name: text
        // The red labels keep their colour: dimming says they are off.
        opacity: enabled ? 1 : 0.45
        font.pixelSize: Preferences.scaled(13)
        hoverEnabled: true
        property string help
        ToolTip.visible: hovered && help.length > 0
        ToolTip.delay: 600
        ToolTip.text: help
    }

    ColumnLayout {
        width: tab.availableWidth - 40
        x: 20
        spacing: 18

        Item { implicitHeight: 2 }

        FormSection {
            objectName: "advanced.database"
            title: "Database"
            RowLayout {
                Layout.fillWidth: true
                Label { text: "Location"; color: Theme.text; font.pixelSize: Preferences.scaled(13) }
                Item { Layout.preferredWidth: 12 }
                TextEdit {
                    objectName: "advanced.databasePath"
                    Layout.fillWidth: true
                    readOnly: true
                    selectByMouse: true
                    textFormat: TextEdit.PlainText
                    horizontalAlignment: TextEdit.AlignRight
                    text: advanced.databasePath
                    color: Theme.secondaryText
                    font.family: "monospace"
                    font.pixelSize: Preferences.scaled(11)
                    clip: true
                    Accessible.name: "Location: " + text
                }
                ToolButton {
                    objectName: "advanced.revealDatabase"
                    Accessible.name: "Show in File Manager"
                    hoverEnabled: true
                    ToolTip.visible: hovered
                    ToolTip.text: "Show in File Manager"
                    contentItem: SymbolIcon { name: "folder"; size: 16; tint: Theme.secondaryText }
                    onClicked: advanced.revealDatabase()
                }
            }
            InfoRow { label: "Size"; value: advanced.databaseSizeMB }
            ActionButton {
                objectName: "advanced.compactDatabase"
                text: "Compact Database"
                help: "Run VACUUM to reclaim unused space and optimize the database file."
                onClicked: advanced.startCompactDatabase()
            }
            Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: Theme.separator }
            SettingsSwitch {
                objectName: "advanced.databaseEncryption"
                text: "Database Encryption (SQLCipher)"
                help: "Encrypt the database at rest using SQLCipher (256-bit AES). The encryption key is stored in the system keyring. Changes are applied when Orvane next opens the database."
                value: advanced.revision >= 0 && advanced.databaseEncryptionEnabled
                onToggledTo: (on) => advanced.setEncryptionEnabled(on)
            }
            Caption {
                text: "Changing this setting requires a restart. If SQLCipher is unavailable, Orvane keeps the existing SQLite database and reports that in logs."
            }
            InfoRow { label: "Encryption Status"; value: advanced.encryptionStatus }
        }

        FormSection {
            objectName: "advanced.cache"
            title: "Cache"
            InfoRow { label: "Current Cache Usage"; value: advanced.cacheUsageMB }
            RowLayout {
                Label {
                    text: "Message Body Cache Limit: " + advanced.cacheSizeLimitMB + " MB"
                    color: Theme.text
                    font.pixelSize: Preferences.scaled(13)
                }
                Item { Layout.fillWidth: true }
                SpinBox {
                    objectName: "advanced.cacheSizeLimit"
                    Accessible.name: "Message Body Cache Limit"
                    from: 100; to: 2000; stepSize: 100
                    value: Math.max(from, Math.min(to, advanced.cacheSizeLimitMB))
                    editable: false
                    onValueModified: {
                        advanced.stepCacheSizeLimit(value > advanced.cacheSizeLimitMB ? 1 : -1)
                        value = Qt.binding(() => Math.max(from, Math.min(to, advanced.cacheSizeLimitMB)))
                    }
                }
            }
            RowLayout {
                Label {
                    text: "Attachment Cache Limit: " + advanced.attachmentCacheSizeMB + " MB"
                    color: Theme.text
                    font.pixelSize: Preferences.scaled(13)
                }
                Item { Layout.fillWidth: true }
                SpinBox {
                    objectName: "advanced.attachmentCacheSize"
                    Accessible.name: "Attachment Cache Limit"
                    from: 500; to: 10000; stepSize: 500
                    value: Math.max(from, Math.min(to, advanced.attachmentCacheSizeMB))
                    editable: false
                    onValueModified: {
                        advanced.stepAttachmentCacheSize(value > advanced.attachmentCacheSizeMB ? 1 : -1)
                        value = Qt.binding(() => Math.max(from, Math.min(to, advanced.attachmentCacheSizeMB)))
                    }
                }
            }
            ActionButton {
                objectName: "advanced.clearCache"
                text: "Clear Cache"
                help: "Clear cached message bodies and downloaded attachments."
                onClicked: advanced.startClearCache()
            }
        }

        FormSection {
            objectName: "advanced.attachments"
            title: "Attachments"
            SettingsSwitch {
                objectName: "settings.downloadAllAsZip"
                text: "Download All as Zip"
                help: "Creates a single zip archive instead of saving files individually."
                value: advanced.revision >= 0 && advanced.downloadAllAsZip
                onToggledTo: (on) => advanced.setDownloadAllAsZip(on)
            }
            Caption { text: "Creates a single zip archive instead of saving files individually." }
        }

        FormSection {
            objectName: "advanced.connection"
            title: "Connection"
            InfoRow { label: "Connection Timeout"; value: advanced.connectionTimeoutText }
            RowLayout {
                Layout.fillWidth: true
                Label { text: "10s"; color: Theme.secondaryText; font.pixelSize: Preferences.scaled(11) }
                Slider {
                    objectName: "advanced.connectionTimeout"
                    Layout.fillWidth: true
                    Accessible.name: "Timeout"
                    from: 10; to: 120; stepSize: 5
                    snapMode: Slider.SnapAlways
                    value: advanced.connectionTimeout
                    onMoved: advanced.moveConnectionTimeout(value)
                }
                Label { text: "120s"; color: Theme.secondaryText; font.pixelSize: Preferences.scaled(11) }
            }
        }

        FormSection {
            objectName: "advanced.logging"
            title: "Logging"
            SettingsPicker {
                objectName: "advanced.logLevel"
                label: "Log Level"
                help: "Controls the verbosity of Orv logs. Debug is the most verbose."
                model: advanced.logLevelLabels
                value: advanced.logLevelIndex
                boxWidth: 160
                onActivated: (index) => advanced.chooseLogLevel(index)
            }
            ActionButton {
                objectName: "advanced.openSystemLog"
                visible: advanced.canOpenSystemLog
                text: "Open System Log"
                onClicked: advanced.openSystemLog()
            }
        }

        FormSection {
            objectName: "advanced.analyticsExport"
            title: "Analytics Export"
            SettingsSwitch {
                objectName: "advanced.bigQueryEnabled"
                text: "Enable BigQuery Export"
                help: "Automatically export daily email analytics to a BigQuery Cloud Function endpoint. Runs once per day after app launch."
                value: advanced.bigQueryExportEnabled
                onToggledTo: (on) => advanced.setBigQueryExportEnabled(on)
            }
            RowLayout {
                visible: advanced.bigQueryExportEnabled
                Layout.fillWidth: true
                Label {
                    text: "Endpoint URL"
                    Layout.preferredWidth: 100
                    color: Theme.text
                    font.pixelSize: Preferences.scaled(13)
                }
                TextField {
                    objectName: "advanced.bigQueryEndpoint"
                    Layout.fillWidth: true
                    placeholderText: "https://..."
                    Accessible.name: "Endpoint URL"
                    text: advanced.bigQueryEndpointURL
                    font.family: "monospace"
                    font.pixelSize: Preferences.scaled(13)
                    onTextEdited: advanced.setBigQueryEndpointURL(text)
                }
            }
            RowLayout {
                objectName: "advanced.endpointWarning"
                visible: advanced.bigQueryExportEnabled && advanced.showsEndpointWarning
                spacing: 6
                SymbolIcon { name: "exclamationmark.triangle.fill"; tint: Theme.systemOrange; size: 14 }
                Label {
                    text: "Only HTTPS endpoints are accepted"
                    color: Theme.warningText
                    font.pixelSize: Preferences.scaled(11)
                    Accessible.name: text
                }
            }
            InfoRow {
                visible: advanced.bigQueryExportEnabled
                label: "Last Export"
                value: advanced.bigQueryLastExportDisplay
            }
            RowLayout {
                visible: advanced.bigQueryExportEnabled
                ActionButton {
                    objectName: "advanced.exportNow"
                    text: "Export Now"
                    enabled: advanced.canExportNow
                    onClicked: advanced.runBigQueryExportNow()
                }
                BusyIndicator {
                    visible: advanced.bigQueryExportInProgress
                    running: visible
                    Layout.leftMargin: 4
                    Layout.preferredWidth: 20
                    Layout.preferredHeight: 20
                }
            }
            RowLayout {
                objectName: "advanced.exportResult"
                visible: advanced.bigQueryExportEnabled && advanced.bigQueryExportResult.length > 0
                spacing: 6
                SymbolIcon {
                    name: advanced.bigQueryExportResultIsOK ? "checkmark.circle.fill" : "xmark.circle.fill"
                    tint: advanced.bigQueryExportResultIsOK ? Theme.positiveGreen : Theme.alertRed
                    size: 14
                }
                Label {
                    Layout.fillWidth: true
                    wrapMode: Text.WordWrap
                    textFormat: Text.PlainText
                    text: advanced.bigQueryExportResult
                    color: advanced.bigQueryExportResultIsOK ? Theme.successText : Theme.alertRed
                    font.pixelSize: Preferences.scaled(11)
                    Accessible.name: text
                }
            }
        }

        FormSection {
            objectName: "advanced.crashDiagnostics"
            title: "Crash Diagnostics"
            Caption {
                visible: !advanced.hasDiagnostic
                text: "No local crash or hang payloads have been captured yet."
            }
            InfoRow { visible: advanced.hasDiagnostic; label: "Latest Payload"; value: advanced.diagnosticFileName }
            InfoRow { visible: advanced.hasDiagnostic; label: "Captured"; value: advanced.diagnosticCaptured }
            ScrollView {
                visible: advanced.hasDiagnostic
                Layout.fillWidth: true
                Layout.preferredHeight: Math.max(140, Math.min(220, preview.implicitHeight + 20))
                clip: true
                background: Rectangle { radius: 8; color: Theme.barBackground }
                TextArea {
                    id: preview
                    readOnly: true
                    selectByMouse: true
                    wrapMode: TextEdit.Wrap
                    textFormat: TextEdit.PlainText
                    padding: 10
                    text: advanced.diagnosticPreview
                    color: Theme.secondaryText
                    font.family: "monospace"
                    font.pixelSize: Preferences.scaled(11)
                    background: null
                }
            }
            ActionButton {
                objectName: "advanced.exportDiagnostic"
                visible: advanced.hasDiagnostic
                text: "Export Latest Diagnostic"
                onClicked: {
                    diagnosticDialog.selectedFile = diagnosticDialog.currentFolder + "/" + advanced.diagnosticFileName
                    diagnosticDialog.open()
                }
            }
        }

        FormSection {
            objectName: "advanced.dangerZone"
            title: "Danger Zone"
            Caption {
                objectName: "advanced.backupStatus"
                visible: text.length > 0
                text: advanced.backupStatusMessage
            }
            ColumnLayout {
                visible: advanced.backupIsWorking && advanced.backupProgressMessage.length > 0
                Layout.fillWidth: true
                spacing: 8
                ProgressBar {
                    Layout.fillWidth: true
                    from: 0; to: 1.0
                    value: advanced.backupProgressValue
                    Accessible.name: "Backup progress"
                }
                Caption { text: advanced.backupProgressMessage }
            }
            RowLayout {
                ActionButton {
                    objectName: "advanced.exportBundle"
                    text: "Export to Encrypted Bundle"
                    enabled: !advanced.backupIsWorking
                    onClicked: advanced.openBackupExportSheet()
                }
                ActionButton {
                    objectName: "advanced.importBundle"
                    text: "Import Encrypted Bundle"
                    enabled: !advanced.backupIsWorking
                    onClicked: advanced.openBackupImportSheet()
                }
            }
            Flow {
                Layout.fillWidth: true
                spacing: 8
                ActionButton {
                    objectName: "advanced.resetAllSettings"
                    text: "Reset All Settings"
                    palette.buttonText: Theme.destructiveText
                    enabled: !advanced.backupIsWorking
                    onClicked: resetDialog.open()
                }
                ActionButton {
                    objectName: "advanced.resetSyncState"
                    text: "Reset all sync state"
                    palette.buttonText: Theme.destructiveText
                    enabled: !advanced.backupIsWorking && advanced.canResetSyncState
                    onClicked: resetSyncDialog.open()
                }
                ActionButton {
                    objectName: "advanced.exportSettings"
                    text: "Export Settings"
                    enabled: !advanced.backupIsWorking
                    onClicked: {
                        settingsSaveDialog.selectedFile = settingsSaveDialog.currentFolder + "/" + advanced.proposedSettingsFileName
                        settingsSaveDialog.open()
                    }
                }
                ActionButton {
                    objectName: "advanced.importSettings"
                    text: "Import Settings"
                    enabled: !advanced.backupIsWorking
                    onClicked: settingsOpenDialog.open()
                }
            }
            Caption {
                objectName: "advanced.resetSyncStateStatus"
                visible: text.length > 0
                text: advanced.resetSyncStateStatus
            }
            Label {
                objectName: "advanced.error"
                visible: text.length > 0 && !advanced.showBackupExportSheet && !advanced.showBackupImportSheet
                Layout.fillWidth: true
                wrapMode: Text.WordWrap
                textFormat: Text.PlainText
                text: advanced.transientError
                color: Theme.alertRed
                font.pixelSize: Preferences.scaled(11)
                Accessible.name: text
            }
        }

        FormSection {
            objectName: "advanced.debugInformation"
            title: "Debug Information"
            Button {
                id: disclosure
                objectName: "advanced.systemInfo"
                property bool expanded: false
                flat: true
                text: (expanded ? "▾ " : "▸ ") + "System Info"
                Accessible.name: "System Info"
                onClicked: expanded = !expanded
            }
            TextEdit {
                visible: disclosure.expanded
                Layout.fillWidth: true
                readOnly: true
                selectByMouse: true
                wrapMode: TextEdit.Wrap
                textFormat: TextEdit.PlainText
                text: advanced.debugInfo
                color: Theme.secondaryText
                font.family: "monospace"
                font.pixelSize: Preferences.scaled(11)
                Accessible.name: "System Info text"
            }
            ActionButton {
                visible: disclosure.expanded
                text: "Copy to Clipboard"
                onClicked: advanced.copyDebugInfo()
            }
        }

        Item { implicitHeight: 8 }
    }

    Dialog {
        id: encryptionDialog
        objectName: "advanced.encryptionDialog"
        title: "Enable Database Encryption?"
        modal: true
        background: SheetFrame {}
        header: SheetTitle { text: encryptionDialog.title }
        palette: Theme.controlPalette
        anchors.centerIn: Overlay.overlay
        width: 420
        visible: advanced.showEncryptionConfirmation
        contentItem: Label {
            wrapMode: Text.WordWrap
            text: "The database will be encrypted on the next app launch using SQLCipher (256-bit AES). The encryption key is stored in the system keyring. Orvane opens it through its own SQLCipher build."
            Accessible.name: text
        }
        footer: DialogButtonBox {
            background: null
            Button { text: "Cancel"; Accessible.name: text; DialogButtonBox.buttonRole: DialogButtonBox.RejectRole }
            Button { text: "Enable"; Accessible.name: text; DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole }
        }
        onAccepted: advanced.confirmEncryption()
        onRejected: advanced.cancelEncryption()
    }
    Dialog {
        id: resetDialog
        objectName: "advanced.resetDialog"
        title: "Reset All Settings"
        modal: true
        background: SheetFrame {}
        header: SheetTitle { text: resetDialog.title }
        palette: Theme.controlPalette
        anchors.centerIn: Overlay.overlay
        width: 420
        contentItem: Label { wrapMode: Text.WordWrap; text: advanced.resetSettingsMessage; Accessible.name: text }
        footer: DialogButtonBox {
            background: null
            Button { text: "Cancel"; Accessible.name: text; DialogButtonBox.buttonRole: DialogButtonBox.RejectRole }
            Button {
                text: "Reset"; Accessible.name: text; palette.buttonText: Theme.destructiveText
                DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole
            }
        }
        onAccepted: advanced.resetAllSettings()
    }
    Dialog {
        id: resetSyncDialog
        objectName: "advanced.resetSyncDialog"
        title: "Reset all sync state"
        modal: true
        background: SheetFrame {}
        header: SheetTitle { text: resetSyncDialog.title }
        palette: Theme.controlPalette
        anchors.centerIn: Overlay.overlay
        width: 420
        contentItem: Label { wrapMode: Text.WordWrap; text: advanced.resetSyncStateMessage; Accessible.name: text }
        footer: DialogButtonBox {
            background: null
            Button { text: "Cancel"; Accessible.name: text; DialogButtonBox.buttonRole: DialogButtonBox.RejectRole }
            Button {
                text: "Reset"; Accessible.name: text; palette.buttonText: Theme.destructiveText
                DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole
            }
        }
        onAccepted: advanced.confirmResetSyncState()
    }

    BackupSheet { model: advanced; exporting: true }
    BackupSheet { model: advanced; exporting: false }

    FileDialog {
        id: settingsSaveDialog
        objectName: "advanced.settingsSaveDialog"
        title: "Export Settings"
        fileMode: FileDialog.SaveFile
        nameFilters: ["JSON (*.json)"]
        onAccepted: advanced.exportSettings(selectedFile)
    }
    FileDialog {
        id: settingsOpenDialog
        objectName: "advanced.settingsOpenDialog"
        title: "Import Settings"
        fileMode: FileDialog.OpenFile
        nameFilters: ["JSON (*.json)"]
        onAccepted: advanced.importSettings(selectedFile)
    }
    FileDialog {
        id: diagnosticDialog
        objectName: "advanced.diagnosticDialog"
        title: "Export Latest Diagnostic"
        fileMode: FileDialog.SaveFile
        nameFilters: ["Diagnostic (*.diag)"]
        onAccepted: advanced.exportLatestDiagnostic(selectedFile)
    }
}
