import QtQuick
import QtQuick.Controls
import Orvane.Support
import Orvane.MessageDetail

// The toolbar's More Actions menu, top to bottom: the translation section
// (only with a stored AI key and the translate switch on), customizing,
// the message as PDF, EML or raw source, saving, junk and archive, a rule
// from the message, and reading aloud. An entry left out takes no room.
Menu {
    id: moreActions
    objectName: "messageDetail.moreActionsMenu"
    required property MessageDetailViewModel viewModel
    required property AttachmentListModel attachments
    signal customizeRequested()

    component Entry: MenuItem {
        visible: true
        height: visible ? implicitHeight : 0
        Accessible.name: text
    }
    // The six languages of the Translate To picker. The menu is named
    // moreActions, not menu: inside an entry, `menu` is the entry's own
    // menu, which for these is the sub-menu.
    component Language: MenuItem {
        checkable: true
        checked: moreActions.viewModel.toolbar.targetTranslationLanguage === text
        ButtonGroup.group: languages
        Accessible.name: text
        onTriggered: moreActions.viewModel.toolbar.targetTranslationLanguage = text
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
        property bool offered: moreActions.viewModel.toolbar.offersTranslation
        ButtonGroup { id: languages; exclusive: true }
        Language { text: moreActions.viewModel.toolbar.translationLanguages[0] }
        Language { text: moreActions.viewModel.toolbar.translationLanguages[1] }
        Language { text: moreActions.viewModel.toolbar.translationLanguages[2] }
        Language { text: moreActions.viewModel.toolbar.translationLanguages[3] }
        Language { text: moreActions.viewModel.toolbar.translationLanguages[4] }
        Language { text: moreActions.viewModel.toolbar.translationLanguages[5] }
    }
    Entry {
        objectName: "messageDetail.menu.translate"
        visible: moreActions.viewModel.toolbar.offersTranslation
        text: moreActions.viewModel.toolbar.isTranslated ? qsTr("Show Original") : qsTr("Translate")
        onTriggered: moreActions.viewModel.toolbar.toggleTranslation()
    }
    Divider { visible: moreActions.viewModel.toolbar.offersTranslation }

    Entry { text: qsTr("Customize Toolbar..."); onTriggered: moreActions.customizeRequested() }
    Divider {}

    Entry { text: qsTr("Save as PDF..."); onTriggered: moreActions.viewModel.toolbar.performToolbarAction("savePDF") }
    Entry { text: qsTr("Export as EML..."); onTriggered: moreActions.viewModel.toolbar.exportEML() }
    Entry { text: qsTr("View Raw Source"); onTriggered: moreActions.viewModel.header.showRawSource = true }
    Divider {}

    Entry { text: qsTr("Save As..."); onTriggered: moreActions.viewModel.toolbar.saveBodyAs() }
    // Zip or folder by the setting at the moment the save starts.
    Entry {
        objectName: "messageDetail.menu.saveAllAttachments"
        visible: moreActions.attachments.count > 0
        text: qsTr("Save All Attachments...")
        onTriggered: moreActions.attachments.downloadAllAttachments()
    }
    Divider {}

    Entry { text: qsTr("Move to Junk"); onTriggered: moreActions.viewModel.toolbar.performToolbarAction("spam") }
    Entry { text: qsTr("Move to Archive"); onTriggered: moreActions.viewModel.toolbar.performToolbarAction("archive") }
    Divider {}

    Entry { text: qsTr("Create Rule from Message"); onTriggered: moreActions.viewModel.toolbar.createRuleFromMessage() }
    Divider {}

    Entry {
        objectName: "messageDetail.menu.readAloud"
        text: moreActions.viewModel.toolbar.isReadingAloud === true ? qsTr("Stop Reading") : qsTr("Read Aloud")
        icon.name: IconCatalog.themeName(moreActions.viewModel.toolbar.isReadingAloud === true ? "stop.circle" : "speaker.wave.2")
        icon.width: 14
        icon.height: 14
        icon.color: Theme.secondaryText
        onTriggered: moreActions.viewModel.toolbar.toggleReadAloud()
    }
}
