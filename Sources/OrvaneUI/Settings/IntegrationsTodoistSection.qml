import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvane.Settings
import Orvane.Support

// The Todoist sign-in under the reminders menu, following the connection
// state the sign-in manager publishes: Authenticate once a client ID is
// stored, above the credentials, which stay while signed out; Authenticating...;
// Connected with Disconnect; the manager's error with Retry.
ColumnLayout {
    id: todoist
    property IntegrationsSettingsModel model
    readonly property string state: model ? model.todoistState : "disconnected"
    objectName: "integrations.todoist"
    spacing: 8

    component SmallButton: Button {
        Accessible.name: text
        font.pixelSize: Preferences.scaled(12)
        padding: 4
        leftPadding: 8
        rightPadding: 8
    }

    RowLayout {
        visible: todoist.state === "connected"
        spacing: 8
        StatusBadge { model: todoist.model; status: model ? model.statusCase("connected") : 0 }
        SmallButton {
            objectName: "integrations.todoist.disconnect"
            text: "Disconnect"
            onClicked: todoist.model.disconnectTodoist()
        }
    }
    RowLayout {
        visible: todoist.state === "authenticating"
        spacing: 8
        BusyIndicator { implicitWidth: 18; implicitHeight: 18; running: parent.visible }
        Label {
            text: "Authenticating..."
            color: Theme.secondaryText
            font.pixelSize: Preferences.scaled(11)
        }
    }
    RowLayout {
        visible: todoist.state === "error"
        spacing: 8
        StatusBadge {
            objectName: "integrations.todoist.error"
            model: todoist.model
            status: model ? model.statusCase("needsAuthentication") : 0
            text: todoist.model ? todoist.model.todoistError : ""
        }
        SmallButton {
            objectName: "integrations.todoist.retry"
            text: "Retry"
            onClicked: todoist.model.authenticateTodoist()
        }
    }
    SmallButton {
        objectName: "integrations.todoist.authenticate"
        visible: todoist.state === "disconnected" && todoist.model.todoistClientID.length > 0
        // A sign-in needs both credentials; without the secret the button
        // says so rather than doing nothing.
        enabled: todoist.model.todoistClientSecret.length > 0
        Accessible.description: enabled ? "" : "Needs the Client Secret"
        text: "Authenticate with Todoist"
        icon.name: "go-next"
        onClicked: todoist.model.authenticateTodoist()
    }
    Label {
        objectName: "integrations.todoist.needsSecret"
        visible: todoist.state === "disconnected" && todoist.model.todoistClientID.length > 0
                 && todoist.model.todoistClientSecret.length === 0
        Layout.fillWidth: true
        wrapMode: Text.WordWrap
        text: "Enter the Client Secret under API Credentials to sign in."
        color: Theme.secondaryText
        font.pixelSize: Preferences.scaled(11)
    }

    // The credentials, collapsed when first shown, both fields there as long
    // as Todoist is signed out: typing the client ID keeps the secret's field.
    ColumnLayout {
        visible: todoist.state === "disconnected"
        Layout.fillWidth: true
        spacing: 6
        AbstractButton {
            id: disclosure
            objectName: "integrations.todoist.credentials"
            property bool expanded: false
            text: "API Credentials"
            Accessible.role: Accessible.Button
            Accessible.name: text
            onClicked: expanded = !expanded
            contentItem: Label {
                text: (disclosure.expanded ? "▾ " : "▸ ") + disclosure.text
                color: Theme.text
                font.pixelSize: Preferences.scaled(12)
            }
            background: null
        }
        ColumnLayout {
            visible: disclosure.expanded
            Layout.fillWidth: true
            Layout.leftMargin: 14
            spacing: 6
            Label {
                Layout.fillWidth: true
                wrapMode: Text.WordWrap
                text: "Register at developer.todoist.com to get credentials."
                color: Theme.secondaryText
                font.pixelSize: Preferences.scaled(11)
            }
            TextField {
                objectName: "integrations.todoist.clientID"
                Layout.fillWidth: true
                Accessible.name: "Client ID"
                placeholderText: "Client ID"
                font.family: "monospace"
                font.pixelSize: Preferences.scaled(13)
                text: todoist.model.todoistClientID
                onTextEdited: todoist.model.todoistClientID = text
            }
            TextField {
                objectName: "integrations.todoist.clientSecret"
                Layout.fillWidth: true
                Accessible.name: "Client Secret"
                placeholderText: "Client Secret"
                echoMode: TextInput.Password
                font.pixelSize: Preferences.scaled(13)
                text: todoist.model.todoistClientSecret
                onTextEdited: todoist.model.todoistClientSecret = text
            }
        }
    }
}
