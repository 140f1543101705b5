import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvane.Settings
import Orvane.Support

// The keyboard-shortcut cheat sheet: every shortcut of the help list by
// section, narrowed by the filter field. Read-only; the close button and
// Escape ask the presenter to dismiss it.
Rectangle {
    id: sheet
    objectName: "keyboardShortcutsSheet.content"
    readonly property ShortcutSheetModel model: sheetModel
    signal dismissRequested()
    implicitWidth: 560
    implicitHeight: 520
    color: Theme.popoverBackground
    Accessible.role: Accessible.Dialog
    Accessible.name: "Keyboard Shortcuts"

    ShortcutSheetModel { id: sheetModel }
    Component.onCompleted: filter.forceActiveFocus()

    // Escape closes the sheet wherever the focus is inside it.
    Shortcut {
        sequence: "Escape"
        enabled: sheet.visible
        onActivated: sheet.dismissRequested()
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 20
            Layout.rightMargin: 20
            Layout.topMargin: 14
            Layout.bottomMargin: 14
            spacing: 8
            SymbolIcon { name: "keyboard"; tint: Theme.text; size: 16 }
            Label {
                text: "Keyboard Shortcuts"
                font.pixelSize: Preferences.scaled(15)
                font.weight: Font.DemiBold
                color: Theme.text
            }
            Item { Layout.fillWidth: true }
            ToolButton {
                objectName: "keyboardShortcutsSheet.close"
                flat: true
                focusPolicy: Qt.NoFocus
                background: null
                Accessible.name: "Close"
                contentItem: SymbolIcon { name: "xmark.circle.fill"; tint: Theme.secondaryText; size: 18 }
                onClicked: sheet.dismissRequested()
            }
        }
        Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: Theme.separator }

        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 20
            Layout.rightMargin: 20
            Layout.topMargin: 10
            Layout.bottomMargin: 10
            spacing: 8
            SymbolIcon { name: "magnifyingglass"; tint: Theme.secondaryText }
            TextField {
                id: filter
                objectName: "keyboardShortcutsSheet.filter"
                Layout.fillWidth: true
                placeholderText: "Filter shortcuts..."
                Accessible.name: "Filter shortcuts..."
                font.pixelSize: Preferences.scaled(13)
                background: null
                onTextEdited: sheetModel.filterText = text
            }
        }
        Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: Theme.separator }

        ScrollView {
            id: scroller
            objectName: "keyboardShortcutsSheet.list"
            Layout.fillWidth: true
            Layout.fillHeight: true
            contentWidth: availableWidth
            clip: true
            ScrollBar.vertical.policy: ScrollBar.AsNeeded

            Column {
                width: scroller.availableWidth
                topPadding: 8
                bottomPadding: 8

                Repeater {
                    model: sheetModel.sections
                    delegate: Column {
                        id: section
                        required property var modelData
                        objectName: "keyboardShortcutsSheet.section." + modelData.title
                        width: parent.width
                        Accessible.role: Accessible.Grouping
                        Accessible.name: modelData.title

                        RowLayout {
                            x: 20
                            width: parent.width - 40
                            height: implicitHeight + 18
                            spacing: 6
                            SymbolIcon {
                                name: section.modelData.systemImage
                                tint: Theme.secondaryText
                                size: 12
                                Layout.topMargin: 6
                            }
                            Label {
                                text: section.modelData.title
                                font.pixelSize: Preferences.scaled(12)
                                font.weight: Font.DemiBold
                                color: Theme.secondaryText
                                Layout.topMargin: 6
                                Accessible.role: Accessible.Heading
                                Accessible.name: text
                            }
                            Item { Layout.fillWidth: true }
                        }
                        Repeater {
                            model: section.modelData.rows
                            delegate: Item {
                                id: row
                                required property var modelData
                                objectName: "keyboardShortcutsSheet.row." + modelData.id
                                width: section.width
                                height: Math.max(description.implicitHeight, caps.implicitHeight) + 10
                                Accessible.role: Accessible.Row
                                Accessible.name: modelData.description + ", " + modelData.caps.join(" ")
                                Label {
                                    id: description
                                    x: 20
                                    anchors.verticalCenter: parent.verticalCenter
                                    width: parent.width - 40 - caps.width - 8
                                    elide: Text.ElideRight
                                    text: row.modelData.description
                                    color: Theme.text
                                    font.pixelSize: Preferences.scaled(13)
                                    Accessible.name: text
                                }
                                Row {
                                    id: caps
                                    objectName: row.objectName + ".caps"
                                    anchors.right: parent.right
                                    anchors.rightMargin: 20
                                    anchors.verticalCenter: parent.verticalCenter
                                    spacing: 2
                                    Repeater {
                                        model: row.modelData.caps
                                        delegate: Rectangle {
                                            required property string modelData
                                            width: capText.implicitWidth + 12
                                            height: capText.implicitHeight + 6
                                            radius: 4
                                            color: Theme.quaternaryLabel
                                            Label {
                                                id: capText
                                                anchors.centerIn: parent
                                                text: parent.modelData
                                                textFormat: Text.PlainText
                                                font.pixelSize: Preferences.scaled(11)
                                                font.weight: Font.Medium
                                                color: Theme.text
                                            }
                                        }
                                    }
                                }
                            }
                        }
                    }
                }

                Column {
                    objectName: "keyboardShortcutsSheet.empty"
                    visible: sheetModel.isEmpty
                    width: parent.width
                    height: Math.max(120, implicitHeight)
                    topPadding: 16
                    spacing: 8
                    SymbolIcon {
                        anchors.horizontalCenter: parent.horizontalCenter
                        name: "keyboard"
                        size: 34
                        tint: Theme.separator
                    }
                    Label {
                        objectName: "keyboardShortcutsSheet.emptyText"
                        anchors.horizontalCenter: parent.horizontalCenter
                        width: Math.min(implicitWidth, parent.width - 32)
                        elide: Text.ElideRight
                        text: sheetModel.emptyText
                        textFormat: Text.PlainText
                        color: Theme.secondaryText
                        font.pixelSize: Preferences.scaled(13)
                        Accessible.name: text
                    }
                }
            }
        }
    }
}
