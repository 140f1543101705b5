import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvane.AccountSetup
import Orvane.Support

// The accounts page of the settings window: the account list with its
// add, remove and help buttons on the left, a handle that resizes it, and
// the chosen account's form (or the empty state) on the right. All state
// and work is the view model's.
FocusScope {
    id: tab
    objectName: "accountsSettingsTab"
    readonly property AccountsSettingsViewModel viewModel: page
    // The add-account sheet answers the request; this tab only asks.
    signal addAccountRequested()

    AccountsSettingsViewModel { id: page }

    function requestAddAccount() {
        tab.addAccountRequested()
        page.requestAddAccount()
    }

    // "Last Synced" reads a relative date; it is brought up to date each minute.
    Timer {
        interval: 60000
        repeat: true
        running: page.showsForm
        onTriggered: page.refreshDates()
    }

    RowLayout {
        anchors.fill: parent
        spacing: 0

        ColumnLayout {
            objectName: "accountsSettings.listPane"
            Layout.preferredWidth: page.listWidth
            Layout.minimumWidth: page.listWidth
            Layout.maximumWidth: page.listWidth
            Layout.fillHeight: true
            spacing: 0

            ListView {
                id: accountList
                objectName: "accountsSettings.list"
                Layout.fillWidth: true
                Layout.fillHeight: true
                clip: true
                model: page.accounts
                Accessible.role: Accessible.List
                Accessible.name: "Accounts"
                delegate: ItemDelegate {
                    id: row
                    required property string accountID
                    required property string displayName
                    required property string email
                    required property color accountColor
                    required property color statusColor
                    required property string statusTooltip
                    readonly property bool selected: accountID === page.selectedAccountID
                    objectName: "accountsSettings.row." + accountID
                    width: ListView.view.width
                    height: 44
                    Accessible.name: displayName + ", " + email
                    background: Rectangle {
                        color: row.selected ? Theme.selectedRowFill : "transparent"
                    }
                    onClicked: page.selectedAccountID = accountID
                    contentItem: RowLayout {
                        spacing: 8
                        Rectangle {
                            width: 10
                            height: 10
                            radius: 5
                            color: row.accountColor
                        }
                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 1
                            Label {
                                Layout.fillWidth: true
                                text: row.displayName
                                textFormat: Text.PlainText
                                font.weight: Font.Medium
                                color: Theme.text
                                elide: Text.ElideRight
                                maximumLineCount: 1
                            }
                            Label {
                                Layout.fillWidth: true
                                text: row.email
                                textFormat: Text.PlainText
                                font.pixelSize: 11
                                color: Theme.secondaryText
                                elide: Text.ElideRight
                                maximumLineCount: 1
                            }
                        }
                        Rectangle {
                            objectName: "accountsSettings.statusDot"
                            width: 6
                            height: 6
                            radius: 3
                            color: row.statusColor
                            HoverHandler { id: dotHover }
                            ToolTip.visible: dotHover.hovered
                            ToolTip.text: row.statusTooltip
                        }
                    }
                }
            }

            Rectangle {
                Layout.fillWidth: true
                Layout.preferredHeight: 1
                color: Theme.separator
            }

            RowLayout {
                Layout.fillWidth: true
                Layout.margins: 8
                spacing: 4
                AccountsSettingsBarButton {
                    objectName: "accountsSettings.add"
                    text: "+"
                    label: "Add Account"
                    onClicked: tab.requestAddAccount()
                }
                AccountsSettingsBarButton {
                    objectName: "accountsSettings.remove"
                    text: "\u2212"
                    label: "Remove Account"
                    enabled: page.canRemove
                    onClicked: if (page.canRemove) removeDialog.open()
                }
                Item { Layout.fillWidth: true }
                AccountsSettingsBarButton {
                    id: helpButton
                    objectName: "accountsSettings.help"
                    text: "?"
                    label: "Setup Instructions"
                    onClicked: guide.open()
                }
            }
        }

        // The handle: one line, with a wider grip around it.
        Rectangle {
            id: handle
            objectName: "accountsSettings.handle"
            Layout.preferredWidth: 1
            Layout.fillHeight: true
            Layout.topMargin: 1
            Layout.bottomMargin: 1
            color: Theme.separator
            z: 1
            Item {
                id: grip
                objectName: "accountsSettings.grip"
                anchors.horizontalCenter: parent.horizontalCenter
                width: 9
                height: parent.height
                property real widthAtStart: page.listWidth
                HoverHandler { cursorShape: Qt.SizeHorCursor }
                DragHandler {
                    id: drag
                    target: null
                    yAxis.enabled: false
                    dragThreshold: 1
                    cursorShape: Qt.SizeHorCursor
                    onActiveChanged: if (active) grip.widthAtStart = page.listWidth
                    onTranslationChanged: if (active) page.dragList(grip.widthAtStart, translation.x)
                }
            }
        }

        Loader {
            id: detail
            objectName: "accountsSettings.detail"
            Layout.fillWidth: true
            Layout.fillHeight: true
            sourceComponent: page.showsForm ? accountForm : emptyState
        }
    }

    Component {
        id: emptyState
        Item {
            objectName: "accountsSettings.emptyState"
            ColumnLayout {
                anchors.centerIn: parent
                spacing: 12
                Rectangle {
                    Layout.alignment: Qt.AlignHCenter
                    width: 48
                    height: 48
                    radius: 24
                    color: Theme.quaternaryLabel
                    Label {
                        anchors.centerIn: parent
                        text: "?"
                        font.pixelSize: 26
                        color: Theme.secondaryText
                    }
                }
                Label {
                    Layout.alignment: Qt.AlignHCenter
                    text: "Select an account to view its settings."
                    color: Theme.secondaryText
                    Accessible.name: text
                }
                Button {
                    objectName: "accountsSettings.addFirst"
                    Layout.alignment: Qt.AlignHCenter
                    Layout.topMargin: 8
                    visible: !page.hasAccounts
                    highlighted: true
                    text: "Add Your First Account"
                    Accessible.name: text
                    onClicked: tab.requestAddAccount()
                }
            }
        }
    }

    Component {
        id: accountForm
        AccountsSettingsForm {
            viewModel: page
            onResyncRequested: {
                page.requestResync()
                if (page.resyncPending)
                    resyncDialog.open()
            }
        }
    }

    Dialog {
        id: removeDialog
        objectName: "accountsSettings.removeDialog"
        title: "Remove Account"
        modal: true
        background: SheetFrame {}
        header: SheetTitle { text: removeDialog.title }
        palette: Theme.controlPalette
        anchors.centerIn: parent
        width: Math.min(420, tab.width - 40)
        contentItem: Label {
            text: page.removeMessage
            wrapMode: Text.WordWrap
            Accessible.name: text
        }
        footer: DialogButtonBox {
            background: null
            Button {
                objectName: "accountsSettings.removeDialog.cancel"
                text: "Cancel"
                Accessible.name: text
                DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
            }
            Button {
                objectName: "accountsSettings.removeDialog.remove"
                text: "Remove Account"
                Accessible.name: text
                palette.buttonText: Theme.destructiveText
                DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole
            }
        }
        onAccepted: page.removeSelected()
    }

    Dialog {
        id: resyncDialog
        objectName: "accountsSettings.resyncDialog"
        title: "Re-sync Account"
        modal: true
        background: SheetFrame {}
        header: SheetTitle { text: resyncDialog.title }
        palette: Theme.controlPalette
        anchors.centerIn: parent
        width: Math.min(420, tab.width - 40)
        contentItem: Label {
            text: page.resyncMessage
            textFormat: Text.PlainText
            wrapMode: Text.WordWrap
            Accessible.name: text
        }
        footer: DialogButtonBox {
            background: null
            Button {
                text: "Cancel"
                Accessible.name: text
                DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
            }
            Button {
                objectName: "accountsSettings.resyncDialog.confirm"
                text: "Re-sync from scratch"
                Accessible.name: text
                palette.buttonText: Theme.destructiveText
                DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole
            }
        }
        onAccepted: page.confirmResync()
        // Dismissed any other way, the pending account is let go.
        onClosed: page.cancelResync()
    }

    Popup {
        id: guide
        background: SheetFrame {}
        palette: Theme.controlPalette
        objectName: "accountsSettings.guide"
        width: 500
        height: 420
        padding: 16
        focus: true
        x: Math.max(0, Math.min(tab.width - width, helpButton.mapToItem(tab, 0, 0).x))
        y: Math.max(0, helpButton.mapToItem(tab, 0, 0).y - height - 4)
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
        contentItem: ColumnLayout {
            spacing: 12
            Label {
                text: "Account Setup Guide"
                font.bold: true
                color: Theme.text
                Accessible.name: text
            }
            ScrollView {
                Layout.fillWidth: true
                Layout.fillHeight: true
                clip: true
                TextArea {
                    objectName: "accountsSettings.guide.text"
                    readOnly: true
                    selectByMouse: true
                    wrapMode: TextEdit.Wrap
                    textFormat: TextEdit.PlainText
                    font.family: "monospace"
                    font.pixelSize: 11
                    color: Theme.text
                    background: null
                    text: page.setupInstructions
                }
            }
            RowLayout {
                Layout.fillWidth: true
                Item { Layout.fillWidth: true }
                Button {
                    objectName: "accountsSettings.guide.done"
                    text: "Done"
                    Accessible.name: text
                    onClicked: guide.close()
                }
            }
        }
    }

    // The menu's "Accounts…" brings this page forward.
    Connections {
        target: page
        function onOpenRequested() { tab.forceActiveFocus() }
    }
}
