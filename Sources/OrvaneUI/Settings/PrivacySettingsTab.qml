import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvane.Settings
import Orvane.Support

// The Privacy tab: the four protections always; the health-information
// scan, link checks, default expiry, the keys and the masked addresses
// behind the tab's own advanced link.
ScrollView {
    id: tab
    objectName: "privacySettingsTab"
    readonly property PrivacySettingsModel model: settings
    readonly property EncryptionKeysModel keys: encryption
    contentWidth: availableWidth
    clip: true

    PrivacySettingsModel { id: settings; preferences: Preferences }
    EncryptionKeysModel { id: encryption }
    // The masked addresses and the keys are read afresh whenever the tab shows.
    function appeared() {
        settings.loadMaskedAddresses()
        encryption.reload()
    }
    Component.onCompleted: appeared()
    onVisibleChanged: if (visible) appeared()

    ColumnLayout {
        width: tab.availableWidth - 40
        x: 20
        spacing: 18

        Item { implicitHeight: 2 }

        FormSection {
            objectName: "privacy.basic"
            title: "Privacy"
            SettingsSwitch {
                objectName: "privacy.blockTrackingPixels"
                text: "Block Tracking Pixels"
                help: "Prevent hidden tracking images from loading. Senders will not know when you opened their email."
                value: settings.blockTrackingPixels
                onToggledTo: (on) => settings.setBlockTrackingPixels(on)
            }
            SettingsSwitch {
                objectName: "privacy.blockRemoteImages"
                text: "Block Remote Images"
                help: "Do not load remote images automatically. You can load them manually per-message."
                value: settings.blockRemoteImages
                onToggledTo: (on) => settings.setBlockRemoteImages(on)
            }
            SettingsSwitch {
                objectName: "privacy.senderLogos"
                text: "Show Sender Logos"
                help: "Show company logos and favicons next to sender names. Only the sender's domain is sent to Clearbit, Google, or DuckDuckGo — no personal data is shared."
                value: settings.senderLogos
                onToggledTo: (on) => settings.setSenderLogos(on)
            }
            SettingsSwitch {
                objectName: "privacy.gravatarLookup"
                text: "Allow Gravatar Avatars"
                help: "Fetch personal avatars from Gravatar for contacts not in your address book. Requires sending a hash of the sender's email address to Gravatar."
                value: settings.gravatarLookup
                onToggledTo: (on) => settings.setGravatarLookup(on)
            }
            RowLayout {
                objectName: "privacy.protectionStatus"
                visible: settings.protectionStatus.length > 0
                spacing: 8
                SymbolIcon { name: "shield.checkered"; tint: Theme.systemGreen }
                Label {
                    text: settings.protectionStatus
                    color: Theme.secondaryText
                    font.pixelSize: Preferences.scaled(11)
                    Accessible.name: text
                }
            }
        }

        FormSection {
            objectName: "privacy.advanced"
            visible: settings.showAdvanced
            title: "Advanced Privacy"
            SettingsSwitch {
                objectName: "privacy.phipaScanOutgoing"
                text: "PHIPA Scan on Outgoing Mail"
                help: "Scan outgoing emails for protected health information (PHI) before sending. Warns if sensitive data is detected."
                value: settings.phipaScanOutgoing
                onToggledTo: (on) => settings.setPhipaScanOutgoing(on)
            }
            RowLayout {
                objectName: "privacy.phipaNote"
                visible: settings.phipaScanOutgoing
                spacing: 8
                SymbolIcon { name: "cross.case"; tint: Theme.systemOrange }
                Label {
                    Layout.fillWidth: true
                    wrapMode: Text.WordWrap
                    text: "PHIPA compliance scanning enabled for all outgoing messages."
                    color: Theme.secondaryText
                    font.pixelSize: Preferences.scaled(11)
                    Accessible.name: text
                }
            }
            SettingsSwitch {
                objectName: "privacy.linkSafetyChecking"
                text: "Link Safety Checking"
                help: "Check links against known phishing and malware databases before opening them."
                value: settings.linkSafetyChecking
                onToggledTo: (on) => settings.setLinkSafetyChecking(on)
            }
            SettingsPicker {
                objectName: "privacy.expiringEmailTTL"
                label: "Expiring Email Default TTL"
                help: "Default time-to-live for outgoing messages. Orvane moves expired sent messages to Trash after the TTL."
                model: settings.ttlLabels
                value: settings.ttlIndex
                boxWidth: 160
                onActivated: (index) => settings.chooseTTL(index)
            }
        }

        FormSection {
            objectName: "privacy.encryption"
            visible: settings.showAdvanced
            title: "Encryption"
            EncryptionKeysSection { keys: encryption }
        }

        FormSection {
            objectName: "privacy.masked"
            visible: settings.showAdvanced
            title: "Masked Email Addresses"
            SettingsSwitch {
                objectName: "privacy.maskedEmails"
                text: "Enable Masked Emails"
                help: "Use saved masked or plus-address aliases as the From address in Compose."
                value: settings.maskedEmailEnabled
                onToggledTo: (on) => settings.setMaskedEmailEnabled(on)
            }
            Label {
                visible: settings.maskedEmailEnabled
                Layout.fillWidth: true
                wrapMode: Text.WordWrap
                text: "Use provider-supported aliases or plus addresses. Orvane cannot create forwarding addresses at your provider by itself."
                color: Theme.secondaryText
                font.pixelSize: Preferences.scaled(11)
            }
            Label {
                objectName: "privacy.masked.empty"
                visible: settings.maskedEmailEnabled && settings.maskedAddresses.length === 0
                text: "No masked addresses configured."
                font.italic: true
                color: Theme.secondaryText
                font.pixelSize: Preferences.scaled(13)
                Accessible.name: text
            }
            Repeater {
                model: settings.maskedEmailEnabled ? settings.maskedAddresses : []
                delegate: RowLayout {
                    required property string modelData
                    Layout.fillWidth: true
                    SymbolIcon { name: "theatermasks"; tint: Theme.purple }
                    Label {
                        text: modelData
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        Layout.fillWidth: true
                        color: Theme.text
                        font.family: "monospace"
                        font.pixelSize: Preferences.scaled(13)
                        Accessible.name: text
                    }
                    ToolButton {
                        flat: true
                        Accessible.name: "Remove masked address " + modelData
                        contentItem: SymbolIcon { name: "trash"; tint: Theme.alertRed; size: 16 }
                        onClicked: settings.removeMaskedAddress(modelData)
                    }
                }
            }
            RowLayout {
                visible: settings.maskedEmailEnabled
                Layout.fillWidth: true
                TextField {
                    id: maskedField
                    objectName: "privacy.newMaskedAddress"
                    Layout.fillWidth: true
                    placeholderText: "New masked address"
                    Accessible.name: "New masked address"
                    onTextEdited: settings.newMaskedAddress = text
                    font.pixelSize: Preferences.scaled(13)
                }
                Button {
                    objectName: "privacy.addMaskedAddress"
                    text: "Add"
                    Accessible.name: text
                    enabled: settings.newMaskedAddress.length > 0
                    onClicked: {
                        settings.addMaskedAddress()
                        maskedField.text = settings.newMaskedAddress
                    }
                }
            }
        }

        FormSection {
            AdvancedSettingsButton {
                objectName: "privacy.toggleAdvanced"
                shown: settings.showAdvanced
                onClicked: settings.toggleAdvanced()
            }
        }

        Item { implicitHeight: 8 }
    }
}
