import QtQuick
import QtQuick.Layouts
import Orvane.Support
import Orvane.Calendar

// The month of the panel's date: six weeks from Sunday, each cell with its
// number, two of its events and a count of the rest. A click on a cell
// opens that day.
ColumnLayout {
    id: view
    objectName: "calendarMonthView"
    required property CalendarPanelModel panel
    spacing: 0

    RowLayout {
        Layout.fillWidth: true
        Layout.leftMargin: 8
        Layout.rightMargin: 8
        Layout.topMargin: 4
        Layout.bottomMargin: 4
        spacing: 0
        Repeater {
            model: view.panel.dayLabels
            Text {
                required property string modelData
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                horizontalAlignment: Text.AlignHCenter
                text: modelData
                font.pixelSize: 10
                color: Theme.secondaryText
            }
        }
    }
    Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: Theme.separator }

    GridLayout {
        Layout.fillWidth: true
        Layout.fillHeight: true
        columns: 7
        rowSpacing: 0
        columnSpacing: 0
        Repeater {
            model: view.panel.monthCells
            Rectangle {
                id: cell
                required property var model
                required property int index
                objectName: "calendarMonthView.cell." + index
                Layout.fillWidth: true
                Layout.fillHeight: true
                Layout.preferredWidth: 1
                Layout.minimumHeight: 72
                color: Theme.textBackground
                border.color: Theme.separator
                border.width: 0.5

                ColumnLayout {
                    anchors.fill: parent
                    anchors.margins: 4
                    spacing: 2
                    Rectangle {
                        implicitWidth: 20
                        implicitHeight: 20
                        radius: 10
                        color: cell.model.isToday ? Theme.accent : "transparent"
                        Text {
                            anchors.centerIn: parent
                            text: cell.model.dayNumber
                            font.pixelSize: 11
                            color: cell.model.isToday ? Theme.textOnFill : Theme.text
                            opacity: cell.model.isToday || cell.model.isCurrentMonth ? 1.0 : 0.3
                        }
                    }
                    Repeater {
                        model: cell.model.bubbles
                        CalendarEventBubble {
                            required property var modelData
                            Layout.fillWidth: true
                            implicitHeight: 14
                            compact: true
                            title: modelData.title
                            colorIndex: modelData.colorIndex
                        }
                    }
                    Text {
                        objectName: "calendarMonthView.more." + cell.index
                        visible: cell.model.moreText.length > 0
                        text: cell.model.moreText
                        font.pixelSize: 9
                        color: Theme.secondaryText
                    }
                    Item { Layout.fillHeight: true }
                }
                MouseArea {
                    anchors.fill: parent
                    onClicked: view.panel.tapDay(cell.model.date)
                }
            }
        }
    }
}
