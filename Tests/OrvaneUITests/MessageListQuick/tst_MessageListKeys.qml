import QtQuick
import QtTest
import Orvane.MessageList

// The list's keys over five stored rows: the Shift arrows extend the
// selection, Delete trashes it, Space and plain arrows as the list expects.
TestCase {
    id: testCase
    name: "MessageListKeys"
    when: windowShown
    width: 480
    height: 640
    // Shown, so that clicks land on rows and rows lay out their hover buttons.
    visible: true

    Loader {
        id: loader
        width: 480
        height: 640
        sourceComponent: Component {
            MessageList { viewModel: fixture.viewModel }
        }
    }

    function init() {
        loader.active = false
        fixture.resetRows()
        loader.active = true
        const list = findChild(loader.item, "messageList.list")
        tryCompare(list, "count", 5)
        list.forceActiveFocus()
        return list
    }

    function cleanup() {
        loader.active = false
    }

    // A secondary click over a row's texts opens its menu and nothing else:
    // the row is neither selected nor read. Its account's folders, arriving
    // while the menu is open, join its Move to... there and then.
    function test_aSecondaryClickOpensTheMenuAlone() {
        init()
        const row = rowItem("m2")
        mouseClick(row, row.width / 3, row.height / 2, Qt.RightButton)
        tryVerify(() => loader.item.rowMenu !== null && loader.item.rowMenu.opened)
        wait(50)
        compare(fixture.selectedIDs(), [])
        verify(!fixture.isRead("m2"))
        const move = openSubmenu("Move to...")
        const texts = () => { const t = []; for (let i = 0; i < move.count; ++i) t.push(move.itemAt(i).text); return t }
        verify(texts().indexOf("Inbox") >= 0)
        verify(texts().indexOf("Projects") < 0)
        fixture.setServerFolders(["Projects"])
        tryVerify(() => texts().indexOf("Projects") >= 0)
        keyClick(Qt.Key_Escape)
        tryVerify(() => !move.visible)
        keyClick(Qt.Key_Escape)
        tryVerify(() => !loader.item.rowMenu.visible)
        compare(fixture.selectedIDs(), [])
        // A plain click still selects.
        mouseClick(row, row.width / 3, row.height / 2)
        compare(fixture.selectedIDs(), ["m2"])
    }

    // Folder names are the server's and show as written in Move to... and
    // Labels, markup and all: the style's entries read `<img src=...>` as an
    // image and crashed the program placing it as the menu was built.
    function test_folderNamesShowAsWritten() {
        init()
        const names = ['<img src="x.png">Plans', "<b>Bold</b>", "&lt;Quoted&gt;"]
        fixture.setServerFolders(names)
        openRowMenu("m2")
        for (const title of ["Move to...", "Labels"]) {
            const submenu = openSubmenu(title)
            for (const name of names) {
                let entry = null
                for (let i = 0; i < submenu.count; ++i) {
                    if (submenu.itemAt(i).text === name)
                        entry = submenu.itemAt(i)
                }
                verify(entry !== null, title + ": " + name)
                compare(entry.contentItem.text, name)
                compare(entry.contentItem.textFormat, Text.PlainText)
            }
        }
        keyClick(Qt.Key_Escape)
        keyClick(Qt.Key_Escape)
        tryVerify(() => !loader.item.rowMenu.visible)
    }

    function openRowMenu(id) {
        const row = rowItem(id)
        mouseClick(row, row.width / 3, row.height / 2, Qt.RightButton)
        tryVerify(() => loader.item.rowMenu !== null && loader.item.rowMenu.opened)
        return loader.item.rowMenu
    }

    // Opens the open row menu's submenu of that title from its entry, with
    // the keys, as a user reaches it.
    function openSubmenu(title) {
        const menu = loader.item.rowMenu
        const submenu = loader.item.rowSubmenus.find(sub => sub.title === title)
        let index = -1
        for (let i = 0; i < menu.count; ++i) {
            if (menu.itemAt(i).subMenu === submenu)
                index = i
        }
        verify(index >= 0, title)
        for (const other of loader.item.rowSubmenus) {
            if (other !== submenu && other.opened) {
                keyClick(Qt.Key_Escape)
                tryVerify(() => !other.opened)
            }
        }
        for (let presses = 0; menu.currentIndex !== index && presses < menu.count; ++presses)
            keyClick(menu.currentIndex < index ? Qt.Key_Down : Qt.Key_Up)
        compare(menu.currentIndex, index)
        keyClick(Qt.Key_Right)
        tryVerify(() => submenu.opened, 5000, title)
        return submenu
    }

    // A row menu makes only its own entries: its submenus' entries, every
    // folder of the account in Move to... and Labels, are made as each one
    // opens (a right-click over three thousand folders took seconds).
    function test_aSubmenuMakesItsEntriesAsItOpens() {
        init()
        const names = []
        for (let i = 0; i < 3000; ++i)
            names.push("Archive/Project " + i)
        fixture.setServerFolders(names)
        const menu = openRowMenu("m2")
        compare(loader.item.rowSubmenus.find(sub => sub.title === "Move to...").count, 0)
        verify(menu.count < 40, String(menu.count))
        const move = openSubmenu("Move to...")
        tryVerify(() => move.count > 3000, 5000, String(move.count))
        const texts = []
        for (let i = 0; i < move.count; ++i)
            texts.push(move.itemAt(i).text)
        verify(texts.indexOf("Archive/Project 2999") >= 0)
        compare(loader.item.rowSubmenus.find(sub => sub.title === "Labels").count, 0)
        const labels = openSubmenu("Labels")
        tryVerify(() => labels.count >= 3000, 5000, String(labels.count))
        // The widest entry sets the width, measured as the entries came.
        verify(move.width >= move.itemAt(texts.indexOf("Archive/Project 2999")).implicitWidth, String(move.width))
        keyClick(Qt.Key_Escape)
        keyClick(Qt.Key_Escape)
        tryVerify(() => !menu.visible)
    }

    // The list hands a row's item to another message when the rows change
    // (another folder's rows in their places): the open menu stays open and
    // hangs from no row's item.
    function test_theMenuOutlivesItsRowsItem() {
        init()
        const menu = openRowMenu("m2")
        fixture.selectFolder("acc1/SENT")
        tryVerify(() => findChild(loader.item, "messageList.row.s1") !== null)
        wait(50)
        verify(menu.visible)
        verify(!menu.parent.objectName.startsWith("messageList.row."), menu.parent.objectName)
        keyClick(Qt.Key_Escape)
        tryVerify(() => !menu.visible)
    }

    function test_shiftDownWithNoSelectionSelectsTheFirstTwoRows() {
        init()
        keyClick(Qt.Key_Down, Qt.ShiftModifier)
        compare(fixture.selectedIDs(), ["m1", "m2"])
    }

    function test_deleteTrashesTheSelectionAtOnce() {
        const list = init()
        keyClick(Qt.Key_Down, Qt.ShiftModifier)
        keyClick(Qt.Key_Delete)
        compare(fixture.selectedIDs(), [])
        compare(list.count, 3)
        tryVerify(() => fixture.isTrashed("m1") && fixture.isTrashed("m2"))
        verify(!fixture.isTrashed("m3"))
    }

    function test_spaceWithNoSelectionIsConsumedAndChangesNothing() {
        const list = init()
        verify(fixture.viewModel.handleKey(Qt.Key_Space, 0))
        keyClick(Qt.Key_Space)
        wait(0)
        compare(fixture.selectedIDs(), [])
        compare(list.count, 5)
        for (let n = 1; n <= 5; ++n)
            verify(!fixture.isRead("m" + n))
    }

    function test_plainDownIsLeftToTheList() {
        const list = init()
        verify(!fixture.viewModel.handleKey(Qt.Key_Down, 0))
        keyClick(Qt.Key_Down)
        compare(list.currentIndex, 0)
        compare(fixture.selectedIDs(), ["m1"])
    }

    function rowItem(id) {
        let row = null
        tryVerify(() => (row = findChild(loader.item, "messageList.row." + id)) !== null)
        return row
    }

    // The arrows go on from a clicked row; End and Home reach the last and
    // the first row.
    function test_arrowsEndAndHomeMoveFromTheClickedRow() {
        const list = init()
        const row = rowItem("m2")
        mouseClick(row, row.width / 2, row.height / 2)
        compare(fixture.selectedIDs(), ["m2"])
        verify(list.activeFocus)
        keyClick(Qt.Key_Down)
        compare(fixture.selectedIDs(), ["m3"])
        keyClick(Qt.Key_End)
        compare(fixture.selectedIDs(), ["m5"])
        keyClick(Qt.Key_Up)
        compare(fixture.selectedIDs(), ["m4"])
        keyClick(Qt.Key_Home)
        compare(fixture.selectedIDs(), ["m1"])
    }

    // Deleting the last row by key moves the list's current row up, which
    // selects nothing: after a delete no message is selected.
    function test_deletingTheLastRowSelectsNothing() {
        const list = init()
        for (let n = 0; n < 5; ++n)
            keyClick(Qt.Key_Down)
        compare(fixture.selectedIDs(), ["m5"])
        keyClick(Qt.Key_Delete)
        tryCompare(list, "count", 4)
        tryVerify(() => fixture.isTrashed("m5"))
        compare(fixture.selectedIDs(), [])
    }

    // The hover buttons lie over the row: it keeps its height, also when
    // the row without a preview is shorter than the buttons.
    function test_rowsKeepTheirHeightOnHover() {
        fixture.setPreviewLines(0)
        init()
        fixture.setPreviewLines(2)
        const row = rowItem("m1")
        // The buttons are made while the row is hovered, and only then.
        const archive = () => findChild(row, "messageRow.hover.archive.m1")
        const shown = () => !!archive() && archive().visible
        verify(!shown())
        const height = row.height
        // The buttons laid out, and the row's layout settled after them.
        const settled = () => {
            if (archive())
                waitForItemPolished(archive().parent)
            waitForItemPolished(row.contentItem)
            waitForRendering(loader.item)
        }
        fixture.viewModel.hoverEntered("m1")
        tryVerify(() => shown() && archive().parent.height > 0)
        settled()
        compare(row.height, height)
        fixture.viewModel.hoverExited("m1")
        // Gone, not only hidden: the loader deletes its buttons later, and
        // waiting on the polish of an item being deleted reads freed memory.
        tryVerify(() => !archive())
        settled()
        compare(row.height, height)
    }

    // What the list then shows selected is the selection the menu's
    // commands (the mbox export among them) act on.
    function test_ctrlASelectsEveryRowShown() {
        const list = init()
        keyClick(Qt.Key_A, Qt.ControlModifier)
        compare(fixture.selectedIDs(), ["m1", "m2", "m3", "m4", "m5"])
        for (let n = 1; n <= 5; ++n)
            verify(rowItem("m" + n).highlighted)
        verify(!fixture.viewModel.handleKey(Qt.Key_A, 0))
    }

    function test_shiftClickSelectsTheRangeFromTheLastClickedRow() {
        init()
        const second = rowItem("m2")
        mouseClick(second, second.width / 2, second.height / 2)
        const fourth = rowItem("m4")
        mouseClick(fourth, fourth.width / 2, fourth.height / 2, Qt.LeftButton, Qt.ShiftModifier)
        compare(fixture.selectedIDs(), ["m2", "m3", "m4"])
        // Upwards from the same anchor replaces the range.
        const first = rowItem("m1")
        mouseClick(first, first.width / 2, first.height / 2, Qt.LeftButton, Qt.ShiftModifier)
        compare(fixture.selectedIDs(), ["m1", "m2"])
        verify(rowItem("m1").highlighted && rowItem("m2").highlighted && !rowItem("m4").highlighted)
    }

    function test_rowsCarryTheirIdentifiersAndDescriptions() {
        init()
        // The rows are made as the list lays itself out.
        let row = null
        tryVerify(() => (row = findChild(loader.item, "messageList.row.m1")) !== null)
        compare(row.Accessible.name, "Unread, Ann, Subject 1")
    }

    // Another folder's rows take the place of those shown: the list shows
    // them from its top, each row with its own texts, and the arrows go on
    // from the first row.
    function test_aFolderChangeShowsTheOtherRowsFromTheTop() {
        const list = init()
        fixture.selectFolder("ALL_SENT")
        tryCompare(list, "count", 30)
        compare(findChild(rowItem("s1"), "messageRow.subject.s1").text, "Sent 1")
        keyClick(Qt.Key_End)
        tryVerify(() => list.contentY > list.originY)
        fixture.selectFolder("acc1/INBOX")
        tryCompare(list, "count", 5)
        const row = rowItem("m1")
        waitForItemPolished(list)
        verify(list.atYBeginning)
        compare(list.indexAt(list.width / 2, list.contentY + 1), 0)
        compare(findChild(row, "messageRow.subject.m1").text, "Subject 1")
        compare(findChild(row, "messageRow.sender.m1").text, "Ann")
        compare(row.Accessible.name, "Unread, Ann, Subject 1")
        compare(list.currentIndex, 0)
        keyClick(Qt.Key_Down)
        compare(fixture.selectedIDs(), ["m2"])
    }

    // The row under a resting pointer is the hovered one, also when another
    // folder's row takes its place: its hover buttons are that row's.
    function test_theRowUnderTheRestingPointerStaysHoveredAcrossAFolderChange() {
        init()
        const row = rowItem("m1")
        mouseMove(row, row.width / 2, row.height / 2)
        tryCompare(fixture.viewModel, "hoveredMessageID", "m1")
        fixture.selectFolder("ALL_SENT")
        tryCompare(fixture.viewModel, "hoveredMessageID", "s1")
    }
}
