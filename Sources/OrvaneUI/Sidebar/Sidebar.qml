import QtQuick
import QtQuick.Controls
import Qt.labs.qmlmodels
import Orvane.Support

// The left pane: attention banner, the sectioned list bound to the window's
// selection tag, the footer, and the rename sheet. All state and logic live
// in the view model; rows come from its list model.
Rectangle {
    id: sidebar
    objectName: "sidebar"
    required property var viewModel
    required property var rowsModel

    readonly property int textSize: viewModel.textSize
    readonly property color secondary: Theme.sidebarSecondaryText
    readonly property color primaryText: Theme.sidebarText

    function themeColor(name) {
        switch (name) {
        case "": case "secondary": return secondary
        case "blue": return Theme.systemBlue
        case "orange": return Theme.orangeOnDark
        case "indigo": return Theme.indigoOnDark
        case "green": return Theme.greenOnDark
        case "gray": return Theme.systemGray
        default: return name
        }
    }

    color: Qt.rgba(0.165, 0.165, 0.169, 1)
    implicitWidth: 260

    Rectangle {
        anchors.fill: banner
        visible: banner.visible
        color: Qt.rgba(1, 0.62, 0.04, 0.08)
    }

    Column {
        id: banner
        objectName: "sidebar.attention"
        visible: sidebar.viewModel.attentionRows.length > 0
        width: parent.width
        padding: 8
        leftPadding: 12
        rightPadding: 12
        spacing: 6
        Accessible.role: Accessible.Grouping
        Accessible.name: sidebar.viewModel.attentionAccessibilityLabel
        Label {
            text: "⚠ " + sidebar.viewModel.attentionTitle
            color: sidebar.primaryText
            font.pixelSize: sidebar.textSize - 2
            font.weight: Font.Medium
        }
        Repeater {
            model: sidebar.viewModel.attentionRows
            delegate: AbstractButton {
                required property var modelData
                objectName: modelData.identifier
                width: banner.width - 24
                Accessible.name: modelData.accessibilityLabel
                Accessible.description: modelData.accessibilityHint
                onClicked: sidebar.viewModel.repairAccount(modelData.accountID)
                contentItem: Column {
                    spacing: 2
                    Row {
                        spacing: 4
                        Rectangle { width: 8; height: 8; radius: 4; anchors.verticalCenter: parent.verticalCenter
                                    color: sidebar.themeColor(modelData.color) }
                        Label { text: modelData.email; textFormat: Text.PlainText; elide: Text.ElideRight
                                color: sidebar.primaryText; font.pixelSize: sidebar.textSize - 3 }
                        Label {
                            text: modelData.action
                            color: Theme.textOnFill
                            font.pixelSize: sidebar.textSize - 3
                            font.weight: Font.DemiBold
                            leftPadding: 6; rightPadding: 6; topPadding: 2; bottomPadding: 2
                            background: Rectangle { radius: height / 2; color: Theme.orangeOnDark }
                        }
                    }
                    Label {
                        visible: modelData.errorText.length > 0
                        text: modelData.errorText
                        textFormat: Text.PlainText
                        // Room for the reason, which comes last in the text
                        // (an untrusted certificate and its host).
                        maximumLineCount: 6
                        wrapMode: Text.Wrap
                        elide: Text.ElideRight
                        width: banner.width - 36
                        leftPadding: 12
                        color: sidebar.secondary
                        font.pixelSize: sidebar.textSize - 3
                    }
                }
            }
        }
    }

    ListView {
        id: list
        objectName: "sidebar.list"
        anchors.top: banner.visible ? banner.bottom : parent.top
        anchors.bottom: footer.top
        width: parent.width
        clip: true
        model: sidebar.rowsModel
        currentIndex: sidebar.rowsModel.indexOfTag(sidebar.viewModel.selectedTag)
        // The selection is drawn by the row; choosing a row never scrolls the list.
        highlightFollowsCurrentItem: false
        delegate: DelegateChooser {
            role: "kind"
            DelegateChoice { roleValue: "sectionHeader"; SectionHeader { } }
            DelegateChoice { roleValue: "subHeader"; SectionHeader { sub: true } }
            DelegateChoice { roleValue: "loadingFolders"; SidebarRowItem { loading: true } }
            DelegateChoice { SidebarRowItem { } }
        }
    }

    component SectionHeader: Item {
        required property string title
        required property string detail
        required property int indent
        required property bool expandable
        required property bool expanded
        property bool sub: false
        width: ListView.view.width
        height: sidebar.textSize + 14
        Label {
            x: 12 + parent.indent
            anchors.verticalCenter: parent.verticalCenter
            text: parent.title
            color: sidebar.secondary
            font.pixelSize: sidebar.textSize - (parent.sub ? 3 : 2)
            font.weight: parent.sub ? Font.Medium : Font.DemiBold
        }
        Label {
            anchors.right: parent.right
            anchors.rightMargin: 12
            anchors.verticalCenter: parent.verticalCenter
            text: parent.detail
            color: sidebar.secondary
            font.pixelSize: sidebar.textSize - 4
        }
        TapHandler {
            enabled: parent.expandable
            onTapped: sidebar.viewModel.setExpandedBundles(!parent.expanded)
        }
    }

    component SidebarRowItem: Rectangle {
        id: row
        required property int index
        required property string kind
        required property string rowKey
        required property string title
        required property string detail
        required property string icon
        required property string iconColor
        required property string selectionTag
        required property string identifier
        required property string accessibilityLabel
        required property int indent
        required property var badge
        required property string badgeColor
        required property var secondaryBadge
        required property bool semibold
        required property bool expandable
        required property bool expanded
        required property string toggleText
        required property bool included
        required property string includeAccessibilityLabel
        required property string status
        required property string accountID
        required property var menu
        property bool loading: false

        objectName: identifier.length > 0 ? identifier : rowKey
        width: ListView.view.width
        height: Math.max(sidebar.textSize + 12, kind === "accountHeader" ? 40 : 0)
        radius: 5
        color: ListView.isCurrentItem ? Theme.withAlpha(Theme.accent, 0.55) : "transparent"
        Accessible.role: Accessible.ListItem
        Accessible.name: accessibilityLabel

        Row {
            id: leading
            x: 4 + row.indent
            height: parent.height
            spacing: 6
            Label {
                visible: row.expandable
                width: 18
                anchors.verticalCenter: parent.verticalCenter
                text: row.expanded ? "⌄" : "›"
                color: sidebar.secondary
                font.pixelSize: 12
                Accessible.role: Accessible.Button
                Accessible.name: row.toggleText
                TapHandler {
                    onTapped: row.kind === "accountHeader" ? sidebar.viewModel.toggleAccountExpansion(row.accountID)
                                                           : sidebar.viewModel.toggleUnifiedFolderExpansion(row.selectionTag)
                }
            }
            CheckBox {
                id: includeBox
                visible: row.kind === "accountHeader"
                objectName: "sidebar.account.visible." + row.accountID
                anchors.verticalCenter: parent.verticalCenter
                checked: row.included
                padding: 0
                Accessible.name: row.includeAccessibilityLabel
                // Sized to the row's text and drawn for the dark sidebar; the
                // style's own box is twice the text's height and white.
                indicator: Rectangle {
                    implicitWidth: sidebar.textSize + 1
                    implicitHeight: sidebar.textSize + 1
                    radius: 3
                    color: includeBox.checked ? Theme.accent : "transparent"
                    border.color: includeBox.checked ? Theme.accent : sidebar.secondary
                    Label {
                        anchors.centerIn: parent
                        visible: includeBox.checked
                        text: "✓"
                        color: Theme.textOnFill
                        font.pixelSize: sidebar.textSize - 2
                    }
                }
                onToggled: sidebar.viewModel.setAccountVisibleLater(row.accountID, checked)
            }
            BusyIndicator {
                visible: row.loading
                running: row.loading
                width: 14; height: 14
                anchors.verticalCenter: parent.verticalCenter
            }
            SymbolIcon {
                objectName: "icon." + row.objectName
                visible: !row.loading
                anchors.verticalCenter: parent.verticalCenter
                name: row.icon
                size: sidebar.textSize
                tint: sidebar.themeColor(row.iconColor)
                roundFallback: row.kind === "accountHeader" || row.kind === "unifiedAccount" || row.kind === "flagTag"
            }
            // The texts end before the badges begin: a long address is
            // elided, never drawn under the counts.
            Column {
                anchors.verticalCenter: parent.verticalCenter
                width: Math.max(0, trailing.x - 6 - leading.x - x)
                opacity: row.included ? 1.0 : 0.55
                Label {
                    objectName: "title." + row.objectName
                    width: parent.width
                    elide: Text.ElideRight
                    text: row.title
                    textFormat: Text.PlainText
                    color: row.loading ? sidebar.secondary : sidebar.primaryText
                    font.pixelSize: sidebar.textSize
                    font.weight: row.semibold ? Font.DemiBold : (row.kind === "accountHeader" ? Font.Medium : Font.Normal)
                }
                Label {
                    objectName: "detail." + row.objectName
                    width: parent.width
                    elide: Text.ElideRight
                    visible: row.kind === "accountHeader"
                    text: row.detail
                    textFormat: Text.PlainText
                    color: sidebar.secondary
                    font.pixelSize: sidebar.textSize - 2
                }
            }
        }
        Row {
            id: trailing
            anchors.right: parent.right
            anchors.rightMargin: 10
            anchors.verticalCenter: parent.verticalCenter
            spacing: 4
            Badge { count: row.badge; tint: row.badgeColor; objectName: "badge." + row.objectName }
            Badge { count: row.secondaryBadge; tint: sidebar.secondary }
            BusyIndicator { visible: row.status === "syncing"; running: visible; width: 14; height: 14 }
            AbstractButton {
                visible: row.status === "signInRequired" || row.status === "connectionLost"
                objectName: "sidebar.status." + row.accountID
                Accessible.name: row.status === "signInRequired" ? "Sign in required, click to reconnect"
                                                                 : "Connection lost, click to reconnect"
                ToolTip.text: row.status === "signInRequired" ? "Sign in required — click to reconnect your account"
                                                              : "Connection lost — click to reconnect"
                ToolTip.visible: hovered
                contentItem: Label { text: "⚠"; color: row.status === "signInRequired" ? Theme.redOnDark : Theme.orangeOnDark }
                onClicked: sidebar.viewModel.repairAccount(row.accountID)
            }
        }
        TapHandler {
            acceptedButtons: Qt.LeftButton
            onTapped: if (row.selectionTag.length > 0) sidebar.viewModel.selectedTag = row.selectionTag
        }
        // A message dragged from the list: the list's view model says which
        // folders take it and makes the move.
        DropArea {
            id: dropTarget
            anchors.fill: parent
            keys: ["application/x-orvane-messages"]
            property bool accepting: false
            onEntered: (drag) => {
                accepting = drag.source !== null && drag.source.viewModel !== undefined
                            && drag.source.viewModel.actions.acceptsDrop(drag.source.messageID, row.selectionTag)
                drag.accepted = accepting
            }
            onExited: accepting = false
            onDropped: (drop) => {
                if (accepting)
                    drop.source.viewModel.actions.dropOnFolder(drop.source.messageID, row.selectionTag)
                accepting = false
            }
        }
        Rectangle {
            anchors.fill: parent
            radius: parent.radius
            visible: dropTarget.containsDrag && dropTarget.accepting
            color: "transparent"
            border.color: Theme.accent
            border.width: 2
        }
        TapHandler {
            acceptedButtons: Qt.RightButton
            onTapped: if (row.menu.length > 0) contextMenu.popup()
        }
        Menu {
            id: contextMenu
            Repeater {
                model: row.menu
                delegate: MenuItem {
                    required property string modelData
                    text: modelData
                    visible: modelData !== "-"
                    height: visible ? implicitHeight : 0
                    onTriggered: sidebar.viewModel.runMenuCommand(row.rowKey, modelData)
                }
            }
        }
    }

    component Badge: Label {
        property var count: -1
        property string tint: Theme.sidebarBadge
        visible: count !== undefined && count >= 1
        text: visible ? String(count) : ""
        color: sidebar.themeColor(tint)
        font.pixelSize: sidebar.textSize - 3
        font.bold: true
        leftPadding: 6; rightPadding: 6; topPadding: 2; bottomPadding: 2
        background: Rectangle { radius: height / 2; color: Theme.withAlpha(sidebar.themeColor(parent.tint), 0.18) }
    }

    Column {
        id: footer
        objectName: "sidebar.footer"
        anchors.bottom: parent.bottom
        width: parent.width
        Rectangle {
            visible: sidebar.viewModel.footerStatusKind === "syncing"
            x: 12; width: parent.width - 24; height: 6; radius: 3
            color: Qt.rgba(1, 1, 1, 0.12)
            Accessible.ignored: true
            Rectangle {
                height: 6; radius: 3
                color: Theme.accent
                width: Math.max(sidebar.viewModel.footerProgress * parent.width, 12)
                Behavior on width { NumberAnimation { duration: 300 } }
            }
        }
        Item {
            width: parent.width
            height: 32
            Label {
                objectName: "sidebar.breach"
                visible: sidebar.viewModel.breachAlertCount >= 1
                x: 12
                anchors.verticalCenter: parent.verticalCenter
                text: "🛡 " + sidebar.viewModel.breachAlertCount
                color: Theme.redOnDark
                Accessible.name: sidebar.viewModel.breachAccessibilityLabel
                ToolTip.text: sidebar.viewModel.breachHelpText
            }
            Label {
                objectName: "sidebar.syncStatus"
                anchors.right: parent.right
                anchors.rightMargin: 12
                anchors.verticalCenter: parent.verticalCenter
                text: sidebar.viewModel.footerStatusText
                textFormat: Text.PlainText
                // A long failure is cut at the sidebar's edge, not drawn past
                // it; the attention banner above shows it whole.
                width: Math.min(implicitWidth, parent.width - 24)
                elide: Text.ElideRight
                Accessible.name: text
                color: ["failed", "authRequired"].indexOf(sidebar.viewModel.footerStatusKind) >= 0 ? Theme.redOnDark
                                                                                                   : sidebar.secondary
                font.pixelSize: sidebar.textSize - 2
            }
        }
    }

    RenameFolderDialog {
        viewModel: sidebar.viewModel
    }
}
