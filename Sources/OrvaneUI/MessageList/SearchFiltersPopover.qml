import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvane.Support

// The search filters: attachments, a date range picked on month grids (Qt
// 6.4 has no date picker) and a label. A date filter is set only when the
// user picks a day; the grid's shown month alone sets nothing.
Popover {
    id: popover
    required property var viewModel
    objectName: "messageList.filtersPopover"
    width: 240
    padding: 12
    visible: viewModel.search.showSearchFilters
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutsideParent
    onClosed: viewModel.search.showSearchFilters = false

    component DayPicker: ColumnLayout {
        id: picker
        property string caption
        property var shown
        signal picked(date day)
        spacing: 2
        RowLayout {
            Label { text: picker.caption; font.pixelSize: 11; color: Theme.secondaryText }
            Item { Layout.fillWidth: true }
            ToolButton { text: "‹"; onClicked: grid.month = grid.month === 0 ? (grid.year--, 11) : grid.month - 1 }
            Label { text: Qt.locale().standaloneMonthName(grid.month, Locale.ShortFormat) + " " + grid.year
                    font.pixelSize: 11 }
            ToolButton { text: "›"; onClicked: grid.month = grid.month === 11 ? (grid.year++, 0) : grid.month + 1 }
        }
        MonthGrid {
            id: grid
            Layout.fillWidth: true
            month: picker.shown.getMonth()
            year: picker.shown.getFullYear()
            font.pixelSize: 10
            onClicked: (day) => picker.picked(day)
        }
    }

    contentItem: ColumnLayout {
        spacing: 12
        Label { text: "Search Filters"; font.pixelSize: 12; font.weight: Font.DemiBold }
        Switch {
            objectName: "messageList.filters.hasAttachments"
            text: "Has Attachments"
            checked: popover.viewModel.search.filterHasAttachments
            onToggled: popover.viewModel.search.filterHasAttachments = checked
        }
        DayPicker {
            caption: "From:"
            shown: popover.viewModel.search.filterDateFromShown()
            onPicked: (day) => popover.viewModel.search.filterDateFrom = day
        }
        DayPicker {
            caption: "To:"
            shown: popover.viewModel.search.filterDateToShown()
            onPicked: (day) => popover.viewModel.search.filterDateTo = day
        }
        RowLayout {
            visible: popover.viewModel.search.allLabels.length > 0
            Label { text: "Label:"; font.pixelSize: 11 }
            PlainComboBox {
                Layout.fillWidth: true
                model: ["Any"].concat(popover.viewModel.search.allLabels)
                currentIndex: Math.max(0, model.indexOf(popover.viewModel.search.filterLabel))
                onActivated: (i) => popover.viewModel.search.filterLabel = i === 0 ? "" : model[i]
            }
        }
        RowLayout {
            Button { text: "Clear Filters"; flat: true; font.pixelSize: 11; onClicked: popover.viewModel.search.clearFilters() }
            Item { Layout.fillWidth: true }
            Button { text: "Apply"; font.pixelSize: 11; font.weight: Font.DemiBold; onClicked: popover.viewModel.search.applyFilters() }
        }
    }
}
