import QtQuick
import QtQuick.Controls
import QtTest
import Orvane.Shell

TestCase {
    id: testCase
    name: "Shell"
    when: windowShown
    width: 640
    height: 400
    // Shown, so that a click lands on the toast's button.
    visible: true

    CommandsController { id: controller }

    Component {
        id: overlayComponent
        UndoToastOverlay { width: 640; height: 400; offer: fixture.actions }
    }
    Component {
        id: barComponent
        CommandsMenuBar { commands: controller }
    }
    Component {
        id: keysComponent
        CommandShortcuts { commands: controller }
    }

    function init() {
        fixture.resetState()
        fixture.serve(controller)
    }

    function find(item, name) { return findChild(item, name) }

    // Each menu row's action, by item id.
    function actionsOf(bar) {
        const actions = {}
        for (let m = 0; m < bar.count; ++m) {
            const menu = bar.menuAt(m)
            for (let i = 0; i < menu.count; ++i) {
                const row = menu.itemAt(i)
                if (row.action)
                    actions[row.objectName.replace("menuItem.", "")] = row.action
            }
        }
        return actions
    }

    function test_toastShowsTheActionAndItsButtonUndoes() {
        const overlay = createTemporaryObject(overlayComponent, testCase)
        const toast = find(overlay, "undoToast")
        verify(!toast.visible)

        fixture.recordArchive(3)
        tryCompare(toast, "opacity", 1)
        compare(find(overlay, "undoToast.label").text, "Archive 3 messages")
        // 16 px above the bottom edge, at most 400 wide, centred.
        tryCompare(toast, "y", overlay.height - toast.height - 16)
        verify(toast.width <= 400)
        fuzzyCompare(toast.x, (overlay.width - toast.width) / 2, 1)

        mouseClick(find(overlay, "undoToast.undo"))
        compare(fixture.actions.hasUndo, false)
        tryCompare(toast, "visible", false)
        // The text stayed while the toast faded out.
        compare(find(overlay, "undoToast.label").text, "Archive 3 messages")
    }

    function test_menusWalked() {
        const bar = createTemporaryObject(barComponent, testCase)
        const titles = []
        for (let m = 0; m < bar.count; ++m)
            titles.push(bar.menuAt(m).title)
        compare(titles, ["File", "Edit", "View", "Message", "Mailbox", "AI", "Accounts", "Help"])

        const actions = actionsOf(bar)
        const seen = {}
        for (const id in actions) {
            const keys = actions[id].keys
            if (keys === "")
                continue
            verify(seen[keys] === undefined, keys + " on " + id + " and " + seen[keys])
            seen[keys] = id
        }
        compare(actions["newMessage"].text, "New Message")
        compare(seen["Ctrl+N"], "newMessage")

        // Enabled at 0, 1 and 2 selected.
        const table = {
            "reply": [false, true, false], "print": [false, true, false], "fullTriage": [false, true, false],
            "archive": [false, true, true], "delete": [false, true, true], "exportMBOX": [false, true, true],
            "newMessage": [true, true, true], "goToBundles": [true, true, true], "checkForUpdates": [true, true, true]
        }
        const selections = [[], ["m1"], ["m1", "m2"]]
        for (let s = 0; s < selections.length; ++s) {
            fixture.appState.selectedMessageIDs = selections[s]
            for (const id in table)
                compare(actions[id].enabled, table[id][s], id + " at " + s + " selected")
        }

        verify(!actions["undo"].enabled)
        fixture.recordArchive(1)
        verify(actions["undo"].enabled)
        actions["undo"].trigger()
        verify(!fixture.actions.hasUndo)
        verify(!actions["undo"].enabled)
    }

    // The bar's title of the menu called `title`.
    function titleOf(bar, title) {
        for (let m = 0; m < bar.count; ++m) {
            if (bar.menuAt(m).title === title)
                return bar.itemAt(m)
        }
        return null
    }

    // A title opens its menu on hover only while another menu of the bar is
    // shown: after a menu closed with Escape under the resting pointer, a
    // hover would open the next title's menu and the click meant to open it
    // would close it again. One click opens each.
    function test_titlesOpenOnHoverOnlyWhileAMenuIsShown() {
        const bar = createTemporaryObject(barComponent, testCase, { width: testCase.width })
        const message = titleOf(bar, "Message")
        const edit = titleOf(bar, "Edit")
        verify(!edit.hoverEnabled)
        mouseClick(message)
        tryCompare(message.menu, "opened", true)
        verify(edit.hoverEnabled)
        keyClick(Qt.Key_Escape)
        tryCompare(message.menu, "visible", false)
        verify(!edit.hoverEnabled)
        verify(!message.hoverEnabled)
        mouseClick(edit)
        tryCompare(edit.menu, "opened", true)
        verify(message.hoverEnabled)
        keyClick(Qt.Key_Escape)
        tryCompare(edit.menu, "visible", false)
        verify(!message.hoverEnabled)
    }

    // Escape under the resting pointer closes the menu and leaves no title
    // lit in the bar while the user goes on elsewhere; one click opens that
    // menu again, and a click on its title closes it the same way.
    function test_menuClosedUnderThePointerLeavesNoTitleLit() {
        const bar = createTemporaryObject(barComponent, testCase, { width: testCase.width })
        const help = titleOf(bar, "Help")
        const closers = [
            ["Escape", () => keyClick(Qt.Key_Escape)],
            ["a click on its title", () => mouseClick(help)]
        ]
        for (const [how, close] of closers) {
            mouseMove(help)
            mouseClick(help)
            tryCompare(help.menu, "opened", true)
            // The pointer rests on the title while the menu is shown.
            mouseMove(help, help.width / 2 + 1, help.height / 2)
            tryCompare(help, "hovered", true)
            verify(help.highlighted)
            close()
            tryCompare(help.menu, "visible", false)
            tryVerify(() => !help.highlighted, 1000, "lit after " + how)
            mouseMove(testCase, testCase.width / 2, testCase.height - 10)
            verify(!help.highlighted, "lit once the pointer left, after " + how)
        }
        mouseMove(help)
        mouseClick(help)
        tryCompare(help.menu, "opened", true)
        keyClick(Qt.Key_Escape)
        tryCompare(help.menu, "visible", false)
    }

    function test_keysDriveUndoAndNewMessage() {
        createTemporaryObject(keysComponent, testCase)
        // No record: the key says there is nothing to undo.
        compare(fixture.appState.transientError, "")
        keySequence("Ctrl+Z")
        verify(!fixture.actions.hasUndo)
        compare(fixture.appState.transientError, "Nothing to undo")

        fixture.recordArchive(2)
        keySequence("Ctrl+Z")
        verify(!fixture.actions.hasUndo)

        verify(!fixture.appState.isComposeWindowOpen)
        keySequence("Ctrl+N")
        verify(fixture.appState.isComposeWindowOpen)
    }
}
