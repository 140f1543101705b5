import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvane.Support
import Orvane.Calendar

// Seven day columns from Sunday on a 24-hour grid beside the hour labels,
// each event placed at its start and as tall as it lasts. It opens with
// 08:00 at the top; the day headers scroll with the grid.
Flickable {
    id: view
    objectName: "calendarWeekView"
    required property CalendarPanelModel panel
    readonly property real hourHeight: panel.weekHourHeight
    clip: true
    contentWidth: width
    contentHeight: content.height
    boundsBehavior: Flickable.StopAtBounds
    ScrollBar.vertical: ScrollBar { policy: ScrollBar.AlwaysOn }
    Component.onCompleted: contentY = Math.min(panel.weekOpeningContentY, Math.max(0, contentHeight - height))
    onHeightChanged: if (!moving && contentY === 0) contentY = Math.min(panel.weekOpeningContentY, Math.max(0, contentHeight - height))

    Row {
        id: content
        width: view.width
        height: 28 + 24 * view.hourHeight

        Column {
            id: hourColumn
            width: 50
            Item { width: 1; height: 28 }
            Repeater {
                model: view.panel.hourLabels
                Item {
                    required property string modelData
                    width: hourColumn.width
                    height: view.hourHeight
                    Text {
                        anchors.right: parent.right
                        anchors.rightMargin: 6
                        anchors.top: parent.top
                        text: parent.modelData
                        font.pixelSize: 10
                        color: Theme.secondaryText
                    }
                }
            }
        }

        Repeater {
            model: view.panel.weekColumns
            Item {
                id: column
                required property var model
                required property int index
                objectName: "calendarWeekView.column." + index
                width: (content.width - hourColumn.width) / 7
                height: content.height

                Column {
                    anchors.horizontalCenter: parent.horizontalCenter
                    height: 28
                    spacing: 2
                    Text {
                        anchors.horizontalCenter: parent.horizontalCenter
                        text: column.model.weekday
                        font.pixelSize: 10
                        color: Theme.secondaryText
                    }
                    Text {
                        anchors.horizontalCenter: parent.horizontalCenter
                        text: column.model.dayNumber
                        font.pixelSize: 11
                        font.bold: column.model.isToday
                        color: column.model.isToday ? Theme.accent : Theme.text
                    }
                }
                Item {
                    id: body
                    y: 28
                    width: parent.width
                    height: 24 * view.hourHeight
                    Repeater {
                        model: 24
                        Rectangle {
                            required property int index
                            y: index * view.hourHeight
                            width: body.width
                            height: 0.5
                            color: Theme.withAlpha(Theme.separator, 0.3)
                        }
                    }
                    Repeater {
                        model: column.model.bubbles
                        CalendarEventBubble {
                            required property var modelData
                            objectName: "calendarWeekView.event." + modelData.eventID
                            y: modelData.top
                            width: body.width
                            height: modelData.height
                            title: modelData.title
                            timeText: modelData.timeText
                            colorIndex: modelData.colorIndex
                        }
                    }
                }
                Rectangle {
                    anchors.left: parent.left
                    width: 1
                    height: parent.height
                    color: Theme.separator
                }
            }
        }
    }
}
