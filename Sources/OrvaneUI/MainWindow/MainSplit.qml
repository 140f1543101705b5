import QtQuick
import QtQuick.Controls
import Orvane.Sidebar

// The three panes side by side. The reading pane fills; the list and the
// sidebar keep their widths, each above its minimum, and the divider
// positions are kept by the host under "OrvMainSplit" (saveState()).
SplitView {
    id: split
    objectName: "mainSplit"
    required property var appState
    required property var sidebarViewModel
    required property var sidebarRows
    property Component listPane
    property Component detailPane
    // The sidebar pane can be hidden ("Toggle Sidebar"); the others fill its place.
    property bool sidebarVisible: true
    orientation: Qt.Horizontal

    Sidebar {
        visible: split.sidebarVisible
        SplitView.minimumWidth: 200
        SplitView.preferredWidth: 240
        viewModel: split.sidebarViewModel
        rowsModel: split.sidebarRows
        appState: split.appState
    }
    Loader {
        objectName: "mainSplit.list"
        SplitView.minimumWidth: 300
        SplitView.preferredWidth: 380
        sourceComponent: split.listPane
    }
    Loader {
        objectName: "mainSplit.detail"
        SplitView.minimumWidth: 400
        SplitView.fillWidth: true
        sourceComponent: split.detailPane
    }
}
