import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import QtQuick.Layouts
import Orvane.Settings
import Orvane.Support

// The Rules tab: the rules in evaluation order on the left (drag a row to
// reorder), the selected rule's editor or the empty pane on the right. Every
// edit changes the tab's working copy at once; the engine gets a rule when
// it is added, saved, reordered, deleted or taken from a sentence.
SplitView {
    id: tab
    objectName: "rulesSettingsTab"
    readonly property RulesTabModel model: rules
    orientation: Qt.Horizontal

    RulesTabModel { id: rules }
    // The working copy is the engine's again whenever the tab shows.
    Component.onCompleted: rules.load()
    onVisibleChanged: if (visible) rules.load()

    // --- The rule list
    ColumnLayout {
        SplitView.minimumWidth: 220
        SplitView.preferredWidth: 240
        spacing: 0

        ListView {
            id: list
            objectName: "rules.list"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            model: rules.rules
            Accessible.role: Accessible.List
            Accessible.name: "Rules"
            delegate: Item {
                id: row
                required property var modelData
                required property int index
                readonly property bool selected: modelData.id === rules.selectedRuleID
                width: ListView.view.width
                height: 44
                z: dragArea.drag.active ? 2 : 1

                Rectangle {
                    id: body
                    objectName: "rules.row." + row.index
                    width: row.width
                    height: row.height
                    color: row.selected ? Theme.selectedRowFill : (dragArea.drag.active ? Theme.barBackground : "transparent")
                    Accessible.role: Accessible.ListItem
                    Accessible.name: row.modelData.name + ", " + row.modelData.summary
                    Accessible.selected: row.selected

                    RowLayout {
                        anchors.fill: parent
                        anchors.leftMargin: 10
                        anchors.rightMargin: 10
                        spacing: 8
                        SymbolIcon {
                            name: row.modelData.isEnabled ? "bolt.fill" : "bolt.slash"
                            tint: row.modelData.isEnabled ? Theme.systemBlue : Theme.secondaryText
                            size: 12
                        }
                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 1
                            Label {
                                Layout.fillWidth: true
                                text: row.modelData.name
                                textFormat: Text.PlainText
                                elide: Text.ElideRight
                                font.pixelSize: Preferences.scaled(13)
                                font.weight: Font.Medium
                                color: Theme.text
                            }
                            Label {
                                Layout.fillWidth: true
                                text: row.modelData.summary
                                textFormat: Text.PlainText
                                elide: Text.ElideRight
                                font.pixelSize: Preferences.scaled(11)
                                color: Theme.secondaryText
                            }
                        }
                        SymbolIcon {
                            visible: row.modelData.stopProcessing
                            name: "hand.raised.fill"
                            tint: Theme.cautionOrange
                            size: 10
                            ToolTip.visible: stopHover.hovered
                            ToolTip.text: "Stops processing further rules"
                            HoverHandler { id: stopHover }
                        }
                    }
                }
                // A click selects; a vertical drag moves the row where it is dropped.
                MouseArea {
                    id: dragArea
                    anchors.fill: parent
                    drag.target: body
                    drag.axis: Drag.YAxis
                    onClicked: rules.selectRule(row.modelData.id)
                    onReleased: {
                        if (!drag.active && body.y === 0)
                            return
                        // The row's place is the slot its top lies nearest to.
                        const slot = Math.round((row.y + body.y) / row.height)
                        const to = Math.max(0, Math.min(slot, list.count - 1))
                        const from = row.index
                        body.y = 0
                        rules.moveRule(from, to)
                    }
                }
            }
        }
        Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: Theme.separator }
        RowLayout {
            Layout.fillWidth: true
            Layout.margins: 8
            spacing: 4
            BarButton {
                objectName: "rules.add"
                icon.name: IconCatalog.themeName("plus")
                text: icon.name.length > 0 ? "" : "+"
                Accessible.name: "Add Rule"
                ToolTip.visible: hovered
                ToolTip.text: "Add Rule"
                onClicked: rules.addNewRule()
            }
            BarButton {
                objectName: "rules.delete"
                icon.name: IconCatalog.themeName("minus.circle")
                text: icon.name.length > 0 ? "" : "\u2212"
                enabled: rules.selectedRuleID.length > 0
                Accessible.name: "Delete Rule"
                ToolTip.visible: hovered
                ToolTip.text: "Delete Rule"
                onClicked: rules.requestDelete()
            }
            Item { Layout.fillWidth: true }
            BarButton {
                id: sentenceButton
                objectName: "rules.naturalLanguage"
                icon.name: IconCatalog.themeName("text.bubble")
                text: icon.name.length > 0 ? "" : "Aa"
                Accessible.name: "Create Rule from Natural Language"
                ToolTip.visible: hovered
                ToolTip.text: "Create Rule from Natural Language"
                onClicked: rules.toggleNLInput()

                RuleSentencePopup {
                    rulesModel: rules
                    y: -height - 6
                }
            }
        }
    }

    // --- The right pane
    Loader {
        objectName: "rules.pane"
        SplitView.fillWidth: true
        SplitView.minimumWidth: 400
        sourceComponent: rules.selectedIndex >= 0 ? editorPane : emptyPane
    }

    Component {
        id: emptyPane
        Item {
            objectName: "rules.empty"
            ColumnLayout {
                anchors.centerIn: parent
                spacing: 12
                SymbolIcon {
                    Layout.alignment: Qt.AlignHCenter
                    name: "bolt.horizontal.circle"
                    size: 48
                    tint: Theme.secondaryText
                    opacity: 0.5
                }
                Label {
                    Layout.alignment: Qt.AlignHCenter
                    text: "Select a rule to edit, or create a new one."
                    font.pixelSize: Preferences.scaled(12)
                    color: Theme.secondaryText
                }
                Button {
                    objectName: "rules.createFirst"
                    Layout.alignment: Qt.AlignHCenter
                    Layout.topMargin: 8
                    visible: rules.rules.length === 0
                    highlighted: true
                    text: "Create Your First Rule"
                    Accessible.name: text
                    onClicked: rules.addNewRule()
                }
            }
        }
    }
    Component {
        id: editorPane
        RuleEditor { rulesModel: rules; ruleID: rules.selectedRuleID }
    }

    Dialog {
        id: deleteDialog
        objectName: "rules.deleteDialog"
        title: "Delete Rule"
        modal: true
        background: SheetFrame {}
        header: SheetTitle { text: deleteDialog.title }
        palette: Theme.controlPalette
        anchors.centerIn: parent
        width: Math.min(380, tab.width - 40)
        visible: rules.showDeleteConfirmation
        contentItem: Label {
            text: "This rule will be permanently deleted."
            wrapMode: Text.WordWrap
            Accessible.name: text
        }
        footer: DialogButtonBox {
            background: null
            Button {
                objectName: "rules.deleteDialog.cancel"
                text: "Cancel"
                Accessible.name: text
                DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
            }
            Button {
                objectName: "rules.deleteDialog.delete"
                text: "Delete"
                Accessible.name: text
                palette.buttonText: Theme.destructiveText
                DialogButtonBox.buttonRole: DialogButtonBox.DestructiveRole
                onClicked: {
                    rules.deleteSelectedRule()
                    deleteDialog.close()
                }
            }
        }
        onClosed: rules.showDeleteConfirmation = false
    }

    FolderDialog {
        id: folderDialog
        objectName: "rules.folderDialog"
        property string ruleID
        property string actionID
        title: "Choose a folder for saved attachments"
        acceptLabel: "Select"
        onAccepted: rules.folderChosen(ruleID, actionID, selectedFolder)
    }
    Connections {
        target: rules
        function onFolderChooserRequested(ruleID, actionID) {
            folderDialog.ruleID = ruleID
            folderDialog.actionID = actionID
            folderDialog.open()
        }
    }

    // The list bar's buttons tint their theme icons with the theme's own
    // ink: drawn in the icons' colours, the desktop's dark symbolic icons
    // nearly vanished on the dark bar.
    component BarButton: ToolButton {
        icon.color: enabled ? Theme.text : Theme.secondaryText
        palette.buttonText: enabled ? Theme.text : Theme.secondaryText
    }
}
