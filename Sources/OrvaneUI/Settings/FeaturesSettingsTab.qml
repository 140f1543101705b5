import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvane.Settings
import Orvane.Support

// The Features tab: a switch for each feature in its category's section,
// and the priority senders inside the first. The language-model switches
// are locked, and badged, while no service has a key.
ScrollView {
    id: tab
    objectName: "featuresSettingsTab"
    readonly property FeaturesSettingsModel model: features
    contentWidth: availableWidth
    clip: true

    FeaturesSettingsModel { id: features; preferences: Preferences }
    Component.onCompleted: features.loadPrioritySenders()

    ColumnLayout {
        width: tab.availableWidth - 40
        x: 20
        spacing: 18

        Item { implicitHeight: 2 }

        Repeater {
            model: features.sections
            delegate: FormSection {
                id: section
                required property var modelData
                objectName: "settings.features.section." + modelData.id
                title: modelData.title

                Repeater {
                    model: section.modelData.flags
                    // The switch sits centred at the trailing edge of the text.
                    delegate: Item {
                        id: row
                        required property var modelData
                        readonly property bool locked: modelData.needsAIKey && !features.hasAnyAIKey
                        Layout.fillWidth: true
                        implicitHeight: Math.max(text.implicitHeight, toggle.implicitHeight)
                        ColumnLayout {
                            id: text
                            anchors.left: parent.left
                            anchors.right: toggle.left
                            anchors.rightMargin: 8
                            anchors.verticalCenter: parent.verticalCenter
                            spacing: 3
                            RowLayout {
                                spacing: 6
                                Label {
                                    text: row.modelData.title
                                    color: row.locked ? Theme.secondaryText : Theme.text
                                    font.pixelSize: Preferences.scaled(13)
                                }
                                Label {
                                    objectName: "settings.features." + row.modelData.id + ".badge"
                                    visible: row.locked
                                    text: "Requires AI key"
                                    leftPadding: 6
                                    rightPadding: 6
                                    topPadding: 2
                                    bottomPadding: 2
                                    color: Theme.secondaryText
                                    font.pixelSize: Preferences.scaled(10)
                                    font.weight: Font.Medium
                                    background: Rectangle { radius: height / 2; color: Theme.quaternaryLabel }
                                }
                            }
                            Label {
                                Layout.fillWidth: true
                                text: row.modelData.details
                                wrapMode: Text.WordWrap
                                color: Theme.secondaryText
                                font.pixelSize: Preferences.scaled(11)
                            }
                        }
                        SettingsSwitch {
                            id: toggle
                            objectName: "settings.features." + row.modelData.id
                            anchors.right: parent.right
                            anchors.verticalCenter: parent.verticalCenter
                            Accessible.name: row.modelData.title
                            help: row.modelData.details
                            enabled: !row.locked
                            value: { features.revision; return features.isEnabled(row.modelData.id) }
                            onToggledTo: (on) => features.setEnabled(row.modelData.id, on)
                        }
                    }
                }

                ColumnLayout {
                    objectName: "settings.features.prioritySenders"
                    visible: section.modelData.id === "inboxOrganization" && features.showsPrioritySenders
                    Layout.fillWidth: true
                    Layout.leftMargin: 22
                    spacing: 8
                    Label {
                        visible: features.prioritySenders.length === 0
                        text: "No priority senders yet."
                        color: Theme.secondaryText
                        font.pixelSize: Preferences.scaled(11)
                    }
                    Repeater {
                        model: features.prioritySenders
                        delegate: RowLayout {
                            required property string modelData
                            objectName: "settings.features.prioritySender." + modelData
                            Layout.fillWidth: true
                            SymbolIcon { name: "star.circle.fill"; size: 14; tint: Theme.accent }
                            Label { text: modelData; color: Theme.text; font.pixelSize: Preferences.scaled(13) }
                            Item { Layout.fillWidth: true }
                            ToolButton {
                                objectName: "settings.features.prioritySender." + modelData + ".remove"
                                Accessible.name: "Remove " + modelData
                                flat: true
                                contentItem: SymbolIcon { name: "minus.circle"; size: 14; tint: Theme.secondaryText }
                                onClicked: features.removePrioritySender(modelData)
                            }
                        }
                    }
                    RowLayout {
                        Layout.fillWidth: true
                        TextField {
                            objectName: "settings.features.prioritySenders.field"
                            Layout.fillWidth: true
                            placeholderText: "boss@example.com"
                            Accessible.name: "Priority sender address"
                            font.pixelSize: Preferences.scaled(13)
                            text: features.newPrioritySender
                            onTextEdited: features.newPrioritySender = text
                        }
                        Button {
                            objectName: "settings.features.prioritySenders.add"
                            text: "Add"
                            enabled: features.canAddPrioritySender
                            onClicked: features.addPrioritySender()
                        }
                    }
                }
            }
        }

        Item { implicitHeight: 8 }
    }
}
