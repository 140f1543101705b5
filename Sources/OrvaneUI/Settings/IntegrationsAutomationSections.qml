import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvane.Settings
import Orvane.Support

// The Integrations tab's advanced sections: the API port, token and
// connection test, the WebSocket, the webhook list and the N8N address. The
// local servers follow the ports and switches.
ColumnLayout {
    id: sections
    property IntegrationsSettingsModel model
    Layout.fillWidth: true
    spacing: 18

    component Caption: Label {
        Layout.fillWidth: true
        wrapMode: Text.WordWrap
        textFormat: Text.PlainText
        color: Theme.secondaryText
        font.pixelSize: Preferences.scaled(11)
    }
    component RowLabel: Label {
        color: Theme.text
        font.pixelSize: Preferences.scaled(13)
    }
    // An integer field: the stored number in the locale's form; text that
    // is no integer leaves the stored number as it is.
    component PortField: TextField {
        property int number
        signal entered(int number)
        Layout.preferredWidth: 120
        Accessible.name: "Port"
        placeholderText: "Port"
        font.pixelSize: Preferences.scaled(13)
        text: number.toLocaleString(Qt.locale(), "f", 0)
        onEditingFinished: {
            let parsed = NaN
            try { parsed = Number.fromLocaleString(Qt.locale(), text) } catch (error) {}
            if (Number.isInteger(parsed))
                entered(parsed)
            text = Qt.binding(() => number.toLocaleString(Qt.locale(), "f", 0))
        }
    }
    StatusBadge { id: colours; visible: false }

    FormSection {
        objectName: "integrations.api"
        title: "API Configuration"
        RowLayout {
            spacing: 8
            RowLabel { text: "Port"; Layout.preferredWidth: 100 }
            PortField {
                objectName: "integrations.apiPort"
                number: sections.model.apiPort
                onEntered: (number) => sections.model.apiPort = number
            }
            Caption { Layout.fillWidth: false; text: "(Default: 7890)" }
        }
        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            RowLabel { text: "Auth Token"; Layout.preferredWidth: 100 }
            TextField {
                objectName: "integrations.apiToken"
                Layout.fillWidth: true
                // A fixed name: the token never reaches a screen reader's label.
                Accessible.name: "Token"
                placeholderText: "Token"
                echoMode: sections.model.isAPITokenVisible ? TextInput.Normal : TextInput.Password
                font.family: sections.model.isAPITokenVisible ? "monospace" : Qt.application.font.family
                font.pixelSize: Preferences.scaled(12)
                text: sections.model.apiAuthToken
                onTextEdited: sections.model.apiAuthToken = text
            }
            Button {
                objectName: "integrations.apiToken.visibility"
                Layout.preferredWidth: 56
                text: sections.model.isAPITokenVisible ? "Hide" : "Show"
                Accessible.name: text
                onClicked: sections.model.isAPITokenVisible = !sections.model.isAPITokenVisible
            }
            Button {
                objectName: "integrations.apiToken.generate"
                text: "Generate"
                Accessible.name: text
                onClicked: sections.model.generateAPIToken()
            }
        }
        Caption {
            objectName: "integrations.apiToken.staleFiles"
            text: "The REST API and the WebSocket keep this token until you press Generate. If Orvane ended "
                  + "without closing (a crash, a forced quit), its api-port and websocket-port files still name "
                  + "ports that any user of this computer could take, and a client that follows them hands its "
                  + "token to whoever holds the port. Orvane replaces the files when it starts again; if a client "
                  + "connected in between, press Generate and give your clients the new token."
        }
        RowLayout {
            readonly property string result: sections.model.connectionTestResult !== undefined
                                             ? sections.model.connectionTestResult : ""
            visible: sections.model.connectionTestResult !== undefined
            spacing: 8
            SymbolIcon {
                name: parent.result.startsWith("OK") ? "checkmark.circle.fill" : "xmark.circle.fill"
                tint: colours.colour(parent.result.startsWith("OK") ? "green" : "red")
                size: 14
            }
            Label {
                objectName: "integrations.connectionTestResult"
                Layout.fillWidth: true
                wrapMode: Text.WordWrap
                textFormat: Text.PlainText
                text: parent.result
                color: Theme.text
                font.pixelSize: Preferences.scaled(11)
            }
        }
        Button {
            objectName: "integrations.testConnection"
            text: "Test Connection"
            Accessible.name: text
            enabled: sections.model.restAPIEnabled
            onClicked: sections.model.testConnection()
        }
    }

    FormSection {
        objectName: "integrations.webSocket"
        title: "WebSocket"
        SettingsSwitch {
            objectName: "integrations.webSocketEnabled"
            text: "Enable WebSocket"
            help: "Enable real-time WebSocket connections for push-based integrations."
            value: sections.model.webSocketEnabled
            onToggledTo: (on) => sections.model.webSocketEnabled = on
        }
        RowLayout {
            visible: sections.model.webSocketEnabled
            spacing: 8
            RowLabel { text: "WebSocket Port"; Layout.preferredWidth: 120 }
            PortField {
                objectName: "integrations.webSocketPort"
                number: sections.model.webSocketPort
                onEntered: (number) => sections.model.webSocketPort = number
            }
            Caption { Layout.fillWidth: false; text: "(Default: 7891)" }
        }
        Label {
            objectName: "integrations.webSocketStatus"
            visible: sections.model.webSocketEnabled
            Layout.fillWidth: true
            wrapMode: Text.WordWrap
            textFormat: Text.PlainText
            text: sections.model.webSocketListeningPort > 0
                  ? "Listening on ws://127.0.0.1:" + sections.model.webSocketListeningPort + "/ws"
                  : "Not running"
            color: sections.model.webSocketListeningPort > 0 ? Theme.successText : Theme.secondaryText
            font.pixelSize: Preferences.scaled(11)
        }
        Label {
            objectName: "integrations.webSocketProblem"
            visible: sections.model.webSocketEnabled && sections.model.webSocketProblem !== ""
            Layout.fillWidth: true
            wrapMode: Text.WordWrap
            textFormat: Text.PlainText
            text: sections.model.webSocketProblem
            color: Theme.errorText
            font.pixelSize: Preferences.scaled(11)
        }
    }

    FormSection {
        objectName: "integrations.webhooks"
        title: "Webhook URLs"
        Caption { text: "Send notifications to external URLs when events occur (new email, sent, etc.)." }
        Label {
            visible: sections.model.webhookURLs.length === 0
            text: "No webhook URLs configured."
            color: Theme.secondaryText
            font.italic: true
            font.pixelSize: Preferences.scaled(12)
        }
        Repeater {
            model: sections.model.webhookURLs
            delegate: RowLayout {
                required property string modelData
                Layout.fillWidth: true
                spacing: 8
                SymbolIcon { name: "arrow.up.forward.square"; tint: Theme.warningText; size: 14 }
                Label {
                    Layout.fillWidth: true
                    text: modelData
                    textFormat: Text.PlainText
                    elide: Text.ElideMiddle
                    color: Theme.text
                    font.family: "monospace"
                    font.pixelSize: Preferences.scaled(12)
                }
                ToolButton {
                    Accessible.name: "Remove webhook URL " + modelData
                    icon.name: "user-trash"
                    icon.color: colours.colour("red")
                    onClicked: sections.model.removeWebhookURL(modelData)
                }
            }
        }
        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            TextField {
                id: newURL
                objectName: "integrations.newWebhookURL"
                Layout.fillWidth: true
                Accessible.name: "Webhook URL"
                placeholderText: "https://..."
                font.pixelSize: Preferences.scaled(12)
                text: sections.model.newWebhookURL
                onTextEdited: sections.model.newWebhookURL = text
            }
            Button {
                objectName: "integrations.addWebhook"
                text: "Add"
                Accessible.name: "Add"
                enabled: sections.model.newWebhookURL.length > 0
                onClicked: sections.model.addWebhookURL()
            }
        }
    }

    FormSection {
        objectName: "integrations.n8n"
        title: "N8N Connection"
        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            RowLabel { text: "N8N URL"; Layout.preferredWidth: 80 }
            TextField {
                objectName: "integrations.n8nURL"
                Layout.fillWidth: true
                Accessible.name: "N8N URL"
                placeholderText: "https://n8n.example.com"
                font.pixelSize: Preferences.scaled(12)
                text: sections.model.n8nConnectionURL
                onTextEdited: sections.model.n8nConnectionURL = text
            }
        }
        RowLayout {
            visible: sections.model.n8nConnectionURL.length > 0
            spacing: 8
            SymbolIcon { name: "link"; tint: Theme.systemBlue; size: 12 }
            Caption { text: "N8N workflows can trigger Orv actions via webhooks." }
        }
    }
}
