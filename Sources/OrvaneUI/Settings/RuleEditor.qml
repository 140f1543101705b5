import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvane.Settings
import Orvane.Support

// The editor of one rule of the Rules tab's working copy: its settings, its
// conditions and actions (rows by position), and Save. Each control shows
// the copy and writes it on the user's change only.
ScrollView {
    id: editor
    objectName: "rules.editor"
    property RulesTabModel rulesModel
    property string ruleID
    readonly property var settings: { rulesModel.revision; return rulesModel.ruleSettings(ruleID) }
    contentWidth: availableWidth
    clip: true

    ColumnLayout {
        width: editor.availableWidth - 40
        x: 20
        spacing: 18

        Item { implicitHeight: 2 }

        FormSection {
            objectName: "rules.editor.settings"
            title: "Rule Settings"
            RowLayout {
                Layout.fillWidth: true
                spacing: 10
                Label { text: "Name"; color: Theme.text; font.pixelSize: Preferences.scaled(13) }
                TextField {
                    objectName: "rules.editor.name"
                    Layout.fillWidth: true
                    text: editor.settings.name !== undefined ? editor.settings.name : ""
                    Accessible.name: "Name"
                    font.pixelSize: Preferences.scaled(13)
                    onTextEdited: editor.rulesModel.setRuleName(editor.ruleID, text)
                }
            }
            SettingsSwitch {
                objectName: "rules.editor.enabled"
                text: "Enabled"
                value: editor.settings.isEnabled === true
                onToggledTo: (on) => editor.rulesModel.setRuleEnabled(editor.ruleID, on)
            }
            SettingsSwitch {
                objectName: "rules.editor.stopProcessing"
                text: "Stop processing further rules"
                value: editor.settings.stopProcessing === true
                onToggledTo: (on) => editor.rulesModel.setRuleStopsProcessing(editor.ruleID, on)
            }
            SettingsPicker {
                objectName: "rules.editor.match"
                label: "Match"
                model: editor.rulesModel.logicLabels
                value: editor.settings.logicIndex !== undefined ? editor.settings.logicIndex : 0
                onActivated: (index) => editor.rulesModel.setRuleLogic(editor.ruleID, index)
            }
        }

        FormSection {
            objectName: "rules.editor.conditions"
            title: "Conditions"
            Repeater {
                model: { editor.rulesModel.revision; return editor.rulesModel.conditionCount(editor.ruleID) }
                delegate: RowLayout {
                    id: conditionRow
                    required property int index
                    readonly property var condition: { editor.rulesModel.revision; return editor.rulesModel.condition(editor.ruleID, index) }
                    objectName: "rules.condition." + index
                    Layout.fillWidth: true
                    spacing: 8
                    ComboBox {
                        id: fieldBox
                        objectName: "rules.condition." + conditionRow.index + ".field"
                        Layout.preferredWidth: 120
                        model: editor.rulesModel.fieldChoiceLabels
                        currentIndex: conditionRow.condition.fieldIndex !== undefined ? conditionRow.condition.fieldIndex : -1
                        Accessible.name: "Field"
                        font.pixelSize: Preferences.scaled(12)
                        onActivated: (choice) => {
                            editor.rulesModel.setConditionField(editor.ruleID, conditionRow.index, choice)
                            currentIndex = Qt.binding(() => conditionRow.condition.fieldIndex !== undefined ? conditionRow.condition.fieldIndex : -1)
                        }
                    }
                    ComboBox {
                        objectName: "rules.condition." + conditionRow.index + ".comparison"
                        Layout.preferredWidth: 110
                        model: editor.rulesModel.comparisonChoiceLabels
                        currentIndex: conditionRow.condition.comparisonIndex !== undefined ? conditionRow.condition.comparisonIndex : -1
                        Accessible.name: "Comparison"
                        font.pixelSize: Preferences.scaled(12)
                        onActivated: (choice) => {
                            editor.rulesModel.setConditionComparison(editor.ruleID, conditionRow.index, choice)
                            currentIndex = Qt.binding(() => conditionRow.condition.comparisonIndex !== undefined ? conditionRow.condition.comparisonIndex : -1)
                        }
                    }
                    TextField {
                        objectName: "rules.condition." + conditionRow.index + ".value"
                        Layout.fillWidth: true
                        text: conditionRow.condition.value !== undefined ? conditionRow.condition.value : ""
                        placeholderText: "Value"
                        Accessible.name: "Value"
                        font.pixelSize: Preferences.scaled(12)
                        onTextEdited: editor.rulesModel.setConditionValue(editor.ruleID, conditionRow.index, text)
                    }
                    RemoveButton {
                        objectName: "rules.condition." + conditionRow.index + ".remove"
                        Accessible.name: "Remove Condition"
                        onClicked: editor.rulesModel.removeCondition(editor.ruleID, conditionRow.index)
                    }
                }
            }
            AddButton {
                objectName: "rules.addCondition"
                text: "Add Condition"
                onClicked: editor.rulesModel.addCondition(editor.ruleID)
            }
        }

        FormSection {
            objectName: "rules.editor.actions"
            title: "Actions"
            Repeater {
                model: { editor.rulesModel.revision; return editor.rulesModel.actionCount(editor.ruleID) }
                delegate: RowLayout {
                    id: actionRow
                    required property int index
                    readonly property var action: { editor.rulesModel.revision; return editor.rulesModel.action(editor.ruleID, index) }
                    objectName: "rules.action." + index
                    Layout.fillWidth: true
                    spacing: 8
                    ComboBox {
                        objectName: "rules.action." + actionRow.index + ".type"
                        // Wide enough for "Save Attachments to…" in the desktop's font.
                        Layout.preferredWidth: 190
                        model: editor.rulesModel.actionChoiceLabels
                        currentIndex: actionRow.action.typeIndex !== undefined ? actionRow.action.typeIndex : -1
                        // A kind the picker does not offer still shows its name.
                        displayText: currentIndex >= 0 ? currentText : (actionRow.action.label || "")
                        Accessible.name: "Action"
                        font.pixelSize: Preferences.scaled(12)
                        onActivated: (choice) => {
                            editor.rulesModel.setActionType(editor.ruleID, actionRow.index, choice)
                            currentIndex = Qt.binding(() => actionRow.action.typeIndex !== undefined ? actionRow.action.typeIndex : -1)
                        }
                    }
                    TextField {
                        objectName: "rules.action." + actionRow.index + ".value"
                        visible: actionRow.action.control === "text"
                        Layout.fillWidth: true
                        text: actionRow.action.value !== undefined ? actionRow.action.value : ""
                        placeholderText: actionRow.action.placeholder || ""
                        Accessible.name: placeholderText
                        font.pixelSize: Preferences.scaled(12)
                        onTextEdited: editor.rulesModel.setActionValue(editor.ruleID, actionRow.index, text)
                    }
                    Label {
                        objectName: "rules.action." + actionRow.index + ".folder"
                        visible: actionRow.action.control === "folder"
                        Layout.fillWidth: true
                        text: actionRow.action.folderText || ""
                        textFormat: Text.PlainText
                        elide: Text.ElideMiddle
                        font.pixelSize: Preferences.scaled(11)
                        color: Theme.secondaryText
                        Accessible.name: text
                    }
                    Button {
                        objectName: "rules.action." + actionRow.index + ".chooseFolder"
                        visible: actionRow.action.control === "folder"
                        text: "Choose Folder\u2026"
                        Accessible.name: text
                        font.pixelSize: Preferences.scaled(11)
                        onClicked: editor.rulesModel.chooseAttachmentFolder(editor.ruleID, actionRow.index)
                    }
                    Item {
                        visible: actionRow.action.control === "none"
                        Layout.fillWidth: true
                    }
                    RemoveButton {
                        objectName: "rules.action." + actionRow.index + ".remove"
                        Accessible.name: "Remove Action"
                        onClicked: editor.rulesModel.removeAction(editor.ruleID, actionRow.index)
                    }
                }
            }
            AddButton {
                objectName: "rules.addAction"
                text: "Add Action"
                onClicked: editor.rulesModel.addAction(editor.ruleID)
            }
        }

        FormSection {
            RowLayout {
                Layout.fillWidth: true
                Item { Layout.fillWidth: true }
                Button {
                    objectName: "rules.save"
                    text: "Save Rule"
                    highlighted: true
                    Accessible.name: text
                    onClicked: editor.rulesModel.saveRule(editor.ruleID)
                }
            }
        }

        Item { implicitHeight: 8 }
    }

    component RemoveButton: ToolButton {
        icon.name: IconCatalog.themeName("minus.circle.fill")
        icon.color: Theme.alertRed
        text: icon.name.length > 0 ? "" : "\u2212"
        palette.buttonText: Theme.alertRed
        implicitWidth: 28
        implicitHeight: 28
    }
    component AddButton: ToolButton {
        icon.name: IconCatalog.themeName("plus.circle")
        // The theme's colours: the style's own stay light under the dark
        // theme, which left dark words on the theme's dark form.
        palette.buttonText: Theme.text
        palette.button: Theme.barBackground
        icon.color: Theme.text
        Accessible.name: text
        font.pixelSize: Preferences.scaled(12)
        display: AbstractButton.TextBesideIcon
    }
}
