import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvane.Support

// Tells the user that Gmail and Microsoft sign-in need OAuth client
// credentials of their own, shows the set-up steps, and writes a first
// oauth-clients.json. The host decides where and when it is shown.
Banner {
    id: banner
    objectName: "oauthSetupBanner"
    // An OAuthCredentialsSetup.
    required property var setup

    implicitWidth: content.implicitWidth + 2 * horizontalPadding
    radius: 8
    tint: Theme.systemBlue
    tintOpacity: 0.08
    border.width: 1
    border.color: Theme.withAlpha(Theme.systemBlue, 0.2)
    horizontalPadding: 12
    verticalPadding: 12

    Column {
        id: content
        Layout.fillWidth: true
        spacing: 8

        Row {
            spacing: 6
            SymbolIcon { name: "key.fill"; tint: Theme.systemBlue; anchors.verticalCenter: parent.verticalCenter }
            Label {
                objectName: "oauthSetupBanner.title"
                text: "OAuth Setup Required"
                color: Theme.systemBlue
                font.weight: Font.DemiBold
            }
        }
        Label {
            width: parent.width
            wrapMode: Text.Wrap
            text: "Gmail and Microsoft sign-in require OAuth credentials. Yahoo and iCloud work with app passwords - no setup needed."
            color: Theme.secondaryText
            font.pixelSize: 11
        }
        Row {
            spacing: 8
            Button {
                objectName: "oauthSetupBanner.guide"
                text: "Setup Guide"
                font.pixelSize: 11
                onClicked: banner.setup.showingSetupGuide = true
            }
            Button {
                objectName: "oauthSetupBanner.create"
                text: "Create Config File"
                font.pixelSize: 11
                onClicked: banner.setup.createConfigFile()
            }
        }
        Row {
            visible: banner.setup.configError.length > 0
            spacing: 4
            SymbolIcon { name: "exclamationmark.triangle.fill"; tint: Theme.systemRed; size: 10; anchors.verticalCenter: parent.verticalCenter }
            Label {
                objectName: "oauthSetupBanner.error"
                text: banner.setup.configError
                textFormat: Text.PlainText
                color: Theme.systemRed
                font.pixelSize: 10
            }
        }
    }

    Dialog {
        id: guide
        objectName: "oauthSetupBanner.sheet"
        parent: Overlay.overlay
        anchors.centerIn: parent
        modal: true
        background: SheetFrame {}
        palette: Theme.controlPalette
        width: 520
        height: 440
        padding: 20
        visible: banner.setup.showingSetupGuide
        // Escape or a click outside closes it like Done.
        onClosed: banner.setup.showingSetupGuide = false

        contentItem: Column {
            spacing: 16
            Row {
                width: parent.width
                spacing: 6
                SymbolIcon { name: "key.fill"; tint: Theme.text; size: 18; anchors.verticalCenter: parent.verticalCenter }
                Label {
                    text: "OAuth Credentials Setup"
                    font.pixelSize: 18
                    font.weight: Font.DemiBold
                    width: parent.width - 100
                    anchors.verticalCenter: parent.verticalCenter
                }
                Button {
                    objectName: "oauthSetupBanner.done"
                    text: "Done"
                    onClicked: banner.setup.showingSetupGuide = false
                }
            }
            ScrollView {
                width: parent.width
                height: guide.availableHeight - y
                ScrollBar.vertical.policy: ScrollBar.AlwaysOn
                TextArea {
                    objectName: "oauthSetupBanner.instructions"
                    readOnly: true
                    selectByMouse: true
                    wrapMode: TextEdit.Wrap
                    textFormat: TextEdit.PlainText
                    font.family: "monospace"
                    text: banner.setup.setupInstructions
                }
            }
        }
    }
}
