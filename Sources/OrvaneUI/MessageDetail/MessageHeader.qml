import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvane.Support
import Orvane.MessageDetail
import Orvane.Contacts

// The shown message's header: the subject; the sender's avatar (it opens the
// sender's card) beside the sender line, which expands to the From, To and CC
// rows; the paperclip and the date; the label chips. Every value and flag is
// the view model's; the sizes follow "general.textSize".
ColumnLayout {
    id: header
    objectName: "messageDetail.header"
    required property MessageDetailViewModel viewModel
    required property AttachmentListModel attachments
    readonly property var vm: viewModel
    spacing: 8

    // Inline components do not see this file's ids: the sizes come in.
    component HeaderText: Label {
        textFormat: Text.PlainText
        color: Theme.text
    }
    // An address, selectable, written "<" address ">".
    component AddressText: TextEdit {
        property string address
        readOnly: true
        selectByMouse: true
        textFormat: TextEdit.PlainText
        text: "<" + address + ">"
        color: Theme.secondaryText
        selectionColor: Theme.withAlpha(Theme.accent, 0.35)
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    // 1. The subject: selectable, at most three lines.
    TextEdit {
        id: subject
        objectName: "messageDetail.subject"
        Layout.fillWidth: true
        Layout.maximumHeight: Math.ceil(subjectMetrics.lineSpacing * 3)
        clip: true
        readOnly: true
        selectByMouse: true
        wrapMode: TextEdit.Wrap
        textFormat: TextEdit.PlainText
        text: header.vm.header.subject
        color: Theme.text
        selectionColor: Theme.withAlpha(Theme.accent, 0.35)
        font.pixelSize: header.vm.header.subjectFontSize
        font.weight: Font.DemiBold
        Accessible.role: Accessible.Heading
        Accessible.name: text
        FontMetrics { id: subjectMetrics; font: subject.font }
    }

    // 2. The sender block.
    RowLayout {
        Layout.fillWidth: true
        spacing: 10

        AbstractButton {
            id: avatar
            objectName: "messageDetail.contactCard"
            Layout.alignment: Qt.AlignTop
            implicitWidth: 38
            implicitHeight: 38
            padding: 0
            Accessible.role: Accessible.Button
            Accessible.name: "View contact details for " + header.vm.header.fromName
            ToolTip.visible: hovered
            ToolTip.delay: 500
            ToolTip.text: "View contact details"
            onClicked: header.vm.header.showContactCard = true
            contentItem: Item {
                // The initial on the sender's gradient, drawn diagonally from
                // the top-leading corner: a vertical gradient turned a quarter back.
                Rectangle {
                    id: disc
                    objectName: "messageDetail.avatarInitial"
                    anchors.fill: parent
                    radius: width / 2
                    visible: picture.status !== Image.Ready || picture.implicitWidth <= 1
                    readonly property var colours: Theme.avatarGradients[header.vm.header.avatarPaletteIndex]
                    gradient: Gradient {
                        GradientStop { position: 0; color: disc.colours[0] }
                        GradientStop { position: 1; color: disc.colours[1] }
                    }
                    rotation: -45
                    Label {
                        objectName: "messageDetail.avatarLetter"
                        anchors.centerIn: parent
                        rotation: 45
                        text: header.vm.header.avatarInitial
                        textFormat: Text.PlainText
                        font.pixelSize: 16
                        font.weight: Font.DemiBold
                        font.family: "Nunito, Comfortaa, Quicksand, sans-serif"
                        color: Theme.textOnFill
                    }
                }
                Image {
                    id: picture
                    objectName: "messageDetail.senderPicture"
                    anchors.fill: parent
                    visible: !disc.visible
                    source: MessageHeaderImages.installed ? header.vm.header.senderAvatarSource : ""
                    sourceSize: Qt.size(76, 76)
                    fillMode: Image.PreserveAspectCrop
                    asynchronous: true
                    cache: false
                    smooth: true
                    mipmap: true
                }
                // No mask without an effects module: a ring in the card's
                // colour hides the picture's corners outside its circle.
                Rectangle {
                    visible: picture.visible
                    anchors.centerIn: parent
                    width: 56; height: 56; radius: 28
                    color: "transparent"
                    border.width: 9
                    border.color: Theme.textBackground
                }
            }
            Connections {
                target: header.vm.header
                function onHeaderChanged() {
                    if (header.vm.header.showContactCard && !avatar.card)
                        avatar.card = cardComponent.createObject(avatar, { email: header.vm.header.fromEmail,
                                                                           displayName: header.vm.header.fromName })
                    if (avatar.card && !avatar.card.opened && header.vm.header.showContactCard)
                        avatar.card.open()
                }
            }
            property var card: null
            Component {
                id: cardComponent
                // Beside the avatar, its arrow edge the leading one.
                ContactCardPopover {
                    x: avatar.width + 6
                    y: 0
                    onClosed: {
                        header.vm.header.showContactCard = false
                        avatar.card = null
                        destroy()
                    }
                }
            }
        }

        ColumnLayout {
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignTop
            spacing: 3

            // The sender line: the sender button, then the paperclip and the date.
            RowLayout {
                Layout.fillWidth: true
                AbstractButton {
                    id: senderButton
                    objectName: "messageDetail.header.sender"
                    Layout.fillWidth: true
                    Layout.maximumWidth: implicitWidth
                    padding: 0
                    Accessible.role: Accessible.Button
                    Accessible.name: header.vm.header.isHeaderExpanded ? "Collapse sender details" : "Expand sender details"
                    onClicked: header.vm.header.toggleHeaderExpanded()
                    HoverHandler { cursorShape: Qt.PointingHandCursor }
                    // In a narrow pane the address gives way before the name.
                    contentItem: RowLayout {
                        spacing: 4
                        Label {
                            objectName: "messageDetail.senderName"
                            Layout.alignment: Qt.AlignBaseline
                            Layout.fillWidth: true
                            Layout.minimumWidth: Math.min(implicitWidth, 100)
                            Layout.maximumWidth: implicitWidth
                            text: header.vm.header.fromName
                            textFormat: Text.PlainText
                            elide: Text.ElideRight
                            color: Theme.text
                            font.pixelSize: header.vm.header.senderNameFontSize
                            font.weight: Font.DemiBold
                        }
                        AddressText {
                            objectName: "messageDetail.senderAddress"
                            Layout.alignment: Qt.AlignBaseline
                            Layout.fillWidth: true
                            Layout.minimumWidth: Math.min(implicitWidth, 60)
                            Layout.maximumWidth: implicitWidth
                            clip: true
                            visible: header.vm.header.isHeaderExpanded || header.vm.header.nameWritesAnotherAddress
                            address: header.vm.header.fromEmail
                            font.pixelSize: header.vm.header.secondaryFontSize
                        }
                    }
                }
                Item { Layout.fillWidth: true }
                Button {
                    id: clipButton
                    objectName: "messageDetail.clipIcon"
                    // The style's background would make it 100 points wide.
                    implicitWidth: implicitContentWidth + leftPadding + rightPadding
                    implicitHeight: implicitContentHeight + topPadding + bottomPadding
                    Layout.alignment: Qt.AlignVCenter
                    visible: header.attachments.count > 0
                    flat: true
                    padding: 2
                    Accessible.name: header.vm.attachments.attachmentsAccessibleName
                    // Its own tip, not the shared one: that keeps the text it
                    // opened with while the pointer stays after a press.
                    ToolTip {
                        objectName: "messageDetail.clipToolTip"
                        visible: clipButton.hovered
                        delay: 500
                        text: header.vm.attachments.attachmentsToolTip
                    }
                    contentItem: SymbolIcon {
                        name: "paperclip"
                        size: 13
                        tint: header.vm.attachments.attachmentsExpanded ? Theme.accent : Theme.secondaryText
                    }
                    onClicked: header.vm.attachments.toggleAttachments()
                    AttachmentPopover {
                        id: attachmentPopover
                        attachments: header.attachments
                        // Escape closes it.
                        focus: true
                        y: clipButton.height
                        x: clipButton.width - width
                        onClosed: header.vm.attachments.showAttachmentPopover = false
                    }
                    Connections {
                        target: header.vm.attachments
                        function onPlacementChanged() {
                            if (header.vm.attachments.showAttachmentPopover && !attachmentPopover.opened)
                                attachmentPopover.open()
                            else if (!header.vm.attachments.showAttachmentPopover && attachmentPopover.opened)
                                attachmentPopover.close()
                        }
                    }
                }
                HeaderText {
                    objectName: "messageDetail.date"
                    font.pixelSize: header.vm.header.secondaryFontSize
                    text: header.vm.header.headerDateText
                    color: Theme.secondaryText
                }
            }

            // Collapsed: "To:" and the To names on one line.
            AbstractButton {
                objectName: "messageDetail.header.recipients"
                Layout.fillWidth: true
                visible: !header.vm.header.isHeaderExpanded
                padding: 0
                Accessible.role: Accessible.Button
                Accessible.name: "Show recipients"
                onClicked: header.vm.header.toggleHeaderExpanded()
                contentItem: RowLayout {
                    spacing: 4
                    HeaderText { text: "To:"; color: Theme.secondaryText; font.pixelSize: header.vm.header.secondaryFontSize }
                    HeaderText {
                        objectName: "messageDetail.recipientSummary"
                        font.pixelSize: header.vm.header.secondaryFontSize
                        Layout.fillWidth: true
                        text: header.vm.header.recipientSummary
                        maximumLineCount: 1
                        elide: Text.ElideRight
                    }
                }
            }

            // Expanded: From, To (always) and CC (when there is one). Made
            // only while expanded: a message may name tens of thousands of
            // recipients, and a line item for each, hidden or not, cost the
            // collapsed header gigabytes and, read by a screen reader, minutes.
            Loader {
                Layout.fillWidth: true
                active: header.vm.header.isHeaderExpanded
                visible: active
                sourceComponent: ColumnLayout {
                    objectName: "messageDetail.recipientDetails"
                    spacing: 4
                    RecipientRow {
                        objectName: "messageDetail.header.fromRow"
                        textSize: header.vm.header.secondaryFontSize
                        addressSize: header.vm.header.detailAddressFontSize
                        label: "From:"
                        entries: [{ name: header.vm.header.fromName, email: header.vm.header.fromEmail }]
                    }
                    RecipientRow {
                        objectName: "messageDetail.header.toRow"
                        textSize: header.vm.header.secondaryFontSize
                        addressSize: header.vm.header.detailAddressFontSize
                        label: "To:"
                        entries: header.vm.header.toRecipientEntries
                    }
                    RecipientRow {
                        objectName: "messageDetail.header.ccRow"
                        textSize: header.vm.header.secondaryFontSize
                        addressSize: header.vm.header.detailAddressFontSize
                        visible: header.vm.header.ccRecipientEntries.length > 0
                        label: "CC:"
                        entries: header.vm.header.ccRecipientEntries
                    }
                }
            }
        }
    }

    // One recipient a line. Past `shownLines` lines the row scrolls, and
    // only the lines in view (and around them) are made: a message to sixty
    // thousand would otherwise push its body out of the pane and hold an
    // item for each of them.
    component RecipientRow: RowLayout {
        id: row
        property string label
        property var entries: []
        property int textSize
        property int addressSize
        property int shownLines: 8
        Layout.fillWidth: true
        spacing: 4
        FontMetrics { id: nameMetrics; font.pixelSize: row.textSize }
        FontMetrics { id: addressMetrics; font.pixelSize: row.addressSize }
        HeaderText {
            font.pixelSize: row.textSize
            Layout.preferredWidth: 40
            Layout.alignment: Qt.AlignTop
            horizontalAlignment: Text.AlignRight
            text: row.label
            color: Theme.secondaryText
        }
        ListView {
            id: lines
            readonly property real lineHeight: Math.ceil(Math.max(nameMetrics.height, addressMetrics.height))
            readonly property int shown: Math.min(count, row.shownLines)
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignTop
            implicitHeight: shown * lineHeight + Math.max(0, shown - 1) * spacing
            spacing: 2
            clip: true
            interactive: count > row.shownLines
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar { policy: lines.interactive ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff }
            model: row.entries
            delegate: RowLayout {
                required property var modelData
                height: lines.lineHeight
                spacing: 4
                HeaderText { text: modelData.name; font.pixelSize: row.textSize }
                AddressText {
                    objectName: "messageDetail.header.recipientAddress"
                    address: modelData.email
                    font.pixelSize: row.addressSize
                }
            }
        }
    }

    // 3. The label chips, in line with the sender line (38 + 10 points in).
    Flow {
        objectName: "messageDetail.labelRow"
        Layout.fillWidth: true
        Layout.leftMargin: 48
        visible: header.vm.header.displayLabels.length > 0
        spacing: 4
        Repeater {
            model: header.vm.header.displayLabels
            Rectangle {
                id: chip
                required property string modelData
                objectName: "messageDetail.labelChip"
                implicitWidth: chipRow.implicitWidth + 12
                implicitHeight: chipRow.implicitHeight + 4
                radius: height / 2
                color: Theme.withAlpha(Theme.systemBlue, 0.15)
                RowLayout {
                    id: chipRow
                    anchors.centerIn: parent
                    spacing: 3
                    Label {
                        objectName: "messageDetail.labelChipText"
                        text: chip.modelData
                        textFormat: Text.PlainText
                        color: Theme.systemBlue
                        font.pixelSize: header.vm.header.chipFontSize
                        font.weight: Font.Medium
                    }
                    AbstractButton {
                        objectName: "messageDetail.removeLabel"
                        implicitWidth: 9
                        implicitHeight: 9
                        padding: 0
                        Accessible.role: Accessible.Button
                        Accessible.name: "Remove label " + chip.modelData
                        onClicked: header.vm.header.removeLabel(chip.modelData)
                        contentItem: SymbolIcon { name: "xmark"; size: 7; tint: Theme.systemBlue }
                    }
                }
            }
        }
    }
}
