import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvane.Support
import Orvane.Contacts

// The sender card: avatar, name and address, what the enrichment knows, and
// Email, LinkedIn and Copy. The host makes a new one for each presentation;
// the card asks about the address once it is open; Escape closes it.
Popover {
    id: popover
    objectName: "contactCard"
    property string email
    property string displayName
    readonly property alias model: cardModel
    width: 280
    padding: 14

    ContactCardModel {
        id: cardModel
        email: popover.email
        displayName: popover.displayName
    }
    onOpened: cardModel.start()

    background: Rectangle {
        color: Theme.popoverBackground
        border.color: Theme.separator
        radius: 10
    }

    component CardAction: AbstractButton {
        id: action
        property string symbol
        property color tint
        font.pixelSize: 11
        padding: 2
        Accessible.name: text
        contentItem: RowLayout {
            spacing: 4
            SymbolIcon { name: action.symbol; tint: action.tint; size: 12 }
            Label { text: action.text; font: action.font; color: action.tint }
        }
        background: null
    }

    contentItem: ColumnLayout {
        spacing: 10
        Accessible.role: Accessible.Dialog
        Accessible.name: qsTr("Contact card for %1").arg(cardModel.shownName.length > 0 ? cardModel.shownName : popover.email)

        RowLayout {
            spacing: 12
            Item {
                objectName: "contactCard.avatar"
                implicitWidth: 44
                implicitHeight: 44
                Rectangle {
                    id: disc
                    objectName: "contactCard.disc"
                    anchors.fill: parent
                    radius: 22
                    visible: photo.status !== Image.Ready
                    readonly property var colours: Theme.avatarGradients[cardModel.gradientIndex]
                    gradient: Gradient {
                        orientation: Gradient.Vertical
                        GradientStop { position: 0; color: disc.colours[0] }
                        GradientStop { position: 1; color: disc.colours[1] }
                    }
                    rotation: -45
                    Label {
                        anchors.centerIn: parent
                        rotation: 45
                        text: cardModel.initial
                        textFormat: Text.PlainText
                        font.pixelSize: 18
                        font.weight: Font.DemiBold
                        color: Theme.textOnFill
                    }
                }
                Image {
                    id: photo
                    objectName: "contactCard.photo"
                    anchors.fill: parent
                    visible: status === Image.Ready
                    source: cardModel.photoURL
                    sourceSize: Qt.size(88, 88)
                    fillMode: Image.PreserveAspectCrop
                    smooth: true
                    asynchronous: true
                }
                // Qt Quick has no mask without an effects module: a ring in
                // the card's colour covers the photo's corners outside the
                // circle (its half-diagonal is 31.1 points).
                Rectangle {
                    visible: photo.visible
                    anchors.centerIn: parent
                    width: 63; height: 63; radius: width / 2
                    color: "transparent"
                    border.width: 9.5
                    border.color: Theme.popoverBackground
                }
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 2
                Label {
                    objectName: "contactCard.name"
                    Layout.fillWidth: true
                    text: cardModel.shownName
                    textFormat: Text.PlainText
                    font.pixelSize: 14
                    font.weight: Font.DemiBold
                    color: Theme.text
                    elide: Text.ElideRight
                    maximumLineCount: 1
                }
                TextEdit {
                    objectName: "contactCard.email"
                    Layout.fillWidth: true
                    text: popover.email
                    textFormat: TextEdit.PlainText
                    readOnly: true
                    selectByMouse: true
                    wrapMode: TextEdit.NoWrap
                    clip: true
                    font.pixelSize: 12
                    color: Theme.secondaryText
                    selectionColor: Theme.withAlpha(Theme.accent, 0.3)
                }
            }
        }

        Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: Theme.separator }

        ColumnLayout {
            objectName: "contactCard.details"
            Layout.fillWidth: true
            spacing: 6
            RowLayout {
                visible: cardModel.detailState === "loading"
                spacing: 6
                BusyIndicator { implicitWidth: 16; implicitHeight: 16; running: parent.visible }
                Label {
                    objectName: "contactCard.loading"
                    text: qsTr("Loading profile…")
                    font.pixelSize: 11
                    color: Theme.secondaryText
                }
            }
            Label {
                objectName: "contactCard.noProfile"
                visible: cardModel.detailState === "none"
                text: qsTr("No profile data available")
                font.pixelSize: 11
                color: Theme.withAlpha(Theme.secondaryText, 0.7)
            }
            Repeater {
                model: cardModel.detailState === "details" ? cardModel.detailRows : []
                RowLayout {
                    objectName: "contactCard.row." + modelData.symbol
                    required property var modelData
                    Layout.fillWidth: true
                    spacing: 8
                    Item {
                        implicitWidth: 16
                        implicitHeight: 16
                        SymbolIcon { anchors.centerIn: parent; name: modelData.symbol; size: 12 }
                    }
                    Label {
                        Layout.fillWidth: true
                        text: modelData.text
                        textFormat: Text.PlainText
                        font.pixelSize: 12
                        color: Theme.text
                        wrapMode: Text.Wrap
                        maximumLineCount: 2
                        elide: Text.ElideRight
                    }
                }
            }
            Label {
                objectName: "contactCard.noAdditional"
                visible: cardModel.detailState === "details" && cardModel.showsNoAdditionalData
                text: qsTr("No additional profile data available")
                font.pixelSize: 11
                color: Theme.withAlpha(Theme.secondaryText, 0.7)
            }
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: 12
            CardAction {
                objectName: "contactCard.emailAction"
                text: qsTr("Email")
                symbol: "envelope"
                tint: Theme.accent
                onClicked: cardModel.openEmail()
            }
            CardAction {
                objectName: "contactCard.linkedIn"
                visible: cardModel.hasLinkedIn
                text: qsTr("LinkedIn")
                symbol: "link"
                tint: Theme.accent
                onClicked: cardModel.openLinkedIn()
            }
            Item { Layout.fillWidth: true }
            CardAction {
                objectName: "contactCard.copy"
                text: qsTr("Copy")
                symbol: "doc.on.doc"
                tint: Theme.secondaryText
                onClicked: cardModel.copyAddress()
            }
        }
    }
}
