import QtQuick
import QtQuick.Controls
import Orvane.Compose
import Orvane.MainWindow
import Orvane.MessageDetail
import Orvane.MessageList
import Orvane.Onboarding
import Orvane.Support

// The application window: the three panes side by side and, for a new user,
// the first-run sheet above them; the compose window opens beside it. The
// program hands over its AppState as "appState"; without one the window
// still opens, as a program that knows no account yet.
ApplicationWindow {
    id: window
    objectName: "mainWindow"
    property var appState: null

    title: "Orvane"
    width: 1200
    height: 800
    minimumWidth: host.minimumWidth
    minimumHeight: 480
    visible: true
    color: Theme.windowBackground

    MainWindowModel {
        id: host
        appState: window.appState
        onComposeWindowRequested: {
            // Through the property, not show(): a request that comes while
            // the main window is still being shown must not be undone when
            // that window applies its children's declared visibility.
            composeWindow.visible = true
            composeContent.active = true
            composeWindow.raise()
            composeWindow.requestActivate()
        }
    }

    Action {
        id: newMessageAction
        text: "New Message"
        shortcut: StandardKey.New
        onTriggered: host.newMessage()
    }

    menuBar: MenuBar {
        Menu {
            title: "File"
            MenuItem { objectName: "mainWindow.newMessage"; action: newMessageAction }
        }
    }

    // The one compose window. Its message belongs to the host's session,
    // which finishes a countdown or a save after the window has closed.
    Window {
        id: composeWindow
        objectName: "composeWindow"
        title: "Orvane \u2014 Compose"
        width: 720
        height: 600
        minimumWidth: 640
        minimumHeight: 480
        color: Theme.windowBackground
        // The view goes before the host lets go of its session.
        onClosing: {
            composeContent.active = false
            host.composeWindowClosed()
        }

        Loader {
            id: composeContent
            anchors.fill: parent
            active: false
            sourceComponent: ComposeWindow { viewModel: host.composeSession.viewModel }
        }
        Connections {
            target: host.composeSession
            function onCloseWindow() { composeWindow.close() }
        }
    }

    // The view models exist once the host has its state.
    Loader {
        anchors.fill: parent
        active: host.sidebarViewModel !== null
        sourceComponent: MainSplit {
            appState: host.state
            sidebarViewModel: host.sidebarViewModel
            sidebarRows: host.sidebarRows
            listPane: host.messageListViewModel !== null ? messageList : listPlaceholder
            // The reading pane follows the state's selection, which the list writes.
            detailPane: Component {
                MessageDetail {
                    viewModel: MessageDetailViewModel { appState: host.state }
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

    Component {
        id: messageList
        MessageList { viewModel: host.messageListViewModel }
    }
    Component {
        id: listPlaceholder
        PanePlaceholder { objectName: "mainWindow.listPlaceholder"; title: "Message List" }
    }

    Dialog {
        id: onboardingSheet
        objectName: "onboardingSheet"
        modal: true
        anchors.centerIn: parent
        padding: 0
        closePolicy: Popup.NoAutoClose
        visible: host.showsOnboarding
        onOpened: sheetContent.forceActiveFocus()
        contentItem: Loader {
            id: sheetContent
            focus: true
            active: host.onboarding !== null
            sourceComponent: OnboardingFlow { viewModel: host.onboarding; focus: true }
        }
    }
}
