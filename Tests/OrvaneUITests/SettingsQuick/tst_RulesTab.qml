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
        mouseClick(findChild(tab, "rules.save"))
        compare(fixture.engineRuleCount(), 1)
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
