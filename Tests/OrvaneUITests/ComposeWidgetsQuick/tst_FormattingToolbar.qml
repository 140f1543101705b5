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
