import QtQuick
import QtQuick.Controls
import QtTest
import Orvane.Calendar

TestCase {
    id: testCase
    name: "CalendarEventDetailSheet"
    when: windowShown
    width: 600
    height: 500

    Item {
        width: 600
        height: 500
        CalendarEventDetailSheet { id: sheet }
    }

    function openTyped(title) {
        sheet.openNew(new Date(2026, 7, 20, 17, 45))
        tryCompare(sheet, "opened", true)
        const field = findChild(sheet.contentItem, "calendarEventDetailSheet.title")
        field.forceActiveFocus()
        keySequence("ctrl+a")
        for (const character of title)
            keyClick(character)
        return field
    }

    function test_newEventOpensAtNineWithSaveDisabled() {
        sheet.openNew(new Date(2026, 7, 20, 17, 45))
        tryCompare(sheet, "opened", true)
        compare(sheet.model.heading, "New Event")
        compare(sheet.model.startDate.getHours(), 9)
        compare(sheet.model.endDate.getHours(), 10)
        const save = findChild(sheet.contentItem, "calendarEventDetailSheet.save")
        verify(!save.enabled)
        openTyped("Dentist")
        verify(save.enabled)
        sheet.close()
        tryCompare(sheet, "visible", false)
    }

    // Return saves nothing; Escape closes without saving.
    function test_returnDoesNotSaveAndEscapeCloses() {
        openTyped("Dentist")
        keyClick(Qt.Key_Return)
        wait(0)
        verify(!sheet.model.isSaving)
        compare(sheet.model.saveError, "")
        verify(sheet.opened)
        keyClick(Qt.Key_Escape)
        tryCompare(sheet, "visible", false)
        compare(sheet.model.saveError, "")
    }

    // No calendar store answers here: a save says so in the sheet, which stays.
    function test_aRefusedSaveShowsTheSentence() {
        openTyped("Dentist")
        mouseClick(findChild(sheet.contentItem, "calendarEventDetailSheet.save"))
        tryCompare(sheet.model, "saveError", "Calendar access not authorized")
        const error = findChild(sheet.contentItem, "calendarEventDetailSheet.error")
        verify(error.visible)
        verify(sheet.opened)
        verify(findChild(sheet.contentItem, "calendarEventDetailSheet.save").enabled)
        sheet.close()
        tryCompare(sheet, "visible", false)
    }
}
