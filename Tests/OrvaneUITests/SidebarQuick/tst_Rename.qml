import QtQuick
import QtQuick.Controls
import QtTest
import Orvane.Sidebar

TestCase {
    id: testCase
    name: "RenameFolderDialog"
    when: windowShown
    width: 500
    height: 300

    // Stands in for the view model: the dialog only reads these members.
    QtObject {
        id: model
        property bool renameSheetOpen: false
        property string renameText: ""
        readonly property bool canRename: renameText.trim().length > 0
        property int commits: 0
        property int cancels: 0
        function commitFolderRenameLater() { commits += 1 }
        function cancelRename() { cancels += 1; renameSheetOpen = false }
    }

    Item {
        width: 500
        height: 300
        RenameFolderDialog { id: dialog; viewModel: model }
    }

    function openWith(text) {
        model.commits = 0
        model.renameText = text
        model.renameSheetOpen = true
        tryCompare(dialog, "opened", true)
        const field = findChild(dialog.contentItem, "sidebar.renameField")
        field.forceActiveFocus()
        return field
    }

    function test_returnRenamesUnlessTheTrimmedNameIsEmpty_data() {
        return [
            { tag: "a name", text: "  New  ", commits: 1 },
            { tag: "only spaces", text: "   ", commits: 0 },
            { tag: "empty", text: "", commits: 0 },
        ]
    }

    function test_returnRenamesUnlessTheTrimmedNameIsEmpty(data) {
        const field = openWith(data.text)
        keyClick(Qt.Key_Return)
        compare(model.commits, data.commits)
        compare(findChild(dialog.contentItem, "sidebar.renameButton").enabled, data.commits > 0)
        model.renameSheetOpen = false
        tryCompare(dialog, "opened", false)
    }

    function test_typingReachesTheModel() {
        const field = openWith("Old")
        field.selectAll()
        keyClick(Qt.Key_X)
        compare(model.renameText, "x")
        keyClick(Qt.Key_Return)
        compare(model.commits, 1)
        model.renameSheetOpen = false
        tryCompare(dialog, "opened", false)
    }
}
