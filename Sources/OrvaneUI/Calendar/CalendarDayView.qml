import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvane.Support
import Orvane.Calendar

// One day on a 24-hour grid, opening at midnight, and under it an event
// suggested from each of the day's messages with "Add". A click on an
// event opens the event sheet for it.
Flickable {
    id: view
    objectName: "calendarDayView"
    required property CalendarPanelModel panel
    required property CalendarEventDetailSheet detailSheet
    readonly property real hourHeight: panel.dayHourHeight
    clip: true
    contentWidth: width
    contentHeight: content.height
    boundsBehavior: Flickable.StopAtBounds
    ScrollBar.vertical: ScrollBar { policy: ScrollBar.AlwaysOn }
    // Suggestions load each time the view comes on screen.
    Component.onCompleted: panel.startSuggestions()

    Column {
        id: content
        width: view.width

        Item {
            id: grid
            width: parent.width
            height: 24 * view.hourHeight
            Column {
                Repeater {
                    model: view.panel.hourLabels
                    RowLayout {
                        required property string modelData
                        width: grid.width
                        height: view.hourHeight
                        spacing: 0
                        Text {
                            Layout.preferredWidth: 40
                            Layout.rightMargin: 6
                            horizontalAlignment: Text.AlignRight
                            text: parent.modelData
                            font.pixelSize: 10
                            color: Theme.secondaryText
                        }
                        Rectangle {
                            Layout.fillWidth: true
                            implicitHeight: 0.5
                            color: Theme.withAlpha(Theme.separator, 0.3)
                        }
                    }
                }
            }
            Repeater {
                model: view.panel.dayEvents
                CalendarEventBubble {
                    id: dayBubble
                    required property var model
                    required property int index
                    objectName: "calendarDayView.event." + model.eventID
                    x: 46
                    y: model.top
                    width: grid.width - 46
                    height: model.height
                    title: model.title
                    timeText: model.timeText
                    colorIndex: model.colorIndex
                    TapHandler {
                        onTapped: view.detailSheet.openEvent(view.panel.dayEvents.get(dayBubble.index))
                    }
                }
            }
        }

        Rectangle {
            visible: view.panel.suggestions.count > 0
            x: 12
            width: parent.width - 24
            height: 1
            color: Theme.separator
        }
        ColumnLayout {
            objectName: "calendarDayView.suggestions"
            visible: view.panel.suggestions.count > 0
            x: 12
            width: parent.width - 24
            spacing: 6
            Item { implicitHeight: 6 }
            Label {
                text: "Suggested from Emails"
                font.pixelSize: 11
                font.weight: Font.DemiBold
                color: Theme.secondaryText
            }
            Repeater {
                model: view.panel.suggestions
                Rectangle {
                    id: row
                    required property var model
                    required property int index
                    Layout.fillWidth: true
                    implicitHeight: rowContent.implicitHeight + 12
                    radius: 6
                    color: Theme.withAlpha(Theme.accent, 0.05)
                    RowLayout {
                        id: rowContent
                        anchors.fill: parent
                        anchors.leftMargin: 12
                        anchors.rightMargin: 12
                        ColumnLayout {
                            spacing: 2
                            Layout.fillWidth: true
                            Label {
                                Layout.fillWidth: true
                                text: row.model.title
                                textFormat: Text.PlainText
                                elide: Text.ElideRight
                                font.pixelSize: 11
                                font.weight: Font.Medium
                            }
                            Label {
                                text: row.model.timeText
                                font.pixelSize: 10
                                color: Theme.secondaryText
                            }
                        }
                        Button {
                            objectName: "calendarDayView.add." + row.index
                            text: "Add"
                            font.pixelSize: 11
                            onClicked: view.panel.add(row.index)
                        }
                    }
                }
            }
            Item { implicitHeight: 16 }
        }
    }
}
