import QtQuick
import QtQuick.Controls
import Qt.labs.qmlmodels
import Orvane.Support
import Orvane.MessageDetail
import Orvane.Calendar
import Orvane.Companions

// The reading pane's row of actions: the buttons of the user's arrangement
// in its order, then the light/dark switch and the More Actions menu. A
// right click on the row offers the arrangement's two commands. The row
// keeps no state: everything it shows and starts is the view model's.
Rectangle {
    id: toolbar
    objectName: "messageToolbar"
    required property MessageDetailViewModel viewModel
    // The pane's attachments, for "Save All Attachments...".
    required property AttachmentListModel attachments
    readonly property alias moreActionsMenu: moreMenu
    readonly property alias contextMenu: contextMenu
    implicitHeight: row.implicitHeight + 12
    color: Theme.barBackground

    // The panel opens when the flag turns true; a second request while it
    // is still true changes nothing.
    function openToolbarCustomization() {
        toolbar.viewModel.toolbar.showToolbarCustomization = true
    }

    component ToolbarButton: Button {
        id: button
        property string title
        property string symbol
        property color tint: Theme.secondaryText
        objectName: toolbar.viewModel.toolbar.actionIdentifier(title)
        implicitWidth: 28
        implicitHeight: 28
        padding: 0
        flat: true
        hoverEnabled: true
        focusPolicy: Qt.TabFocus
        Accessible.role: Accessible.Button
        Accessible.name: title
        ToolTip.visible: hovered
        ToolTip.text: title
        ToolTip.delay: 600
        background: Rectangle {
            radius: 5
            color: button.down ? Theme.withAlpha(Theme.text, 0.12)
                               : button.hovered ? Theme.quaternaryLabel : "transparent"
        }
        contentItem: Item {
            opacity: button.enabled ? 1 : 0.35
            SymbolIcon { anchors.centerIn: parent; name: button.symbol; size: 14; tint: button.tint }
        }
    }

    TapHandler {
        acceptedButtons: Qt.RightButton
        onTapped: (eventPoint) => contextMenu.popup()
    }

    Menu {
        id: contextMenu
        objectName: "messageDetail.toolbarContextMenu"
        MenuItem { text: qsTr("Customize Toolbar..."); onTriggered: toolbar.openToolbarCustomization() }
        MenuItem { text: qsTr("Reset to Default"); onTriggered: toolbar.viewModel.toolbar.resetToolbarToDefault() }
    }

    // A pane too narrow for the whole row wraps it, so the switch and the
    // menu at its end stay in reach.
    Flow {
        id: row
        anchors.left: parent.left; anchors.right: parent.right; anchors.top: parent.top
        anchors.leftMargin: 12; anchors.rightMargin: 12; anchors.topMargin: 6
        spacing: 4

        // Each entry is its place in the list, so an item may show twice.
        Repeater {
            objectName: "messageToolbar.items"
            model: toolbar.viewModel.toolbar.toolbarItems
            delegate: DelegateChooser {
                role: "modelData"
                DelegateChoice {
                    roleValue: "separator"
                    Item {
                        objectName: "messageToolbar.separator"
                        implicitWidth: 13; implicitHeight: 28
                        Rectangle { anchors.centerIn: parent; width: 1; height: 18; color: Theme.separator }
                    }
                }
                DelegateChoice {
                    roleValue: "star"
                    ToolbarButton {
                        title: toolbar.viewModel.header.isStarred ? qsTr("Unstar") : qsTr("Star")
                        symbol: toolbar.viewModel.header.isStarred ? "star.fill" : "star"
                        tint: toolbar.viewModel.header.isStarred ? Theme.systemOrange : Theme.secondaryText
                        onClicked: toolbar.viewModel.toolbar.performToolbarAction("star")
                    }
                }
                DelegateChoice {
                    roleValue: "pin"
                    ToolbarButton {
                        title: toolbar.viewModel.header.isPinned ? qsTr("Unpin") : qsTr("Pin")
                        symbol: "pin"
                        onClicked: toolbar.viewModel.header.startTogglePin()
                    }
                }
                DelegateChoice {
                    roleValue: "snooze"
                    ToolbarButton {
                        id: snoozeButton
                        title: qsTr("Snooze")
                        symbol: "clock"
                        onClicked: toolbar.viewModel.toolbar.showSnooze = true
                        // Open while the pane's showSnooze is true; it hands the
                        // flag back when it closes.
                        SnoozePopover {
                            id: snoozePopover
                            objectName: "messageDetail.snoozePopover"
                            y: snoozeButton.height + 4
                            messageID: toolbar.viewModel.selectedMessageIDs.length === 1
                                       ? toolbar.viewModel.selectedMessageIDs[0] : ""
                            onClosed: if (toolbar.viewModel.toolbar.showSnooze) toolbar.viewModel.toolbar.showSnooze = false
                            Connections {
                                target: toolbar.viewModel.toolbar
                                function onShowSnoozeChanged() {
                                    if (toolbar.viewModel.toolbar.showSnooze)
                                        snoozePopover.open()
                                    else
                                        snoozePopover.close()
                                }
                            }
                        }
                    }
                }
                DelegateChoice {
                    roleValue: "addToCalendar"
                    // The rendered body goes as HTML only, so its markup is stripped.
                    AddToCalendarButton {
                        subject: toolbar.viewModel.header.subject
                        body: toolbar.viewModel.body
                        fromEmail: toolbar.viewModel.header.fromEmail
                        toEmails: toolbar.viewModel.header.toRecipients
                        ccEmails: toolbar.viewModel.header.ccRecipients
                        emailDate: toolbar.viewModel.header.date
                    }
                }
                DelegateChoice {
                    roleValue: "translate"
                    ToolbarButton {
                        visible: toolbar.viewModel.toolbar.offersTranslation
                        title: toolbar.viewModel.toolbar.isTranslated ? qsTr("Original") : qsTr("Translate")
                        symbol: "globe"
                        onClicked: toolbar.viewModel.toolbar.toggleTranslation()
                    }
                }
                DelegateChoice {
                    roleValue: "meetingNotes"
                    ToolbarButton {
                        visible: toolbar.viewModel.toolbar.offersMeetingNotes
                        enabled: toolbar.viewModel.toolbar.isGeneratingMeetingNotes !== true
                                 && toolbar.viewModel.toolbar.looksMeetingRelated
                        title: qsTr("Meeting Notes")
                        symbol: "note.text.badge.plus"
                        onClicked: toolbar.viewModel.toolbar.generateMeetingNotes()
                    }
                }
                DelegateChoice {
                    roleValue: "addComment"
                    ToolbarButton {
                        visible: toolbar.viewModel.thread.teamCommentsEnabled
                        title: qsTr("Comments")
                        symbol: "bubble.left.and.text.bubble.right"
                        tint: toolbar.viewModel.thread.showComments ? Theme.accent : Theme.secondaryText
                        onClicked: toolbar.viewModel.thread.showComments = !toolbar.viewModel.thread.showComments
                    }
                }
                DelegateChoice {
                    ToolbarButton {
                        required property string modelData
                        title: toolbar.viewModel.toolbar.toolbarItemTitle(modelData)
                        symbol: toolbar.viewModel.toolbar.toolbarItemSymbol(modelData)
                        onClicked: toolbar.viewModel.toolbar.performToolbarAction(modelData)
                    }
                }
            }
        }

        // Swaps the running program between its light and dark palettes;
        // the appearance setting stays as it is.
        Button {
            id: themeSwitch
            objectName: "messageDetail.action.toggle-theme"
            implicitHeight: 28
            flat: true
            padding: 4
            hoverEnabled: true
            background: null
            Accessible.role: Accessible.Button
            Accessible.name: qsTr("Toggle dark and light mode")
            ToolTip.visible: hovered
            ToolTip.text: qsTr("Toggle Dark/Light Mode")
            ToolTip.delay: 600
            contentItem: Row {
                spacing: 2
                SymbolIcon { anchors.verticalCenter: parent.verticalCenter; name: "sun.max.fill"; size: 11 }
                SymbolIcon { anchors.verticalCenter: parent.verticalCenter; name: "moon.fill"; size: 11 }
            }
            onClicked: toolbar.viewModel.toolbar.toggleAppearance()
        }

        Button {
            id: moreButton
            objectName: "messageDetail.moreActions"
            implicitHeight: 28
            flat: true
            padding: 4
            hoverEnabled: true
            background: Rectangle {
                radius: 5
                color: moreButton.hovered || moreMenu.opened ? Theme.quaternaryLabel : "transparent"
            }
            Accessible.role: Accessible.Button
            Accessible.name: qsTr("More Actions")
            ToolTip.visible: hovered && !moreMenu.opened
            ToolTip.text: qsTr("More Actions")
            ToolTip.delay: 600
            contentItem: Row {
                spacing: 2
                SymbolIcon { anchors.verticalCenter: parent.verticalCenter; name: "ellipsis.circle"; size: 14 }
                SymbolIcon { anchors.verticalCenter: parent.verticalCenter; name: "chevron.down"; size: 8 }
            }
            onClicked: moreMenu.opened ? moreMenu.close() : moreMenu.popup(moreButton, 0, moreButton.height)

            MoreActionsMenu {
                id: moreMenu
                viewModel: toolbar.viewModel
                attachments: toolbar.attachments
                onCustomizeRequested: toolbar.openToolbarCustomization()
            }
        }
    }
}
