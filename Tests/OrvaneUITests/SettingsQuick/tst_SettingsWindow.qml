import QtQuick
import QtTest
import Orvane.Settings

// The settings window itself. A file of its own: the window takes the
// keyboard when it opens, which the view's cases need in their window.
TestCase {
    id: testCase
    name: "SettingsWindow"
    when: windowShown

    Component {
        id: windowComponent
        SettingsWindow {}
    }

    function init() { fixture.clearSettings() }

    // Closed and opened again, the window shows a view built anew: General,
    // the tabs' own sections folded, and what each tab reads read again.
    function test_reopenedWindowStartsAfresh() {
        fixture.store("settings.mode", "advanced")
        const window = createTemporaryObject(windowComponent, testCase)
        window.present()
        tryVerify(() => window.view !== null)
        const first = window.view
        first.model.selectTab("notifications")
        const tab = findChild(first, "notificationsSettingsTab")
        tab.model.showAdvanced = true
        compare(tab.model.vipSenders, [])

        window.close()
        verify(!window.visible)
        fixture.storeTexts("notifications.vipSenders", ["ann@example.com"])
        window.present()
        tryVerify(() => window.view !== null && window.view !== first)
        compare(window.view.model.selectedTab, "general")
        window.view.model.selectTab("notifications")
        const shown = findChild(window.view, "notificationsSettingsTab")
        compare(shown.model.showAdvanced, false)
        compare(shown.model.vipSenders, ["ann@example.com"])
        // Brought forward while open, it keeps what it shows.
        window.present()
        compare(window.view.model.selectedTab, "notifications")
    }
}
