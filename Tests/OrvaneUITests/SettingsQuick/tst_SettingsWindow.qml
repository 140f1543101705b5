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

    // "Create Rule from Message" opens a Simple window on Rules (Advanced
    // now) with the sender's rule in the editor; asked again while the
    // window shows it, the next sender's rule joins the first, neither of
    // them saved.
    function test_ruleFromSender() {
        const window = createTemporaryObject(windowComponent, testCase)
        window.presentRuleFromSender("bob@example.net")
        tryVerify(() => window.view !== null)
        compare(window.view.model.selectedTab, "rules")
        compare(fixture.stored("settings.mode"), "advanced")
        const editorShows = (sender) => {
            const name = findChild(window.view, "rules.editor.name")
            const value = findChild(window.view, "rules.condition.0.value")
            return name !== null && name.text === "From " + sender && value !== null && value.text === sender
        }
        tryVerify(() => editorShows("bob@example.net"))

        window.presentRuleFromSender("carol@example.net")
        tryVerify(() => editorShows("carol@example.net"))
        const tab = findChild(window.view, "settings.content.rules")
        compare(tab.model.rules.map((rule) => rule.name), ["From bob@example.net", "From carol@example.net"])
    }
}
