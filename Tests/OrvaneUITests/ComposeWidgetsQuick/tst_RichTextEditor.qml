import QtQuick
import QtTest
import Orvane.ComposeWidgets

Item {
    id: window
    width: 640
    height: 400

    ComposeToolbarState { id: compose }

    RichTextEditor {
        id: editor
        anchors.fill: parent
        spellCheckEnabled: false
        commandHost: compose
    }

    SignalSpy { id: edits; target: editor; signalName: "textEdited" }

    TestCase {
        name: "RichTextEditor"
        when: windowShown

        function init() {
            editor.acceptSuggestionHandler = () => false
            editor.dismissSuggestionHandler = () => false
            editor.fileDropHandler = (urls) => {}
            editor.textArea.clear()
            editor.textArea.forceActiveFocus()
            edits.clear()
        }

        function test_tab_data() {
            return [
                { tag: "claimed", claim: true, text: "ab" },
                { tag: "not claimed", claim: false, text: "a\tb" },
            ]
        }

        // A Tab the host uses inserts nothing; otherwise it is an ordinary tab.
        function test_tab(data) {
            let calls = 0
            editor.acceptSuggestionHandler = () => { ++calls; return data.claim }
            keyClick("a")
            keyClick(Qt.Key_Tab)
            keyClick("b")
            compare(calls, 1)
            compare(editor.model.plainText(), data.text)
        }

        function test_escapeGoesToTheHost() {
            let calls = 0
            editor.dismissSuggestionHandler = () => { ++calls; return true }
            keyClick(Qt.Key_Escape)
            compare(calls, 1)
        }

        function test_focusIsReported() {
            let reports = []
            editor.focusChangeHandler = (focused) => reports.push(focused)
            editor.textArea.focus = false
            editor.textArea.forceActiveFocus()
            compare(reports, [false, true])
        }

        // The host's command is applied once and handed back empty; the
        // text area's own Ctrl+Z undoes it, one stack for both.
        function test_hostCommandsAndUndo() {
            keyClick("h")
            keyClick("i")
            editor.textArea.selectAll()
            compose.send("bold")
            tryVerify(() => compose.pendingCommand === null)
            verify(String(editor.model.mailHtml()).indexOf("font-weight:700") >= 0)
            keySequence("Ctrl+Z")
            verify(String(editor.model.mailHtml()).indexOf("font-weight:700") < 0)
            compare(editor.model.plainText(), "hi")
        }
    }
}
