import QtQuick
import Orvane.Support
import Orvane.MessageDetail

// The floating panel that hosts the toolbar editor: a tool window over the
// main window, so it stays above it and leaves the task bar alone.
Window {
    id: window
    objectName: "toolbarCustomizationPanel"
    required property var itemsString
    property var dismissPanel: function() {}
    readonly property alias sheet: sheet
    title: qsTr("Customize Toolbar")
    flags: Qt.Tool | Qt.WindowTitleHint | Qt.WindowCloseButtonHint
    width: 620
    height: 560
    minimumWidth: 480
    minimumHeight: 400
    color: Theme.windowBackground

    // Over the main window when there is one, else centred on the screen.
    function place() { ToolbarPanelPlacement.place(window) }

    ToolbarCustomizationSheet {
        id: sheet
        anchors.fill: parent
        itemsString: window.itemsString
        dismissPanel: window.dismissPanel
    }
}
