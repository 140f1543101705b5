import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvane.Support
import Orvane.MessageDetail

// One message of the reply tree. Its header only opens or closes the row;
// an open row with a body (its HTML, or its plain text as the reading pane
// shows it) shows it in a renderer of its own, with images from the network
// and tracking images always blocked at size 14, as tall as its page (at
// least 100) so that the tree's list scrolls it whole. A closed row owns no
// renderer.
ColumnLayout {
    id: row
    required property ThreadTreeModel tree
    // Makes the row's body: an HtmlBodyView declared outside the list's
    // delegate (see ThreadTree).
    required property Component bodyComponent
    required property string messageID
    required property int indent
    required property int bodyIndent
    required property string sender
    required property string badge
    required property string timeText
    required property string snippet
    required property string bodyHTML
    required property bool hasBody
    required property bool isExpanded
    property string hoveredLink: ""
    readonly property alias body: bodyLoader.item
    // The height of the open body's page as last measured (0: none yet).
    // The list drops rows scrolled far out of view; a row built anew starts
    // at the height its page had, so the list does not jump while it loads.
    property real pageHeight: 0
    signal pageMeasured(real height)

    objectName: "messageDetail.threadRow." + messageID
    spacing: 0

    AbstractButton {
        id: header
        objectName: "messageDetail.threadRowHeader." + row.messageID
        Layout.fillWidth: true
        Accessible.name: row.sender
        onClicked: row.tree.toggle(row.messageID)
        implicitHeight: headerRow.implicitHeight + 20
        background: Item {}
        contentItem: RowLayout {
            id: headerRow
            spacing: 10
            Item {
                objectName: "messageDetail.threadRowIndent"
                Layout.alignment: Qt.AlignTop
                implicitWidth: row.indent
                Layout.preferredWidth: row.indent
            }
            Label {
                objectName: "messageDetail.threadRowDisclosure"
                Layout.alignment: Qt.AlignTop
                Layout.preferredWidth: 12
                text: row.isExpanded ? "\u25BE" : "\u25B8"
                font.pixelSize: 11
                color: Theme.secondaryText
            }
            Rectangle {
                Layout.alignment: Qt.AlignTop
                implicitWidth: 28; implicitHeight: 28; radius: 14
                color: Theme.withAlpha(Theme.accent, 0.2)
                Label {
                    anchors.centerIn: parent
                    text: row.badge
                    textFormat: Text.PlainText
                    font.pixelSize: 12; font.weight: Font.DemiBold
                }
            }
            ColumnLayout {
                Layout.fillWidth: true
                Layout.rightMargin: 16
                Layout.alignment: Qt.AlignTop
                spacing: 2
                RowLayout {
                    Layout.fillWidth: true
                    Label {
                        objectName: "messageDetail.threadRowSender"
                        Layout.fillWidth: true
                        text: row.sender
                        textFormat: Text.PlainText
                        font.pixelSize: 13; font.weight: Font.Medium
                        elide: Text.ElideRight
                        maximumLineCount: 1
                    }
                    Label {
                        text: row.timeText
                        textFormat: Text.PlainText
                        font.pixelSize: 12
                        color: Theme.secondaryText
                    }
                }
                Label {
                    objectName: "messageDetail.threadRowSnippet"
                    Layout.fillWidth: true
                    visible: !row.isExpanded
                    text: row.snippet
                    textFormat: Text.PlainText
                    font.pixelSize: 12
                    color: Theme.secondaryText
                    elide: Text.ElideRight
                    maximumLineCount: 1
                }
            }
        }
    }
    Loader {
        id: bodyLoader
        objectName: "messageDetail.threadRowBody"
        active: row.isExpanded && row.hasBody
        visible: active
        Layout.fillWidth: true
        Layout.leftMargin: row.bodyIndent
        Layout.rightMargin: 16
        Layout.bottomMargin: 12
        Layout.preferredHeight: active ? Math.max(100, row.pageHeight) : 0
        Layout.minimumHeight: active ? 100 : 0
        sourceComponent: row.bodyComponent
    }
    Binding {
        target: row.body
        property: "html"
        value: row.bodyHTML
    }
    Connections {
        target: row.body
        function onHoveredLinkChanged() { row.hoveredLink = row.body.hoveredLink }
        function onPageHeightChanged() {
            row.pageHeight = row.body.pageHeight
            row.pageMeasured(row.body.pageHeight)
        }
    }
}
