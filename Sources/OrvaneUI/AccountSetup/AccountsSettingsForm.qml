import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvane.AccountSetup
import Orvane.Support

// The chosen account's settings, section by section, from the page's form
// values; the name, signature and identities are edited in place.
ScrollView {
    id: form
    objectName: "accountsSettings.form"
    required property AccountsSettingsViewModel viewModel
    readonly property var values: viewModel.form
    signal resyncRequested()

    clip: true
    contentWidth: availableWidth

    component SectionTitle: Label {
        Layout.fillWidth: true
        Layout.topMargin: 14
        font.bold: true
        color: Theme.text
        Accessible.name: text
    }
    component RowLabel: Label {
        Layout.preferredWidth: 110
        Layout.maximumWidth: 110
        color: Theme.secondaryText
        horizontalAlignment: Text.AlignRight
    }
    component RowValue: TextEdit {
        Layout.fillWidth: true
        readOnly: true
        selectByMouse: true
        textFormat: TextEdit.PlainText
        color: Theme.text
        wrapMode: TextEdit.Wrap
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
    component Section: Rectangle {
        default property alias rows: grid.data
        Layout.fillWidth: true
        implicitHeight: grid.implicitHeight + 20
        radius: 6
        color: Theme.textBackground
        border.color: Theme.separator
        GridLayout {
            id: grid
            anchors.fill: parent
            anchors.margins: 10
            columns: 2
            columnSpacing: 12
            rowSpacing: 6
        }
    }

    ColumnLayout {
        width: form.availableWidth - 32
        x: 16
        spacing: 6

        SectionTitle { text: "Account Information" }
        Section {
            RowLabel { text: "Name" }
            TextField {
                id: nameField
                objectName: "accountsSettings.name"
                Layout.fillWidth: true
                Accessible.name: "Name"
                text: nameRow.name
                onTextEdited: nameRow.name = text
                onAccepted: nameRow.submit()
                EditableAccountName {
                    id: nameRow
                    account: ({ id: form.values.id, displayName: form.values.displayName })
                }
            }
            RowLabel { text: "Email" }
            RowValue { objectName: "accountsSettings.email"; text: form.values.email }
            RowLabel { text: "Provider" }
            RowValue { text: form.values.provider }
            RowLabel { text: "Owner Group" }
            RowValue { text: form.values.ownerGroup }
            RowLabel { text: "Tier" }
            RowValue { text: form.values.tier }
        }

        SectionTitle { text: "Authentication" }
        Section {
            RowLabel { text: "Status"; Layout.alignment: Qt.AlignTop }
            ColumnLayout {
                Layout.fillWidth: true
                Layout.preferredWidth: 400
                spacing: 6
                RowLayout {
                    Layout.alignment: Qt.AlignLeft
                    readonly property bool authenticated: form.viewModel.authState === "Authenticated"
                    readonly property color tint: authenticated ? Theme.successText : Theme.errorText
                    spacing: 6
                    visible: form.viewModel.authState.length > 0
                    SymbolIcon {
                        name: parent.authenticated ? "checkmark.circle.fill" : "xmark.circle.fill"
                        tint: parent.tint
                    }
                    Label {
                        objectName: "accountsSettings.authState"
                        text: form.viewModel.authState
                        color: parent.tint
                        Accessible.name: text
                    }
                }
                Button {
                    Layout.alignment: Qt.AlignLeft
                    objectName: "accountsSettings.reauthenticate"
                    text: "Re-authenticate..."
                    Accessible.name: text
                    onClicked: form.viewModel.reauthenticateShown()
                }
            }
            // A password account takes a new password here: one changed on
            // the server, or the first one of an account imported without.
            RowLabel { text: "Password"; visible: form.viewModel.signsInWithPassword; Layout.alignment: Qt.AlignTop; Layout.topMargin: 4 }
            ColumnLayout {
                Layout.fillWidth: true
                Layout.preferredWidth: 400
                visible: form.viewModel.signsInWithPassword
                spacing: 4
                RowLayout {
                    Layout.fillWidth: true
                    spacing: 6
                    TextField {
                        id: passwordField
                        objectName: "accountsSettings.password"
                        Layout.fillWidth: true
                        Layout.maximumWidth: 260
                        placeholderText: "New password"
                        Accessible.name: "New Password"
                        echoMode: TextInput.Password
                        inputMethodHints: Qt.ImhSensitiveData | Qt.ImhNoPredictiveText
                        enabled: !form.viewModel.passwordSaving
                        onAccepted: savePassword.clicked()
                    }
                    Button {
                        id: savePassword
                        objectName: "accountsSettings.savePassword"
                        text: "Update Password"
                        Accessible.name: text
                        enabled: passwordField.text.length > 0 && !form.viewModel.passwordSaving
                        onClicked: {
                            form.viewModel.updatePassword(passwordField.text)
                            passwordField.clear()
                        }
                    }
                }
                // Keeps the column as wide as the others' while no status
                // line shows, so the section's values stay in line.
                Item { Layout.fillWidth: true; Layout.preferredHeight: 0; visible: !passwordStatusLine.visible }
                Label {
                    id: passwordStatusLine
                    objectName: "accountsSettings.passwordStatus"
                    Layout.fillWidth: true
                    visible: text.length > 0
                    text: form.viewModel.passwordStatus
                    textFormat: Text.PlainText
                    font.pixelSize: 11
                    color: Theme.secondaryText
                    wrapMode: Text.Wrap
                    Accessible.name: text
                }
            }
        }

        SectionTitle { text: "Server Settings (IMAP)" }
        Section {
            RowLabel { text: "User Name" }
            RowValue { objectName: "accountsSettings.userName"; text: form.values.userName ?? ""; font.family: "monospace" }
            RowLabel { text: "Host" }
            RowValue { text: form.values.imapHost; font.family: "monospace" }
            RowLabel { text: "Port" }
            RowValue { text: form.values.imapPort; font.family: "monospace" }
            RowLabel { text: "Security" }
            ComboBox {
                objectName: "accountsSettings.imapSecurity"
                Layout.alignment: Qt.AlignLeft
                Accessible.name: "IMAP Security"
                model: form.viewModel.securityOptions
                currentIndex: form.values.imapSecurityIndex ?? 0
                // Filling the model resets the index: bound again once it is in.
                onModelChanged: Qt.callLater(() => { currentIndex = Qt.binding(() => form.values.imapSecurityIndex ?? 0) })
                onActivated: (index) => form.viewModel.chooseIMAPSecurity(index)
            }
        }

        SectionTitle { text: "Server Settings (SMTP)" }
        Section {
            RowLabel { text: "Host" }
            RowValue { text: form.values.smtpHost; font.family: "monospace" }
            RowLabel { text: "Port" }
            RowValue { text: form.values.smtpPort; font.family: "monospace" }
            RowLabel { text: "Security" }
            ComboBox {
                objectName: "accountsSettings.smtpSecurity"
                Layout.alignment: Qt.AlignLeft
                Accessible.name: "SMTP Security"
                model: form.viewModel.securityOptions
                currentIndex: form.values.smtpSecurityIndex ?? 0
                onModelChanged: Qt.callLater(() => { currentIndex = Qt.binding(() => form.values.smtpSecurityIndex ?? 0) })
                onActivated: (index) => form.viewModel.chooseSMTPSecurity(index)
            }
        }

        SectionTitle { text: "Status" }
        Section {
            RowLabel { text: "Enabled" }
            RowValue { text: form.values.enabled }
            RowLabel { text: "Last Synced" }
            RowValue {
                text: form.viewModel.lastSyncedText
                color: form.values.hasLastSynced ? Theme.text : Theme.secondaryText
            }
            RowLabel { text: "Sync State" }
            RowValue { text: form.values.syncState }
            Item { width: 1; height: 1 }
            Button {
                objectName: "accountsSettings.resync"
                Layout.alignment: Qt.AlignLeft
                text: "\u21bb  Re-sync from scratch"
                Accessible.name: "Re-sync from scratch"
                enabled: form.values.isEnabled === true
                onClicked: form.resyncRequested()
            }
            Item { width: 1; height: 1; visible: resyncLine.visible }
            Label {
                id: resyncLine
                objectName: "accountsSettings.resyncStatus"
                Layout.fillWidth: true
                visible: form.viewModel.resyncStatus.length > 0
                text: form.viewModel.resyncStatus
                textFormat: Text.PlainText
                font.pixelSize: 11
                color: Theme.secondaryText
                wrapMode: Text.Wrap
                Accessible.name: text
            }
        }

        SectionTitle { text: "Signature" }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 4
            TextArea {
                id: signatureEditor
                objectName: "accountsSettings.signature"
                Layout.fillWidth: true
                Layout.preferredHeight: 100
                font.family: "monospace"
                textFormat: TextEdit.PlainText
                wrapMode: TextEdit.Wrap
                Accessible.name: "Signature"
                background: Rectangle {
                    color: Theme.textBackground
                    border.color: Theme.separator
                    border.width: 1
                }
                // Every change is stored at once; another account brings its own text.
                Component.onCompleted: text = form.viewModel.signature
                onTextChanged: if (text !== form.viewModel.signature) form.viewModel.signature = text
                Connections {
                    target: form.viewModel
                    function onSignatureChanged() {
                        if (signatureEditor.text !== form.viewModel.signature)
                            signatureEditor.text = form.viewModel.signature
                    }
                }
            }
            Label {
                text: "HTML is supported. Leave empty for no signature."
                font.pixelSize: 11
                color: Theme.secondaryText
            }
        }

        SectionTitle {
            text: "Manage Identities"
            visible: form.viewModel.identitiesEnabled
        }
        Section {
            objectName: "accountsSettings.identities"
            visible: form.viewModel.identitiesEnabled
            Label {
                Layout.columnSpan: 2
                visible: form.viewModel.identities.count === 0
                text: "No send-as identities configured."
                color: Theme.secondaryText
                Accessible.name: text
            }
            Repeater {
                model: form.viewModel.identities
                delegate: RowLayout {
                    required property string identityID
                    required property string sender
                    required property string replyToLine
                    required property bool isDefault
                    Layout.columnSpan: 2
                    Layout.fillWidth: true
                    Layout.preferredWidth: 400
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 2
                        Label { text: sender; textFormat: Text.PlainText; color: Theme.text; Accessible.name: text }
                        Label {
                            visible: replyToLine.length > 0
                            text: replyToLine
                            textFormat: Text.PlainText
                            font.pixelSize: 11
                            color: Theme.secondaryText
                        }
                    }
                    Label {
                        visible: isDefault
                        text: "Default"
                        font.pixelSize: 10
                        font.weight: Font.Medium
                        color: Theme.secondaryText
                        Accessible.name: text
                    }
                    ToolButton {
                        objectName: "accountsSettings.identity.delete"
                        Accessible.name: "Delete " + sender
                        flat: true
                        implicitWidth: 26
                        implicitHeight: 24
                        contentItem: SymbolIcon { name: "trash"; size: 14 }
                        onClicked: form.viewModel.deleteIdentity(identityID)
                    }
                }
            }
            Button {
                objectName: "accountsSettings.addIdentity"
                Layout.alignment: Qt.AlignLeft
                Layout.columnSpan: 2
                text: "Add Account Identity"
                Accessible.name: text
                onClicked: form.viewModel.addIdentity()
            }
        }
        Item { Layout.preferredHeight: 16 }
    }
}
