import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvane.Shell
import Orvane.Support
import Orvane.Search

// The search field and command palette: the field with its clear and voice
// buttons, the saved-search chips, and the entries in sections. The view
// model holds what the panel shows; the panel keeps hover and focus.
FocusScope {
    id: panel
    objectName: "globalSearchOverlay"
    property alias session: viewModel.session
    readonly property alias viewModel: viewModel
    // Where the pointer was last seen over a row, on the screen.
    property var pointer: null
    signal settingsRequested()

    width: 640
    // The chip bar's row comes on top, so that a short list is not cut, and
    // the no-results view gets the room its symbol and sentence take.
    readonly property bool showsNoResults: viewModel.resultCount === 0 && viewModel.query.length > 0
    height: Math.min(viewModel.panelHeight + (chips.visible ? chips.height : 0) + (showsNoResults ? 56 : 0), 480)

    GlobalSearchViewModel {
        id: viewModel
        onSettingsRequested: panel.settingsRequested()
        onSelectedResultIDChanged: Qt.callLater(resultList.centreSelection)
        onShowSaveSearchAlertChanged: if (showSaveSearchAlert) saveAlert.open(); else saveAlert.close()
    }

    Component.onCompleted: {
        viewModel.appear()
        searchField.forceActiveFocus()
    }

    Keys.onPressed: (event) => { if (viewModel.handleKey(event.key)) event.accepted = true }

    // A soft shadow below the panel.
    Rectangle {
        anchors.fill: background
        anchors.topMargin: 10
        anchors.bottomMargin: -10
        radius: 14
        color: Qt.rgba(0, 0, 0, 0.12)
    }
    Rectangle {
        id: background
        anchors.fill: parent
        radius: 12
        color: Theme.popoverBackground
        border.color: Theme.separator
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 1
        spacing: 0
        clip: true

        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            Layout.topMargin: 12
            Layout.bottomMargin: 12
            spacing: 10

            SymbolIcon { name: "magnifyingglass"; size: 18 }
            TextField {
                id: searchField
                objectName: "globalSearch.field"
                Layout.fillWidth: true
                placeholderText: "Search or jump to..."
                Accessible.name: "Search or jump to..."
                font.pixelSize: 18
                background: null
                padding: 0
                focus: true
                text: viewModel.query
                onTextEdited: viewModel.query = text
                // Before the field's own handling: the arrows move the
                // selection, Return chooses, Escape closes.
                Keys.onPressed: (event) => { if (viewModel.handleKey(event.key)) event.accepted = true }
            }
            ToolButton {
                objectName: "globalSearch.clear"
                visible: viewModel.query.length > 0
                Accessible.name: "Clear Search"
                focusPolicy: Qt.NoFocus
                contentItem: SymbolIcon { name: "xmark.circle.fill"; size: 16 }
                background: null
                onClicked: viewModel.clear()
            }
            ToolButton {
                id: voiceButton
                objectName: "globalSearch.voice"
                readonly property bool active: viewModel.isVoiceSearchActive
                Accessible.name: active ? "Stop voice search" : "Start voice search"
                focusPolicy: Qt.NoFocus
                hoverEnabled: true
                ToolTip.visible: hovered
                ToolTip.text: active ? "Stop listening" : "Voice search"
                background: null
                contentItem: SymbolIcon {
                    name: voiceButton.active ? "mic.fill" : "mic"
                    size: 18
                    tint: voiceButton.active ? Theme.systemRed : Theme.secondaryText
                    SequentialAnimation on opacity {
                        running: voiceButton.active
                        loops: Animation.Infinite
                        alwaysRunToEnd: true
                        NumberAnimation { to: 0.4; duration: 500 }
                        NumberAnimation { to: 1; duration: 500 }
                    }
                }
                onClicked: viewModel.toggleVoiceSearch()
            }
            KeyHint { key: "esc"; label: "close" }
        }

        // The saved searches, and the chip that saves the query.
        ListView {
            id: chips
            objectName: "globalSearch.savedSearches"
            Layout.fillWidth: true
            Layout.preferredHeight: 32
            visible: viewModel.showsSavedSearchBar
            orientation: ListView.Horizontal
            spacing: 6
            leftMargin: 16
            rightMargin: 16
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            model: viewModel.savedSearches
            delegate: Button {
                id: chip
                required property var modelData
                anchors.verticalCenter: parent ? parent.verticalCenter : undefined
                Accessible.name: modelData.name
                Accessible.description: "Search: " + modelData.query
                focusPolicy: Qt.NoFocus
                hoverEnabled: true
                leftPadding: 8
                rightPadding: 8
                topPadding: 4
                bottomPadding: 4
                ToolTip.visible: hovered
                ToolTip.text: "Search: " + modelData.query
                background: Rectangle { radius: height / 2; color: Theme.withAlpha(Theme.accent, 0.12) }
                contentItem: Row {
                    spacing: 4
                    SymbolIcon { anchors.verticalCenter: parent.verticalCenter; name: "magnifyingglass"; size: 9 }
                    Label {
                        anchors.verticalCenter: parent.verticalCenter
                        text: chip.modelData.name
                        textFormat: Text.PlainText
                        font.pixelSize: 11
                        font.weight: Font.Medium
                        color: Theme.text
                    }
                }
                onClicked: viewModel.applySavedSearch(modelData.id)
                TapHandler {
                    acceptedButtons: Qt.RightButton
                    onTapped: chipMenu.popup()
                }
                Menu {
                    id: chipMenu
                    MenuItem {
                        text: "Delete Saved Search"
                        icon.name: IconCatalog.themeName("trash")
                        onTriggered: viewModel.removeSavedSearch(chip.modelData.id)
                    }
                }
            }
            footer: Item {
                width: saveChip.visible ? saveChip.implicitWidth + 6 : 0
                height: chips.height
                Button {
                    id: saveChip
                    objectName: "globalSearch.saveChip"
                    x: 6
                    anchors.verticalCenter: parent.verticalCenter
                    visible: viewModel.showsSaveChip
                    Accessible.name: "Save"
                    Accessible.description: "Save this search for quick access"
                    focusPolicy: Qt.NoFocus
                    hoverEnabled: true
                    leftPadding: 8
                    rightPadding: 8
                    topPadding: 4
                    bottomPadding: 4
                    ToolTip.visible: hovered
                    ToolTip.text: "Save this search for quick access"
                    background: Rectangle { radius: height / 2; color: Qt.rgba(1, 0.584, 0, 0.15) }
                    contentItem: Row {
                        spacing: 3
                        SymbolIcon { anchors.verticalCenter: parent.verticalCenter; name: "star.fill"; size: 9; tint: Theme.warningText }
                        Label {
                            anchors.verticalCenter: parent.verticalCenter
                            text: "Save"
                            font.pixelSize: 11
                            font.weight: Font.Medium
                            color: Theme.warningText
                        }
                    }
                    onClicked: viewModel.beginSaveSearch()
                }
            }
        }

        Rectangle { Layout.fillWidth: true; Layout.preferredHeight: 1; color: Theme.separator }

        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true

            ListView {
                id: resultList
                objectName: "globalSearch.results"
                anchors.fill: parent
                topMargin: 4
                bottomMargin: 4
                clip: true
                visible: viewModel.resultCount > 0
                boundsBehavior: Flickable.StopAtBounds
                ScrollBar.vertical: ScrollBar {}
                model: viewModel.resultModel
                Accessible.role: Accessible.List
                Accessible.name: "Results"

                function centreSelection() {
                    const row = viewModel.selectedRow
                    if (row < 0)
                        return
                    scroll.stop()
                    const from = contentY
                    positionViewAtIndex(row, ListView.Center)
                    const to = contentY
                    if (from !== to) {
                        contentY = from
                        scroll.from = from
                        scroll.to = to
                        scroll.start()
                    }
                }
                NumberAnimation { id: scroll; target: resultList; property: "contentY"; duration: 100; easing.type: Easing.InOutQuad }

                section.property: "sectionLabel"
                section.delegate: Item {
                    required property string section
                    width: ListView.view.width
                    height: 28
                    Row {
                        anchors.left: parent.left
                        anchors.leftMargin: 16
                        anchors.bottom: parent.bottom
                        anchors.bottomMargin: 4
                        spacing: 6
                        SymbolIcon { anchors.verticalCenter: parent.verticalCenter; name: viewModel.sectionSymbol(section); size: 11 }
                        Label {
                            anchors.verticalCenter: parent.verticalCenter
                            text: section
                            font.pixelSize: 11
                            font.weight: Font.DemiBold
                            color: Theme.secondaryText
                        }
                    }
                }

                delegate: Item {
                    id: row
                    required property int index
                    required property string resultID
                    required property string title
                    required property string subtitle
                    required property string icon
                    required property string accessibleName
                    readonly property bool selected: resultID === viewModel.selectedResultID
                    width: ListView.view.width
                    height: 40
                    Accessible.role: Accessible.Button
                    Accessible.name: accessibleName
                    Accessible.description: selected ? "Selected" : ""

                    Rectangle {
                        anchors.fill: parent
                        anchors.leftMargin: 8
                        anchors.rightMargin: 8
                        radius: 6
                        color: row.selected ? Theme.accent : "transparent"

                        RowLayout {
                            anchors.fill: parent
                            anchors.leftMargin: 16
                            anchors.rightMargin: 16
                            spacing: 10
                            SymbolIcon {
                                Layout.preferredWidth: 20
                                name: row.icon
                                size: 16
                                tint: row.selected ? Theme.textOnFill : Theme.secondaryText
                            }
                            ColumnLayout {
                                Layout.fillWidth: true
                                spacing: 1
                                Label {
                                    Layout.fillWidth: true
                                    text: row.title
                                    textFormat: Text.PlainText
                                    elide: Text.ElideRight
                                    maximumLineCount: 1
                                    font.pixelSize: 13
                                    color: row.selected ? Theme.textOnFill : Theme.text
                                }
                                Label {
                                    Layout.fillWidth: true
                                    visible: row.subtitle.length > 0
                                    text: row.subtitle
                                    textFormat: Text.PlainText
                                    elide: Text.ElideRight
                                    maximumLineCount: 1
                                    font.pixelSize: 11
                                    color: row.selected ? Qt.rgba(1, 1, 1, 0.8) : Theme.secondaryText
                                }
                            }
                            KeyHint {
                                visible: row.selected
                                onAccent: true
                                key: "return"
                                label: "open"
                            }
                        }
                    }
                    MouseArea {
                        anchors.fill: parent
                        hoverEnabled: true
                        cursorShape: Qt.PointingHandCursor
                        // The pointer moving onto a row selects it; a row that
                        // comes under a pointer at rest (the panel opening,
                        // the list scrolling) does not.
                        onPositionChanged: (mouse) => {
                            const at = mapToGlobal(mouse.x, mouse.y)
                            // A few points of slack: the opening zoom moves the
                            // row under a pointer that stays where it was.
                            const moved = panel.pointer !== null
                                          && Math.abs(at.x - panel.pointer.x) + Math.abs(at.y - panel.pointer.y) > 4
                            panel.pointer = at
                            if (moved && !row.selected)
                                viewModel.selectedResultID = row.resultID
                        }
                        onClicked: viewModel.choose(row.resultID)
                    }
                }
            }

            Column {
                objectName: "globalSearch.noResults"
                anchors.centerIn: parent
                spacing: 8
                visible: panel.showsNoResults
                SymbolIcon { anchors.horizontalCenter: parent.horizontalCenter; name: "magnifyingglass"; size: 28; tint: Theme.quaternaryLabel }
                Label {
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: "No results for \"" + viewModel.query + "\""
                    textFormat: Text.PlainText
                    font.pixelSize: 13
                    color: Theme.secondaryText
                }
            }

            Column {
                anchors.centerIn: parent
                spacing: 8
                visible: viewModel.resultCount === 0 && viewModel.query.length === 0
                Label {
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: "Type to search or select an action"
                    font.pixelSize: 13
                    color: Theme.secondaryText
                }
                Row {
                    anchors.horizontalCenter: parent.horizontalCenter
                    topPadding: 4
                    spacing: 16
                    KeyHint { key: "arrows"; label: "navigate" }
                    KeyHint { key: "return"; label: "select" }
                    KeyHint { key: "esc"; label: "close" }
                }
            }
        }
    }

    // Names the query for the chip bar.
    Dialog {
        id: saveAlert
        objectName: "globalSearch.saveAlert"
        parent: Overlay.overlay
        anchors.centerIn: parent
        modal: true
        background: SheetFrame {}
        header: SheetTitle { text: saveAlert.title }
        footer: DialogButtonBox { background: null }
        palette: Theme.controlPalette
        title: "Save Search"
        standardButtons: Dialog.Save | Dialog.Cancel
        onOpened: nameField.forceActiveFocus()
        onAccepted: viewModel.saveCurrentSearch()
        onRejected: viewModel.showSaveSearchAlert = false
        ColumnLayout {
            spacing: 10
            Label { text: "Give this search a name for quick access." }
            TextField {
                id: nameField
                Layout.fillWidth: true
                Layout.preferredWidth: 280
                placeholderText: "Search name"
                Accessible.name: "Search name"
                text: viewModel.saveSearchName
                onTextEdited: viewModel.saveSearchName = text
                onAccepted: saveAlert.accept()
            }
        }
    }
}
