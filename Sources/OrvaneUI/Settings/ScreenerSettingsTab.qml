import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvane.Settings
import Orvane.Support

// The Screener tab: the filter, search and bulk actions, the always-on
// switch, the stored queue's counts, the senders of the chosen filter with
// their decisions, and the blocked-domain and always-allow lists below.
Item {
    id: tab
    objectName: "screenerSettingsTab"
    readonly property ScreenerTabModel model: screener

    ScreenerTabModel { id: screener; preferences: Preferences }
    Component.onCompleted: screener.appeared()
    onVisibleChanged: if (visible) screener.appeared()

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        RowLayout {
            Layout.fillWidth: true
            Layout.margins: 12
            spacing: 12
            SegmentedPicker {
                objectName: "screener.filter"
                Accessible.name: "Filter"
                Layout.preferredWidth: 300
                Layout.maximumWidth: 300
                model: screener.filterLabels
                currentIndex: screener.filterIndex
                onActivated: (index) => screener.filterIndex = index
            }
            TextField {
                objectName: "screener.search"
                Layout.maximumWidth: 200
                Layout.preferredWidth: 200
                placeholderText: "Search senders..."
                Accessible.name: "Search senders..."
                font.pixelSize: Preferences.scaled(13)
                onTextEdited: screener.searchText = text
            }
            Item { Layout.fillWidth: true }
            Button {
                id: bulkButton
                objectName: "screener.bulkActions"
                visible: screener.showsBulkActions
                text: "Bulk Actions"
                Accessible.name: text
                icon.name: "ellipsis.circle"
                onClicked: bulkMenu.open()
                Menu {
                    id: bulkMenu
                    y: bulkButton.height
                    MenuItem { text: "Approve All Visible"; onTriggered: screener.bulkDecide("approve") }
                    MenuItem { text: "Reject All Visible"; onTriggered: screener.bulkDecide("reject") }
                    MenuItem { text: "Block All Visible"; onTriggered: screener.bulkDecide("block") }
                }
            }
            ToolButton {
                objectName: "screener.refresh"
                Accessible.name: "Refresh"
                hoverEnabled: true
                ToolTip.visible: hovered
                ToolTip.delay: 600
                ToolTip.text: "Refresh"
                contentItem: SymbolIcon { name: "arrow.clockwise"; size: 15; tint: Theme.text }
                onClicked: screener.refresh()
            }
        }

        Rectangle {
            Layout.fillWidth: true
            implicitHeight: gatekeeperRow.implicitHeight + 16
            color: Qt.rgba(0, 0, 0, 0.035)
            RowLayout {
                id: gatekeeperRow
                x: 12
                y: 8
                width: parent.width - 24
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 2
                    Label {
                        text: "Gatekeeper Always-On"
                        font.pixelSize: Preferences.scaled(12)
                        font.weight: Font.DemiBold
                        color: Theme.text
                    }
                    Label {
                        Layout.fillWidth: true
                        wrapMode: Text.WordWrap
                        text: "Hold all mail from senders not in Contacts or the approved list."
                        font.pixelSize: Preferences.scaled(11)
                        color: Theme.secondaryText
                    }
                }
                Switch {
                    id: gatekeeper
                    objectName: "screener.gatekeeperAlwaysOn"
                    checked: screener.gatekeeperAlwaysOn
                    Accessible.name: "Gatekeeper Always-On"
                    Accessible.description: "Hold all mail from senders not in Contacts or the approved list."
                    onToggled: {
                        screener.setGatekeeperAlwaysOn(checked)
                        checked = Qt.binding(() => screener.gatekeeperAlwaysOn)
                    }
                }
            }
        }

        Rectangle {
            Layout.fillWidth: true
            implicitHeight: counts.implicitHeight + 12
            color: Qt.rgba(0, 0, 0, 0.05)
            RowLayout {
                id: counts
                x: 12
                y: 6
                spacing: 16
                Repeater {
                    model: [{ symbol: "questionmark.circle", tint: Theme.systemOrange, count: screener.pendingCount, title: "Pending" },
                            { symbol: "checkmark.circle", tint: Theme.systemGreen, count: screener.approvedCount, title: "Approved" },
                            { symbol: "xmark.circle", tint: Theme.alertRed, count: screener.rejectedCount, title: "Rejected" }]
                    delegate: RowLayout {
                        required property var modelData
                        objectName: "screener.count." + modelData.title
                        spacing: 4
                        Accessible.role: Accessible.StaticText
                        Accessible.name: modelData.count + " " + modelData.title
                        SymbolIcon { name: modelData.symbol; tint: modelData.tint; size: 12 }
                        Label {
                            text: modelData.count
                            font.pixelSize: Preferences.scaled(11)
                            font.weight: Font.DemiBold
                            color: Theme.text
                        }
                        Label {
                            text: modelData.title
                            font.pixelSize: Preferences.scaled(11)
                            color: Theme.secondaryText
                        }
                    }
                }
            }
        }
        Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: Theme.separator }

        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true
            ListView {
                id: list
                objectName: "screener.entries"
                anchors.fill: parent
                anchors.margins: 8
                visible: screener.visibleCount > 0
                clip: true
                model: screener.entries
                Accessible.role: Accessible.List
                Accessible.name: "Screened senders"
                delegate: ScreenerEntryRow {
                    width: list.width
                    alternate: index % 2 === 1
                    onDecided: (decision) => screener.decide(senderEmail, decision)
                }
            }
            ColumnLayout {
                anchors.centerIn: parent
                visible: screener.visibleCount === 0
                spacing: 12
                SymbolIcon {
                    Layout.alignment: Qt.AlignHCenter
                    name: screener.emptySymbol
                    size: 48
                    tint: Theme.withAlpha(Theme.text, 0.2)
                }
                Label {
                    objectName: "screener.empty"
                    Layout.alignment: Qt.AlignHCenter
                    horizontalAlignment: Text.AlignHCenter
                    text: screener.emptyMessage
                    color: Theme.secondaryText
                    font.pixelSize: Preferences.scaled(12)
                    Accessible.name: text
                }
            }
        }
        Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: Theme.separator }

        ScrollView {
            Layout.fillWidth: true
            Layout.preferredHeight: Math.min(260, lists.implicitHeight + 16)
            contentWidth: availableWidth
            clip: true
            ScreenerSenderLists {
                id: lists
                screener: screener
                width: parent.width - 40
                x: 20
            }
        }
    }
}
