import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvane.Support

// The first-run content, 620 × 460: header band, the step, and the footer
// with Skip, Back and the primary button (Return presses it on every step).
Pane {
    id: flow
    objectName: "onboarding"
    required property var viewModel
    property string appName: "Orvane"
    property color navy: Theme.brandNavy
    property color gold: Theme.brandGold

    width: 620
    height: 460
    padding: 0
    focus: true
    Keys.onReturnPressed: viewModel.primary()
    Keys.onEnterPressed: viewModel.primary()

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        Rectangle {
            Layout.fillWidth: true
            implicitHeight: header.implicitHeight + 56
            gradient: Gradient {
                orientation: Gradient.Horizontal
                GradientStop { position: 0; color: Qt.rgba(flow.navy.r, flow.navy.g, flow.navy.b, 0.95) }
                GradientStop { position: 1; color: Qt.rgba(flow.gold.r, flow.gold.g, flow.gold.b, 0.75) }
            }
            Column {
                id: header
                x: 28; y: 28
                spacing: 10
                Label { text: flow.appName; color: Theme.textOnFill; font.pixelSize: 30; font.weight: Font.DemiBold }
                Label { objectName: "onboarding.subtitle"; text: flow.viewModel.subtitle; color: Theme.brandSubtitle }
            }
        }

        StackLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.margins: 28
            currentIndex: Math.min(flow.viewModel.step, 2)
            Column {
                spacing: 18
                Repeater {
                    model: ["One inbox for Gmail, Microsoft 365, IMAP, and more.",
                            "Keep local diagnostics and backups on-device.",
                            "Open with privacy-first defaults instead of an empty expert screen."]
                    delegate: Label { required property string modelData; text: "•  " + modelData }
                }
            }
            Column {
                spacing: 16
                Switch {
                    objectName: "onboarding.blockTrackingPixels"
                    text: "Block tracking pixels"
                    checked: flow.viewModel.blockTrackingPixels
                    onToggled: flow.viewModel.blockTrackingPixels = checked
                }
                Switch {
                    objectName: "onboarding.phipaScanOutgoing"
                    text: "Enable PHIPA scan on outgoing mail"
                    checked: flow.viewModel.phipaScanOutgoing
                    onToggled: flow.viewModel.phipaScanOutgoing = checked
                }
                Switch {
                    objectName: "onboarding.gravatarLookupEnabled"
                    text: "Allow Gravatar avatar lookups"
                    checked: flow.viewModel.gravatarLookupEnabled
                    onToggled: flow.viewModel.gravatarLookupEnabled = checked
                }
                Label { text: "These are the same controls available later in Settings > Privacy."; font.pixelSize: 11; opacity: 0.7 }
            }
            Column {
                spacing: 16
                Label {
                    visible: !flow.viewModel.didAddAccount
                    width: 560
                    wrapMode: Text.Wrap
                    text: "Use the existing account setup flow to connect Gmail, Microsoft 365, Yahoo, iCloud, or another IMAP server."
                }
                Button {
                    visible: !flow.viewModel.didAddAccount
                    text: "Import or Add Account"
                    highlighted: true
                    onClicked: flow.viewModel.importOrAddAccount()
                }
                Label { visible: flow.viewModel.didAddAccount; text: "✓ Initial sync queued."; color: Theme.positiveGreen }
                Label {
                    visible: flow.viewModel.didAddAccount
                    text: "You can keep working while Orvane downloads recent mail and builds local search."
                }
            }
        }

        Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: Theme.separator }

        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 28
            Layout.rightMargin: 28
            Layout.topMargin: 16
            Layout.bottomMargin: 16
            Button { objectName: "onboarding.skip"; text: "Skip"; onClicked: flow.viewModel.skip() }
            Item { Layout.fillWidth: true }
            Button {
                objectName: "onboarding.back"
                visible: flow.viewModel.showsBack
                text: "Back"
                onClicked: flow.viewModel.back()
            }
            Button {
                objectName: "onboarding.primary"
                text: flow.viewModel.primaryTitle
                highlighted: true
                onClicked: flow.viewModel.primary()
            }
        }
    }
}
