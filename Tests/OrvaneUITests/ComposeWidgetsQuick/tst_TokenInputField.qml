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
            tryVerify(() => chips().length === 1)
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
            tryVerify(() => chips().length === 1, 5000, chips().map((c) => c.Accessible.name + c.visible + c.parent).join("|"))
            compare(chips()[0].Accessible.name, "Recipient: Doe, Jane")
        }

        function test_removeButtonRemovesTheToken() {
            field.tokens = [{ id: "a@x", name: "Ann", email: "a@x" }, { id: "b@x", name: "", email: "b@x" }]
            tryVerify(() => chips().length === 2)
            const shown = chips().map((chip) => chip.Accessible.name)
            compare(shown, ["Recipient: Ann", "Recipient: b@x"])
            waitForItemPolished(chips()[0].parent)
            const remove = findChild(chips()[0], "compose.recipientChip.remove")
            mouseClick(remove)
            compare(field.tokens.length, 1)
            compare(field.tokens[0].id, "b@x")
        }

        function topOf(item) { return item.mapToItem(field, 0, 0).y }

        function entryInView() {
            const top = topOf(field.entry)
            return top >= 0 && top + field.entry.height <= field.height + 1
        }

        function chipNamed(text) {
            return chips().find((chip) => chip.Accessible.name === "Recipient: " + text)
        }

        function inView(item) {
            const top = topOf(item)
            return item.visible && top >= 0 && top + item.height <= field.height + 1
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
            const row = field.entry.height + 4
            tryVerify(() => field.height > (field.shownRows - 1) * row, 5000, "height " + field.height)
            verify(field.height <= field.shownRows * row, "height " + field.height)
            field.entry.forceActiveFocus()
            tryVerify(entryInView)
            tryVerify(() => chipNamed("Person 199") !== undefined && inView(chipNamed("Person 199")))
            keyClick(Qt.Key_Z)
            keyClick(Qt.Key_Comma)
            compare(field.tokens.length, 201)
            tryVerify(() => chipNamed("z") !== undefined && inView(chipNamed("z")))
            tryVerify(entryInView)
        }

        // Sixty thousand recipients (a reply to all of a huge list) make
        // chips only for the rows in view and around them: one item each
        // held gigabytes and took the window for half a minute. Every one
        // is still there to scroll to and remove.
        function test_aHugeListMakesOnlyTheChipsInView() {
            const many = []
            for (let i = 0; i < 60000; ++i)
                many.push({ id: "p" + i + "@list.example", name: "", email: "p" + i + "@list.example" })
            field.tokens = many
            field.entry.forceActiveFocus()
            tryVerify(entryInView, 30000)
            verify(chips().length < 400, chips().length + " chips made")
            const last = "p59999@list.example"
            tryVerify(() => chipNamed(last) !== undefined && inView(chipNamed(last)), 30000)
            mouseClick(findChild(chipNamed(last), "compose.recipientChip.remove"))
            compare(field.tokens.length, 59999)
            compare(field.tokens[59998].id, "p59998@list.example")
            tryVerify(() => chipNamed(last) === undefined)
            tryVerify(entryInView)

            const lines = field.entry.parent.parent
            lines.contentY = 0
            tryVerify(() => chipNamed("p0@list.example") !== undefined && inView(chipNamed("p0@list.example")))
            verify(chips().length < 400, chips().length + " chips made")
        }

        // The line places chips by their texts' measures: each is wide
        // enough for what it shows, and no two in a row touch or pass the
        // line's width.
        function test_chipsHoldTheirTextsWithoutOverlapping() {
            const texts = ["a", "Ann Lee", "A rather long recipient name here", "محمد بن راشد", "山田 太郎",
                           "Zoë Ångström", "e\u0301 combining", "😀 Smile", "x".repeat(90), "i", "WWWWWWWW"]
            field.tokens = texts.map((text, i) => ({ id: String(i), name: text, email: i + "@x" }))
            tryVerify(() => chips().length === texts.length, 5000, chips().map((c) => c.Accessible.name + c.visible).join("|"))
            const shown = chips()
            for (const chip of shown)
                verify(chip.implicitWidth <= chip.width + 0.5,
                       chip.Accessible.name + ": needs " + chip.implicitWidth + ", has " + chip.width)
            const byRow = {}
            for (const chip of shown)
                (byRow[topOf(chip)] = byRow[topOf(chip)] || []).push(chip)
            verify(Object.keys(byRow).length > 1, "the chips wrap")
            for (const row of Object.values(byRow)) {
                row.sort((a, b) => a.x - b.x)
                for (let i = 1; i < row.length; ++i)
                    verify(row[i].x >= row[i - 1].x + row[i - 1].width + 4, row[i].Accessible.name + " touches its neighbour")
                const end = row[row.length - 1].mapToItem(field, row[row.length - 1].width, 0).x
                verify(row.length === 1 || end <= field.width, "a row ends at " + end)
            }
        }

        function test_chipsWrap() {
            field.tokens = [
                { id: "1", name: "A rather long recipient name", email: "1@x" },
                { id: "2", name: "Another rather long name", email: "2@x" },
                { id: "3", name: "A third long recipient", email: "3@x" },
            ]
            tryVerify(() => chips().length === 3)
            const all = chips().sort((a, b) => topOf(a) - topOf(b))
            tryVerify(() => topOf(all[2]) > topOf(all[0]))
            verify(topOf(field.entry) >= topOf(all[2]))
            verify(field.height > all[0].height * 2)
        }
    }
}
