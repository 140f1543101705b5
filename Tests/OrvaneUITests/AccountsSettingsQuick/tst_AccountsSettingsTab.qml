import QtQuick
import QtQuick.Controls
import QtTest
import Orvane.AccountSetup

TestCase {
    id: testCase
    name: "AccountsSettingsTab"
    when: windowShown
    // A test case draws nothing by default; the page must be on screen to
    // take the pointer and the keys.
    visible: true
    width: 720
    height: 520

    Component {
        id: tabComponent
        AccountsSettingsTab {
            width: 720
            height: 520
        }
    }

    // A new page over a new state for each case.
    Loader {
        id: holder
        width: 720
        height: 520
        active: false
        sourceComponent: tabComponent
    }

    function makeTab() {
        holder.active = false
        fixture.resetState()
        holder.active = true
        const tab = holder.item
        verify(tab)
        waitForRendering(tab)
        return tab
    }

    function cleanup() {
        holder.active = false
    }

    function test_theHandleStopsAtItsBounds_data() {
        return [
            { tag: "far left", dx: -400, width: 180 },
            { tag: "a little right", dx: 40, width: 280 },
            { tag: "far right", dx: 400, width: 400 },
        ]
    }

    function test_theHandleStopsAtItsBounds(data) {
        const tab = makeTab()
        const grip = findChild(tab, "accountsSettings.grip")
        const pane = findChild(tab, "accountsSettings.listPane")
        compare(tab.viewModel.listWidth, 240)
        // In steps, as a hand moves: each step adds to the whole drag.
        mousePress(grip, grip.width / 2, 100)
        const steps = 8
        for (let i = 1; i <= steps; ++i)
            mouseMove(grip, grip.width / 2 + data.dx * i / steps, 100, -1, Qt.LeftButton)
        mouseRelease(grip, grip.width / 2 + data.dx, 100)
        compare(tab.viewModel.listWidth, data.width)
        tryCompare(pane, "width", data.width)
    }

    function test_returnSavesTheName() {
        const tab = makeTab()
        const field = findChild(tab, "accountsSettings.name")
        verify(field)
        compare(field.text, "acc1")
        field.forceActiveFocus()
        field.selectAll()
        keyClick(Qt.Key_N)
        keyClick(Qt.Key_E)
        keyClick(Qt.Key_W)
        // Typing alone stores nothing.
        compare(fixture.storedName("acc1"), "acc1")
        keyClick(Qt.Key_Return)
        tryVerify(function() { return tab.viewModel.form.displayName === "new" })
        compare(fixture.storedName("acc1"), "new")
    }

    function test_escapeClosesTheGuide() {
        const tab = makeTab()
        const guide = findChild(tab, "accountsSettings.guide")
        mouseClick(findChild(tab, "accountsSettings.help"))
        tryCompare(guide, "opened", true)
        verify(findChild(guide.contentItem, "accountsSettings.guide.text").text.indexOf("oauth-clients.json") >= 0)
        keyClick(Qt.Key_Escape)
        tryCompare(guide, "visible", false)
    }
}
