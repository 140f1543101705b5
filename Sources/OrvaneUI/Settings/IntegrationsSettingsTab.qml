import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvane.Settings
import Orvane.Support

// The Integrations tab: the coding assistant and the REST API, the agent
// tool server with its client snippet, the personal-data applications (the
// calendar settings and the Todoist sign-in among them) and, behind the
// tab's own link, the API, WebSocket, webhook and N8N settings.
ScrollView {
    id: tab
    objectName: "integrationsSettingsTab"
    readonly property IntegrationsSettingsModel model: integrations
    contentWidth: availableWidth
    clip: true

    IntegrationsSettingsModel { id: integrations; preferences: Preferences }
    Component.onCompleted: integrations.loadSettings()
    // The agent starts and stops on its own: its tool server's status is
    // looked up again while the tab is on screen.
    Timer {
        interval: 3000
        repeat: true
        running: tab.visible
        onTriggered: integrations.refreshToolServerStatus()
    }

    component Caption: Label {
        Layout.fillWidth: true
        wrapMode: Text.WordWrap
        textFormat: Text.PlainText
        color: Theme.secondaryText
        font.pixelSize: Preferences.scaled(11)
    }
    component Divider: Rectangle {
        Layout.fillWidth: true
        implicitHeight: 1
        color: Theme.separator
    }
    component SmallButton: Button {
        Accessible.name: text
        font.pixelSize: Preferences.scaled(12)
        padding: 4
        leftPadding: 8
        rightPadding: 8
    }
    ColumnLayout {
        width: tab.availableWidth - 40
        x: 20
        spacing: 18

        Item { implicitHeight: 2 }

        FormSection {
            objectName: "integrations.services"
            title: "Services"
            ServiceHeaderRow {
                objectName: "integrations.claudeCode"
                model: integrations
                symbol: "terminal.fill"
                symbolColour: Theme.systemBlue
                title: "Claude Code"
                subtitle: "Email-aware AI coding assistance"
                status: { integrations.revision; return integrations.automationStatus("claudeCode") }
                value: integrations.claudeCodeEnabled
                onToggledTo: (on) => integrations.claudeCodeEnabled = on
            }
            RowLayout {
                visible: integrations.claudeCodeEnabled
                Layout.leftMargin: 4
                spacing: 8
                SymbolIcon { name: "info.circle"; tint: Theme.secondaryText; size: 12 }
                Caption { text: "Claude Code can read email context and trigger actions via the local API." }
            }
            Divider {}
            ServiceHeaderRow {
                objectName: "integrations.restAPI"
                model: integrations
                symbol: "network"
                symbolColour: Theme.successText
                title: "REST API"
                subtitle: "Local HTTP API for external tools"
                status: { integrations.revision; return integrations.automationStatus("restAPI") }
                badgeText: { integrations.revision; return integrations.automationStatusText("restAPI") }
                value: integrations.restAPIEnabled
                onToggledTo: (on) => integrations.restAPIEnabled = on
            }
            // Where the API listens, as its discovery file says.
            RowLayout {
                visible: integrations.restAPIEnabled && integrations.restAPIListeningPort > 0
                Layout.leftMargin: 4
                spacing: 8
                StatusBadge {
                    objectName: "integrations.restAPI.address"
                    model: integrations
                    status: model ? model.statusCase("connected") : 0
                    text: "http://localhost:" + integrations.restAPIListeningPort
                }
            }
            Label {
                objectName: "integrations.restAPI.problem"
                visible: integrations.restAPIEnabled && integrations.restAPIProblem !== ""
                Layout.fillWidth: true
                Layout.leftMargin: 4
                wrapMode: Text.WordWrap
                textFormat: Text.PlainText
                text: integrations.restAPIProblem
                color: Theme.errorText
                font.pixelSize: Preferences.scaled(11)
            }
        }

        FormSection {
            objectName: "integrations.mcp"
            title: "Claude / AI Assistant"
            SettingsSwitch {
                objectName: "integrations.mcpServerEnabled"
                text: "Enable MCP Server"
                value: integrations.mcpServerEnabled
                onToggledTo: (on) => integrations.mcpServerEnabled = on
            }
            RowLayout {
                spacing: 6
                Rectangle {
                    width: 7
                    height: 7
                    radius: 3.5
                    color: mcpStatus.color
                }
                Label {
                    id: mcpStatus
                    objectName: "integrations.mcpStatus"
                    text: integrations.mcpStatusText
                    color: statusColours.colour(integrations.mcpStatusColour)
                    font.pixelSize: Preferences.scaled(11)
                }
                // Only for its colour table.
                StatusBadge { id: statusColours; visible: false }
            }
            Label {
                visible: integrations.mcpServerError.length > 0
                Layout.fillWidth: true
                wrapMode: Text.WordWrap
                textFormat: Text.PlainText
                text: integrations.mcpServerError
                color: statusColours.colour("red")
                font.pixelSize: Preferences.scaled(11)
            }
            RowLayout {
                spacing: 8
                Repeater {
                    model: ["Claude Code", "Claude Desktop"]
                    delegate: SmallButton {
                        required property string modelData
                        objectName: "integrations.copy." + modelData
                        text: "Copy " + modelData + " config"
                        icon.name: "edit-copy"
                        enabled: integrations.mcpServerBoundPort !== 0
                        // Screen readers are not told of a disabled button here.
                        Accessible.description: enabled ? "" : "Available while the MCP server runs"
                        onClicked: integrations.copyMCPConfig(modelData)
                    }
                }
            }
            ColumnLayout {
                visible: integrations.copiedMCPConfigKind !== undefined
                Layout.fillWidth: true
                spacing: 2
                Label {
                    objectName: "integrations.copied"
                    text: "Copied!"
                    color: statusColours.colour("green")
                    font.pixelSize: Preferences.scaled(11)
                }
                Caption {
                    text: integrations.copiedMCPConfigKind !== undefined
                          ? integrations.copiedHint(integrations.copiedMCPConfigKind) : ""
                }
            }
            ColumnLayout {
                visible: integrations.copiedMCPConfigKind === undefined
                Layout.fillWidth: true
                spacing: 4
                Caption {
                    objectName: "integrations.mcpHint"
                    text: integrations.mcpStatusHint
                }
                TextEdit {
                    objectName: "integrations.bridgePath"
                    Layout.fillWidth: true
                    readOnly: true
                    selectByMouse: true
                    textFormat: TextEdit.PlainText
                    wrapMode: TextEdit.WrapAnywhere
                    text: integrations.mcpBridgePath
                    color: Theme.secondaryText
                    font.family: "monospace"
                    font.pixelSize: Preferences.scaled(10)
                }
            }
        }

        IntegrationsConnectivitySection {
            objectName: "integrations.connectivity"
            model: integrations
        }

        IntegrationsAutomationSections {
            visible: integrations.showAdvanced
            model: integrations
        }

        AdvancedSettingsButton {
            objectName: "integrations.advancedLink"
            shown: integrations.showAdvanced
            onClicked: integrations.showAdvanced = !integrations.showAdvanced
        }

        Item { implicitHeight: 8 }
    }
}
