import QtQuick
import QtTest
import Orvane.Compose
import Orvane.Support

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
            compose.vm.sending.undoPendingSend()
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
            compose.vm.editor.subject = "Hello"
            keyClick(Qt.Key_Return, data.modifiers)
            verify(!compose.vm.sending.showUndoOverlay, "no To: nothing is sent")

            addRecipient("ann@example.com")
            verify(!compose.vm.sending.isSendDisabled)
            keyClick(Qt.Key_Return, data.modifiers)
            tryVerify(() => compose.vm.sending.showUndoOverlay)
            const text = findChild(compose, "compose.undoText")
            compare(text.text, "Sending in 30s...")
            verify(text.visible)
        }

        function watchSheet() { return findChild(compose, "watchForReplySheet") }

        // Opens the sheet from the bottom bar's button, as a user does.
        function openWatchSheet() {
            const button = findChild(compose, "compose.watchForReply")
            verify(button.visible, "shown while its flag is on")
            mouseClick(button)
            tryVerify(() => watchSheet().opened)
        }

        function closeWatchSheet() {
            if (watchSheet().opened)
                watchSheet().close()
            tryVerify(() => !watchSheet().visible)
        }

        // Return at once confirms three days after the sheet was built; the
        // bell takes the accent colour.
        function test_watchSheetReturnConfirmsThreeDays() {
            const button = findChild(compose, "compose.watchForReply")
            const opened = Date.now()
            openWatchSheet()
            keyClick(Qt.Key_Return)
            tryVerify(() => !watchSheet().visible)
            verify(compose.vm.sending.hasWatchDeadline, "confirmed")
            const deadline = compose.vm.sending.watchDeadline.getTime()
            verify(deadline >= opened + 259200000 && deadline <= Date.now() + 259200000, "three days ahead")
            verify(Qt.colorEqual(button.palette.buttonText, Theme.accent), "the accent colour")
            closeWatchSheet()
        }

        // The presets do not add up: the last one counts from its own click.
        function test_watchSheetPresetsCountFromTheClick() {
            openWatchSheet()
            mouseClick(findChild(watchSheet().contentItem, "watchForReply.preset.86400"))
            const clicked = Date.now()
            mouseClick(findChild(watchSheet().contentItem, "watchForReply.preset.604800"))
            verify(watchSheet().opened, "a preset neither confirms nor closes")
            mouseClick(findChild(watchSheet().contentItem, "watchForReply.watch"))
            tryVerify(() => !watchSheet().visible)
            const deadline = compose.vm.sending.watchDeadline.getTime()
            verify(deadline >= clicked + 604800000 && deadline <= Date.now() + 604800000, "one week after the click")
            closeWatchSheet()
        }

        // Escape closes the sheet and hands out nothing.
        function test_watchSheetEscapeCallsNothing() {
            const before = compose.vm.sending.hasWatchDeadline ? compose.vm.sending.watchDeadline.getTime() : -1
            openWatchSheet()
            mouseClick(findChild(watchSheet().contentItem, "watchForReply.preset.86400"))
            keyClick(Qt.Key_Escape)
            tryVerify(() => !watchSheet().visible)
            compare(compose.vm.sending.hasWatchDeadline ? compose.vm.sending.watchDeadline.getTime() : -1, before, "unchanged")
        }

        // A press anywhere along the To line, far from the entry's own
        // width, puts the cursor in it.
        function test_theWholeToLineTakesFocus() {
            const field = toField()
            verify(!field.entry.activeFocus)
            mouseClick(field, field.width - 10, field.height / 2)
            verify(field.entry.activeFocus)
        }

        // View Source shows the rendered HTML at once and hides it again;
        // hidden, it holds no copy of the body.
        function test_viewSourceTogglesThePanel() {
            const box = findChild(compose, "compose.viewSource")
            const panel = findChild(compose, "compose.sourcePanel")
            const source = findChild(compose, "compose.sourceText")
            compose.vm.editor.insertLink("https://example.org/a", "a link")
            verify(compose.vm.editor.sourceHTML.indexOf("https://example.org/a") >= 0)
            const wasOn = box.checked
            mouseClick(box)
            tryCompare(panel, "visible", !wasOn)
            compare(source.text, panel.visible ? compose.vm.editor.sourceHTML : "")
            mouseClick(box)
            tryCompare(panel, "visible", wasOn)
            compare(source.text, panel.visible ? compose.vm.editor.sourceHTML : "")
        }

        // The To line's chips are the window's recipients: adding one enables
        // Send, removing the last disables it again.
        function test_recipientLineIsTheMessagesList() {
            const send = findChild(compose, "compose.send")
            verify(!send.enabled)
            addRecipient("b@x")
            compare(compose.vm.recipients.toTokens.count, 1)
            verify(send.enabled)
            toField().model.removeToken("b@x")
            compare(compose.vm.recipients.toTokens.count, 0)
            verify(!send.enabled)
        }

        // An attached file shows as a chip named after it; its remove button
        // takes that attachment out.
        function test_attachmentChips() {
            compose.vm.attachments.addAttachment(Qt.resolvedUrl("tst_ComposeWindow.qml"))
            compare(compose.vm.attachments.files.count, 1)
            const chip = findChild(compose, "compose.attachment")
            verify(chip)
            tryVerify(() => chip.visible)
            const remove = findChild(chip, "compose.attachment.remove")
            compare(remove.Accessible.name, "Remove tst_ComposeWindow.qml")
            remove.clicked()
            compare(compose.vm.attachments.files.count, 0)
        }
    }
}
