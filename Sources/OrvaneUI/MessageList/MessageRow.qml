import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvane.Support
import Orvane.MessageList

// One message of the list: read dot, sender and subject lines with their
// badges and the date, the cleaned preview, event line and label chips, and
// the hover buttons. Draws the model's roles only; every action goes back to
// the view model. Text from mail is plain text.
SwipeDelegate {
    id: row
    required property var viewModel
    required property int index
    required property string messageID
    required property string senderName
    required property string senderEmail
    required property string subject
    required property string preview
    required property bool previewIsPlaceholder
    required property string dateText
    required property string briefDateText
    required property bool isRead
    required property bool isStarred
    required property bool isPinned
    required property bool isMuted
    required property bool isPrioritySender
    required property bool hasAttachments
    required property int threadCount
    required property var visibleLabels
    required property string flagColor
    required property string snoozeText
    required property bool hasCalendarEvent
    required property string calendarEventSummary
    required property bool isScreenerPending
    required property string accessibilityDescription
    required property string accountColor
    required property string accountEmail
    required property bool isSelected

    readonly property bool compact: viewModel.compactMode
    readonly property int t: viewModel.textSize
    readonly property var m: visibleLabels.length > 0 ? viewModel.labelledMetrics : viewModel.metrics
    readonly property bool hovered2: viewModel.hoveredMessageID === messageID
    readonly property bool mutedShown: viewModel.mutedConversationsEnabled
    readonly property string leadingSwipe: viewModel.swipeAction(true)
    readonly property string trailingSwipe: viewModel.swipeAction(false)

    objectName: "messageList.row." + messageID
    width: ListView.view ? ListView.view.width : implicitWidth
    topInset: 0
    bottomInset: 0
    padding: 0
    topPadding: m.listRowVerticalInset
    bottomPadding: m.listRowVerticalInset
    leftPadding: 0
    rightPadding: m.listRowTrailingInset
    implicitHeight: Math.max(m.listRowMinHeight, content.implicitHeight + topPadding + bottomPadding)
    highlighted: isSelected
    opacity: isScreenerPending ? 0.6 : (isRead ? 0.85 : 1)

    Accessible.role: Accessible.ListItem
    Accessible.name: accessibilityDescription
    Accessible.description: dateText
    Accessible.selected: isSelected

    onClicked: {
        // A secondary press over the row's texts reaches the delegate as a
        // click of its own (it filters its children's presses whatever the
        // button): it only opens the menu, and never selects or opens the
        // message, which the reading pane would then mark read.
        if (secondaryPress)
            return
        viewModel.clickRow(messageID)
        if (ListView.view && ListView.view.followClick)
            ListView.view.followClick(index)
    }

    // A secondary click opens the row's menu, built by the list.
    signal contextMenuRequested(string id, point position)
    // Set while a secondary press lasts, and until the events of its
    // release have been handled.
    property bool secondaryPress: false
    TapHandler {
        acceptedButtons: Qt.RightButton
        onPressedChanged: {
            if (pressed)
                row.secondaryPress = true
            else
                Qt.callLater(() => { row.secondaryPress = false })
        }
        onTapped: (point) => row.contextMenuRequested(row.messageID, point.position)
    }

    // A round picture over initials: the initials show until (and unless) a
    // contact picture or a domain logo arrives.
    component Avatar: Rectangle {
        id: avatar
        property string address
        property string letter
        property real letterSize
        property bool bold: false
        radius: width / 2
        color: AvatarImages.avatarColor(address)
        Label {
            anchors.centerIn: parent
            visible: !picture.visible
            text: avatar.letter
            textFormat: Text.PlainText
            color: Theme.textOnFill
            font.pixelSize: avatar.letterSize
            font.weight: avatar.bold ? Font.Bold : Font.DemiBold
        }
        Image {
            id: picture
            anchors.fill: parent
            // A one-pixel answer stands for "no picture".
            visible: status === Image.Ready && implicitWidth > 1
            asynchronous: true
            cache: false
            fillMode: Image.PreserveAspectCrop
            smooth: true
            mipmap: true
            sourceSize: Qt.size(avatar.width * 2, avatar.height * 2)
            // Nothing to ask for without an address.
            source: AvatarImages.installed && avatar.visible && avatar.address.length > 0
                    ? "image://senderAvatar/" + encodeURIComponent(avatar.address) : ""
        }
    }
    // A swipe is a finger's: with the mouse, a press and drag takes the
    // message (or the selection it is in) toward a sidebar folder, and is
    // never read as the swipe, whose default trailing action is Delete.
    swipe.enabled: touchPoint.active
    PointHandler {
        id: touchPoint
        acceptedDevices: PointerDevice.TouchScreen
    }
    DragHandler {
        id: dragHandler
        objectName: "messageList.drag." + row.messageID
        acceptedDevices: PointerDevice.Mouse | PointerDevice.Stylus
        target: null
        // Below the list's own drag distance, so the list does not take the
        // press for a flick first; and the list may not take it after.
        dragThreshold: 4
        grabPermissions: PointerHandler.CanTakeOverFromItems | PointerHandler.CanTakeOverFromHandlersOfDifferentType
        onActiveChanged: {
            if (active) {
                dragChip.ids = row.viewModel.actions.draggedIDs(row.messageID)
                dragChip.Drag.start()
            } else {
                dragChip.Drag.drop()
            }
        }
    }
    // What is dragged: a small chip under the pointer, over the whole window.
    Rectangle {
        id: dragChip
        property var ids: []
        readonly property string messageID: row.messageID
        readonly property var viewModel: row.viewModel
        visible: dragHandler.active
        parent: dragHandler.active && row.Window.contentItem ? row.Window.contentItem : row
        z: 1000
        x: dragHandler.centroid.scenePosition.x + 6
        y: dragHandler.centroid.scenePosition.y + 6
        width: chipLabel.implicitWidth + 16
        height: chipLabel.implicitHeight + 8
        radius: 4
        color: Theme.systemBlue
        Drag.keys: ["application/x-orvane-messages"]
        Drag.source: dragChip
        Drag.hotSpot: Qt.point(-6, -6)
        Label {
            id: chipLabel
            anchors.centerIn: parent
            text: dragChip.ids.length > 1 ? dragChip.ids.length + " messages" : row.subject
            textFormat: Text.PlainText
            elide: Text.ElideRight
            width: Math.min(implicitWidth, 240)
            color: Theme.textOnFill
        }
    }

    swipe.onCompleted: {
        viewModel.actions.rowAction(swipe.position > 0 ? leadingSwipe : trailingSwipe, messageID)
        swipe.close()
    }

    function swipeTitle(action) {
        switch (action) {
        case "archive": return "Archive"
        case "delete": return "Delete"
        case "markRead": return isRead ? "Mark Unread" : "Mark Read"
        case "snooze": return "Snooze"
        default: return ""
        }
    }
    function swipeColor(action) {
        switch (action) {
        case "archive": return Theme.systemBlue
        case "delete": return Theme.systemRed
        case "markRead": return Theme.systemIndigo
        default: return Theme.systemPurple
        }
    }

    swipe.left: row.leadingSwipe === "none" ? null : leadingSwipeItem
    swipe.right: row.trailingSwipe === "none" ? null : trailingSwipeItem
    Component {
        id: leadingSwipeItem
        Rectangle {
            objectName: "messageList.swipe.leading." + row.messageID
            width: parent ? parent.width : 0
            height: parent ? parent.height : 0
            color: row.swipeColor(row.leadingSwipe)
            Label { anchors.left: parent.left; anchors.leftMargin: 16; anchors.verticalCenter: parent.verticalCenter
                    text: row.swipeTitle(row.leadingSwipe); color: Theme.textOnFill }
        }
    }
    Component {
        id: trailingSwipeItem
        Rectangle {
            objectName: "messageList.swipe.trailing." + row.messageID
            width: parent ? parent.width : 0
            height: parent ? parent.height : 0
            color: row.swipeColor(row.trailingSwipe)
            Label { anchors.right: parent.right; anchors.rightMargin: 16; anchors.verticalCenter: parent.verticalCenter
                    text: row.swipeTitle(row.trailingSwipe); color: Theme.textOnFill }
        }
    }

    HoverHandler {
        id: hover
        onHoveredChanged: hovered ? row.viewModel.hoverEntered(row.messageID) : row.viewModel.hoverExited(row.messageID)
    }
    // The row kept under the pointer now shows another message (reused, or
    // given another folder's row in place): that one is the hovered one.
    onMessageIDChanged: if (hover.hovered) viewModel.hoverEntered(messageID)

    background: Rectangle {
        color: row.isSelected ? Theme.selectedRowFill
                              : (row.hovered2 ? Qt.rgba(0, 0, 0, 0.04) : Theme.textBackground)
    }

    // A part of the row that most rows do not show: made only while shown,
    // and out of its layout otherwise.
    component MarkLoader: Loader {
        visible: active
    }
    // A mark of the subject's line, centred on it.
    component LineMark: MarkLoader {
        anchors.verticalCenter: parent.verticalCenter
    }

    // A plain button whose face is the design symbol (the desktop's icon for
    // it), never a text glyph: fonts draw those as stray marks or boxes.
    component HoverButton: AbstractButton {
        id: hb
        property string symbol
        property string label
        property color tint: Theme.secondaryText
        property real size: row.m.hoverButtonSize
        width: size
        height: size
        Accessible.role: Accessible.Button
        Accessible.name: label
        ToolTip.visible: hovered
        ToolTip.text: label
        contentItem: Item {
            SymbolIcon {
                anchors.centerIn: parent
                name: hb.symbol
                tint: hb.tint
                size: Math.min(row.m.hoverIconPointSize, Math.floor(hb.size * 0.7))
            }
        }
    }

    contentItem: RowLayout {
        id: content
        spacing: row.compact ? 6 : 8

        // Leading column: the read dot, and the hover actions laid over the
        // row under it. Only the dot counts for the row's height, so the row
        // keeps its height when the pointer comes and goes; the actions are
        // sized to the room under the dot, so none spills onto the next row.
        Item {
            id: leading
            Layout.alignment: Qt.AlignTop
            Layout.topMargin: row.m.rowVerticalPadding + (row.compact ? 4 : 0)
            Layout.preferredWidth: row.m.leadingColumnWidth
            Layout.preferredHeight: dot.height
            z: 1
            readonly property int actionCount: row.mutedShown ? 4 : 3
            readonly property real actionSize: Math.max(12, Math.min(row.m.hoverButtonSize,
                Math.floor((row.availableHeight - Layout.topMargin - dot.height - actionCount) / actionCount)))
            Column {
                id: leadingColumn
                width: parent.width
                spacing: 1
                AbstractButton {
                    id: dot
                    objectName: "messageRow.readDot." + row.messageID
                    anchors.horizontalCenter: parent.horizontalCenter
                    width: row.m.dotCellSize
                    height: row.m.dotCellSize
                    Accessible.role: Accessible.Button
                    Accessible.name: row.isRead ? "Mark as Unread" : "Mark as Read"
                    ToolTip.visible: hovered
                    ToolTip.text: Accessible.name
                    onClicked: row.viewModel.actions.rowAction("toggleRead", row.messageID)
                    contentItem: Item {
                        Rectangle {
                            anchors.centerIn: parent
                            width: row.m.dotDiameter
                            height: row.m.dotDiameter
                            radius: width / 2
                            color: row.isRead ? "transparent" : Theme.accent
                            border.width: row.isRead && row.hovered2 ? 1.5 : 0
                            border.color: Theme.accent
                        }
                    }
                }
                // Made only while the row is hovered: most rows never are,
                // and the buttons are most of a row's items.
                Loader {
                    active: !row.compact && row.hovered2
                    visible: active
                    anchors.horizontalCenter: parent.horizontalCenter
                    sourceComponent: Column {
                        spacing: 1
                        HoverButton { objectName: "messageRow.hover.archive." + row.messageID; symbol: "archivebox"
                                      label: "Archive"; size: leading.actionSize
                                      onClicked: row.viewModel.actions.rowAction("archive", row.messageID) }
                        HoverButton { objectName: "messageRow.hover.spam." + row.messageID; symbol: "xmark.shield"
                                      label: "Spam"; size: leading.actionSize
                                      onClicked: row.viewModel.actions.rowAction("spam", row.messageID) }
                        HoverButton { objectName: "messageRow.hover.delete." + row.messageID; symbol: "trash"
                                      label: "Delete"; size: leading.actionSize
                                      onClicked: row.viewModel.actions.rowAction("delete", row.messageID) }
                        HoverButton {
                            visible: row.mutedShown
                            size: leading.actionSize
                            objectName: "messageRow.hover." + (row.isMuted ? "unmute-conversation." : "mute-conversation.") + row.messageID
                            symbol: row.isMuted ? "bell" : "bell.slash"
                            label: row.isMuted ? "Unmute Conversation" : "Mute Conversation"
                            onClicked: row.viewModel.actions.rowAction("toggleMute", row.messageID)
                        }
                    }
                }
            }
        }

        // Main column.
        ColumnLayout {
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignTop
            Layout.topMargin: row.m.rowVerticalPadding
            Layout.bottomMargin: row.m.rowVerticalPadding
            spacing: row.compact ? 2 : 4

            // The header spans the column, so the name and the date share all
            // of its width.
            RowLayout {
                Layout.fillWidth: true
                spacing: 6
                Avatar {
                    objectName: "messageRow.avatar." + row.messageID
                    visible: !row.compact
                    Layout.alignment: Qt.AlignTop
                    Layout.preferredWidth: row.m.avatarSize
                    Layout.preferredHeight: row.m.avatarSize
                    address: row.senderEmail
                    letter: AvatarImages.initial(row.senderName)
                    letterSize: row.m.senderInitialsPointSize
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: row.compact ? 2 : 4
                    // Line 1: the name, its badges, and the date at the end.
                    // Placed by hand rather than by a layout: the date gives
                    // way before the name does (in a row too narrow for the
                    // name and the whole date it drops its time), and a
                    // layout does not always take up the new width of a text
                    // that changes while it is being laid out.
                    Item {
                        id: line1
                        Layout.fillWidth: true
                        readonly property real spacing: 5
                        readonly property bool wholeDateFits:
                            sender.implicitWidth + badges.implicitWidth + 2 * spacing + wholeDate.advanceWidth <= width
                        implicitWidth: sender.implicitWidth + badges.implicitWidth + 2 * spacing + dateLabel.implicitWidth
                        implicitHeight: Math.max(sender.implicitHeight, dateLabel.implicitHeight)
                        TextMetrics { id: wholeDate; font: dateLabel.font; text: row.dateText }
                        Label {
                            id: sender
                            objectName: "messageRow.sender." + row.messageID
                            anchors.left: parent.left
                            anchors.verticalCenter: parent.verticalCenter
                            width: Math.max(0, Math.min(implicitWidth, dateLabel.x - line1.spacing
                                                        - (badges.implicitWidth > 0 ? badges.implicitWidth + line1.spacing : 0)))
                            text: row.senderName
                            textFormat: Text.PlainText
                            elide: Text.ElideRight
                            maximumLineCount: 1
                            color: Theme.text
                            font.pixelSize: row.t
                            font.weight: row.isRead ? Font.Normal : Font.DemiBold
                        }
                        // Few senders carry a badge: the row makes them
                        // only when one shows.
                        Loader {
                            id: badges
                            x: sender.width + line1.spacing
                            anchors.verticalCenter: parent.verticalCenter
                            active: row.isScreenerPending || row.isPrioritySender || (row.mutedShown && row.isMuted)
                            sourceComponent: Row {
                                spacing: line1.spacing
                                Label { visible: row.isScreenerPending; text: "◐"; color: Theme.systemOrange; font.pixelSize: row.t - 3
                                        Accessible.name: "Unknown sender pending review"; ToolTip.text: "Unknown sender — pending review" }
                                Label { visible: row.isPrioritySender; text: "✪"; color: Theme.systemYellow; font.pixelSize: row.t - 3
                                        Accessible.name: "Priority sender"; ToolTip.text: "Priority Sender" }
                                Label { visible: row.mutedShown && row.isMuted; text: "∅"; color: Theme.secondaryText
                                        font.pixelSize: row.t - 3; Accessible.name: "Muted conversation" }
                            }
                        }
                        Label {
                            id: dateLabel
                            objectName: "messageRow.date." + row.messageID
                            anchors.right: parent.right
                            anchors.verticalCenter: parent.verticalCenter
                            text: line1.wholeDateFits ? row.dateText : row.briefDateText
                            color: Theme.secondaryText
                            font.pixelSize: row.t - 2
                        }
                    }
                    // Line 2: the subject between its marks. Each mark is
                    // made only while it shows: most rows carry none. Placed
                    // by hand like line 1: the layout nested this deep kept
                    // a mark that came after the row was drawn (the paperclip
                    // of a message whose parts arrived with its body) where
                    // it was made, over the subject's first letters.
                    Item {
                        id: line2
                        Layout.fillWidth: true
                        readonly property real spacing: 4
                        implicitHeight: Math.max(subjectLabel.implicitHeight, leadingMarks.implicitHeight,
                                                 trailingMarks.implicitHeight)
                        Row {
                            id: leadingMarks
                            anchors.verticalCenter: parent.verticalCenter
                            spacing: line2.spacing
                            LineMark { active: row.isPinned
                                sourceComponent: Label { text: "◆"; color: Theme.systemRed; font.pixelSize: row.t - 4; Accessible.name: "Pinned" } }
                            LineMark { active: row.isStarred
                                sourceComponent: Label { text: "★"; color: Theme.systemOrange; font.pixelSize: row.t - 4; Accessible.name: "Starred" } }
                            LineMark { active: row.snoozeText.length > 0
                                sourceComponent: Label { text: "◷"; color: Theme.systemPurple; font.pixelSize: row.t - 4
                                                         Accessible.name: "Snoozed" } }
                            LineMark { active: row.flagColor.length > 0
                                sourceComponent: Rectangle { width: row.t - 6; height: width; radius: width / 2
                                                             color: row.flagColor.length > 0 ? row.flagColor : "transparent" } }
                        }
                        Label {
                            id: subjectLabel
                            objectName: "messageRow.subject." + row.messageID
                            x: leadingMarks.width > 0 ? leadingMarks.width + line2.spacing : 0
                            width: Math.max(0, (trailingMarks.width > 0 ? trailingMarks.x - line2.spacing : line2.width) - x)
                            anchors.verticalCenter: parent.verticalCenter
                            text: row.subject
                            textFormat: Text.PlainText
                            elide: Text.ElideRight
                            maximumLineCount: 1
                            color: Theme.text
                            font.pixelSize: row.t - 1
                            font.weight: row.isRead ? Font.Normal : Font.Medium
                        }
                        Row {
                            id: trailingMarks
                            anchors.right: parent.right
                            anchors.verticalCenter: parent.verticalCenter
                            spacing: line2.spacing
                            LineMark { active: row.threadCount >= 2
                                sourceComponent: Label { text: "(" + row.threadCount + ")"; color: Theme.secondaryText
                                                         font.pixelSize: row.t - 4 } }
                            LineMark { active: row.snoozeText.length > 0
                                sourceComponent: Label { text: row.snoozeText; color: Theme.systemPurple
                                                         font.pixelSize: Math.max(8, row.t - 5); Accessible.name: row.snoozeText } }
                            LineMark { active: row.hasAttachments
                                // Tinted: the drawing's own dark grey is lost on
                                // the dark theme's rows.
                                sourceComponent: SymbolIcon {
                                    objectName: "messageRow.attachmentMark"
                                    name: "paperclip"
                                    size: row.t - 2
                                    tint: Theme.secondaryText
                                    Accessible.ignored: false
                                    Accessible.role: Accessible.Graphic
                                    Accessible.name: "Has attachments"
                                } }
                            LineMark { active: row.hasCalendarEvent
                                sourceComponent: Label {
                                    text: "RSVP"
                                    color: Theme.positiveGreen
                                    font.pixelSize: Math.max(8, row.t - 5)
                                    font.weight: Font.DemiBold
                                    leftPadding: 5; rightPadding: 5; topPadding: 1; bottomPadding: 1
                                    background: Rectangle { radius: height / 2; color: Qt.rgba(0.16, 0.65, 0.27, 0.15) }
                                } }
                        }
                    }
                }
            }
            Label {
                objectName: "messageRow.preview." + row.messageID
                visible: !row.compact && row.viewModel.previewLines >= 1
                Layout.fillWidth: true
                Layout.minimumHeight: row.m.snippetBlockHeight
                text: row.preview
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                elide: Text.ElideRight
                maximumLineCount: Math.max(1, row.viewModel.previewLines)
                verticalAlignment: Text.AlignTop
                color: Theme.secondaryText
                opacity: row.previewIsPlaceholder ? 0.4 : 0.9
                font.pixelSize: row.t - 2
            }
            MarkLoader {
                active: !row.compact && row.calendarEventSummary.length > 0
                sourceComponent: RowLayout {
                    spacing: 4
                    Label { text: "▦"; color: Theme.systemOrange; font.pixelSize: row.t - 4; Accessible.name: "Calendar event" }
                    Label { text: row.calendarEventSummary; textFormat: Text.PlainText; color: Theme.systemOrange; opacity: 0.9
                            font.pixelSize: row.t - 2; elide: Text.ElideRight; Layout.fillWidth: true }
                }
            }
            MarkLoader {
                active: !row.compact && row.visibleLabels.length > 0
                sourceComponent: Row {
                    spacing: 4
                    Repeater {
                        model: row.visibleLabels
                        delegate: Label {
                            required property string modelData
                            text: modelData
                            textFormat: Text.PlainText
                            color: Theme.systemBlue
                            font.pixelSize: Math.max(8, row.t - 5)
                            font.weight: Font.Medium
                            leftPadding: 5; rightPadding: 5; topPadding: 2; bottomPadding: 2
                            background: Rectangle { radius: height / 2; color: Theme.chipFill }
                        }
                    }
                }
            }
        }

        // Account column: its colour, and star and pin laid over the row
        // while hovered (the avatar alone sets the row's height).
        Item {
            visible: !row.compact
            Layout.alignment: Qt.AlignTop
            Layout.topMargin: row.m.rowVerticalPadding + 2
            Layout.preferredWidth: row.m.hoverButtonSize
            Layout.preferredHeight: row.m.hoverButtonSize
            z: 1
            Column {
                id: accountColumn
                spacing: 2
                Avatar {
                    objectName: "messageRow.accountAvatar." + row.messageID
                    width: row.m.hoverButtonSize
                    height: width
                    opacity: row.hovered2 ? 0 : 1
                    Accessible.name: "Account: " + row.accountEmail
                    ToolTip.text: row.accountEmail
                    address: row.accountEmail
                    letter: AvatarImages.initial(row.accountEmail)
                    letterSize: row.m.hoverIconPointSize
                    bold: true
                }
                Loader {
                    active: row.hovered2
                    visible: active
                    sourceComponent: Column {
                        spacing: 2
                        HoverButton {
                            objectName: "messageRow.star." + row.messageID
                            symbol: row.isStarred ? "star.fill" : "star"
                            tint: row.isStarred ? Theme.systemOrange : Theme.secondaryText
                            label: row.isStarred ? "Unstar" : "Star"
                            onClicked: row.viewModel.actions.rowAction("toggleStar", row.messageID)
                        }
                        HoverButton {
                            objectName: "messageRow.pin." + row.messageID
                            symbol: row.isPinned ? "pin.fill" : "pin"
                            tint: row.isPinned ? Theme.systemRed : Theme.secondaryText
                            label: row.isPinned ? "Unpin" : "Pin"
                            onClicked: row.viewModel.actions.rowAction("togglePin", row.messageID)
                        }
                    }
                }
            }
        }
    }
}
