import QtQuick
import QtQuick.Controls
import QtTest
import Orvane.Support

Item {
    width: 400
    height: 400

    DateTimePicker {
        id: picker
        width: 300
        // 6 May 2030, 10:30 by the caller's clock.
        minimumDate: new Date(2030, 4, 6, 10, 30)
        dateTime: new Date(2030, 4, 6, 12, 0)
    }
    SignalSpy { id: picks; target: picker; signalName: "picked" }
    // Across Berlin's clock changes of 2027 (the suite runs on Berlin's clock).
    DateTimePicker {
        id: changePicker
        y: 400
        width: 300
        minimumDate: new Date(2027, 2, 1, 0, 0)
        dateTime: new Date(2027, 2, 27, 12, 0)
    }

    Image {
        id: icon
        source: IconCatalog.source("xmark")
        sourceSize: Qt.size(16, 16)
    }

    ViewLoader { id: view; viewName: "Import Mailbox" }

    // Choices that read as markup: a server's label or folder, an imported
    // file's column.
    readonly property var markupNames: ['<img src="x.png">Plans', "<b>Bold</b>", "&lt;Quoted&gt;"]
    TextField { id: typed; x: 220; y: 300; width: 120 }
    Popover { id: popover; x: 220; y: 340; width: 100; height: 40 }
    PlainComboBox { id: plainNames; y: 300; width: 200; model: markupNames }
    PlainComboBox {
        id: plainRoles
        y: 340
        width: 200
        textRole: "title"
        model: markupNames.map(name => ({ title: name }))
    }

    TestCase {
        name: "Support"
        when: windowShown

        function dayCell(year, month, day) {
            return findChild(picker, "dateTimePicker.day." + year + "-" + month + "-" + day)
        }

        // Days and times before the minimum cannot be chosen; a later day keeps
        // the time of day; the hour and minute boxes move the time, never below
        // the minimum.
        // Every choice of an open list shows as written, whether the model is
        // of texts or of objects read by their role: the style's rows drew
        // `<img ...>` as an image, and crashed placing it.
        function test_plainComboBoxShowsEveryChoiceAsWritten_data() {
            return [{ tag: "texts", box: plainNames }, { tag: "roles", box: plainRoles }]
        }
        function test_plainComboBoxShowsEveryChoiceAsWritten(data) {
            data.box.popup.open()
            tryVerify(() => data.box.popup.opened)
            const rows = data.box.popup.contentItem
            tryCompare(rows, "count", markupNames.length)
            for (let i = 0; i < markupNames.length; ++i) {
                const row = rows.itemAtIndex(i)
                compare(row.text, markupNames[i])
                compare(row.contentItem.text, markupNames[i])
                compare(row.contentItem.textFormat, Text.PlainText)
            }
            data.box.popup.close()
            tryVerify(() => !data.box.popup.visible)
        }

        // Escape closes an open popover, and the keys go back to what had
        // them: a popup without the focus let Escape pass and stayed open.
        function test_escapeClosesAPopoverAndTheKeysGoBack() {
            typed.forceActiveFocus()
            popover.open()
            tryVerify(() => popover.opened)
            keyClick(Qt.Key_Escape)
            tryVerify(() => !popover.visible)
            verify(typed.activeFocus)
            keyClick(Qt.Key_A)
            compare(typed.text, "a")
        }

        function test_dateTimePickerStaysAtOrAfterItsMinimum() {
            compare(findChild(picker, "dateTimePicker.previousMonth").enabled, false)
            tryVerify(() => dayCell(2030, 5, 5) !== null)
            mouseClick(dayCell(2030, 5, 5))
            compare(picks.count, 0)
            compare(picker.dateTime.getDate(), 6)

            mouseClick(dayCell(2030, 5, 20))
            compare(picks.count, 1)
            compare(picker.dateTime.getDate(), 20)
            compare(picker.dateTime.getHours(), 12)

            const hour = findChild(picker, "dateTimePicker.hour")
            hour.value = 7
            hour.valueModified()
            compare(picker.dateTime.getHours(), 7)

            mouseClick(dayCell(2030, 5, 6))
            // 07:00 on the minimum's day is before it: the minimum is taken.
            compare(picker.dateTime.getTime(), new Date(2030, 4, 6, 10, 30).getTime())
            compare(hour.value, 10)
            compare(findChild(picker, "dateTimePicker.minute").value, 30)

            findChild(picker, "dateTimePicker.nextMonth").clicked()
            compare(findChild(picker, "dateTimePicker.previousMonth").enabled, true)
            tryVerify(() => dayCell(2030, 6, 3) !== null)
            mouseClick(dayCell(2030, 6, 3))
            compare(picker.dateTime.getMonth(), 5)
            compare(picker.dateTime.getDate(), 3)
        }

        // A time the clock skips is the first moment after the skip, and a
        // time it shows twice is its first occurrence, whether the time or
        // the day is chosen last: 02:30 of the spring-forward day became
        // 01:30, before the time the user picked.
        function test_dateTimePickerAcrossClockChanges() {
            const hour = findChild(changePicker, "dateTimePicker.hour")
            const minute = findChild(changePicker, "dateTimePicker.minute")
            changePicker.choose(new Date(2027, 2, 28, 12, 0))
            minute.value = 30
            minute.valueModified()
            hour.value = 2
            hour.valueModified()
            compare(changePicker.dateTime.toISOString(), "2027-03-28T01:00:00.000Z")
            compare(hour.value, 3)
            compare(minute.value, 0)

            changePicker.choose(new Date(2027, 2, 27, 2, 30))
            changePicker.choose(changePicker.onDay(2027, 2, 28))
            compare(changePicker.dateTime.toISOString(), "2027-03-28T01:00:00.000Z")

            changePicker.choose(new Date(2027, 9, 31, 12, 0))
            minute.value = 30
            minute.valueModified()
            hour.value = 2
            hour.valueModified()
            compare(changePicker.dateTime.toISOString(), "2027-10-31T00:30:00.000Z")

            changePicker.choose(new Date(2027, 9, 30, 2, 30))
            changePicker.choose(changePicker.onDay(2027, 9, 31))
            compare(changePicker.dateTime.toISOString(), "2027-10-31T00:30:00.000Z")
        }

        // A view whose module is missing is reported, not made; one that loads
        // is made as usual.
        function test_aViewThatCannotBeMadeSaysSo_data() {
            return [
                { tag: "module missing", file: "views/NeedsAMissingModule.qml", failed: true },
                { tag: "present", file: "views/Present.qml", failed: false },
            ]
        }
        function test_aViewThatCannotBeMadeSaysSo(data) {
            view.active = false
            view.source = Qt.resolvedUrl(data.file)
            view.active = true
            compare(view.failed, data.failed)
            compare(view.item === null, data.failed)
            compare(view.failureMessage, data.failed
                    ? "Import Mailbox is not available: a part of Orvane that it needs is not installed." : "")
        }

        function test_iconLoadsFromTheModule() {
            tryCompare(icon, "status", Image.Ready)
            compare(icon.implicitWidth, 16)
        }

        function test_fillsKeepTheirBaseColourAtTheNamedOpacity() {
            compare(Theme.chipFill.a.toFixed(2), "0.12")
            compare(Theme.chipFill.b, Theme.systemBlue.b)
        }

        // Banners pass colour names as well as colours; a name must keep its
        // hue rather than fall to black or grey.
        function test_aColourNameKeepsItsChannels_data() {
            return [
                { tag: "name", base: "#ff3b30" },
                { tag: "colour", base: Qt.rgba(1, 0x3b / 255, 0x30 / 255, 1) }
            ]
        }
        function test_aColourNameKeepsItsChannels(data) {
            const tinted = Theme.withAlpha(data.base, 0.08)
            compare(Math.round(tinted.r * 255), 0xff)
            compare(Math.round(tinted.g * 255), 0x3b)
            compare(Math.round(tinted.b * 255), 0x30)
            compare(tinted.a.toFixed(2), "0.08")
        }
    }
}
