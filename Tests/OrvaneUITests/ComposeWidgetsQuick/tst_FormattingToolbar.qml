import QtQuick
import QtTest
import Orvane.ComposeWidgets

Item {
    width: 1600
    height: 200

    ComposeToolbarState { id: compose }

    FormattingToolbar {
        id: toolbar
        compose: compose
        width: parent.width
    }

    SignalSpy { id: sent; target: compose; signalName: "commandSent" }

    TestCase {
        name: "FormattingToolbar"
        when: windowShown

        function init() { sent.clear() }

        function test_messageOptionsFollowTheDefaultToggles() {
            verify(findChild(toolbar, "compose.toolbar.readReceipt") !== null)
            compare(findChild(toolbar, "compose.toolbar.expiry"), null)
            verify(findChild(toolbar, "compose.toolbar.ai").enabled)
        }

        function test_shortcuts_data() {
            return [
                { tag: "strikethrough", key: Qt.Key_X, modifiers: Qt.ControlModifier | Qt.ShiftModifier, kind: "strikethrough" },
                { tag: "justify", key: Qt.Key_J, modifiers: Qt.ControlModifier | Qt.ShiftModifier, kind: "alignJustify" },
                { tag: "H2", key: Qt.Key_2, modifiers: Qt.ControlModifier | Qt.AltModifier, kind: "heading", level: 2 },
                { tag: "bold has none", key: Qt.Key_B, modifiers: Qt.ControlModifier, kind: "" },
            ]
        }

        function test_shortcuts(data) {
            keyClick(data.key, data.modifiers)
            if (data.kind === "") {
                compare(sent.count, 0)
                return
            }
            compare(sent.count, 1)
            compare(sent.signalArguments[0][0].kind, data.kind)
            if (data.level !== undefined)
                compare(sent.signalArguments[0][0].level, data.level)
        }

        function test_buttonsSendTheirCommandEachPress() {
            const bold = findChild(toolbar, "compose.toolbar.bold")
            mouseClick(bold)
            mouseClick(bold)
            compare(sent.count, 2)
            compare(bold.Accessible.name, "Bold")
        }

        function test_sizeStepperStoresTheSize() {
            const stepper = findChild(toolbar, "compose.toolbar.fontSize")
            compare(stepper.displayText, "14 pt")
            mouseClick(stepper.up.indicator)
            compare(compose.defaultFontSize, 15)
            compare(stepper.displayText, "15 pt")
        }

        // A size typed into the box, with or without its unit, is taken on
        // Return within the range; letters do not go in.
        function test_sizeStepperTakesATypedSize_data() {
            return [
                { tag: "number", typed: "18", size: 18 },
                { tag: "with its unit", typed: "20 pt", size: 20 },
                { tag: "below the range", typed: "9", size: 10 },
                { tag: "above the range", typed: "30", size: 24 },
                { tag: "letters", typed: "ab", size: 14 },
            ]
        }

        function test_sizeStepperTakesATypedSize(data) {
            compose.defaultFontSize = 14
            const stepper = findChild(toolbar, "compose.toolbar.fontSize")
            mouseClick(stepper.contentItem)
            verify(stepper.contentItem.activeFocus)
            stepper.contentItem.selectAll()
            for (const character of data.typed)
                keyClick(character === " " ? Qt.Key_Space : character)
            keyClick(Qt.Key_Return)
            compare(compose.defaultFontSize, data.size)
            compare(stepper.displayText, data.size + " pt")
        }

        function test_linkPopoverFollowsItsFlag() {
            mouseClick(findChild(toolbar, "compose.toolbar.link"))
            verify(compose.showLinkPopover)
            const popover = findChild(toolbar, "compose.linkPopover")
            tryVerify(() => popover.opened)
            compose.cancelLink()
            tryVerify(() => !popover.visible)
        }
    }
}
