import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvane.Settings
import Orvane.Support

// The General tab: five sections always (Swipe Actions while its feature is
// on), four more in the window's Advanced mode. Every control shows the
// stored value and writes only when the user changes it.
ScrollView {
    id: tab
    objectName: "generalSettingsTab"
    property bool isAdvanced: false
    readonly property GeneralSettingsModel model: settings
    contentWidth: availableWidth
    clip: true

    GeneralSettingsModel { id: settings; preferences: Preferences }

    // A picker over one of the model's named choices.
    component Choice: SettingsPicker {
        property string choice
        objectName: "general." + choice
        model: settings.choiceLabels(choice)
        value: { settings.revision; return settings.choiceIndex(choice) }
        onActivated: (index) => settings.choose(choice, index)
    }
    component Toggle: SettingsSwitch {
        property string toggle
        objectName: "general." + toggle
        value: { settings.revision; return settings.isOn(toggle) }
        onToggledTo: (on) => settings.setOn(toggle, on)
    }
    // A calendar date of the vacation period, changed in a pop-up calendar.
    component VacationDate: RowLayout {
        id: dateRow
        property string label
        property date shown
        signal picked(date value)
        Layout.fillWidth: true
        Label { text: dateRow.label; color: Theme.text; font.pixelSize: Preferences.scaled(13) }
        Item { Layout.fillWidth: true }
        Button {
            objectName: dateRow.objectName + ".button"
            text: dateRow.shown.toLocaleDateString(Qt.locale(), Locale.ShortFormat)
            Accessible.name: dateRow.label + " " + text
            font.pixelSize: Preferences.scaled(13)
            onClicked: calendar.open()
            Popover {
                id: calendar
                objectName: dateRow.objectName + ".popup"
                y: parent.height
                padding: 10
                DateTimePicker {
                    objectName: dateRow.objectName + ".picker"
                    showsTime: false
                    dateTime: dateRow.shown
                    onPicked: (value) => { dateRow.picked(value); calendar.close() }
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
            objectName: "general.defaults"
            title: "Defaults"
            SettingsPicker {
                objectName: "general.defaultAccount"
                label: "Default Account:"
                boxWidth: 300
                model: settings.defaultAccountLabels
                value: settings.defaultAccountIndex
                onActivated: (index) => settings.chooseDefaultAccount(index)
            }
            Choice { choice: "checkFrequency"; label: "Check for new mail:" }
            Toggle { toggle: "launchAtLogin"; text: settings.launchAtLoginLabel }
            RowLayout {
                Layout.fillWidth: true
                spacing: 8
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 2
                    Label {
                        text: "Show menu bar icon when window is closed"
                        color: Theme.text
                        font.pixelSize: Preferences.scaled(13)
                    }
                    Label {
                        Layout.fillWidth: true
                        text: settings.menuBarAgentDetail
                        wrapMode: Text.WordWrap
                        color: Theme.secondaryText
                        font.pixelSize: Preferences.scaled(11)
                    }
                }
                Toggle {
                    objectName: "settings.showMenuBarAgent"
                    toggle: "showMenuBarAgent"
                    Layout.fillWidth: false
                    Accessible.name: "Show menu bar icon when window is closed"
                }
            }
        }

        FormSection {
            objectName: "general.reading"
            title: "Reading"
            Choice { choice: "textSize"; label: "Text size:"; accessibleName: "Text size" }
            Choice { choice: "previewLines"; label: "Message preview:" }
            Choice { choice: "inboxStyle"; label: "Inbox style:" }
        }

        FormSection {
            objectName: "general.afterActions"
            title: "After Actions"
            Choice { choice: "afterAction"; label: "After archiving or deleting:" }
        }

        FormSection {
            objectName: "general.swipe"
            title: "Swipe Actions"
            visible: settings.showsSwipeActions
            Choice { choice: "swipeLeading"; label: "Leading swipe:" }
            Choice { choice: "swipeTrailing"; label: "Trailing swipe:" }
        }

        FormSection {
            id: vacation
            objectName: "general.vacation"
            title: "Vacation Responder"
            Component.onCompleted: settings.loadVacationDates()
            SettingsSwitch {
                objectName: "general.vacationEnabled"
                text: "Enable Vacation Responder"
                value: settings.vacationEnabled
                onToggledTo: (on) => settings.setVacationEnabled(on)
            }
            VacationDate {
                objectName: "general.vacationStart"
                visible: settings.vacationEnabled
                label: "Start date:"
                shown: settings.vacationStartDate
                onPicked: (value) => settings.pickVacationStartDate(value)
            }
            VacationDate {
                objectName: "general.vacationEnd"
                visible: settings.vacationEnabled
                label: "End date:"
                shown: settings.vacationEndDate
                onPicked: (value) => settings.pickVacationEndDate(value)
            }
            ColumnLayout {
                visible: settings.vacationEnabled
                Layout.fillWidth: true
                spacing: 4
                Label {
                    text: "Auto-reply message:"
                    color: Theme.secondaryText
                    font.pixelSize: Preferences.scaled(11)
                }
                ScrollView {
                    Layout.fillWidth: true
                    Layout.minimumHeight: 80
                    Layout.maximumHeight: 160
                    Layout.preferredHeight: Math.max(80, Math.min(160, message.implicitHeight))
                    TextArea {
                        id: message
                        objectName: "general.vacationMessage"
                        Accessible.name: "Auto-reply message"
                        wrapMode: TextEdit.Wrap
                        font.pixelSize: Preferences.scaled(13)
                        color: Theme.text
                        text: settings.vacationMessage
                        onTextChanged: if (activeFocus) settings.setVacationMessage(text)
                        background: Rectangle {
                            color: "transparent"
                            border.width: 1
                            border.color: Qt.rgba(Theme.secondaryText.r, Theme.secondaryText.g, Theme.secondaryText.b, 0.2)
                        }
                    }
                }
                Label {
                    text: "Each sender receives one reply per vacation period."
                    color: Theme.secondaryText
                    font.pixelSize: Preferences.scaled(11)
                }
            }
        }

        FormSection {
            objectName: "general.syncIntervals"
            title: "Sync Intervals per Account"
            visible: tab.isAdvanced
            Label {
                objectName: "general.syncIntervals.empty"
                visible: settings.accounts.length === 0
                text: "No accounts configured."
                color: Theme.secondaryText
                font.pixelSize: Preferences.scaled(11)
            }
            Repeater {
                model: settings.accounts
                delegate: SettingsPicker {
                    required property var modelData
                    objectName: "general.syncInterval." + modelData.id
                    label: modelData.email
                    model: settings.choiceLabels("checkFrequency")
                    value: { settings.revision; return settings.syncIntervalIndex(modelData.id) }
                    onActivated: (index) => settings.chooseSyncInterval(modelData.id, index)
                }
            }
        }

        FormSection {
            objectName: "general.folderBehavior"
            title: "Folder Behavior"
            visible: tab.isAdvanced
            Choice { choice: "folderBehavior"; label: "On launch, show:" }
        }

        FormSection {
            objectName: "general.badgeSounds"
            title: "Badge & Sounds"
            visible: tab.isAdvanced
            Choice { choice: "badgeCountSource"; label: "Dock badge shows:" }
            Toggle { toggle: "showDockBadge"; text: "Show dock badge" }
            Toggle { id: sounds; toggle: "playSounds"; text: "Play sounds for new mail" }
            Choice { choice: "soundName"; label: "Sound:"; visible: sounds.value }
        }

        FormSection {
            objectName: "general.behavior"
            title: "Behavior"
            visible: tab.isAdvanced
            RowLayout {
                Layout.fillWidth: true
                spacing: 10
                Label { text: "Mark as read after:"; color: Theme.text; font.pixelSize: Preferences.scaled(13) }
                Slider {
                    objectName: "general.markAsReadDelay"
                    Layout.fillWidth: true
                    from: 0
                    to: 5
                    stepSize: 0.5
                    snapMode: Slider.SnapAlways
                    value: settings.markAsReadDelay
                    Accessible.name: "Mark as read after"
                    onMoved: {
                        settings.moveMarkAsReadDelay(value)
                        value = Qt.binding(() => settings.markAsReadDelay)
                    }
                }
                Label {
                    objectName: "general.markAsReadDelay.value"
                    Layout.preferredWidth: 80
                    horizontalAlignment: Text.AlignRight
                    text: settings.markAsReadText
                    font.pixelSize: Preferences.scaled(13)
                    color: Theme.text
                    Accessible.name: text
                }
            }
            Toggle { toggle: "emptyTrashOnQuit"; text: "Empty Trash on quit" }
        }

        Item { implicitHeight: 8 }
    }
}
