import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvane.Settings
import Orvane.Support

// The Screener tab's two lists of the blocked-sender store: whole domains
// blocked, and addresses and domains always delivered.
ColumnLayout {
    id: lists
    required property ScreenerTabModel screener
    spacing: 14

    Item { implicitHeight: 2 }

    FormSection {
        objectName: "screener.blockedDomains"
        title: "Blocked Domains"
        Label {
            Layout.fillWidth: true
            wrapMode: Text.WordWrap
            text: "All email from these senders and domains is automatically blocked."
            color: Theme.secondaryText
            font.pixelSize: Preferences.scaled(11)
        }
        Repeater {
            model: lists.screener.blockedDomains
            delegate: RowLayout {
                required property var modelData
                Layout.fillWidth: true
                spacing: 8
                SymbolIcon { name: modelData.isDomain ? "globe" : "envelope" }
                Label {
                    text: modelData.value
                    textFormat: Text.PlainText
                    Layout.fillWidth: true
                    elide: Text.ElideRight
                    color: Theme.text
                    font.pixelSize: Preferences.scaled(13)
                    Accessible.name: text
                }
                ToolButton {
                    flat: true
                    Accessible.name: "Remove " + modelData.value
                    contentItem: SymbolIcon { name: "minus.circle.fill"; tint: Theme.alertRed; size: 16 }
                    onClicked: lists.screener.removeEntry(modelData.value)
                }
            }
        }
        RowLayout {
            Layout.fillWidth: true
            TextField {
                id: domainField
                objectName: "screener.newBlockedDomain"
                Layout.fillWidth: true
                placeholderText: "example.com"
                Accessible.name: "Domain to block"
                font.pixelSize: Preferences.scaled(13)
                onTextEdited: lists.screener.newBlockedDomain = text
            }
            Button {
                text: "Block Domain"
                Accessible.name: text
                enabled: lists.screener.canBlockDomain
                onClicked: {
                    lists.screener.addBlockedDomain()
                    domainField.text = lists.screener.newBlockedDomain
                }
            }
        }
        Label {
            visible: lists.screener.domainBlockError.length > 0
            Layout.fillWidth: true
            wrapMode: Text.WordWrap
            text: lists.screener.domainBlockError
            color: Theme.alertRed
            font.pixelSize: Preferences.scaled(11)
            Accessible.name: text
        }
    }

    FormSection {
        objectName: "screener.alwaysAllow"
        title: "Always Allow"
        Label {
            Layout.fillWidth: true
            wrapMode: Text.WordWrap
            text: "These addresses and domains are always delivered, even if the sender domain is blocked."
            color: Theme.secondaryText
            font.pixelSize: Preferences.scaled(11)
        }
        Repeater {
            model: lists.screener.allowedEntries
            delegate: RowLayout {
                required property var modelData
                Layout.fillWidth: true
                spacing: 8
                SymbolIcon { name: modelData.isDomain ? "globe" : "envelope" }
                Label {
                    text: modelData.value
                    textFormat: Text.PlainText
                    Layout.fillWidth: true
                    elide: Text.ElideRight
                    color: Theme.text
                    font.pixelSize: Preferences.scaled(13)
                    Accessible.name: text
                }
                ToolButton {
                    flat: true
                    Accessible.name: "Remove " + modelData.value
                    contentItem: SymbolIcon { name: "minus.circle.fill"; tint: Theme.alertRed; size: 16 }
                    onClicked: lists.screener.removeEntry(modelData.value)
                }
            }
        }
        RowLayout {
            Layout.fillWidth: true
            TextField {
                id: allowField
                objectName: "screener.newAllowedEntry"
                Layout.fillWidth: true
                placeholderText: "name@example.com or example.com"
                Accessible.name: "Address or domain to allow"
                font.pixelSize: Preferences.scaled(13)
                onTextEdited: lists.screener.newAllowedEntry = text
            }
            Button {
                text: "Allow"
                Accessible.name: text
                enabled: lists.screener.canAllow
                onClicked: {
                    lists.screener.addAllowedEntry()
                    allowField.text = lists.screener.newAllowedEntry
                }
            }
        }
        Label {
            visible: lists.screener.domainAllowError.length > 0
            Layout.fillWidth: true
            wrapMode: Text.WordWrap
            text: lists.screener.domainAllowError
            color: Theme.alertRed
            font.pixelSize: Preferences.scaled(11)
            Accessible.name: text
        }
    }
    Item { implicitHeight: 4 }
}
