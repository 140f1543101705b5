import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvane.Support
import Orvane.MessageDetail
import Orvane.Assistant
import Orvane.Companions

// The reading pane: the empty state, a note for several selected messages,
// or the selected message with its banners and body. All state lives in the
// view model; the selection comes in through it.
Rectangle {
    id: pane
    objectName: "messageDetail"
    required property MessageDetailViewModel viewModel
    // The window's view session: whether the AI triage panel shows, and
    // what the menu asked of it.
    property var session: null
    // The triage panel's view model, one for the pane's whole life.
    readonly property TriageViewModel triage: triagePane.viewModel
    // Dark under the dark theme or a dark desktop, unless a caller decides.
    property bool darkMode: Theme.dark || SystemAppearance.isDark
    // The body renderer, once a message was shown (null before).
    readonly property var body: bodyLoader.item
    readonly property alias attachments: attachmentModel
    color: Theme.windowBackground
    palette: Theme.controlPalette

    AttachmentListModel {
        id: attachmentModel
        source: pane.viewModel
    }
    // The toolbar customization panel opens when the flag turns true; its
    // close handler (called once or twice) turns it back to false. A second
    // "Customize Toolbar..." while it is still true changes nothing.
    readonly property var toolbarItemsBinding: ({
        get: () => pane.viewModel.toolbar.toolbarItemsString,
        set: value => { pane.viewModel.toolbar.toolbarItemsString = value }
    })
    Connections {
        target: pane.viewModel.toolbar
        function onShowToolbarCustomizationChanged() {
            if (!pane.viewModel.toolbar.showToolbarCustomization)
                return
            ToolbarCustomizationPanel.show(pane.toolbarItemsBinding, function() {
                Qt.callLater(function() { pane.viewModel.toolbar.showToolbarCustomization = false })
            })
        }
    }
    AttachmentDialogs { attachments: attachmentModel }
    RawSourceSheet { viewModel: pane.viewModel }
    // The paperclip chooses between side pane and popover by this width.
    Binding { target: pane.viewModel.attachments; property: "detailPaneWidth"; value: pane.width }
    MessageSaveDialogs { viewModel: pane.viewModel }

    TriagePaneController {
        id: triagePane
        session: pane.session
        subject: pane.viewModel.header.subject
        fromEmail: pane.viewModel.header.fromEmail
        bodySource: pane.viewModel.body
        messageID: pane.viewModel.messageID
    }

    ColumnLayout {
        anchors.centerIn: parent
        spacing: 16
        visible: pane.viewModel.contentState === "empty"
        Rectangle {
            Layout.alignment: Qt.AlignHCenter
            width: 88; height: 88; radius: 44
            color: Theme.withAlpha(Theme.brandNavy, 0.08)
            Label { anchors.centerIn: parent; text: "\u2709"; font.pixelSize: 36; color: Theme.brandGold }
        }
        ColumnLayout {
            spacing: 4
            Label {
                Layout.alignment: Qt.AlignHCenter
                text: qsTr("No Message Selected")
                font.pixelSize: 20; font.weight: Font.Medium
                color: Theme.secondaryText
            }
            Label {
                Layout.alignment: Qt.AlignHCenter
                text: qsTr("Select a message from the list to read it here.")
                color: Theme.secondaryText
            }
        }
    }

    Loader {
        anchors.fill: parent
        active: pane.viewModel.contentState === "multiple"
        sourceComponent: MultiSelectionSummary {}
    }

    Rectangle {
        id: card
        objectName: "messageDetail.card"
        // A selection that passes through none on its way to the next
        // message (cleared, then set in the same turn) keeps the card shown:
        // hidden and shown again, the body's web view has its renderer draw
        // the page before once more, and the next page's load waits for it.
        // A selection left empty hides the card at the end of the turn.
        readonly property bool single: pane.viewModel.contentState === "single"
        visible: single
        onSingleChanged: {
            if (single)
                visible = true
            else
                Qt.callLater(card.hideUnlessSingle)
        }
        function hideUnlessSingle() {
            if (!single)
                visible = false
        }
        anchors.fill: parent
        anchors.leftMargin: 12; anchors.rightMargin: 12; anchors.topMargin: 4; anchors.bottomMargin: 12
        radius: 10
        color: Theme.textBackground
        clip: true

        ColumnLayout {
            anchors.fill: parent
            spacing: 0

            MessageToolbar {
                id: messageToolbar
                Layout.fillWidth: true
                viewModel: pane.viewModel
                attachments: attachmentModel
            }

            MessageHeader {
                Layout.fillWidth: true
                Layout.leftMargin: 16; Layout.rightMargin: 16
                Layout.topMargin: 12; Layout.bottomMargin: 12
                viewModel: pane.viewModel
                attachments: attachmentModel
            }
            Rectangle { Layout.fillWidth: true; Layout.leftMargin: 16; Layout.rightMargin: 16; height: 1; color: Theme.separator }

            MessageDetailBanners {
                Layout.fillWidth: true
                // A nested layout fills height by default; the stack is only
                // as tall as its shown banners, the rest goes to the body.
                Layout.fillHeight: false
                viewModel: pane.viewModel
            }

            // The AI triage panel, while the menu shows it.
            Loader {
                objectName: "messageDetail.triagePanelLoader"
                Layout.fillWidth: true
                active: pane.session !== null && pane.session.isTriagePanelVisible
                visible: active
                sourceComponent: ColumnLayout {
                    spacing: 0
                    AITriagePanelView {
                        Layout.fillWidth: true
                        viewModel: triagePane.viewModel
                        session: pane.session
                        subject: pane.viewModel.header.subject
                        fromName: pane.viewModel.header.fromName
                        fromEmail: pane.viewModel.header.fromEmail
                        bodyText: pane.viewModel.body.bodyText
                    }
                    Rectangle { Layout.fillWidth: true; height: 1; color: Theme.separator }
                }
            }

            // Read receipt
            Banner {
                objectName: "messageDetail.readReceiptBanner"
                Accessible.name: qsTr("This sender requested a read receipt.")
                visible: pane.viewModel.body.hasReadReceiptRequest
                Layout.fillWidth: true
                tint: Theme.systemBlue
                tintOpacity: 0.08
                verticalPadding: 6
                spacing: 8
                Label { text: qsTr("This sender requested a read receipt."); color: Theme.secondaryText; font.pixelSize: 11 }
                Item { Layout.fillWidth: true }
                Button { text: qsTr("Not Now"); enabled: false; font.pixelSize: 11 }
            }

            // Remote images
            Banner {
                objectName: "messageDetail.remoteImagesBanner"
                visible: pane.viewModel.body.showsRemoteImagesBanner
                Layout.fillWidth: true
                verticalPadding: 6
                color: pane.viewModel.body.isUnsafeFolder ? Theme.withAlpha(Theme.systemRed, 0.08) : Theme.quaternaryLabel
                // The text wraps and the buttons keep their width, so a
                // narrow pane cuts neither.
                Label {
                    Layout.fillWidth: true
                    text: pane.viewModel.body.isUnsafeFolder
                          ? qsTr("Remote images are always blocked in this folder to protect your privacy.")
                          : qsTr("Remote images are blocked for privacy.")
                    wrapMode: Text.Wrap
                    color: Theme.secondaryText; font.pixelSize: 11
                }
                Button {
                    objectName: "messageDetail.loadImages"
                    Accessible.name: text
                    text: qsTr("Load Images"); font.pixelSize: 11
                    onClicked: pane.viewModel.body.loadImagesOnce()
                }
                Button {
                    objectName: "messageDetail.trustSender"
                    Accessible.name: text
                    visible: !pane.viewModel.body.isUnsafeFolder
                    text: qsTr("Always Trust Sender"); font.pixelSize: 11
                    onClicked: pane.viewModel.body.trustSenderAndShowImages()
                }
            }

            // Images over plain http never load, whatever the user allows.
            Banner {
                objectName: "messageDetail.insecureImagesNotice"
                visible: pane.viewModel.body.hasInsecureImages
                Layout.fillWidth: true
                verticalPadding: 6
                color: Theme.quaternaryLabel
                Label {
                    Layout.fillWidth: true
                    text: qsTr("Images sent without encryption (http) are not loaded.")
                    Accessible.name: text
                    wrapMode: Text.Wrap
                    color: Theme.secondaryText; font.pixelSize: 11
                }
            }

            // Body load error
            Banner {
                objectName: "messageDetail.bodyLoadError"
                visible: pane.viewModel.body.showBodyLoadError
                Layout.fillWidth: true
                tint: Theme.systemOrange
                tintOpacity: 0.10
                horizontalPadding: 12
                spacing: 8
                Label {
                    Layout.fillWidth: true
                    text: pane.viewModel.body.bodyLoadError
                    textFormat: Text.PlainText
                    color: Theme.secondaryText; font.pixelSize: 12
                    maximumLineCount: 2; wrapMode: Text.Wrap; elide: Text.ElideRight
                }
                Button {
                    objectName: "messageDetail.retry"
                    Accessible.name: text
                    text: qsTr("Retry")
                    highlighted: true
                    onClicked: pane.viewModel.body.retryBodyLoad()
                }
            }

            Loader {
                objectName: "messageDetail.threadTreeLoader"
                Layout.fillWidth: true
                Layout.fillHeight: true
                visible: active
                active: pane.viewModel.contentState === "single" && pane.viewModel.thread.showsThreadTree
                sourceComponent: ThreadTree { viewModel: pane.viewModel }
            }

            // The pane's own renderer exists only while no thread tree
            // stands in its place: a hidden one would still print.
            Loader {
                id: bodyLoader
                objectName: "messageDetail.bodyLoader"
                Layout.fillWidth: true
                Layout.fillHeight: true
                visible: active
                // The web engine starts with the first message shown, and the
                // renderer stays for the next one.
                property bool wanted: false
                active: wanted && !pane.viewModel.thread.showsThreadTree
                Connections {
                    target: card
                    function onVisibleChanged() { if (card.visible) bodyLoader.wanted = true }
                }
                Component.onCompleted: if (card.visible) wanted = true
                sourceComponent: Component {
                    HtmlBodyView {
                        id: bodyView
                        bodyModel: pane.viewModel.body
                        fontSize: pane.viewModel.body.textSize
                        blockRemoteImages: pane.viewModel.body.blockRemoteImages
                        blockTrackingPixels: pane.viewModel.body.blockTrackingPixels
                        darkMode: pane.darkMode
                        // A dark desktop's own colours; the theme's when only
                        // the theme is dark.
                        darkBackground: SystemAppearance.isDark ? SystemAppearance.darkBackground : Theme.textBackground
                        darkText: SystemAppearance.isDark ? SystemAppearance.darkText : Theme.text
                        source: pane.viewModel
                        awaitingBody: pane.viewModel.body.isAwaitingBody
                        onHoveredLinkChanged: pane.viewModel.body.hoveredLinkURL = hoveredLink

                        // The link under the pointer; it lets clicks through.
                        Rectangle {
                            objectName: "messageDetail.hoveredLinkBar"
                            anchors.horizontalCenter: parent.horizontalCenter
                            anchors.bottom: parent.bottom; anchors.bottomMargin: 6
                            width: Math.min(parent.width - 16, linkLabel.implicitWidth + 16)
                            height: linkLabel.implicitHeight + 8
                            radius: 4
                            color: Theme.popoverBackground
                            opacity: pane.viewModel.body.hoveredLinkURL.length > 0 ? 1 : 0
                            visible: opacity > 0
                            Behavior on opacity { NumberAnimation { duration: 120; easing.type: Easing.InOutQuad } }
                            Label {
                                id: linkLabel
                                anchors.centerIn: parent
                                width: parent.width - 16
                                text: pane.viewModel.body.hoveredLinkURL
                                textFormat: Text.PlainText
                                font.family: "monospace"; font.pixelSize: 11
                                elide: Text.ElideMiddle
                            }
                        }
                    }
                }
            }

            // Its natural height before the body, but at most a third of the
            // card: a message of many attachments would otherwise leave its
            // body no height at all. Past that the grid scrolls.
            AttachmentSidePane {
                Layout.fillWidth: true
                Layout.maximumHeight: card.height / 3
                visible: attachmentModel.count > 0 && pane.viewModel.attachments.attachmentsExpanded
                         && attachmentModel.usesSidePane(pane.width)
                attachments: attachmentModel
            }

            // The thread's comments below the body, after a divider.
            Loader {
                objectName: "messageDetail.commentsLoader"
                Layout.fillWidth: true
                active: pane.viewModel.contentState === "single" && pane.viewModel.thread.showsComments
                visible: active
                sourceComponent: ColumnLayout {
                    spacing: 0
                    Rectangle {
                        Layout.fillWidth: true; Layout.leftMargin: 16; Layout.rightMargin: 16
                        height: 1; color: Theme.separator
                    }
                    TeamCommentView {
                        Layout.fillWidth: true
                        Layout.margins: 12
                        threadID: pane.viewModel.thread.currentThreadID
                    }
                }
            }
        }
    }
}
