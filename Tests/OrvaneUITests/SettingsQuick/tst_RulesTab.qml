import QtQuick
import QtQuick.Controls
import QtTest
import Orvane.Settings
import Orvane.Support

// The Rules tab's keys and fields as a user types into them.
TestCase {
    id: testCase
    name: "RulesTab"
    when: windowShown
    width: 900
    height: 640
    visible: true

    Component {
        id: tabComponent
        RulesSettingsTab { width: 900; height: 640 }
    }

    function makeTab() {
        fixture.clearSettings()
        fixture.store("orvane.pref.aiEnabled", false)
        const tab = createTemporaryObject(tabComponent, testCase)
        fixture.useFreshRulesEngine(tab.model)
        return tab
    }

    function typeText(text) {
        for (let i = 0; i < text.length; ++i)
            keyClick(text[i])
    }

    // Typing into the editor keeps the field and its focus while every key
    // reaches the working copy.
    function test_typingIntoTheEditor() {
        const tab = makeTab()
        verify(findChild(tab, "rules.createFirst").visible)
        mouseClick(findChild(tab, "rules.add"))
        const name = findChild(tab, "rules.editor.name")
        tryVerify(() => name !== null && name.text === "New Rule")
        const value = findChild(tab, "rules.condition.0.value")
        mouseClick(value)
        typeText("boss")
        verify(value.activeFocus)
        compare(findChild(tab, "rules.condition.0.value"), value)
        compare(tab.model.condition(tab.model.selectedRuleID, 0).value, "boss")
        // Not yet saved: the rule acts on no mail.
        compare(fixture.engineRuleCount(), 0)
        mouseClick(findChild(tab, "rules.save"))
        compare(fixture.engineRuleCount(), 1)
    }

    // Delete asks first; a row dragged below the next changes places.
    function test_deleteAsksAndRowsDrag() {
        const tab = makeTab()
        mouseClick(findChild(tab, "rules.add"))
        mouseClick(findChild(tab, "rules.add"))
        mouseClick(findChild(tab, "rules.add"))
        compare(tab.model.rules.length, 3)
        for (const rule of tab.model.rules)
            tab.model.saveRule(rule.id)
        compare(fixture.engineRuleCount(), 3)
        const first = tab.model.rules[0].id
        const row = findChild(tab, "rules.row.0")
        // Pressed, carried one row down in small steps, let go (in the
        // list's coordinates: the row itself moves along).
        const list = findChild(tab, "rules.list")
        mousePress(list, 20, row.height / 2)
        for (let step = 1; step <= 10; ++step)
            mouseMove(list, 20, row.height / 2 + step * row.height / 10)
        mouseRelease(list, 20, row.height * 1.5)
        tryCompare(tab.model.rules[1], "id", first)
        compare(tab.model.rules.map(rule => rule.priority), [10, 20, 30])

        const remove = findChild(tab, "rules.delete")
        verify(remove.enabled)
        mouseClick(remove)
        const dialog = findChild(tab, "rules.deleteDialog")
        tryVerify(() => dialog.opened)
        mouseClick(findChild(dialog, "rules.deleteDialog.cancel"))
        tryVerify(() => !dialog.visible)
        compare(tab.model.rules.length, 3)
        mouseClick(remove)
        tryVerify(() => dialog.opened)
        mouseClick(findChild(dialog, "rules.deleteDialog.delete"))
        tryVerify(() => !dialog.visible)
        compare(tab.model.rules.length, 2)
        compare(tab.model.selectedRuleID, "")
        verify(findChild(tab, "rules.empty") !== null)
        verify(!findChild(tab, "rules.createFirst").visible)
        verify(!remove.enabled)
        compare(fixture.engineRuleCount(), 2)
    }

    // Return parses and then confirms; Escape in the input view cancels.
    function test_sentenceKeys() {
        const tab = makeTab()
        mouseClick(findChild(tab, "rules.naturalLanguage"))
        const text = findChild(tab, "rules.sentence.text")
        tryVerify(() => text.activeFocus)
        verify(!findChild(tab, "rules.sentence.parse").enabled)
        typeText("From boss, archive")
        verify(findChild(tab, "rules.sentence.parse").enabled)
        keyClick(Qt.Key_Return)
        tryVerify(() => tab.model.showsConfirmation)
        verify(findChild(tab, "rules.sentence.confirmation").visible)

        // A click outside closes it as it stands; the button opens it again.
        const popup = findChild(tab, "rules.sentencePopup")
        mouseClick(tab, tab.width - 40, 40)
        tryVerify(() => !popup.visible)
        verify(!tab.model.showNLInput)
        verify(tab.model.showsConfirmation)
        mouseClick(findChild(tab, "rules.naturalLanguage"))
        tryVerify(() => popup.opened)
        verify(findChild(tab, "rules.sentence.confirmation").visible)
        keyClick(Qt.Key_Return)
        tryVerify(() => !tab.model.showNLInput)
        compare(fixture.engineRuleCount(), 1)
        compare(tab.model.rules.length, 1)
        compare(tab.model.rules[0].name, "From boss, archive")
        compare(tab.model.selectedRuleID, tab.model.rules[0].id)

        mouseClick(findChild(tab, "rules.naturalLanguage"))
        tryVerify(() => findChild(tab, "rules.sentence.text").activeFocus)
        typeText("from x")
        keyClick(Qt.Key_Escape)
        tryVerify(() => !tab.model.showNLInput)
        compare(tab.model.naturalLanguageText, "")
    }
}
