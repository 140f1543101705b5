import QtQuick
import QtQuick.Controls
import Orvane.Support
import Orvane.ComposeWidgets

// The compose body (and the rich signature editor): a rich-text TextArea
// whose document RichTextEditorModel formats. The host keeps the command to
// apply in `commandHost.pendingCommand` (any object with such a property);
// the editor applies it once and sets it back to null.
Item {
    id: root

    property QtObject commandHost: null
    property string fontName: "System"
    property real fontSize: 14
    property bool spellCheckEnabled: true
    // The text view's four handlers.
    property var focusChangeHandler: function(focused) {}
    property var acceptSuggestionHandler: function() { return false }
    property var dismissSuggestionHandler: function() { return false }
    property var fileDropHandler: function(urls) {}

    readonly property alias model: editorModel
    readonly property alias textArea: area

    // After every edit and applied command, with the whole text.
    signal textEdited(string plainText)

    implicitWidth: 480
    implicitHeight: 240

    RichTextEditorModel {
        id: editorModel
        textDocument: area.textDocument
        fontName: root.fontName
        fontSize: root.fontSize
        spellCheckEnabled: root.spellCheckEnabled
        onTextEdited: (plainText) => root.textEdited(plainText)
        onSelectRequested: (start, end) => area.select(start, end)
        onFilesDropped: (urls) => root.fileDropHandler(urls)
        onPendingCommandChanged: {
            if (editorModel.pendingCommand === undefined && root.commandHost)
                root.commandHost.pendingCommand = null
        }
    }

    Connections {
        target: root.commandHost
        ignoreUnknownSignals: true
        function onPendingCommandChanged() {
            const command = root.commandHost.pendingCommand
            if (command !== undefined && command !== null)
                editorModel.pendingCommand = command
        }
        // The stored compose font changed (the host binds fontName and
        // fontSize to it): a body with text takes it throughout.
        function onComposeFontChanged() { editorModel.applyFontToWholeBody() }
    }

    ScrollView {
        id: scroller
        anchors.fill: parent
        background: Rectangle { color: Theme.textBackground }

        TextArea {
            id: area
            objectName: "compose.body"
            textFormat: TextEdit.RichText
            wrapMode: TextEdit.Wrap
            selectByMouse: true
            persistentSelection: true
            padding: 12
            color: Theme.text
            font.family: root.fontName === "System" ? Qt.application.font.family : root.fontName
            font.pointSize: root.fontSize
            background: null
            Accessible.name: "Message body"

            onActiveFocusChanged: root.focusChangeHandler(activeFocus)
            onSelectionStartChanged: editorModel.setSelection(selectionStart, selectionEnd)
            onSelectionEndChanged: editorModel.setSelection(selectionStart, selectionEnd)
            onCursorPositionChanged: editorModel.setSelection(selectionStart, selectionEnd)

            // Tab and Escape are the host's first (a writing suggestion may
            // be showing); a pasted image may go in inline.
            Keys.onPressed: (event) => {
                if (event.key === Qt.Key_Tab && event.modifiers === Qt.NoModifier) {
                    event.accepted = root.acceptSuggestionHandler() === true
                } else if (event.key === Qt.Key_Escape) {
                    event.accepted = root.dismissSuggestionHandler() === true
                } else if (event.matches(StandardKey.Paste)) {
                    event.accepted = editorModel.pasteInlineImage()
                }
            }
        }
    }

    // Dropped local files go to the host as attachments; other drags (text)
    // are the text area's.
    DropArea {
        id: drops
        objectName: "compose.bodyDropArea"
        anchors.fill: parent
        onEntered: (drag) => { drag.accepted = drag.hasUrls && editorModel.hasLocalFiles(drag.urls) }
        onDropped: (drop) => {
            if (editorModel.takeFileDrop(drop.urls))
                drop.accept(Qt.CopyAction)
        }
    }
}
