import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvane.Support

// The outbox pane shown in place of the message list: the header with the
// processing indicator and Retry All, then the held, scheduled, sending and
// failed messages with their actions. Everything shown is read from the
// model, which follows the outbox manager.
Rectangle {
    id: outboxList
    objectName: "outbox"
    required property var model

    implicitWidth: 300
    color: Theme.textBackground

    // Beside this file, wherever the module was loaded from.
    function iconSource(name) { return Qt.resolvedUrl("icons/" + name + ".svg") }
    function statusColour(name) {
        switch (name) {
        case "blue": return Theme.systemBlue
        case "green": return Theme.systemGreen
        case "red": return Theme.systemRed
        case "orange": return Theme.systemOrange
        default: return Theme.secondaryText
        }
    }
    function statusIcon(status) {
        switch (status) {
        case "pending": return "clock"
        case "sent": return "checkmark.circle.fill"
        case "failed": return "xmark.circle.fill"
        case "scheduled": return "calendar.badge.clock"
        default: return ""
        }
    }

    Component.onCompleted: model.refresh()

    component SmallButton: Button {
        id: button
        property string iconName: ""
        property color tint: Theme.text
        flat: false
        padding: 3
        leftPadding: 6
        rightPadding: 6
        font.pixelSize: 11
        icon.source: iconName.length > 0 ? outboxList.iconSource(iconName) : ""
        icon.width: 11
        icon.height: 11
        icon.color: tint
        palette.buttonText: tint
        // Bordered and small, sized by its content.
        background: Rectangle {
            implicitWidth: 22
            implicitHeight: 18
            radius: 4
            color: button.down ? Theme.barBackground : Theme.textBackground
            border.color: Theme.separator
        }
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        RowLayout {
            objectName: "outbox.header"
            Layout.fillWidth: true
            Layout.leftMargin: 12
            Layout.rightMargin: 12
            Layout.topMargin: 8
            Layout.bottomMargin: 8
            spacing: 6
            Image {
                source: outboxList.iconSource("tray.and.arrow.up.fill")
                sourceSize: Qt.size(16, 16)
            }
            Label {
                text: "Outbox"
                font.pixelSize: 13
                font.weight: Font.DemiBold
                color: Theme.text
            }
            Item { Layout.fillWidth: true }
            BusyIndicator {
                objectName: "outbox.processing"
                visible: outboxList.model.isProcessing
                running: visible
                Layout.preferredWidth: 16
                Layout.preferredHeight: 16
            }
            SmallButton {
                objectName: "outbox.retryAll"
                visible: outboxList.model.failedCount > 0
                text: "Retry All"
                iconName: "arrow.clockwise"
                onClicked: outboxList.model.retryAll()
            }
        }

        Rectangle { Layout.fillWidth: true; height: 1; color: Theme.separator }

        ColumnLayout {
            objectName: "outbox.empty"
            visible: outboxList.model.count === 0
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.margins: 16
            spacing: 12
            Item { Layout.fillHeight: true }
            Image {
                objectName: "outbox.emptyImage"
                Layout.alignment: Qt.AlignHCenter
                source: outboxList.iconSource("tray")
                sourceSize: Qt.size(40, 40)
            }
            Label {
                Layout.alignment: Qt.AlignHCenter
                text: "Outbox is empty"
                font.pixelSize: 13
                font.weight: Font.DemiBold
                color: Theme.secondaryText
            }
            Label {
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.WordWrap
                text: "Messages waiting to be sent will appear here."
                font.pixelSize: 12
                color: Theme.tertiaryText
            }
            Item { Layout.fillHeight: true }
        }

        ListView {
            id: rows
            objectName: "outbox.list"
            visible: outboxList.model.count > 0
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            model: outboxList.model
            delegate: outboxRow
        }
    }

    Component {
        id: outboxRow
        Rectangle {
            id: row
            required property int index
            required property string itemID
            required property string toLine
            required property string subject
            required property string snippet
            required property string dateText
            required property string status
            required property string statusLabel
            required property string statusColor
            required property string diagnostics
            required property bool diagnosticsExpanded
            required property string accessibilityLabel
            required property bool waiting
            required property string retryNote

            objectName: "outbox.row." + itemID
            width: ListView.view.width
            height: content.implicitHeight + 8
            color: "transparent"
            Accessible.role: Accessible.ListItem
            Accessible.name: accessibilityLabel

            // A click anywhere on the row reopens the message, whatever its state.
            TapHandler { onTapped: outboxList.model.edit(row.itemID) }

            ColumnLayout {
                id: content
                x: 12
                y: 4
                width: parent.width - 24
                spacing: 4

                RowLayout {
                    Layout.fillWidth: true
                    Label {
                        Layout.fillWidth: true
                        text: row.toLine
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        maximumLineCount: 1
                        font.pixelSize: 13
                        font.weight: Font.Medium
                        color: Theme.text
                    }
                    Label {
                        text: row.dateText
                        font.pixelSize: 11
                        color: Theme.secondaryText
                    }
                }
                Label {
                    Layout.fillWidth: true
                    text: row.subject
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    font.pixelSize: 12
                    color: Theme.text
                }
                Label {
                    visible: row.snippet.length > 0
                    Layout.fillWidth: true
                    text: row.snippet
                    textFormat: Text.PlainText
                    wrapMode: Text.WordWrap
                    elide: Text.ElideRight
                    maximumLineCount: 2
                    font.pixelSize: 11
                    color: Theme.secondaryText
                }
                RowLayout {
                    Layout.fillWidth: true
                    spacing: 6
                    BusyIndicator {
                        visible: (row.status === "sending" || row.status === "delivering") && !row.waiting
                        running: visible
                        Layout.preferredWidth: 12
                        Layout.preferredHeight: 12
                    }
                    // Waiting for its next try: the clock of a queued message.
                    Image {
                        readonly property string name: row.waiting ? "clock" : outboxList.statusIcon(row.status)
                        visible: name.length > 0
                        source: visible ? outboxList.iconSource(name) : ""
                        sourceSize: Qt.size(12, 12)
                    }
                    Label {
                        objectName: "outbox.status." + row.itemID
                        text: row.statusLabel
                        font.pixelSize: 11
                        font.weight: Font.Medium
                        color: outboxList.statusColour(row.statusColor)
                    }
                    Item { Layout.fillWidth: true }
                    SmallButton {
                        objectName: "outbox.edit." + row.itemID
                        visible: row.status === "failed" || row.status === "scheduled"
                        iconName: "pencil"
                        ToolTip.visible: hovered
                        ToolTip.text: "Edit message"
                        Accessible.name: "Edit message"
                        onClicked: outboxList.model.edit(row.itemID)
                    }
                    SmallButton {
                        objectName: "outbox.retry." + row.itemID
                        visible: row.status === "failed"
                        text: "Retry"
                        iconName: "arrow.clockwise"
                        onClicked: outboxList.model.retry(row.itemID)
                    }
                    SmallButton {
                        objectName: "outbox.delete." + row.itemID
                        visible: row.status === "failed"
                        text: "Delete"
                        iconName: "trash"
                        tint: Theme.systemRed
                        onClicked: outboxList.model.cancel(row.itemID)
                    }
                    SmallButton {
                        objectName: "outbox.cancel." + row.itemID
                        // A message waiting for its next try can be taken back as well.
                        visible: row.status === "scheduled" || row.status === "pending" || row.waiting
                        text: "Cancel"
                        iconName: "xmark"
                        onClicked: outboxList.model.cancel(row.itemID)
                    }
                }
                Label {
                    objectName: "outbox.retryNote." + row.itemID
                    visible: row.retryNote.length > 0
                    Layout.fillWidth: true
                    text: row.retryNote
                    textFormat: Text.PlainText
                    wrapMode: Text.WordWrap
                    elide: Text.ElideRight
                    maximumLineCount: 2
                    font.pixelSize: 11
                    color: Theme.secondaryText
                }
                // The failure reason behind a chevron, selectable for copying.
                ColumnLayout {
                    visible: row.status === "failed" && row.diagnostics.length > 0
                    Layout.fillWidth: true
                    spacing: 2
                    Label {
                        objectName: "outbox.diagnostics." + row.itemID
                        text: (row.diagnosticsExpanded ? "⌄ " : "› ") + "Diagnostics"
                        font.pixelSize: 11
                        color: Theme.secondaryText
                        Accessible.role: Accessible.Button
                        Accessible.name: "Diagnostics"
                        TapHandler {
                            onTapped: outboxList.model.setDiagnosticsExpanded(row.itemID, !row.diagnosticsExpanded)
                        }
                    }
                    TextEdit {
                        objectName: "outbox.diagnosticsText." + row.itemID
                        visible: row.diagnosticsExpanded
                        Layout.fillWidth: true
                        text: row.diagnostics
                        textFormat: TextEdit.PlainText
                        readOnly: true
                        selectByMouse: true
                        wrapMode: TextEdit.WrapAtWordBoundaryOrAnywhere
                        font.pixelSize: 10
                        color: Theme.systemRed
                    }
                }
            }
        }
    }
}
