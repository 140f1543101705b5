import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import QtQuick.Layouts
import Orvane.Support

// The message list pane: toolbar, search field with its filter popover, the
// offline banner, the inbox category bar, the rows and the load-older row, or
// the empty state. Self-contained: the window hands it its view model. All
// state and logic live in the view model; this file lays out and reports
// what the list shows (the rows on screen) back to it.
Rectangle {
    id: pane
    objectName: "messageList"
    required property var viewModel
    readonly property int textSize: viewModel.textSize
    property alias listView: list

    color: Theme.textBackground
    palette: Theme.controlPalette
    implicitWidth: 380
    Layout.minimumWidth: 300
    Component.onCompleted: viewModel.start()

    // The keyboard to the search field, its text selected to be typed over.
    function focusSearch() {
        searchField.forceActiveFocus(Qt.ShortcutFocusReason)
        searchField.selectAll()
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        // --- Header: toolbar row above the search bar.
        ColumnLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 12
            Layout.rightMargin: 12
            Layout.topMargin: 2
            Layout.bottomMargin: 4
            spacing: 6

            RowLayout {
                Layout.fillWidth: true
                spacing: 8
                Label {
                    objectName: "messageList.title"
                    text: pane.viewModel.title
                    textFormat: Text.PlainText
                    font.pixelSize: 15
                    font.weight: Font.DemiBold
                    color: Theme.text
                    elide: Text.ElideRight
                    Layout.maximumWidth: pane.width * 0.5
                }
                Label {
                    objectName: "messageList.count"
                    visible: pane.viewModel.folderCount > 0
                    text: pane.viewModel.folderCount
                    font.pixelSize: 11
                    font.weight: Font.Medium
                    color: Theme.secondaryText
                    leftPadding: 6; rightPadding: 6; topPadding: 1; bottomPadding: 1
                    background: Rectangle { radius: height / 2; color: Theme.quaternaryLabel }
                }
                Item { Layout.fillWidth: true }
                ToolButton {
                    objectName: pane.viewModel.showEmptyTrash ? "messageList.emptyTrash" : "messageList.emptySpam"
                    visible: pane.viewModel.showEmptyTrash || pane.viewModel.showEmptySpam
                    text: pane.viewModel.showEmptyTrash ? "Empty Trash" : "Empty Spam"
                    font.pixelSize: 12
                    palette.buttonText: Theme.systemRed
                    Accessible.name: text
                    ToolTip.visible: hovered
                    ToolTip.text: pane.viewModel.showEmptyTrash ? "Permanently delete all messages in Trash"
                                                                : "Permanently delete all spam messages"
                    onClicked: pane.viewModel.emptyTrashOrSpam()
                }
                ToolButton {
                    id: sortButton
                    objectName: "messageList.sort"
                    text: "⇅"
                    Accessible.name: "Sort Messages"
                    onClicked: sortMenu.open()
                    Menu {
                        id: sortMenu
                        Repeater {
                            model: pane.viewModel.sortOrders
                            delegate: MenuItem {
                                required property string modelData
                                text: modelData
                                checkable: true
                                checked: pane.viewModel.sortOrder === modelData
                                onTriggered: pane.viewModel.setSortOrder(modelData)
                            }
                        }
                    }
                }
                ToolButton {
                    objectName: "messageList.newMessage"
                    text: "✎"
                    font.pixelSize: 13
                    Accessible.name: "New Message"
                    ToolTip.visible: hovered
                    ToolTip.text: "New Message"
                    onClicked: pane.viewModel.newMessage()
                }
                ToolButton {
                    objectName: "messageList.refresh"
                    text: "↻"
                    font.pixelSize: 13
                    Accessible.name: "Get All Mail"
                    ToolTip.visible: hovered
                    ToolTip.text: "Get All Mail"
                    onClicked: pane.viewModel.getAllMail()
                }
            }

            // Search bar.
            Rectangle {
                Layout.fillWidth: true
                implicitHeight: searchRow.implicitHeight + 14
                radius: 8
                color: Theme.quaternaryLabel
                RowLayout {
                    id: searchRow
                    anchors.fill: parent
                    anchors.leftMargin: 8
                    anchors.rightMargin: 8
                    anchors.topMargin: 7
                    anchors.bottomMargin: 7
                    spacing: 4
                    Label { text: "⌕"; color: Theme.secondaryText }
                    TextField {
                        id: searchField
                        objectName: "messageList.search"
                        Layout.fillWidth: true
                        placeholderText: "Search (from: to: has: is: before: after:)"
                        Accessible.name: "Search Messages"
                        background: null
                        text: pane.viewModel.search.searchQuery
                        onTextEdited: pane.viewModel.search.searchQuery = text
                        onAccepted: pane.viewModel.search.submitSearch()
                    }
                    ToolButton {
                        id: filterButton
                        objectName: "messageList.filters"
                        text: pane.viewModel.search.hasActiveFilters ? "◉" : "◎"
                        palette.buttonText: pane.viewModel.search.hasActiveFilters ? Theme.systemBlue : Theme.secondaryText
                        Accessible.name: "Search Filters"
                        ToolTip.visible: hovered
                        ToolTip.text: "Search Filters"
                        onClicked: pane.viewModel.search.showSearchFilters = !pane.viewModel.search.showSearchFilters
                    }
                    ToolButton {
                        objectName: "messageList.clearSearch"
                        visible: pane.viewModel.search.showClearSearch
                        text: "⊗"
                        palette.buttonText: Theme.secondaryText
                        Accessible.name: "Clear Search"
                        onClicked: pane.viewModel.search.clearSearch()
                    }
                }
                SearchFiltersPopover {
                    viewModel: pane.viewModel
                    y: parent.height
                    x: parent.width - width
                }
            }
        }
        Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: Theme.separator }

        // --- Offline banner.
        Rectangle {
            objectName: "messageList.offlineBanner"
            visible: pane.viewModel.showOfflineBanner
            Layout.fillWidth: true
            implicitHeight: bannerRow.implicitHeight + 14
            color: Qt.rgba(1, 0.584, 0, 0.12)
            Accessible.role: Accessible.StaticText
            Accessible.name: bannerText.text
            RowLayout {
                id: bannerRow
                anchors.fill: parent
                anchors.leftMargin: 12
                anchors.rightMargin: 12
                spacing: 8
                Label { text: "⚠"; color: Theme.systemOrange }
                Label {
                    id: bannerText
                    Layout.fillWidth: true
                    text: "Offline. New mail and sends will resume when the network is available."
                    wrapMode: Text.Wrap
                    font.pixelSize: 11
                    color: Theme.secondaryText
                }
            }
        }
        Rectangle { visible: pane.viewModel.showOfflineBanner; Layout.fillWidth: true; implicitHeight: 1; color: Theme.separator }

        // --- Empty state.
        Item {
            objectName: "messageList.emptyState"
            visible: pane.viewModel.isEmpty
            Layout.fillWidth: true
            Layout.fillHeight: true
            Column {
                anchors.centerIn: parent
                spacing: 14
                Rectangle {
                    anchors.horizontalCenter: parent.horizontalCenter
                    width: 72; height: 72; radius: 36
                    color: Qt.rgba(0, 0, 0, 0.05)
                    Label { anchors.centerIn: parent; text: "✉"; font.pixelSize: 28; font.weight: Font.Light
                            color: Theme.secondaryText }
                }
                Column {
                    anchors.horizontalCenter: parent.horizontalCenter
                    spacing: 3
                    Label { anchors.horizontalCenter: parent.horizontalCenter; text: "No Messages"; font.pixelSize: 15
                            font.weight: Font.Medium; color: Theme.secondaryText }
                    Label { anchors.horizontalCenter: parent.horizontalCenter
                            text: "Select a mailbox or perform a search."
                            font.pixelSize: 12; color: Qt.lighter(Theme.secondaryText, 1.3) }
                }
            }
        }

        // --- Category bar of the split inbox.
        Rectangle {
            objectName: "messageList.categoryBar"
            visible: pane.viewModel.showCategoryBar
            Layout.fillWidth: true
            implicitHeight: categoryRow.implicitHeight
            color: Theme.barBackground
            RowLayout {
                id: categoryRow
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.leftMargin: 8
                anchors.rightMargin: 8
                spacing: 0
                // Equal preferred widths: the layout then splits the bar in
                // two halves whatever the titles' lengths.
                CategoryTab { viewModel: pane.viewModel; title: "Primary"; Layout.fillWidth: true; Layout.preferredWidth: 1 }
                CategoryTab { viewModel: pane.viewModel; title: "Other"; Layout.fillWidth: true; Layout.preferredWidth: 1 }
            }
        }
        Rectangle { visible: pane.viewModel.showCategoryBar; Layout.fillWidth: true; implicitHeight: 1; color: Theme.separator }

        // --- The rows.
        ListView {
            id: list
            objectName: "messageList.list"
            visible: !pane.viewModel.isEmpty
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            focus: true
            reuseItems: true
            keyNavigationEnabled: true
            currentIndex: -1
            boundsBehavior: Flickable.StopAtBounds
            model: pane.viewModel.model
            ScrollBar.vertical: ScrollBar {}
            delegate: MessageRow {
                viewModel: pane.viewModel
                // A row kept for reuse is out of sight but still an item:
                // screen readers must not find it among the rows.
                ListView.onPooled: Accessible.ignored = true
                ListView.onReused: Accessible.ignored = false
                onContextMenuRequested: (id, position) => pane.openRowMenu(id, this, position)
            }
            footer: Item {
                width: list.width
                height: loadOlder.visible ? loadOlder.implicitHeight : 0
                Button {
                    id: loadOlder
                    objectName: "messageList.loadOlder"
                    visible: pane.viewModel.showLoadOlder
                    enabled: !pane.viewModel.isLoadingOlder
                    width: parent.width
                    flat: true
                    topPadding: 8
                    bottomPadding: 8
                    Accessible.name: "Load older messages"
                    onClicked: pane.viewModel.loadOlderMessagesLater()
                    contentItem: RowLayout {
                        spacing: 8
                        Item { Layout.fillWidth: true }
                        BusyIndicator { visible: pane.viewModel.isLoadingOlder; running: visible
                                        Layout.preferredWidth: 16; Layout.preferredHeight: 16 }
                        Label { visible: !pane.viewModel.isLoadingOlder; text: "⌄"; color: Theme.secondaryText }
                        Label { text: "Load older messages"; font.pixelSize: 12; font.weight: Font.Medium; color: Theme.text }
                        Item { Layout.fillWidth: true }
                    }
                }
            }

            // The list's own commands first; then Home and End, which the
            // list view leaves alone, move to the first and last row. The
            // plain arrows go on to the list view's own navigation, and only
            // a move made by a key selects: the current row also moves when
            // rows are removed or replaced, which must not select anything.
            property bool movingByKey: false
            Keys.onPressed: (event) => {
                if (pane.viewModel.handleKey(event.key, event.modifiers)) {
                    event.accepted = true
                    return
                }
                const plain = !(event.modifiers & (Qt.ShiftModifier | Qt.ControlModifier))
                if ((event.key === Qt.Key_End || event.key === Qt.Key_Home) && plain && count > 0) {
                    currentIndex = event.key === Qt.Key_End ? count - 1 : 0
                    positionViewAtIndex(currentIndex, ListView.Contain)
                    pane.viewModel.currentRowChanged(currentIndex)
                    event.accepted = true
                    return
                }
                if (event.key === Qt.Key_Up || event.key === Qt.Key_Down) {
                    movingByKey = true
                    Qt.callLater(() => { movingByKey = false })
                }
                event.accepted = false
            }
            // A click selects through the view model (Ctrl adds a row); the
            // current row then follows it, so the arrows go on from there.
            function followClick(row) {
                currentIndex = row
                forceActiveFocus()
            }
            onCurrentIndexChanged: if (movingByKey && currentIndex >= 0) pane.viewModel.currentRowChanged(currentIndex)

            // No per-row appear on a ListView: the rows on screen come from
            // the scroll position, reported after each change.
            function reportViewport() {
                // A report queued just before the list was taken down.
                if (count === 0 || !pane.viewModel)
                    return
                let first = indexAt(width / 2, contentY + 1)
                let last = indexAt(width / 2, contentY + height - 2)
                if (first < 0)
                    first = 0
                if (last < 0)
                    last = count - 1
                pane.viewModel.reportViewport(first, last)
            }
            onContentYChanged: Qt.callLater(reportViewport)
            onHeightChanged: Qt.callLater(reportViewport)
            onCountChanged: Qt.callLater(reportViewport)

            // Another folder's rows in the places of those shown: the list
            // shows them from the first, its current row (if any) the first,
            // as a list emptied and filled again does.
            Connections {
                target: pane.viewModel.model
                function onRowsReplaced() {
                    if (list.currentIndex >= 0)
                        list.currentIndex = 0
                    list.positionViewAtBeginning()
                    Qt.callLater(list.reportViewport)
                }
            }
        }
    }

    // --- The row menu, built afresh from the view model's entries each time
    // it opens (the entries depend on the row and the settings).
    property Menu rowMenu: null
    property var rowSubmenus: []

    function fillMenu(menu, entries) {
        let widest = menu.widestEntry
        for (const entry of entries) {
            if (entry.kind === "divider") {
                menu.addItem(separatorComponent.createObject(menu.contentItem))
                continue
            }
            if (entry.kind === "submenu") {
                // A submenu needs an item in the window to open from.
                // Its entries are made as it opens: a row menu is mostly
                // opened for its own entries, and Move to... and Labels
                // list every folder of the account, by the thousand on
                // some servers.
                const sub = menuComponent.createObject(pane, { title: entry.text,
                                                               objectName: "messageList.menu." + entry.text,
                                                               waitingEntries: entry.children })
                rowSubmenus.push(sub)
                menu.addMenu(sub)
            } else {
                const component = entry.dotColor.length > 0 ? dotItemComponent : itemComponent
                menu.addItem(component.createObject(menu.contentItem, {
                    text: entry.text, menuAction: entry.action, menuArgument: entry.argument,
                    dotColor: entry.dotColor, destructive: entry.destructive,
                    checkable: entry.kind === "toggle", checked: entry.checked,
                    objectName: "messageList.menu." + entry.text
                }))
            }
            const added = menu.itemAt(menu.count - 1)
            if (added)
                widest = Math.max(widest, added.implicitWidth)
        }
        menu.widestEntry = widest
    }

    function openRowMenu(id, item, position) {
        if (rowMenu)
            rowMenu.destroy()
        rowMenu = null
        for (const sub of rowSubmenus)
            sub.destroy()
        rowSubmenus = []
        const entries = pane.viewModel.actions.openContextMenu(id)
        if (entries.length === 0)
            return
        rowMenu = menuComponent.createObject(pane, { objectName: "messageList.contextMenu" })
        fillMenu(rowMenu, entries)
        // From the pane, at the row's place: the list hands a row's item to
        // another message or destroys it when its rows change (a change stored
        // elsewhere moves the row), and a menu opened from the item would hang
        // from it.
        rowMenu.popup(pane, item.mapToItem(pane, position))
    }

    Component {
        id: menuComponent
        Menu {
            // A submenu's own entry, made from its title.
            delegate: PlainMenuItem {}
            // As wide as its widest entry (a snooze says when, a folder is
            // its whole path), up to a limit: the style's fixed width cut
            // "Tomorrow Morning, Sun, 8:00 AM" short. The entries are
            // measured once as they are added: a width read over every
            // entry at each one added took seconds for thousands of
            // folders.
            property real widestEntry: 0
            // A submenu's entries until it first opens.
            property var waitingEntries: null
            function makeWaitingEntries() {
                const entries = waitingEntries
                waitingEntries = null
                if (entries)
                    pane.fillMenu(this, entries)
            }
            onAboutToShow: makeWaitingEntries()
            width: Math.min(Math.max(implicitWidth, widestEntry + leftPadding + rightPadding), 480)
        }
    }
    Component { id: separatorComponent; MenuSeparator {} }
    Component {
        id: itemComponent
        // Folder and label names are the server's: shown as written.
        PlainMenuItem {
            property string menuAction
            property string menuArgument
            property string dotColor
            property bool destructive
            Accessible.name: text
            onTriggered: pane.viewModel.actions.runMenuAction(menuAction, menuArgument)
        }
    }
    Component {
        id: dotItemComponent
        MenuItem {
            id: dotItem
            property string menuAction
            property string menuArgument
            property string dotColor
            property bool destructive
            Accessible.name: text
            onTriggered: pane.viewModel.actions.runMenuAction(menuAction, menuArgument)
            contentItem: RowLayout {
                spacing: 6
                Rectangle { width: 10; height: 10; radius: 5; color: dotItem.dotColor }
                Label { text: dotItem.text; textFormat: Text.PlainText; color: Theme.text; Layout.fillWidth: true }
            }
        }
    }

    // "New Label..." of the menu.
    Dialog {
        id: newLabelDialog
        objectName: "messageList.newLabelDialog"
        title: "New Label"
        modal: true
        background: SheetFrame {}
        header: SheetTitle { text: newLabelDialog.title }
        palette: Theme.controlPalette
        anchors.centerIn: parent
        footer: DialogButtonBox {
            background: null
            Button {
                objectName: "messageList.newLabelAdd"
                text: "Add"
                Accessible.name: text
                DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole
            }
            Button {
                objectName: "messageList.newLabelCancel"
                text: "Cancel"
                Accessible.name: text
                DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
            }
        }
        TextField {
            id: newLabelField
            objectName: "messageList.newLabelField"
            width: 240
            placeholderText: "Label name"
            Accessible.name: "Label name"
            onTextEdited: pane.viewModel.actions.newLabelText = text
            onAccepted: newLabelDialog.accept()
        }
        onAccepted: pane.viewModel.actions.confirmNewLabel()
        onRejected: pane.viewModel.actions.showNewLabelAlert = false
    }

    // "Save As..." of the menu: the view model proposes the name and writes.
    FileDialog {
        id: saveDialog
        objectName: "messageList.saveDialog"
        title: "Save As"
        fileMode: FileDialog.SaveFile
        defaultSuffix: "eml"
        nameFilters: ["Mail messages (*.eml)", "Text files (*.txt)"]
        onAccepted: pane.viewModel.actions.finishSaveAs(selectedFile)
        onRejected: pane.viewModel.actions.cancelSaveAs()
    }

    Connections {
        target: pane.viewModel.actions
        // The account's folders arrived while its menu is open: its submenus
        // take the entries as they now read.
        function onContextMenuChanged(entries) {
            if (!pane.rowMenu || !pane.rowMenu.opened)
                return
            for (const entry of entries) {
                if (entry.kind !== "submenu")
                    continue
                const sub = pane.rowSubmenus.find(menu => menu.title === entry.text)
                if (!sub)
                    continue
                if (sub.waitingEntries) {
                    sub.waitingEntries = entry.children
                    continue
                }
                while (sub.count > 0)
                    sub.takeItem(sub.count - 1).destroy()
                sub.widestEntry = 0
                pane.fillMenu(sub, entry.children)
            }
        }
        function onNewLabelChanged() {
            if (pane.viewModel.actions.showNewLabelAlert && !newLabelDialog.visible) {
                newLabelField.text = pane.viewModel.actions.newLabelText
                newLabelDialog.open()
                newLabelField.forceActiveFocus()
            }
        }
        function onSaveAsRequested(proposedName) {
            saveDialog.selectedFile = pane.viewModel.actions.proposedSaveLocation(proposedName)
            saveDialog.open()
        }
    }

    Connections {
        target: pane.viewModel
        function onScrollAnchorChanged() {
            const id = pane.viewModel.scrollAnchorID
            if (id.length === 0)
                return
            const row = pane.viewModel.model.indexOf(id)
            if (row >= 0)
                list.positionViewAtIndex(row, ListView.Contain)
            pane.viewModel.scrollAnchorHandled()
        }
    }
}
