import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import QtQuick.Layouts
import Orvane.Settings
import Orvane.Support

// The Appearance tab: theme, text size, compact mode, sidebar counts and the
// palette grid; behind the tab's own link the colour pickers, density,
// preview lines, icon size and date format.
ScrollView {
    id: tab
    objectName: "appearanceSettingsTab"
    readonly property AppearanceSettingsModel model: appearance
    contentWidth: availableWidth
    clip: true

    AppearanceSettingsModel { id: appearance; preferences: Preferences }

    // A labelled swatch that opens the colour dialog with its opacity
    // control; only the picked colour's red, green and blue are kept.
    component ColorRow: RowLayout {
        id: colorRow
        property string label
        property string help
        property color shown
        property int which
        Layout.fillWidth: true
        spacing: 8
        Label { text: colorRow.label; color: Theme.text; font.pixelSize: Preferences.scaled(13) }
        Item { Layout.fillWidth: true }
        Button {
            id: swatchButton
            objectName: "appearance.color." + colorRow.which
            Accessible.name: colorRow.label
            Accessible.description: colorRow.help
            implicitWidth: 44
            implicitHeight: 24
            hoverEnabled: true
            ToolTip.visible: hovered
            ToolTip.delay: 600
            ToolTip.text: colorRow.help
            contentItem: Item {}
            background: Rectangle {
                radius: 4
                color: colorRow.shown
                border.width: 1
                border.color: swatchButton.visualFocus ? Theme.accent : Theme.separator
            }
            onClicked: dialog.open()
        }
        ColorDialog {
            id: dialog
            title: colorRow.label
            selectedColor: colorRow.shown
            options: ColorDialog.ShowAlphaChannel
            onAccepted: appearance.pickColor(colorRow.which, selectedColor)
        }
    }

    ColumnLayout {
        width: tab.availableWidth - 40
        x: 20
        spacing: 18

        Item { implicitHeight: 2 }

        FormSection {
            objectName: "appearance.basic"
            title: "Appearance"
            RowLayout {
                Layout.fillWidth: true
                Label { text: "Theme"; color: Theme.text; font.pixelSize: Preferences.scaled(13) }
                Item { Layout.fillWidth: true }
                SegmentedPicker {
                    objectName: "appearance.theme"
                    Accessible.name: "Theme"
                    Layout.preferredWidth: 240
                    model: appearance.themeLabels
                    currentIndex: appearance.themeIndex
                    onActivated: (index) => appearance.chooseTheme(index)
                }
            }
            RowLayout {
                Layout.fillWidth: true
                spacing: 8
                Label { text: "Font Size"; color: Theme.text; font.pixelSize: Preferences.scaled(13) }
                Item { Layout.fillWidth: true }
                Label { text: "A"; color: Theme.text; font.pixelSize: 10 }
                Slider {
                    objectName: "appearance.fontSize"
                    Layout.preferredWidth: 200
                    Accessible.name: "Font Size"
                    from: 10
                    to: 20
                    stepSize: 1
                    snapMode: Slider.SnapAlways
                    value: appearance.fontSize
                    onMoved: {
                        appearance.moveFontSize(value)
                        value = Qt.binding(() => appearance.fontSize)
                    }
                }
                Label { text: "A"; color: Theme.text; font.pixelSize: 20 }
                Label {
                    objectName: "appearance.fontSize.value"
                    Layout.preferredWidth: 44
                    horizontalAlignment: Text.AlignRight
                    text: appearance.fontSize + " pt"
                    color: Theme.text
                    font.pixelSize: Preferences.scaled(13)
                }
            }
            SettingsSwitch {
                objectName: "appearance.compactMode"
                text: "Compact Mode"
                help: "Reduce padding and spacing throughout the interface."
                value: appearance.compactMode
                onToggledTo: (on) => appearance.setCompactMode(on)
            }
            SettingsSwitch {
                objectName: "appearance.sidebarCounts"
                text: "Show Sidebar Message Counts"
                help: "Show message totals next to unified folders and account rows in the sidebar."
                value: appearance.showSidebarMessageCounts
                onToggledTo: (on) => appearance.setShowSidebarMessageCounts(on)
            }
        }

        FormSection {
            objectName: "appearance.palettes"
            title: "Color Palette"
            GridLayout {
                Layout.fillWidth: true
                Layout.topMargin: 4
                Layout.bottomMargin: 4
                columns: 3
                columnSpacing: 12
                rowSpacing: 12
                Repeater {
                    model: appearance.palettes
                    delegate: AbstractButton {
                        id: paletteButton
                        required property var modelData
                        readonly property bool selected: { appearance.revision; return appearance.isPaletteSelected(modelData.raw) }
                        objectName: "appearance.palette." + modelData.raw
                        Layout.fillWidth: true
                        Layout.minimumWidth: 10
                        Layout.preferredWidth: 10
                        Accessible.role: Accessible.Button
                        Accessible.name: { appearance.revision; return appearance.paletteAccessibleName(modelData.raw) }
                        onClicked: appearance.choosePalette(modelData.raw)
                        contentItem: ColumnLayout {
                            spacing: 6
                            Item {
                                Layout.fillWidth: true
                                implicitHeight: 32
                                Rectangle {
                                    id: swatch
                                    anchors.fill: parent
                                    radius: 6
                                    // The two halves inside the rounded shape: the
                                    // background half rounded on the left only.
                                    color: paletteButton.modelData.accent
                                    Rectangle {
                                        width: parent.width / 2
                                        height: parent.height
                                        radius: 6
                                        color: paletteButton.modelData.background
                                        Rectangle {
                                            anchors.right: parent.right
                                            width: 6
                                            height: parent.height
                                            color: paletteButton.modelData.background
                                        }
                                    }
                                }
                                Rectangle {
                                    anchors.fill: parent
                                    radius: 6
                                    color: "transparent"
                                    border.width: 2
                                    border.color: paletteButton.selected ? Theme.systemAccent : "transparent"
                                }
                            }
                            Label {
                                Layout.alignment: Qt.AlignHCenter
                                text: paletteButton.modelData.displayName
                                color: paletteButton.selected ? Theme.text : Theme.secondaryText
                                font.pixelSize: Preferences.scaled(11)
                            }
                        }
                        background: null
                    }
                }
            }
        }

        FormSection {
            objectName: "appearance.advanced"
            title: "Advanced Appearance"
            visible: appearance.showAdvanced
            ColorRow {
                label: "Accent Color"
                help: "Custom accent color used for highlights, buttons, and active elements. Overrides the palette selection."
                shown: appearance.accentColor
                which: AppearanceSettingsModel.Accent
            }
            ColorRow {
                label: "Unread Dot Color"
                help: "Color of the unread indicator dot on messages. Defaults to the accent color."
                shown: appearance.unreadDotColor
                which: AppearanceSettingsModel.UnreadDot
            }
            ColorRow {
                label: "Urgent Flag Color"
                help: "Color of the priority flag for urgent messages."
                shown: appearance.urgentFlagColor
                which: AppearanceSettingsModel.UrgentFlag
            }
            ColorRow {
                label: "Important Flag Color"
                help: "Color of the priority flag for important messages."
                shown: appearance.importantFlagColor
                which: AppearanceSettingsModel.ImportantFlag
            }
            SettingsPicker {
                objectName: "appearance.density"
                label: "Message List Density"
                model: appearance.densityLabels
                value: appearance.densityIndex
                onActivated: (index) => appearance.chooseDensity(index)
            }
            RowLayout {
                Layout.fillWidth: true
                Label {
                    objectName: "appearance.previewLines.value"
                    text: "Preview Lines: " + appearance.previewLines
                    color: Theme.text
                    font.pixelSize: Preferences.scaled(13)
                }
                Item { Layout.fillWidth: true }
                SpinBox {
                    id: previewStepper
                    objectName: "appearance.previewLines"
                    Layout.preferredWidth: 110
                    Accessible.name: "Preview Lines"
                    Accessible.description: "Number of body preview lines shown in the message list."
                    hoverEnabled: true
                    ToolTip.visible: hovered
                    ToolTip.delay: 600
                    ToolTip.text: "Number of body preview lines shown in the message list."
                    from: 0
                    to: 5
                    editable: false
                    value: appearance.previewLines
                    font.pixelSize: Preferences.scaled(13)
                    onValueModified: {
                        appearance.stepPreviewLines(value - appearance.previewLines)
                        value = Qt.binding(() => appearance.previewLines)
                    }
                }
            }
            SettingsPicker {
                objectName: "appearance.iconSize"
                label: "Sidebar Icon Size"
                model: appearance.iconSizeLabels
                value: appearance.iconSizeIndex
                onActivated: (index) => appearance.chooseIconSize(index)
            }
            SettingsPicker {
                objectName: "appearance.dateFormat"
                label: "Date Format"
                boxWidth: 260
                model: appearance.dateFormatLabels
                value: appearance.dateFormatIndex
                onActivated: (index) => appearance.chooseDateFormat(index)
            }
        }

        FormSection {
            AdvancedSettingsButton {
                objectName: "appearance.advancedLink"
                shown: appearance.showAdvanced
                onClicked: appearance.toggleAdvanced()
            }
        }

        Item { implicitHeight: 8 }
    }
}
