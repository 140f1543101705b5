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

        function init() {
            compose.vm.undoPendingSend()
            compose.vm.toTokens = []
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

            compose.vm.toTokens = [{ id: "ann@example.com", name: "", email: "ann@example.com" }]
            verify(!compose.vm.isSendDisabled)
            keyClick(Qt.Key_Return, data.modifiers)
            tryVerify(() => compose.vm.showUndoOverlay)
            const text = findChild(compose, "compose.undoText")
            compare(text.text, "Sending in 30s...")
            verify(text.visible)
        }

        function test_sendButtonFollowsTheGate() {
            const send = findChild(compose, "compose.send")
            verify(!send.enabled)
            compose.vm.toTokens = [{ id: "b@x", name: "B", email: "b@x" }]
            verify(send.enabled)
        }
    }
}
