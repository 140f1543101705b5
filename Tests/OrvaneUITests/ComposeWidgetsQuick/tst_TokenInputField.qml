import QtQuick
import QtTest
import Orvane.ComposeWidgets

Item {
    width: 500
    height: 300

    TokenInputField {
        id: field
        width: 400
        label: "To:"
        inputAccessibilityLabel: "To"
    }

    TestCase {
        name: "TokenInputField"
        when: windowShown

        function init() {
            field.tokens = []
            field.model.inputText = ""
            field.entry.forceActiveFocus()
        }

        function chips() {
            let found = []
            const walk = (item) => {
                for (let i = 0; i < item.children.length; ++i) {
                    const child = item.children[i]
                    if (child.objectName === "compose.recipientChip")
                        found.push(child)
                    walk(child)
                }
            }
            walk(field)
            return found
        }

        // The comma is never typed: it turns the trimmed text into a chip.
        function test_commaCommitsTheTrimmedText() {
            keyClick(Qt.Key_Space)
            keyClick("b")
            keyClick("o")
            keyClick(Qt.Key_Space)
            keyClick(",")
            compare(field.tokens.length, 1)
            compare(field.tokens[0].email, "bo")
            compare(field.entry.text, "")
            const chip = chips()[0]
            compare(chip.Accessible.name, "Recipient: bo")
        }

        // Inside a quoted name the comma is typed like any other character;
        // the one after the address makes the chip, named.
        function test_aQuotedNameKeepsItsComma() {
            for (const c of "\"Doe, Jane\" <jane@x.example>")
                keyClick(c)
            compare(field.entry.text, "\"Doe, Jane\" <jane@x.example>")
            keyClick(",")
            compare(field.tokens.length, 1)
            compare(field.tokens[0].name, "Doe, Jane")
            compare(field.tokens[0].email, "jane@x.example")
            compare(field.entry.text, "")
            compare(chips()[0].Accessible.name, "Recipient: Doe, Jane")
        }

        function test_removeButtonRemovesTheToken() {
            field.tokens = [{ id: "a@x", name: "Ann", email: "a@x" }, { id: "b@x", name: "", email: "b@x" }]
            const shown = chips().map((chip) => chip.Accessible.name)
            compare(shown, ["Recipient: Ann", "Recipient: b@x"])
            waitForItemPolished(chips()[0].parent)
            const remove = findChild(chips()[0], "compose.recipientChip.remove")
            mouseClick(remove)
            compare(field.tokens.length, 1)
            compare(field.tokens[0].id, "b@x")
        }

        // Chips wrap in rows under the field's width; the entry follows them.
        // A reply to all of a long list: the chips still wrap, but the line
        // shows at most its rows and scrolls, with the entry in view, so
        // what follows the line stays in the window.
        function test_aLongListScrollsWithinItsRows() {
            const many = []
            for (let i = 0; i < 200; ++i)
                many.push({ id: String(i), name: "Person " + i, email: i + "@x" })
            field.tokens = many
            tryVerify(() => chips().length === 200)
            const row = field.entry.height + 4
            tryVerify(() => field.height > (field.shownRows - 1) * row, 5000, "height " + field.height)
            verify(field.height <= field.shownRows * row, "height " + field.height)
            field.entry.forceActiveFocus()
            tryVerify(() => {
                const top = field.entry.mapToItem(field, 0, 0).y
                return top >= 0 && top + field.entry.height <= field.height + 1
            })
            keyClick(Qt.Key_Z)
            keyClick(Qt.Key_Comma)
            tryVerify(() => chips().length === 201)
            tryVerify(() => {
                const top = field.entry.mapToItem(field, 0, 0).y
                return top >= 0 && top + field.entry.height <= field.height + 1
            })
        }

        function test_chipsWrap() {
            field.tokens = [
                { id: "1", name: "A rather long recipient name", email: "1@x" },
                { id: "2", name: "Another rather long name", email: "2@x" },
                { id: "3", name: "A third long recipient", email: "3@x" },
            ]
            const all = chips()
            tryVerify(() => all[2].y > all[0].y)
            verify(field.entry.y >= all[2].y)
            verify(field.height > all[0].height * 2)
        }
    }
}
