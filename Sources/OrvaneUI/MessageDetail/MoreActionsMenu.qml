import QtQuick
import QtQuick.Controls
import Orvane.Support
import Orvane.MessageDetail

// The toolbar's More Actions menu, top to bottom: the translation section
// (only with a stored AI key and the translate switch on), customizing,
// the message as PDF, EML or raw source, saving, junk and archive, a rule
// from the message, and reading aloud. An entry left out takes no room.
Menu {
    id: menu
    objectName: "messageDetail.moreActionsMenu"
    required property MessageDetailViewModel viewModel
    required property AttachmentListModel attachments
    signal customizeRequested()

    component Entry: MenuItem {
        visible: true
        height: visible ? implicitHeight : 0
        Accessible.name: text
    }
    component Divider: MenuSeparator {
        height: visible ? implicitHeight : 0
    }

    // The sub-menu's own entry follows its menu's `offered`.
    delegate: MenuItem {
        visible: !subMenu || subMenu.offered !== false
        height: visible ? implicitHeight : 0
        Accessible.name: text
    }

    Menu {
        id: translateTo
        objectName: "messageDetail.translateTo"
        title: qsTr("Translate To")
        property bool offered: menu.viewModel.offersTranslation
        ButtonGroup { id: languages; exclusive: true }
        Instantiator {
            model: menu.viewModel.translationLanguages
            delegate: MenuItem {
                required property string modelData
                text: modelData
                checkable: true
                checked: menu.viewModel.targetTranslationLanguage === modelData
                ButtonGroup.group: languages
                Accessible.name: text
                onTriggered: menu.viewModel.targetTranslationLanguage = modelData
            }
            onObjectAdded: (index, object) => translateTo.insertItem(index, object)
            onObjectRemoved: (index, object) => translateTo.removeItem(object)
        }
    }
    Entry {
        objectName: "messageDetail.menu.translate"
        visible: menu.viewModel.offersTranslation
        text: menu.viewModel.isTranslated ? qsTr("Show Original") : qsTr("Translate")
        onTriggered: menu.viewModel.toggleTranslation()
    }
    Divider { visible: menu.viewModel.offersTranslation }

    Entry { text: qsTr("Customize Toolbar..."); onTriggered: menu.customizeRequested() }
    Divider {}

    Entry { text: qsTr("Save as PDF..."); onTriggered: menu.viewModel.performToolbarAction("savePDF") }
    Entry { text: qsTr("Export as EML..."); onTriggered: menu.viewModel.exportEML() }
    Entry { text: qsTr("View Raw Source"); onTriggered: menu.viewModel.showRawSource = true }
    Divider {}

    Entry { text: qsTr("Save As..."); onTriggered: menu.viewModel.saveBodyAs() }
    // Zip or folder by the setting at the moment the save starts.
    Entry {
        objectName: "messageDetail.menu.saveAllAttachments"
        visible: menu.attachments.count > 0
        text: qsTr("Save All Attachments...")
        onTriggered: menu.attachments.downloadAllAttachments()
    }
    Divider {}

    Entry { text: qsTr("Move to Junk"); onTriggered: menu.viewModel.performToolbarAction("spam") }
    Entry { text: qsTr("Move to Archive"); onTriggered: menu.viewModel.performToolbarAction("archive") }
    Divider {}

    Entry { text: qsTr("Create Rule from Message"); onTriggered: menu.viewModel.createRuleFromMessage() }
    Divider {}

    Entry {
        objectName: "messageDetail.menu.readAloud"
        text: menu.viewModel.isReadingAloud === true ? qsTr("Stop Reading") : qsTr("Read Aloud")
        icon.name: IconCatalog.themeName(menu.viewModel.isReadingAloud === true ? "stop.circle" : "speaker.wave.2")
        icon.width: 14
        icon.height: 14
        icon.color: Theme.secondaryText
        onTriggered: menu.viewModel.toggleReadAloud()
    }
}
