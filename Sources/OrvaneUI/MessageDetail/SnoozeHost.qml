import QtQuick
import QtQuick.Controls
import Orvane.Support
import Orvane.MessageDetail

// The popover under the Snooze button, open while the pane's showSnooze is
// true. Its content is the snooze choices for the one selected message,
// made fresh at each opening; with no single selection it stays empty.
Popup {
    id: host
    objectName: "messageDetail.snoozePopover"
    required property MessageDetailViewModel viewModel
    readonly property string messageID: viewModel.selectedMessageIDs.length === 1 ? viewModel.selectedMessageIDs[0] : ""
    padding: 0
    // Escape closes it, as a click outside does.
    focus: true
    onClosed: viewModel.showSnooze = false
    Connections {
        target: host.viewModel
        function onShowSnoozeChanged() {
            if (host.viewModel.showSnooze)
                host.open()
            else
                host.close()
        }
    }
    background: Rectangle {
        color: Theme.popoverBackground
        radius: 8
        border.color: Theme.separator
    }

    contentItem: Loader {
        id: content
        active: host.opened && host.messageID !== ""
        onActiveChanged: {
            if (active)
                setSource("qrc:/qt-project.org/imports/Orvane/Companions/SnoozePopover.qml",
                          { messageID: host.messageID, isPresented: true })
            else
                source = ""
        }
        // The choices close the popover by clearing their isPresented.
        Connections {
            target: content.item
            ignoreUnknownSignals: true
            function onIsPresentedChanged() {
                if (!content.item.isPresented)
                    host.viewModel.showSnooze = false
            }
        }
    }
}
