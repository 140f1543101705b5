import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvane.Settings
import Orvane.Support

// The Junk Mail tab: junk filtering and what is done with junk, the
// exemptions, and blocked mail. Switching a section's filtering off hides or
// greys its rows and keeps their stored values.
ScrollView {
    id: tab
    objectName: "junkMailSettingsTab"
    readonly property JunkMailSettingsModel model: junk
    contentWidth: availableWidth
    clip: true

    JunkMailSettingsModel { id: junk; preferences: Preferences }

    component Toggle: SettingsSwitch {
        property string toggle
        objectName: "junk." + toggle
        value: { junk.revision; return junk.isOn(toggle) }
        onToggledTo: (on) => junk.setOn(toggle, on)
    }
    component Caption: Label {
        Layout.fillWidth: true
        wrapMode: Text.WordWrap
        color: Theme.secondaryText
        font.pixelSize: Preferences.scaled(12)
    }
    // A column of radio buttons over a list of labels; only a click writes.
    component RadioChoice: ColumnLayout {
        id: choice
        property var labels: []
        property int current: -1
        property string name
        signal chosen(int index)
        spacing: 4
        Accessible.role: Accessible.Grouping
        Accessible.name: name
        ButtonGroup { id: group }
        Repeater {
            model: choice.labels
            delegate: RadioButton {
                required property string modelData
                required property int index
                objectName: choice.objectName + "." + index
                ButtonGroup.group: group
                text: modelData
                Accessible.name: modelData
                font.pixelSize: Preferences.scaled(13)
                checked: index === choice.current
                onClicked: {
                    choice.chosen(index)
                    checked = Qt.binding(() => index === choice.current)
                }
            }
        }
    }

    ColumnLayout {
        width: tab.availableWidth - 40
        x: 20
        spacing: 18

        Item { implicitHeight: 2 }

        FormSection {
            objectName: "junk.behaviors"
            title: "Junk Mail Behaviors"
            Toggle { id: filtering; toggle: "filteringEnabled"; text: "Enable junk mail filtering" }
            ColumnLayout {
                visible: filtering.value
                Layout.fillWidth: true
                spacing: 8
                Caption { text: "When junk mail arrives:" }
                RadioChoice {
                    objectName: "junk.action"
                    name: "When junk mail arrives"
                    labels: junk.junkActionLabels
                    current: junk.junkActionIndex
                    onChosen: (index) => junk.chooseJunkAction(index)
                }
            }
            Rectangle {
                visible: filtering.value
                Layout.fillWidth: true
                implicitHeight: 1
                color: Theme.separator
            }
            Toggle { visible: filtering.value; toggle: "trustServerHeaders"; text: "Trust junk mail headers in messages" }
            Toggle { visible: filtering.value; toggle: "filterBeforeRules"; text: "Filter junk mail before applying my rules" }
        }

        FormSection {
            objectName: "junk.exemptions"
            title: "Exemptions"
            enabled: filtering.value
            opacity: enabled ? 1 : 0.5
            Caption { text: "The following types of messages are exempt from junk mail filtering:" }
            Toggle { toggle: "exemptContacts"; text: "Sender of message is in my Contacts" }
            Toggle { toggle: "exemptPreviousRecipients"; text: "Sender of message is in my Previous Recipients" }
            Toggle { toggle: "exemptFullName"; text: "Message is addressed using my full name" }
        }

        FormSection {
            objectName: "junk.blocked"
            title: "Blocked"
            Toggle { id: blocked; toggle: "blockedFilteringEnabled"; text: "Enable blocked mail filtering" }
            ColumnLayout {
                visible: blocked.value
                Layout.fillWidth: true
                spacing: 8
                Caption { text: "When email from blocked address arrives:" }
                RadioChoice {
                    objectName: "junk.blockedAction"
                    name: "When email from blocked address arrives"
                    labels: junk.blockedActionLabels
                    current: junk.blockedActionIndex
                    onChosen: (index) => junk.chooseBlockedAction(index)
                }
            }
        }

        Item { implicitHeight: 8 }
    }
}
