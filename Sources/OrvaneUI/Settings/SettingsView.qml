import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvane.AccountSetup
import Orvane.MainWindow
import Orvane.Settings
import Orvane.Support

// The settings window's content: the Simple / Advanced segments at the top
// right, the strip of the mode's tabs and the chosen tab below it. A tab's
// view is built when it is shown and dropped when another is chosen, so its
// own state (its advanced link among it) starts afresh each time.
FocusScope {
    id: view
    objectName: "settingsView"
    readonly property SettingsWindowModel model: frame
    // The accounts tab asks for the window to come forward.
    signal raiseRequested()

    implicitWidth: 900
    implicitHeight: 720
    palette: Theme.controlPalette

    SettingsWindowModel { id: frame; preferences: Preferences }

    // The Rules tab (Advanced, if the window was Simple) with a new rule
    // for mail from that sender selected in its editor.
    function showRuleFromSender(senderEmail) {
        frame.showTab("rules")
        content.item.model.addRuleFromSender(senderEmail)
    }

    function selectNext(step) {
        const count = frame.visibleTabs.length
        frame.selectTabAt((frame.selectedIndex + step + count) % count)
    }
    // Ctrl+Tab and Ctrl+Shift+Tab walk the tabs, as in other settings windows.
    Shortcut { sequences: ["Ctrl+Tab"]; context: Qt.WindowShortcut; onActivated: view.selectNext(1) }
    Shortcut { sequences: ["Ctrl+Shift+Tab", "Ctrl+Backtab"]; context: Qt.WindowShortcut; onActivated: view.selectNext(-1) }

    Rectangle {
        anchors.fill: parent
        color: Theme.windowBackground
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        // The segments 8 from the top and 16 from the trailing edge.
        Item {
            Layout.fillWidth: true
            Layout.preferredHeight: modePicker.implicitHeight + 8
            Layout.minimumHeight: Layout.preferredHeight
            SegmentedPicker {
                id: modePicker
                objectName: "settings.mode"
                Accessible.name: "Settings Mode"
                anchors.right: parent.right
                anchors.rightMargin: 16
                y: 8
                width: 160
                model: frame.modeLabels
                currentIndex: frame.modeIndex
                onActivated: (index) => frame.chooseMode(index)
            }
        }

        TabBar {
            id: strip
            objectName: "settings.tabs"
            Layout.fillWidth: true
            Layout.topMargin: 6
            currentIndex: frame.selectedIndex
            focusPolicy: Qt.StrongFocus
            Keys.onLeftPressed: view.selectNext(-1)
            Keys.onRightPressed: view.selectNext(1)
            background: Rectangle { color: Theme.barBackground }

            Repeater {
                model: frame.visibleTabs
                delegate: TabButton {
                    id: tabButton
                    required property var modelData
                    required property int index
                    objectName: "settings.tab." + modelData.id
                    text: modelData.label
                    Accessible.name: modelData.label
                    // As wide as its label: all fourteen tabs fit the window.
                    width: implicitWidth
                    leftPadding: 6
                    rightPadding: 6
                    focusPolicy: Qt.NoFocus
                    background: Rectangle {
                        color: tabButton.checked ? Theme.textBackground : "transparent"
                        Rectangle {
                            anchors.right: parent.right
                            width: 1
                            height: parent.height
                            color: Theme.separator
                            opacity: 0.6
                        }
                    }
                    onClicked: {
                        frame.selectTabAt(index)
                        strip.currentIndex = Qt.binding(() => frame.selectedIndex)
                    }
                    contentItem: Column {
                        spacing: 2
                        SymbolIcon {
                            anchors.horizontalCenter: parent.horizontalCenter
                            name: tabButton.modelData.systemImage
                            size: 18
                            tint: tabButton.checked ? Theme.accent : Theme.secondaryText
                        }
                        Label {
                            anchors.horizontalCenter: parent.horizontalCenter
                            text: tabButton.text
                            font.pixelSize: Preferences.scaled(11)
                            color: tabButton.checked ? Theme.accent : Theme.text
                        }
                    }
                }
            }
        }
        Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: Theme.separator }

        Loader {
            id: content
            objectName: "settings.content"
            Layout.fillWidth: true
            Layout.fillHeight: true
            // Only the room the header and the strip leave: a tab as tall as
            // its whole form must not squeeze them.
            Layout.preferredHeight: 0
            focus: true
            sourceComponent: {
                switch (frame.selectedTab) {
                case "general": return generalTab
                case "accounts": return accountsTab
                case "composing": return composingTab
                case "features": return featuresTab
                case "junkMail": return junkMailTab
                case "notifications": return notificationsTab
                case "privacy": return privacyTab
                case "screener": return screenerTab
                case "ai": return aiTab
                case "appearance": return appearanceTab
                case "rules": return rulesTab
                case "signatures": return signaturesTab
                case "integrations": return integrationsTab
                case "advanced": return advancedTab
                default: return placeholderTab
                }
            }
        }
    }

    // The tabs of areas still to come show their name until their views land.
    Component {
        id: placeholderTab
        PanePlaceholder {
            objectName: "settings.content." + frame.selectedTab
            title: frame.visibleTabs[frame.selectedIndex] ? frame.visibleTabs[frame.selectedIndex].label : ""
        }
    }
    // Built with the window's mode, so switching the mode reaches it at once.
    Component {
        id: generalTab
        GeneralSettingsTab {
            objectName: "settings.content.general"
            isAdvanced: frame.isAdvanced
        }
    }
    Component {
        id: accountsTab
        AccountsSettingsTab {
            objectName: "settingsWindow.accounts"
            focus: true
        }
    }
    Connections {
        target: content.item && content.item.viewModel !== undefined ? content.item.viewModel : null
        ignoreUnknownSignals: true
        function onOpenRequested() { view.raiseRequested() }
    }
    Component {
        id: composingTab
        ComposingSettingsTab {}
    }
    Component {
        id: signaturesTab
        SignaturesSettingsTab {
            objectName: "settings.content.signatures"
        }
    }
    Component {
        id: featuresTab
        FeaturesSettingsTab {}
    }
    Component {
        id: junkMailTab
        JunkMailSettingsTab {}
    }
    Component {
        id: aiTab
        AISettingsTab {}
    }
    Component {
        id: appearanceTab
        AppearanceSettingsTab {}
    }
    Component {
        id: notificationsTab
        NotificationsSettingsTab {}
    }
    Component {
        id: privacyTab
        PrivacySettingsTab {}
    }
    Component {
        id: screenerTab
        ScreenerSettingsTab {}
    }
    Component {
        id: integrationsTab
        IntegrationsSettingsTab { objectName: "settings.content.integrations" }
    }
    Component {
        id: advancedTab
        AdvancedSettingsTab {}
    }
    Component {
        id: rulesTab
        RulesSettingsTab { objectName: "settings.content.rules" }
    }
}
