import QtQuick
import QtQuick.Controls
import Orvane.AccountSetup
import Orvane.Calendar
import Orvane.Companions
import Orvane.Compose
import Orvane.Contacts
import Orvane.MainWindow
import Orvane.MessageDetail
import Orvane.MessageList
import Orvane.Onboarding
import Orvane.Outbox
import Orvane.PersonalData
import Orvane.Search
import Orvane.Settings
import Orvane.Shell
import Orvane.Support

// The application window: the three panes side by side and, for a new user,
// the first-run sheet above them; the compose window opens beside it. The
// views take the engine's services; without the program's the window still
// opens, as a program that knows no account yet.
ApplicationWindow {
    id: window
    objectName: "mainWindow"
    // What the window shows over its panes (overlays, the triage panel).
    property ViewSession session: ViewSession {}
    property bool sidebarVisible: true

    title: "Orvane"
    width: 1280
    height: 800
    minimumWidth: host.eulaAccepted ? Math.max(900, host.minimumWidth) : 520
    minimumHeight: host.eulaAccepted ? 600 : 500
    visible: true
    color: Theme.windowBackground

    // The size (and, where the platform lets a program place its windows,
    // the place) the window had when last used. Set before the window is
    // first shown, which happens once the component is complete.
    readonly property bool placesItself: Qt.platform.pluginName !== "wayland"
    Component.onCompleted: {
        const kept = host.windowFrame()
        if (kept.width === undefined)
            return
        width = kept.width
        height = kept.height
        if (placesItself && kept.x !== undefined) {
            x = kept.x
            y = kept.y
        }
    }
    // Kept a moment after the last change, so a drag writes once; and at
    // the end, which a quit from the menu reaches without closing the window.
    function keepFrame() {
        // A maximised or full-screen window keeps the size it returns to.
        if (visibility === Window.Windowed)
            host.saveWindowFrame(x, y, width, height, placesItself)
    }
    Timer {
        id: frameKeeper
        interval: 300
        onTriggered: window.keepFrame()
    }
    onWidthChanged: frameKeeper.restart()
    onHeightChanged: frameKeeper.restart()
    onXChanged: frameKeeper.restart()
    onYChanged: frameKeeper.restart()
    Connections {
        target: Qt.application
        function onAboutToQuit() { window.keepFrame() }
    }

    MainWindowModel {
        id: host
        onComposeWindowRequested: {
            // Through the property, not show(): a request that comes while
            // the main window is still being shown must not be undone when
            // that window applies its children's declared visibility.
            composeWindow.visible = true
            composeContent.active = true
            composeWindow.raise()
            composeWindow.requestActivate()
        }
        onRuleFromSenderRequested: (senderEmail) => settingsWindow.presentRuleFromSender(senderEmail)
    }

    // The triage panel's Label: the list's own prompt for that row, as its
    // context menu's "New Label..." opens it.
    Connections {
        target: window.session
        function onLabelPromptRequested(messageID) {
            const list = host.messageListViewModel
            if (list !== null && list.actions.openContextMenu(messageID).length > 0)
                list.actions.runMenuAction("newLabel", "")
        }
    }

    CommandsController {
        id: menuCommands
        session: window.session
        onImportFileRequested: window.openMailboxDialog(true)
        onExportFileRequested: window.openMailboxDialog(false)
        onSettingsWindowRequested: settingsWindow.present()
        onSidebarToggleRequested: window.sidebarVisible = !window.sidebarVisible
    }

    menuBar: CommandsMenuBar {
        objectName: "menuBar"
        commands: menuCommands
    }

    // The menus' keys work in every window; in the compose window its own
    // keys of the same sequence come first.
    CommandShortcuts {
        id: commandKeys
        commands: menuCommands
        yieldingWindow: composeWindow
    }

    // The mailbox file dialogs are made when first asked for: their Qt Quick
    // form needs a module of its own, and without it only they are missing.
    ViewLoader {
        id: mailboxDialogs
        source: Qt.resolvedUrl("MailboxFileDialogs.qml")
    }
    Connections {
        target: mailboxDialogs.item
        function onImportChosen(file) { menuCommands.importMailbox(file) }
        function onExportChosen(file) { menuCommands.exportSelectedAsMBOX(file) }
    }
    function openMailboxDialog(importing) {
        mailboxDialogs.viewName = importing ? "Import Mailbox" : "Export Selected as MBOX"
        mailboxDialogs.active = true
        if (mailboxDialogs.failed) {
            viewUnavailable.text = mailboxDialogs.failureMessage
            viewUnavailable.open()
        } else if (importing) {
            mailboxDialogs.item.openImport()
        } else {
            mailboxDialogs.item.openExport()
        }
    }
    Dialog {
        id: viewUnavailable
        objectName: "viewUnavailable"
        property alias text: viewUnavailableText.text
        title: "Not Available"
        modal: true
        anchors.centerIn: parent
        z: 100
        standardButtons: Dialog.Ok
        Label {
            id: viewUnavailableText
            Accessible.name: text
        }
    }

    // "Allow Orvane to use your contacts?" and its siblings, asked over the
    // main window the first time a store is needed, unless the user works in
    // a window that asks them itself (the settings window).
    AccessPromptDialog {
        anchors.centerIn: parent
        z: 100
    }
    // The switch per store, raised by PersonalDataAccessModel::open().
    PersonalDataAccessDialog {
        anchors.centerIn: parent
        z: 100
    }

    // A password account that could not sign in asks for its password.
    SignInPasswordPrompt {
        anchors.centerIn: parent
        z: 100
        model: SignInPasswordPromptModel {}
    }

    // A browser sign-in under way: what to do in the browser, and Cancel.
    SignInWaitDialog {
        anchors.centerIn: parent
        z: 100
        model: host.webAuthSession
    }

    // Where every request for a new account lands (the first-run sheet,
    // the sidebar, Accounts › Add Account…): a fresh add-account sheet.
    AddAccountSheet {
        anchors.centerIn: parent
        z: 100
        model: host.addAccount
        visible: host.addAccount !== null
        onCloseRequested: host.closeAddAccount()
    }

    // The one compose window. Its message belongs to the host's session,
    // which finishes a countdown or a save after the window has closed.
    Window {
        id: composeWindow
        objectName: "composeWindow"
        title: "Orv \u2014 Compose"
        width: 720
        height: 600
        minimumWidth: 640
        minimumHeight: 480
        color: Theme.windowBackground
        // The view goes before the host lets go of its session.
        onClosing: {
            composeContent.active = false
            host.composeWindowClosed()
            // The focus leaves with this window. Without a window manager
            // nothing hands it on, and the main window's keys would wait for
            // a click; the main window takes it back, unless the focus is in
            // another window of the program already.
            if (menuCommands.focusWindow === composeWindow) {
                window.raise()
                window.requestActivate()
            }
        }

        Loader {
            id: composeContent
            anchors.fill: parent
            active: false
            sourceComponent: ComposeWindow {
                viewModel: host.composeSession.viewModel
                // Templates are kept in the settings window.
                onManageTemplatesRequested: menuCommands.settingsWindowRequested()
            }
            onLoaded: {
                commandKeys.yieldingKeys = menuCommands.shortcutsWithin(item)
                // A quick reply picked in the triage panel starts this
                // window's body; it is taken once.
                if (window.session.pendingComposeBody.length > 0) {
                    item.viewModel.takeLeadingBody(window.session.pendingComposeBody)
                    window.session.pendingComposeBody = ""
                }
            }
        }
        Connections {
            target: host.composeSession
            function onCloseWindow() { composeWindow.close() }
        }
    }

    Component {
        id: messageList
        MessageList { viewModel: host.messageListViewModel }
    }
    Component {
        id: outboxPane
        OutboxList { model: host.outboxModel }
    }
    // A new panel for each visit, so it loads afresh and forgets its search.
    Component {
        id: contactsPane
        ContactsPanel {}
    }
    // The same for the tasks: each visit loads the reminders anew.
    Component {
        id: tasksPane
        TasksPanelView {}
    }
    // The same for the calendar: a new one opens on today in week mode.
    Component {
        id: calendarPane
        CalendarPanel {}
    }
    Component {
        id: listPlaceholder
        PanePlaceholder { objectName: "mainWindow.listPlaceholder"; title: "Message List" }
    }

    // The settings window, made the first time it is asked for and kept.
    SettingsWindow {
        id: settingsWindow
    }

    // Until the current terms are accepted the window shows only the
    // consent view; none of the main content exists meanwhile.
    Loader {
        id: content
        anchors.fill: parent
        // Loaders are focus scopes: the keys reach the list through each.
        focus: true
        sourceComponent: host.eulaAccepted ? mainContent : consentView
    }

    // Accepting records the choice first; the host then shows its content.
    Component {
        id: consentView
        EULAConsentView {
            onAccepted: host.acceptTerms()
        }
    }

    Component {
        id: mainContent
        FocusScope {
            objectName: "mainContent"
            focus: true

            // The view models exist once the host has its state.
            Loader {
                id: mainSplit
                anchors.fill: parent
                focus: true
                active: host.sidebarViewModel !== null
                sourceComponent: MainSplit {
                    readonly property bool showsContacts: host.selectedTag === "ALL_CONTACTS"
                    readonly property bool showsTasks: host.selectedTag === "ALL_TASKS"
                    readonly property bool showsCalendar: host.selectedTag === "ALL_CALENDAR"
                    listSpansDetail: showsContacts || showsTasks || showsCalendar
                    sidebarVisible: window.sidebarVisible
                    sidebarViewModel: host.sidebarViewModel
                    sidebarRows: host.sidebarRows
                    // The outbox selection shows the outbox's own list, with its row actions.
                    listPane: host.showsOutbox && host.outboxModel !== null ? outboxPane
                              : showsContacts ? contactsPane
                              : showsTasks ? tasksPane
                              : showsCalendar ? calendarPane
                              : host.messageListViewModel !== null ? messageList : listPlaceholder
                    // The reading pane follows the state's selection, which the list writes.
                    detailPane: Component {
                        MessageDetail {
                            viewModel: MessageDetailViewModel {}
                            session: window.session
                        }
                    }
                    Component.onCompleted: {
                        const saved = host.splitState()
                        if (saved.byteLength > 0)
                            restoreState(saved)
                    }
                    onResizingChanged: if (!resizing) host.saveSplitState(saveState())
                }
            }

            // The search sheet's keys: the list's own search field, and the
            // search of every mailbox. Neither while the search is already up.
            Shortcut {
                objectName: "shortcut.searchMailbox"
                sequence: "Ctrl+F"
                enabled: !window.session.isSearchOverlayVisible
                onActivated: if (mainSplit.item) mainSplit.item.focusListSearch()
            }
            Shortcut {
                objectName: "shortcut.searchAllMailboxes"
                sequence: "Ctrl+Alt+F"
                enabled: !window.session.isSearchOverlayVisible
                onActivated: window.session.isSearchOverlayVisible = true
            }

            UndoToastOverlay {
                anchors.fill: parent
                z: 10
                offer: host
            }
            TransientErrorBanner {
                anchors.fill: parent
                z: 11
            }

            // The search overlay and command palette, while the session asks
            // for it; it hides itself through the session.
            SearchOverlayHost {
                anchors.fill: parent
                z: 20
                focus: visible
                session: window.session
                returnFocusTo: mainSplit
                onSettingsRequested: menuCommands.settingsWindowRequested()
            }
            KeyboardShortcutsSheetPopup {
                anchors.centerIn: parent
                session: window.session
            }

            Dialog {
                id: onboardingSheet
                objectName: "onboardingSheet"
                modal: true
                anchors.centerIn: parent
                padding: 0
                closePolicy: Popup.NoAutoClose
                // Steps aside while the add-account sheet it asked for is up:
                // a modal popup below another takes the wheel from it.
                visible: host.showsOnboarding && !host.showsAddAccount
                onOpened: sheetContent.forceActiveFocus()
                contentItem: Loader {
                    id: sheetContent
                    focus: true
                    active: host.onboarding !== null
                    sourceComponent: OnboardingFlow { viewModel: host.onboarding; focus: true }
                }
            }
        }
    }
}
