import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvane.Settings
import Orvane.Support

// The Notifications tab: which new mail raises a desktop notification. The
// basic section always; grouping, digests, VIP senders, quiet hours and the
// per-account switches behind the tab's own advanced link.
ScrollView {
    id: tab
    objectName: "notificationsSettingsTab"
    readonly property NotificationsSettingsModel model: settings
    contentWidth: availableWidth
    clip: true

    NotificationsSettingsModel { id: settings; preferences: Preferences }
    // The working copy of the VIP list is read afresh whenever the tab shows.
    Component.onCompleted: settings.loadVIPSenders()
    onVisibleChanged: if (visible) settings.loadVIPSenders()

    ColumnLayout {
        width: tab.availableWidth - 40
        x: 20
        spacing: 18

        Item { implicitHeight: 2 }

        FormSection {
            objectName: "notifications.basic"
            title: "Notifications"
            SettingsSwitch {
                objectName: "notifications.enabled"
                text: "Enable Notifications"
                help: "Show desktop notifications for new emails."
                value: settings.notificationsEnabled
                onToggledTo: (on) => settings.setNotificationsEnabled(on)
            }
            SettingsSwitch {
                objectName: "notifications.smart"
                visible: settings.notificationsEnabled
                text: "Smart Notifications"
                help: "Only notify for Priority Senders or mail scored above the priority threshold."
                value: settings.smartNotifications
                onToggledTo: (on) => settings.setSmartNotifications(on)
            }
            RowLayout {
                objectName: "notifications.threshold"
                visible: settings.notificationsEnabled && settings.smartNotifications
                Layout.fillWidth: true
                spacing: 10
                Label {
                    text: "Priority Threshold"
                    color: Theme.text
                    font.pixelSize: Preferences.scaled(13)
                }
                Slider {
                    id: threshold
                    objectName: "notifications.threshold.slider"
                    Layout.fillWidth: true
                    from: 0.5
                    to: 0.95
                    stepSize: 0.05
                    snapMode: Slider.SnapAlways
                    value: settings.smartPriorityThreshold
                    Accessible.name: "Priority Threshold"
                    onMoved: {
                        settings.moveThreshold(value)
                        value = Qt.binding(() => settings.smartPriorityThreshold)
                    }
                }
                Label {
                    objectName: "notifications.threshold.value"
                    text: settings.thresholdText
                    color: Theme.secondaryText
                    font.pixelSize: Preferences.scaled(13)
                    Accessible.name: text
                }
            }
            SettingsSwitch {
                objectName: "notifications.sound"
                visible: settings.notificationsEnabled
                text: "Sound"
                help: "Play a sound when new emails arrive."
                value: settings.soundEnabled
                onToggledTo: (on) => settings.setSoundEnabled(on)
            }
            SettingsSwitch {
                objectName: "notifications.badge"
                visible: settings.notificationsEnabled
                text: "Badge Count"
                help: "Show unread count on the Dock icon."
                value: settings.badgeCountEnabled
                onToggledTo: (on) => settings.setBadgeCountEnabled(on)
            }
        }

        FormSection {
            objectName: "notifications.advanced"
            visible: settings.showAdvanced
            title: "Advanced Notifications"
            SettingsPicker {
                objectName: "notifications.grouping"
                label: "Grouping"
                help: "How to group multiple notification banners."
                model: settings.groupingLabels
                value: settings.groupingIndex
                onActivated: (index) => settings.chooseGrouping(index)
            }
            SettingsPicker {
                objectName: "notifications.digest"
                label: "Digest Mode"
                help: "Instead of individual notifications, receive a digest summary at scheduled times."
                model: settings.digestLabels
                value: settings.digestIndex
                boxWidth: 280
                onActivated: (index) => settings.chooseDigest(index)
            }
            RowLayout {
                objectName: "notifications.digestCaption"
                visible: settings.digestIndex !== 0
                spacing: 8
                SymbolIcon { name: "clock.badge.checkmark"; tint: Theme.systemBlue }
                Label {
                    text: "Individual notifications will be batched into digest summaries."
                    color: Theme.secondaryText
                    font.pixelSize: Preferences.scaled(11)
                    Accessible.name: text
                }
            }
        }

        FormSection {
            objectName: "notifications.vip"
            visible: settings.showAdvanced
            title: "VIP Senders"
            Label {
                Layout.fillWidth: true
                wrapMode: Text.WordWrap
                text: "VIP senders always trigger notifications, even during quiet hours."
                color: Theme.secondaryText
                font.pixelSize: Preferences.scaled(11)
            }
            Label {
                objectName: "notifications.vip.empty"
                visible: settings.vipSenders.length === 0
                text: "No VIP senders configured."
                font.italic: true
                color: Theme.secondaryText
                font.pixelSize: Preferences.scaled(13)
                Accessible.name: text
            }
            Repeater {
                model: settings.vipSenders
                delegate: RowLayout {
                    required property string modelData
                    Layout.fillWidth: true
                    spacing: 8
                    SymbolIcon { name: "star.fill"; tint: Theme.starYellow }
                    Label {
                        text: modelData
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        Layout.fillWidth: true
                        color: Theme.text
                        font.pixelSize: Preferences.scaled(13)
                        Accessible.name: text
                    }
                    ToolButton {
                        objectName: "notifications.vip.remove." + modelData
                        flat: true
                        Accessible.name: "Remove VIP sender " + modelData
                        contentItem: SymbolIcon { name: "minus.circle.fill"; tint: Theme.alertRed; size: 16 }
                        onClicked: settings.removeVIPSender(modelData)
                    }
                }
            }
            RowLayout {
                Layout.fillWidth: true
                spacing: 8
                TextField {
                    id: vipField
                    objectName: "notifications.vip.field"
                    Layout.fillWidth: true
                    placeholderText: "Email address"
                    Accessible.name: "Email address"
                    onTextEdited: settings.newVIPSender = text
                    font.pixelSize: Preferences.scaled(13)
                }
                Button {
                    objectName: "notifications.vip.add"
                    text: "Add VIP"
                    Accessible.name: text
                    enabled: settings.newVIPSender.length > 0
                    onClicked: {
                        settings.addVIPSender()
                        vipField.text = settings.newVIPSender
                    }
                }
            }
        }

        FormSection {
            objectName: "notifications.quietHours"
            visible: settings.showAdvanced
            title: "Quiet Hours"
            SettingsSwitch {
                objectName: "notifications.quietHours.enabled"
                text: "Enable Quiet Hours"
                help: "Suppress notifications during specified hours. VIP senders still notify."
                value: settings.quietHoursEnabled
                onToggledTo: (on) => settings.setQuietHoursEnabled(on)
            }
            RowLayout {
                objectName: "notifications.quietHours.range"
                visible: settings.quietHoursEnabled
                spacing: 8
                Label { text: "From"; color: Theme.text; font.pixelSize: Preferences.scaled(13) }
                SettingsPicker {
                    objectName: "notifications.quietHours.start"
                    Layout.fillWidth: false
                    accessibleName: "Start"
                    boxWidth: 100
                    model: settings.hourLabels
                    value: settings.quietHoursStart
                    onActivated: (index) => settings.chooseQuietHoursStart(index)
                }
                Label { text: "to"; color: Theme.text; font.pixelSize: Preferences.scaled(13) }
                SettingsPicker {
                    objectName: "notifications.quietHours.end"
                    Layout.fillWidth: false
                    accessibleName: "End"
                    boxWidth: 100
                    model: settings.hourLabels
                    value: settings.quietHoursEnd
                    onActivated: (index) => settings.chooseQuietHoursEnd(index)
                }
            }
        }

        FormSection {
            objectName: "notifications.perAccount"
            visible: settings.showAdvanced
            title: "Per-Account Rules"
            Label {
                objectName: "notifications.perAccount.empty"
                visible: settings.accounts.length === 0
                Layout.fillWidth: true
                wrapMode: Text.WordWrap
                text: "Account-specific notification rules will appear here when accounts are added."
                font.italic: true
                color: Theme.secondaryText
                font.pixelSize: Preferences.scaled(13)
            }
            Repeater {
                model: settings.accounts
                delegate: ColumnLayout {
                    id: block
                    required property var modelData
                    objectName: "notifications.account." + modelData.id
                    Layout.topMargin: 4
                    Layout.bottomMargin: 4
                    spacing: 6
                    Label {
                        text: block.modelData.email
                        textFormat: Text.PlainText
                        font.pixelSize: Preferences.scaled(13)
                        font.weight: Font.DemiBold
                        color: Theme.text
                    }
                    RowLayout {
                        spacing: 16
                        Repeater {
                            model: [{ title: "Notify", suffix: ".enabled", key: "enabled" },
                                    { title: "Sound", suffix: ".sound", key: "sound" },
                                    { title: "Badge", suffix: ".badge", key: "badge" }]
                            delegate: SettingsSwitch {
                                required property var modelData
                                objectName: block.objectName + modelData.suffix
                                Layout.fillWidth: false
                                text: modelData.title
                                font.pixelSize: Preferences.scaled(11)
                                value: block.modelData[modelData.key]
                                onToggledTo: (on) => settings.setAccountFlag(block.modelData.id, modelData.suffix, on)
                            }
                        }
                    }
                }
            }
        }

        FormSection {
            AdvancedSettingsButton {
                objectName: "notifications.advancedLink"
                shown: settings.showAdvanced
                onClicked: settings.toggleAdvanced()
            }
        }

        Item { implicitHeight: 8 }
    }
}
