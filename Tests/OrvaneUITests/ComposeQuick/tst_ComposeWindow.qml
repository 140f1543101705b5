import QtQuick
import QtTest
import Orvane.Compose

Item {
    width: 900
    height: 640

    ComposeWindow {
        id: compose
        anchors.fill: parent
        viewModel: composeSession.viewModel
    }

    TestCase {
        name: "ComposeWindow"
        when: windowShown

        function toField() { return findChild(compose, "compose.recipients.to") }

        // Types an address into the To line and commits it, as a user does.
        function addRecipient(address) {
            const field = toField()
            field.entry.forceActiveFocus()
            for (const letter of address)
                keyClick(letter)
            keyClick(Qt.Key_Return)
            compose.forceActiveFocus()
        }

        function init() {
            compose.vm.undoPendingSend()
            toField().tokens = []
            compose.forceActiveFocus()
        }

        function test_sendShortcuts_data() {
            return [
                { tag: "Ctrl+Return", modifiers: Qt.ControlModifier },
                { tag: "Ctrl+Shift+Return", modifiers: Qt.ControlModifier | Qt.ShiftModifier },
            ]
        }

        function test_sendShortcuts(data) {
            compose.vm.subject = "Hello"
            keyClick(Qt.Key_Return, data.modifiers)
            verify(!compose.vm.showUndoOverlay, "no To: nothing is sent")

            addRecipient("ann@example.com")
            verify(!compose.vm.isSendDisabled)
            keyClick(Qt.Key_Return, data.modifiers)
            tryVerify(() => compose.vm.showUndoOverlay)
            const text = findChild(compose, "compose.undoText")
            compare(text.text, "Sending in 30s...")
            verify(text.visible)
        }

        // Watch for Reply takes a deadline for the message (three days ahead
        // until its sheet exists), shown by the button's colour.
        function test_watchForReplyTakesADeadline() {
            const button = findChild(compose, "compose.watchForReply")
            verify(button.visible, "shown while its flag is on")
            verify(!compose.vm.hasWatchDeadline, "no deadline at first")
            const before = Qt.color(button.palette.buttonText)
            button.clicked()
            verify(compose.vm.hasWatchDeadline, "a deadline once pressed")
            verify(!Qt.colorEqual(button.palette.buttonText, before), "the accent colour")
        }

        // A press anywhere along the To line, far from the entry's own
        // width, puts the cursor in it.
        function test_theWholeToLineTakesFocus() {
            const field = toField()
            verify(!field.entry.activeFocus)
            mouseClick(field, field.width - 10, field.height / 2)
            verify(field.entry.activeFocus)
        }

        // View Source shows the rendered HTML at once and hides it again.
        function test_viewSourceTogglesThePanel() {
            const box = findChild(compose, "compose.viewSource")
            const panel = findChild(compose, "compose.sourcePanel")
            const wasOn = box.checked
            mouseClick(box)
            tryCompare(panel, "visible", !wasOn)
            mouseClick(box)
            tryCompare(panel, "visible", wasOn)
        }

        // The To line's chips are the window's recipients: adding one enables
        // Send, removing the last disables it again.
        function test_recipientLineIsTheMessagesList() {
            const send = findChild(compose, "compose.send")
            verify(!send.enabled)
            addRecipient("b@x")
            compare(compose.vm.toTokens.count, 1)
            verify(send.enabled)
            toField().model.removeToken("b@x")
            compare(compose.vm.toTokens.count, 0)
            verify(!send.enabled)
        }

        // An attached file shows as a chip named after it; its remove button
        // takes that attachment out.
        function test_attachmentChips() {
            compose.vm.addAttachment(Qt.resolvedUrl("tst_ComposeWindow.qml"))
            compare(compose.vm.attachments.count, 1)
            const chip = findChild(compose, "compose.attachment")
            verify(chip)
            tryVerify(() => chip.visible)
            const remove = findChild(chip, "compose.attachment.remove")
            compare(remove.Accessible.name, "Remove tst_ComposeWindow.qml")
            remove.clicked()
            compare(compose.vm.attachments.count, 0)
        }
    }
}
