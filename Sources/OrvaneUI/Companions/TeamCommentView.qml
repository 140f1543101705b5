import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvane.Support
import Orvane.Companions

// The private notes of one thread and the field that adds one. The list is
// not scrolled by itself: the view grows with its notes inside the pane.
Rectangle {
    id: view
    objectName: "teamComments"
    property alias threadID: commentModel.threadID
    readonly property alias model: commentModel

    implicitHeight: column.implicitHeight + 24
    radius: 8
    color: Theme.windowBackground

    TeamCommentModel { id: commentModel }

    ColumnLayout {
        id: column
        anchors.left: parent.left; anchors.right: parent.right; anchors.top: parent.top
        anchors.margins: 12
        spacing: 10

        RowLayout {
            Layout.fillWidth: true
            spacing: 6
            SymbolIcon { name: "bubble.left.and.text.bubble.right"; size: 15; tint: Theme.text }
            Label {
                text: qsTr("Comments")
                font.pixelSize: 13; font.weight: Font.DemiBold
                color: Theme.text
            }
            Item { Layout.fillWidth: true }
        }

        Label {
            objectName: "teamComments.empty"
            visible: commentModel.comments.length === 0
            text: qsTr("No private comments yet.")
            font.pixelSize: 11
            color: Theme.secondaryText
        }

        Repeater {
            model: commentModel.comments
            delegate: Rectangle {
                required property var modelData
                Layout.fillWidth: true
                implicitHeight: note.implicitHeight + 16
                radius: 8
                // The quaternary fill at half its strength.
                color: Theme.withAlpha(Theme.quaternaryLabel, Theme.quaternaryLabel.a * 0.5)
                ColumnLayout {
                    id: note
                    anchors.fill: parent
                    anchors.margins: 8
                    spacing: 4
                    Label {
                        Layout.fillWidth: true
                        text: modelData.body
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        color: Theme.text
                    }
                    Label {
                        text: modelData.dateText
                        textFormat: Text.PlainText
                        font.pixelSize: 10
                        color: Theme.secondaryText
                    }
                }
            }
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            ScrollView {
                id: fieldScroll
                objectName: "teamComments.fieldScroll"
                Layout.fillWidth: true
                Layout.alignment: Qt.AlignTop
                // Two lines at least, five at most; past five the field scrolls.
                FontMetrics { id: fieldMetrics; font: field.font }
                readonly property real lineHeight: fieldMetrics.lineSpacing
                Layout.preferredHeight: Math.max(2 * lineHeight, Math.min(5 * lineHeight, field.contentHeight))
                                        + field.topPadding + field.bottomPadding
                TextArea {
                    id: field
                    objectName: "teamComments.field"
                    Accessible.name: qsTr("Add a private comment")
                    placeholderText: qsTr("Add a private comment")
                    textFormat: TextEdit.PlainText
                    wrapMode: TextEdit.Wrap
                    text: commentModel.draft
                    onTextChanged: if (text !== commentModel.draft) commentModel.draft = text
                    background: Rectangle {
                        radius: 5
                        color: Theme.textBackground
                        border.width: 1
                        border.color: field.activeFocus ? Theme.accent : Theme.separator
                    }
                }
            }
            Button {
                objectName: "teamComments.add"
                Layout.alignment: Qt.AlignTop
                padding: 6
                implicitWidth: implicitContentWidth + leftPadding + rightPadding
                implicitHeight: implicitContentHeight + topPadding + bottomPadding
                Accessible.name: qsTr("Add Comment")
                ToolTip.visible: hovered
                ToolTip.text: qsTr("Add Comment")
                enabled: commentModel.canAdd
                contentItem: SymbolIcon {
                    name: "paperplane.fill"
                    size: 15
                    tint: parent.enabled ? Theme.accent : Theme.secondaryText
                }
                onClicked: commentModel.addComment()
            }
        }
    }
}
