import QtQuick
import QtQuick.Controls
import QtTest
import Orvane.Settings
import Orvane.Shell
import Orvane.Support

TestCase {
    id: testCase
    name: "Settings"
    when: windowShown
    width: 900
    height: 720
    visible: true

    Component {
        id: viewComponent
        SettingsView { width: 900; height: 720 }
    }
    Component {
        id: sheetComponent
        Item {
            width: 900
            height: 720
            property alias session: session
            property alias popup: popup
            ViewSession { id: session }
            KeyboardShortcutsSheetPopup { id: popup; anchors.centerIn: parent; session: session }
        }
    }

    Component {
        id: consentComponent
        EULAConsentView { width: 720; height: 720 }
    }

    SignalSpy { id: announced; target: Preferences; signalName: "valueChanged" }

    function init() { fixture.clearSettings() }

    function tabIds(view) {
        const strip = findChild(view, "settings.tabs")
        const ids = []
        for (let i = 0; i < strip.count; ++i)
            ids.push(strip.itemAt(i).objectName.replace("settings.tab.", ""))
        return ids
    }

    function test_segmentsAndTabKeys() {
        const view = createTemporaryObject(viewComponent, testCase)
        compare(tabIds(view).length, 6)
        compare(view.model.selectedTab, "general")
        compare(findChild(view, "settings.content.general").isAdvanced, false)

        // Ctrl+Tab walks forward, Ctrl+Shift+Tab back, round the ends.
        keyClick(Qt.Key_Tab, Qt.ControlModifier)
        compare(view.model.selectedTab, "accounts")
        keyClick(Qt.Key_Backtab, Qt.ControlModifier | Qt.ShiftModifier)
        keyClick(Qt.Key_Backtab, Qt.ControlModifier | Qt.ShiftModifier)
        compare(view.model.selectedTab, "notifications")
        verify(findChild(view, "notificationsSettingsTab") !== null)

        // The strip's arrow keys, once it has the focus.
        const strip = findChild(view, "settings.tabs")
        strip.forceActiveFocus()
        keyClick(Qt.Key_Left)
        compare(view.model.selectedTab, "privacy")

        // A click on the Advanced segment: fourteen tabs, Privacy kept.
        mouseClick(findChild(view, "settings.mode.advanced"))
        compare(fixture.stored("settings.mode"), "advanced")
        compare(tabIds(view).length, 14)
        compare(view.model.selectedTab, "privacy")
        compare(strip.currentIndex, 9)
        mouseClick(findChild(view, "settings.tab.rules"))
        compare(view.model.selectedTab, "rules")
        mouseClick(findChild(view, "settings.tab.general"))
        compare(findChild(view, "settings.content.general").isAdvanced, true)
        mouseClick(findChild(view, "settings.tab.rules"))

        // Back to Simple: Rules is not listed, so General shows, built anew.
        const mode = findChild(view, "settings.mode")
        mode.forceActiveFocus()
        keyClick(Qt.Key_Left)
        compare(fixture.stored("settings.mode"), "simple")
        compare(view.model.selectedTab, "general")
        compare(strip.currentIndex, 0)
        compare(findChild(view, "settings.content.general").isAdvanced, false)
    }

    // The window's mode never opens a tab's own advanced sections.
    function test_notificationsAdvancedLinkIsTheTabsOwn() {
        fixture.store("settings.mode", "advanced")
        const view = createTemporaryObject(viewComponent, testCase)
        view.model.selectTab("notifications")
        const tab = findChild(view, "notificationsSettingsTab")
        const link = findChild(tab, "notifications.advancedLink")
        compare(link.text, "Show Advanced Settings")
        verify(!findChild(tab, "notifications.vip").visible)
        verify(!findChild(tab, "notifications.threshold").visible)
        mouseClick(link)
        compare(link.text, "Hide Advanced Settings")
        verify(findChild(tab, "notifications.vip").visible)
        verify(findChild(tab, "notifications.perAccount.empty").visible)
        // The window's mode leaves the tab, and its own switch, as they are.
        mouseClick(findChild(view, "settings.mode.simple"))
        compare(view.model.selectedTab, "notifications")
        compare(findChild(view, "notificationsSettingsTab"), tab)
        compare(link.text, "Hide Advanced Settings")
        // Shown again, the tab starts with its sections folded.
        view.model.selectTab("general")
        view.model.selectTab("notifications")
        compare(findChild(findChild(view, "notificationsSettingsTab"), "notifications.advancedLink").text,
                "Show Advanced Settings")
    }

    // A switch shows the stored value, writes only when toggled, and keeps
    // following the file after the user has toggled it.
    function test_switchWritesOnToggleOnly() {
        const view = createTemporaryObject(viewComponent, testCase)
        view.model.selectTab("notifications")
        const tab = findChild(view, "notificationsSettingsTab")
        const sound = findChild(tab, "notifications.sound")
        verify(sound.checked)
        compare(fixture.stored("orvane.pref.notificationSound"), undefined)
        announced.clear()
        mouseClick(sound)
        compare(fixture.stored("orvane.pref.notificationSound"), false)
        // Written through the views' Preferences, which tell every view of the key.
        compare(announced.count, 1)
        compare(announced.signalArguments[0][0], "orvane.pref.notificationSound")
        // And a write through them redraws the tab at once.
        Preferences.setValue("orvane.pref.notificationSound", true)
        compare(sound.checked, true)
        // The master switch hides the rows below it and keeps their values.
        mouseClick(findChild(tab, "notifications.enabled"))
        verify(!sound.visible)
        compare(fixture.stored("orvane.pref.notificationSound"), true)
    }

    // A threshold below the slider's range is shown as stored and stays
    // stored until the slider is moved; the slider then stores its own.
    function test_thresholdIsWrittenOnlyWhenMoved() {
        fixture.store("notifications.smartPriorityThreshold", 0.3)
        fixture.store("orvane.feature.smart_notifications", true)
        const view = createTemporaryObject(viewComponent, testCase)
        view.model.selectTab("notifications")
        const tab = findChild(view, "notificationsSettingsTab")
        const slider = findChild(tab, "notifications.threshold.slider")
        verify(slider.visible)
        compare(findChild(tab, "notifications.threshold.value").text, "0.30")
        compare(fixture.stored("notifications.smartPriorityThreshold"), 0.3)
        mouseClick(slider, slider.width - 2, slider.height / 2)
        compare(fixture.stored("notifications.smartPriorityThreshold"), 0.95)
        compare(findChild(tab, "notifications.threshold.value").text, "0.95")
    }

    // General: showing it writes nothing, not even in Advanced with the
    // responder on; each control writes its key when the user uses it.
    // A press of the space bar, as a user reaches a switch below the fold.
    function toggleByKey(control) {
        control.forceActiveFocus()
        keyClick(Qt.Key_Space)
    }
    function test_generalWritesOnUserActionsOnly() {
        fixture.store("settings.mode", "advanced")
        fixture.store("orvane.vacation.enabled", true)
        fixture.store("general.textSize", 13)
        announced.clear()
        const view = createTemporaryObject(viewComponent, testCase)
        const tab = findChild(view, "settings.content.general")
        compare(announced.count, 0)
        compare(fixture.stored("orvane.vacation.periodID"), undefined)
        verify(findChild(tab, "general.syncIntervals.empty").visible)
        compare(findChild(tab, "general.defaultAccount.box").displayText, "None")
        // A size General does not offer: no row, and nothing rewritten.
        compare(findChild(tab, "general.textSize.box").currentIndex, -1)
        compare(fixture.stored("general.textSize"), 13)
        compare(findChild(tab, "general.markAsReadDelay.value").text, "1.5s")
        verify(findChild(tab, "general.vacationStart").visible)

        // Off, then on again: a new period.
        toggleByKey(findChild(tab, "general.vacationEnabled"))
        compare(fixture.stored("orvane.vacation.enabled"), false)
        verify(!findChild(tab, "general.vacationStart").visible)
        toggleByKey(findChild(tab, "general.vacationEnabled"))
        const period = fixture.stored("orvane.vacation.periodID")
        verify(/^[0-9A-F-]{36}$/.test(period))

        const sounds = findChild(tab, "general.playSounds")
        verify(findChild(tab, "general.soundName").visible)
        toggleByKey(sounds)
        compare(fixture.stored("general.playSounds"), false)
        verify(!findChild(tab, "general.soundName").visible)

        fixture.store("orvane.feature.swipe_config", false)
        Preferences.setValue("orvane.swipe.leadingAction", "snooze")
        verify(!findChild(tab, "general.swipe").visible)

        // Simple: the four advanced sections go.
        mouseClick(findChild(view, "settings.mode.simple"))
        verify(!findChild(findChild(view, "settings.content.general"), "general.behavior").visible)
    }

    // Features: a flip writes the flag; without an AI key the four AI
    // switches are disabled and a click leaves their value alone.
    function test_featureSwitches() {
        const view = createTemporaryObject(viewComponent, testCase)
        view.model.selectTab("features")
        const tab = findChild(view, "featuresSettingsTab")
        const done = findChild(tab, "settings.features.done_marker")
        verify(!done.checked)
        announced.clear()
        mouseClick(done)
        compare(fixture.stored("orvane.feature.done_marker"), true)
        compare(announced.count, 1)
        const ai = findChild(tab, "settings.features.ai_compose")
        verify(!ai.enabled)
        verify(findChild(tab, "settings.features.ai_compose.badge").visible)
        toggleByKey(ai)
        compare(fixture.stored("orvane.feature.ai_compose"), undefined)
        verify(ai.checked)
        // The editor follows its flag.
        verify(findChild(tab, "settings.features.prioritySenders").visible)
        mouseClick(findChild(tab, "settings.features.priority_sender_list"))
        verify(!findChild(tab, "settings.features.prioritySenders").visible)
    }

    // Junk Mail: filtering off hides four rows and greys the exemptions;
    // a radio click stores the case's raw value.
    function test_junkMail() {
        fixture.store("settings.mode", "advanced")
        const view = createTemporaryObject(viewComponent, testCase)
        view.model.selectTab("junkMail")
        const tab = findChild(view, "junkMailSettingsTab")
        verify(findChild(tab, "junk.action.1").checked)
        verify(findChild(tab, "junk.blockedAction.1").checked)
        announced.clear()
        mouseClick(findChild(tab, "junk.action.2"))
        compare(fixture.stored("orvane.pref.junkAction"), "customRule")
        compare(announced.count, 1)
        verify(findChild(tab, "junk.action.2").checked)

        mouseClick(findChild(tab, "junk.filteringEnabled"))
        compare(fixture.stored("orvane.pref.junkFilteringEnabled"), false)
        verify(!findChild(tab, "junk.action").visible)
        verify(!findChild(tab, "junk.trustServerHeaders").visible)
        verify(!findChild(tab, "junk.filterBeforeRules").visible)
        verify(!findChild(tab, "junk.exemptions").enabled)
        verify(findChild(tab, "junk.exemptContacts").visible)
        compare(fixture.stored("orvane.pref.junkAction"), "customRule")

        toggleByKey(findChild(tab, "junk.blockedFilteringEnabled"))
        compare(fixture.stored("orvane.pref.blockedFilteringEnabled"), false)
        verify(!findChild(tab, "junk.blockedAction").visible)
    }

    // Composing: the stepper writes one point per press, or the size typed
    // in, within 10 to 24; the advanced section is the tab's own, and the
    // flags decide the rest.
    function test_composing() {
        fixture.store("settings.mode", "advanced")
        fixture.store("orvane.feature.message_templates", false)
        fixture.store("defaultComposeFontSize", 24)
        const view = createTemporaryObject(viewComponent, testCase)
        view.model.selectTab("composing")
        const tab = findChild(view, "composingSettingsTab")
        verify(!findChild(tab, "composing.templates").visible)
        verify(!findChild(tab, "keyboardShortcutsSettings").visible)
        const stepper = findChild(tab, "composing.fontSize")
        compare(stepper.displayText, "24 pt")
        stepper.forceActiveFocus()
        keyClick(Qt.Key_Up)
        compare(fixture.stored("defaultComposeFontSize"), 24)
        keyClick(Qt.Key_Down)
        compare(fixture.stored("defaultComposeFontSize"), 23)
        compare(stepper.displayText, "23 pt")
        // A size typed in, with or without its unit, is taken within the range.
        const typeSize = (text) => {
            stepper.contentItem.selectAll()
            for (const character of text)
                keyClick(character === " " ? Qt.Key_Space : character)
            keyClick(Qt.Key_Return)
        }
        typeSize("16")
        compare(fixture.stored("defaultComposeFontSize"), 16)
        compare(stepper.displayText, "16 pt")
        typeSize("12 pt")
        compare(fixture.stored("defaultComposeFontSize"), 12)
        typeSize("30")
        compare(fixture.stored("defaultComposeFontSize"), 24)
        compare(stepper.displayText, "24 pt")

        verify(!findChild(tab, "composing.advanced").visible)
        mouseClick(findChild(tab, "composing.advancedLink"))
        verify(findChild(tab, "composing.advanced").visible)
        compare(findChild(tab, "composing.undoSend.value").text, "30 seconds")
        Preferences.setValue("orvane.feature.message_templates", true)
        verify(findChild(tab, "composing.templates").visible)

        // Opened anew, the advanced section is folded again.
        view.model.selectTab("general")
        view.model.selectTab("composing")
        verify(!findChild(findChild(view, "composingSettingsTab"), "composing.advanced").visible)
    }

    // The consent view: the box starts unticked; accepting stores the
    // version and the choice before the host hears of it.
    function test_consentStoresTheChoiceFirst_data() {
        return [{ tag: "untouched", tick: false }, { tag: "ticked", tick: true }]
    }
    function test_consentStoresTheChoiceFirst(data) {
        fixture.store("com.orvane.analytics.enabled", true)
        const consent = createTemporaryObject(consentComponent, testCase)
        compare(findChild(consent, "consentView.title").text, "Welcome to Orvane")
        const box = findChild(consent, "consentView.analytics")
        verify(!box.checked)
        if (data.tick)
            mouseClick(box)
        let stored = null
        consent.accepted.connect(() => { stored = fixture.stored("com.orvane.eula.acceptedVersion") })
        const accept = findChild(consent, "consentView.accept")
        compare(accept.text, "I Agree — Continue")
        mouseClick(accept)
        compare(stored, "1.0")
        compare(fixture.stored("com.orvane.analytics.enabled"), data.tick)
        verify(findChild(consent, "consentView.agreement").readOnly)
    }

    function test_composingHoldsTheShortcutsWhileTheFeatureIsOn() {
        fixture.store("settings.mode", "advanced")
        const view = createTemporaryObject(viewComponent, testCase)
        view.model.selectTab("composing")
        const section = findChild(view, "keyboardShortcutsSettings")
        verify(!section.visible)
        fixture.store("orvane.feature.custom_shortcuts", true)
        tryCompare(section, "visible", true)
        compare(findChild(section, "keyboardShortcutsSettings.printMessage.shortcut").text, "16+P")
    }

    function test_sheetFiltersAndEscapeCloses() {
        const host = createTemporaryObject(sheetComponent, testCase)
        host.session.toggleKeyboardShortcuts()
        tryCompare(host.popup, "opened", true)
        const sheet = host.popup.sheet
        const filter = findChild(sheet, "keyboardShortcutsSheet.filter")
        tryCompare(filter, "activeFocus", true)
        keyClick("r"); keyClick("e"); keyClick("p"); keyClick("l"); keyClick("y")
        compare(sheet.model.sections.length, 1)
        verify(findChild(sheet, "keyboardShortcutsSheet.row.msg.replyall") !== null)
        compare(findChild(sheet, "keyboardShortcutsSheet.empty").visible, false)

        keyClick(Qt.Key_Escape)
        tryCompare(host.popup, "visible", false)
        compare(host.session.isKeyboardShortcutsVisible, false)

        // Shown again: an empty filter and every section.
        host.session.toggleKeyboardShortcuts()
        tryCompare(host.popup, "opened", true)
        compare(host.popup.sheet.model.filterText, "")
        compare(host.popup.sheet.model.sections.length, 7)
        mouseClick(findChild(host.popup.sheet, "keyboardShortcutsSheet.close"))
        tryCompare(host.popup, "visible", false)
        compare(host.session.isKeyboardShortcutsVisible, false)
    }
}
