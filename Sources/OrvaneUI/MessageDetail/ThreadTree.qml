import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvane.Support
import Orvane.MessageDetail

// The conversation of the shown message as an indented reply tree, root
// first and replies depth first by date. The tree's expansion is its own:
// it starts with the newest message open when the tree is placed and keeps
// its state for as long as the tree stays, whatever nodes it is handed.
ColumnLayout {
    id: treeView
    required property MessageDetailViewModel viewModel
    readonly property alias model: treeModel
    readonly property alias list: rows
    objectName: "messageDetail.threadTree"
    spacing: 0

    ThreadTreeModel {
        id: treeModel
        source: treeView.viewModel
    }
    // Each open page's last measured height, by message id, for the rows
    // the list builds again.
    property var pageHeights: ({})
    // The rows' bodies are made from here, not inside the list's delegate.
    // The rows are all built again each time the pane reads the
    // conversation (another of its messages selected, a row's body
    // fetched). The list destroys a dropped row's context at once but
    // deletes the row a moment later; a web view made in that context would
    // still get the engine's answers meanwhile (a navigation, a script's
    // result), and the web engine's view dereferences the missing context's
    // engine for them.
    Component {
        id: rowBody
        HtmlBodyView {
            fontSize: 14
            blockRemoteImages: true
            blockTrackingPixels: true
            measuresPage: true
        }
    }
    Component.onCompleted: treeModel.treeAppeared()

    RowLayout {
        Layout.fillWidth: true
        Layout.leftMargin: 16; Layout.rightMargin: 16; Layout.topMargin: 8; Layout.bottomMargin: 8
        Button {
            objectName: "messageDetail.threadExpandAll"
            flat: true
            padding: 2
            background: null
            text: treeModel.expandButtonTitle
            font.pixelSize: 12
            Accessible.name: text
            palette.buttonText: Theme.secondaryText
            onClicked: treeModel.toggleAll()
        }
        Item { Layout.fillWidth: true }
        Label {
            objectName: "messageDetail.threadCount"
            text: treeModel.countText
            font.pixelSize: 12
            color: Theme.secondaryText
        }
    }
    Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: Theme.separator }

    // The open rows' pages are as tall as their text and do not scroll;
    // their web views would still take the wheel, so over the rows it
    // scrolls the list (clicks, selection and link hover stay the pages').
    MouseArea {
        objectName: "messageDetail.threadWheel"
        parent: rows
        anchors.fill: parent
        anchors.rightMargin: scrollBar.width
        z: 1
        acceptedButtons: Qt.NoButton
        onWheel: (wheel) => {
            const step = wheel.pixelDelta.y !== 0 ? wheel.pixelDelta.y
                                                  : wheel.angleDelta.y / 120 * Qt.styleHints.wheelScrollLines * 20
            const top = rows.originY
            const bottom = Math.max(top, top + rows.contentHeight - rows.height)
            rows.contentY = Math.max(top, Math.min(bottom, rows.contentY - step))
        }
    }

    ListView {
        id: rows
        objectName: "messageDetail.threadList"
        Layout.fillWidth: true
        Layout.fillHeight: true
        clip: true
        model: treeModel
        ScrollBar.vertical: ScrollBar {
            id: scrollBar
            objectName: "messageDetail.threadScrollBar"
            policy: ScrollBar.AlwaysOn
        }
        delegate: Column {
            id: entry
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
            // The rows and their dividers end where the scroll bar begins.
            width: ListView.view.width - scrollBar.width
            ThreadMessageRow {
                width: entry.width
                tree: treeModel
                bodyComponent: rowBody
                messageID: entry.messageID
                indent: entry.indent
                bodyIndent: entry.bodyIndent
                sender: entry.sender
                badge: entry.badge
                timeText: entry.timeText
                snippet: entry.snippet
                bodyHTML: entry.bodyHTML
                hasBody: entry.hasBody
                isExpanded: entry.isExpanded
                pageHeight: treeView.pageHeights[entry.messageID] || 0
                onPageMeasured: (height) => treeView.pageHeights[entry.messageID] = height
            }
            Rectangle {
                objectName: "messageDetail.threadRowDivider." + entry.messageID
                x: entry.indent
                width: entry.width - entry.indent
                height: 1
                color: Theme.separator
            }
        }
    }
}
