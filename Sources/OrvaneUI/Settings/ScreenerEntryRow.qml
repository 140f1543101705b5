import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvane.Support

// One sender of the Screener tab's list: the avatar, the name and address
// with the message count and a sample subject, and the decision taken or the
// three buttons that take one. Mail text is shown as plain text.
Rectangle {
    id: row
    required property string senderEmail
    required property string title
    required property string initial
    required property int messageCount
    required property string sampleSubject
    required property string decision
    required property color avatarColor
    required property int index
    property bool alternate: false
    signal decided(string decision)

    implicitHeight: content.implicitHeight + 8
    color: alternate ? Qt.rgba(0, 0, 0, 0.03) : "transparent"
    Accessible.role: Accessible.ListItem
    Accessible.name: title + ", " + senderEmail

    RowLayout {
        id: content
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        anchors.leftMargin: 8
        anchors.rightMargin: 8
        spacing: 12

        Rectangle {
            implicitWidth: 36
            implicitHeight: 36
            radius: 18
            color: Theme.withAlpha(row.avatarColor, 0.15)
            Label {
                anchors.centerIn: parent
                text: row.initial
                textFormat: Text.PlainText
                font.pixelSize: Preferences.scaled(13)
                font.weight: Font.DemiBold
                color: row.avatarColor
            }
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2
            RowLayout {
                spacing: 6
                Layout.fillWidth: true
                Label {
                    text: row.title
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    Layout.maximumWidth: content.width * 0.5
                    font.pixelSize: Preferences.scaled(13)
                    font.weight: Font.Medium
                    color: Theme.text
                    Accessible.name: text
                }
                Label {
                    visible: row.messageCount >= 2
                    text: row.messageCount
                    leftPadding: 5
                    rightPadding: 5
                    topPadding: 1
                    bottomPadding: 1
                    font.pixelSize: Preferences.scaled(10)
                    color: Theme.text
                    Accessible.name: text
                    background: Rectangle { radius: height / 2; color: Theme.quaternaryLabel }
                }
            }
            Label {
                text: row.senderEmail
                textFormat: Text.PlainText
                elide: Text.ElideRight
                Layout.fillWidth: true
                font.pixelSize: Preferences.scaled(11)
                color: Theme.secondaryText
            }
            Label {
                visible: row.sampleSubject.length > 0
                text: row.sampleSubject
                textFormat: Text.PlainText
                elide: Text.ElideRight
                Layout.fillWidth: true
                font.pixelSize: Preferences.scaled(11)
                font.italic: true
                color: Theme.systemGray
            }
        }
        RowLayout {
            visible: row.decision.length > 0
            spacing: 4
            SymbolIcon {
                name: row.decision === "approve" ? "checkmark.circle.fill"
                    : row.decision === "reject" ? "archivebox.fill" : "xmark.circle.fill"
                tint: row.decision === "approve" ? Theme.systemGreen : row.decision === "reject" ? Theme.systemOrange : Theme.alertRed
            }
            Label {
                text: row.decision === "approve" ? "Approved" : row.decision === "reject" ? "Rejected" : "Blocked"
                font.pixelSize: Preferences.scaled(11)
                color: Theme.text
                Accessible.name: text
            }
        }
        RowLayout {
            visible: row.decision.length === 0
            spacing: 6
            Repeater {
                model: [{ symbol: "checkmark.circle.fill", tint: Theme.systemGreen, tip: "Approve — allow into inbox",
                          name: "Approve Sender", decision: "approve" },
                        { symbol: "archivebox.fill", tint: Theme.systemOrange, tip: "Reject — auto-archive future messages",
                          name: "Reject Sender", decision: "reject" },
                        { symbol: "xmark.circle.fill", tint: Theme.alertRed, tip: "Block — move to junk",
                          name: "Block Sender", decision: "block" }]
                delegate: ToolButton {
                    required property var modelData
                    flat: true
                    Accessible.name: modelData.name
                    hoverEnabled: true
                    ToolTip.visible: hovered
                    ToolTip.delay: 600
                    ToolTip.text: modelData.tip
                    contentItem: SymbolIcon { name: modelData.symbol; tint: modelData.tint; size: 18 }
                    onClicked: row.decided(modelData.decision)
                }
            }
        }
    }
}
