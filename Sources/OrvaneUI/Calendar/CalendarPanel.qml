import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvane.Support
import Orvane.Calendar

// The calendar screen: the mini month and the calendar toggles beside the
// month, week or day layout of the panel's date. A new panel opens on
// today in week mode and loads once it is on screen.
SplitView {
    id: panel
    objectName: "calendarPanel"
    readonly property alias model: panelModel
    orientation: Qt.Horizontal

    CalendarPanelModel {
        id: panelModel
        Component.onCompleted: start()
    }

    CalendarEventDetailSheet { id: eventSheet }

    ColumnLayout {
        SplitView.minimumWidth: 180
        SplitView.preferredWidth: 200
        spacing: 0

        ColumnLayout {
            objectName: "calendarPanel.miniMonth"
            Layout.margins: 12
            Layout.alignment: Qt.AlignHCenter
            spacing: 4
            RowLayout {
                Layout.fillWidth: true
                ToolButton {
                    objectName: "calendarPanel.miniMonth.previous"
                    text: "\u2039"
                    Accessible.name: "Previous Month"
                    font.pixelSize: 12
                    onClicked: panelModel.shiftMonth(-1)
                }
                Item { Layout.fillWidth: true }
                Label {
                    text: panelModel.miniMonthTitle
                    font.pixelSize: 11
                    font.weight: Font.DemiBold
                }
                Item { Layout.fillWidth: true }
                ToolButton {
                    objectName: "calendarPanel.miniMonth.next"
                    text: "\u203a"
                    Accessible.name: "Next Month"
                    font.pixelSize: 12
                    onClicked: panelModel.shiftMonth(1)
                }
            }
            Grid {
                Layout.alignment: Qt.AlignHCenter
                columns: 7
                columnSpacing: 2
                rowSpacing: 2
                Repeater {
                    model: panelModel.miniMonth
                    Rectangle {
                        required property var model
                        width: 22
                        height: 22
                        radius: 11
                        color: model.isSelected ? Theme.accent
                               : model.isToday ? Theme.withAlpha(Theme.accent, 0.2) : "transparent"
                        Text {
                            anchors.centerIn: parent
                            text: parent.model.dayNumber
                            font.pixelSize: 10
                            color: parent.model.isSelected ? Theme.textOnFill : Theme.text
                            opacity: parent.model.isSelected || parent.model.isCurrentMonth ? 1.0 : 0.3
                        }
                        MouseArea {
                            anchors.fill: parent
                            onClicked: panelModel.currentDate = parent.model.date
                        }
                    }
                }
            }
        }
        Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: Theme.separator }
        Label {
            visible: panelModel.calendars.length > 0
            Layout.leftMargin: 12
            Layout.rightMargin: 12
            Layout.topMargin: 8
            text: "Calendars"
            font.pixelSize: 11
            font.weight: Font.DemiBold
            color: Theme.secondaryText
        }
        Repeater {
            model: panelModel.calendars
            CheckBox {
                required property var modelData
                objectName: "calendarPanel.calendar." + modelData.id
                Layout.leftMargin: 12
                Layout.rightMargin: 12
                text: modelData.title
                font.pixelSize: 11
                checked: modelData.checked
                onToggled: panelModel.setCalendarSelected(modelData.title, checked)
            }
        }
        Item { Layout.fillHeight: true }
    }

    ColumnLayout {
        SplitView.fillWidth: true
        spacing: 0

        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            Layout.topMargin: 10
            Layout.bottomMargin: 10
            ToolButton {
                objectName: "calendarPanel.previous"
                text: "\u2039"
                Accessible.name: "Previous"
                onClicked: panelModel.navigate(-1)
            }
            Label {
                objectName: "calendarPanel.title"
                text: panelModel.headerTitle
                font.pixelSize: 14
                font.weight: Font.DemiBold
            }
            ToolButton {
                objectName: "calendarPanel.next"
                text: "\u203a"
                Accessible.name: "Next"
                onClicked: panelModel.navigate(1)
            }
            Item { Layout.fillWidth: true }
            Row {
                objectName: "calendarPanel.mode"
                Layout.preferredWidth: 180
                Repeater {
                    model: panelModel.modes
                    Button {
                        required property string modelData
                        objectName: "calendarPanel.mode." + modelData
                        width: 60
                        text: modelData
                        checkable: true
                        checked: panelModel.mode === modelData
                        onClicked: panelModel.mode = modelData
                    }
                }
            }
            ToolButton {
                objectName: "calendarPanel.newEvent"
                Accessible.name: "New Event"
                text: "+"
                font.pixelSize: 16
                onClicked: eventSheet.openNew(panelModel.currentDate)
            }
        }
        Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: Theme.separator }

        Loader {
            objectName: "calendarPanel.layout"
            Layout.fillWidth: true
            Layout.fillHeight: true
            sourceComponent: panelModel.mode === "Month" ? monthLayout
                             : panelModel.mode === "Day" ? dayLayout : weekLayout
        }
    }

    Component {
        id: monthLayout
        CalendarMonthView { panel: panelModel }
    }
    Component {
        id: weekLayout
        CalendarWeekView { panel: panelModel }
    }
    Component {
        id: dayLayout
        CalendarDayView { panel: panelModel; detailSheet: eventSheet }
    }
}
