import QtQuick
import QtQuick.Controls
import Orvane.Sidebar
import Orvane.Support
import Orvane.MainWindow

// The three panes side by side, each laid out at the width the split
// policy gives it: a change of the window's width goes to the reading pane
// first, then the list, the sidebar last; only the sidebar collapses (when
// its divider is dragged far enough, or the window is too narrow for all
// three). The panes always add up to the width, so none is cut off. The
// divider positions are kept by the host under "OrvMainSplit" (saveState()).
Item {
    id: split
    objectName: "mainSplit"
    required property var sidebarViewModel
    required property var sidebarRows
    property Component listPane
    property Component detailPane
    // A list pane that brings its own detail (the contacts panel) takes the
    // reading pane's width too, and the reading pane steps aside.
    property bool listSpansDetail: false
    // The sidebar pane can be hidden ("Toggle Sidebar"); the others fill its
    // place. Each change of this flag is one toggle: it shows a hidden
    // sidebar, however it was hidden (a drag may have collapsed it), and
    // hides a shown one.
    property bool sidebarVisible: true
    onSidebarVisibleChanged: widths.sidebarCollapsed = !widths.sidebarCollapsed
    // True while a divider is being dragged; the host saves on its end.
    readonly property bool resizing: sidebarHandle.pressed || listHandle.pressed
    readonly property alias layout: widths

    function saveState() { return widths.saveState() }
    function restoreState(state) { return widths.restoreState(state) }
    // The keyboard to the list pane's search field, for a list that has one.
    function focusListSearch() {
        const list = listPaneLoader.item
        if (list && typeof list.focusSearch === "function")
            list.focusSearch()
    }

    SplitLayout {
        id: widths
        totalWidth: split.width
        Component.onCompleted: sidebarCollapsed = !split.sidebarVisible
    }

    Sidebar {
        id: sidebarPane
        visible: !widths.sidebarCollapsed
        x: 0
        width: widths.sidebarWidth
        height: split.height
        viewModel: split.sidebarViewModel
        rowsModel: split.sidebarRows
    }
    Loader {
        id: listPaneLoader
        objectName: "mainSplit.list"
        x: widths.sidebarWidth
        width: split.listSpansDetail ? widths.listWidth + widths.detailWidth : widths.listWidth
        height: split.height
        clip: true
        // The list takes the keys first, so that the arrows move through it.
        focus: true
        sourceComponent: split.listPane
    }
    Loader {
        objectName: "mainSplit.detail"
        visible: !split.listSpansDetail
        active: visible
        x: widths.sidebarWidth + widths.listWidth
        width: widths.detailWidth
        height: split.height
        clip: true
        sourceComponent: split.detailPane
    }

    // A thin line between two panes, with a wider grip over it that a drag
    // moves; the grip takes no width from the panes.
    component Divider: MouseArea {
        id: handle
        required property real at
        signal dragged(real position)
        x: at - width / 2
        width: 8
        height: split.height
        z: 2
        cursorShape: Qt.SplitHCursor
        preventStealing: true
        Accessible.role: Accessible.Separator
        onPositionChanged: (mouse) => {
            if (pressed)
                dragged(mapToItem(split, mouse.x, 0).x)
        }
        Rectangle {
            anchors.horizontalCenter: parent.horizontalCenter
            width: 1
            height: parent.height
            color: Theme.separator
        }
    }

    Divider {
        id: sidebarHandle
        objectName: "mainSplit.sidebarDivider"
        Accessible.name: "Sidebar divider"
        at: widths.sidebarWidth
        onDragged: (position) => widths.dragSidebarDivider(position)
    }
    Divider {
        id: listHandle
        objectName: "mainSplit.listDivider"
        visible: !split.listSpansDetail
        Accessible.name: "Message list divider"
        at: widths.sidebarWidth + widths.listWidth
        onDragged: (position) => widths.dragListDivider(position)
    }
}
