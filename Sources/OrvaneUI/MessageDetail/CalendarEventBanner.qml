import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvane.Support
import Orvane.MessageDetail

// The event found in the message: a date badge, its title, time and place,
// and Add, which hands it to the program's calendar hook; once added, Open
// brings the preferred calendar application forward.
Banner {
    id: banner
    objectName: "messageDetail.calendarBanner"
    required property MessageDetailViewModel viewModel
    readonly property color accent: viewModel.banners.bannerAccent
    readonly property string saveState: viewModel.banners.calendarSaveState
    tint: accent
    spacing: 12

    // The date badge: the weekday on red over the day of the month.
    Rectangle {
        objectName: "messageDetail.calendarBadge"
        Layout.preferredWidth: 36; Layout.preferredHeight: 36
        radius: 6
        color: Theme.windowBackground
        border.width: 1
        border.color: Theme.quaternaryLabel
        clip: true
        ColumnLayout {
            anchors.fill: parent
            spacing: 0
            visible: banner.viewModel.banners.eventHasStart
            Rectangle {
                Layout.fillWidth: true
                implicitHeight: weekday.implicitHeight + 4
                color: Theme.systemRed
                radius: 6
                Label {
                    id: weekday
                    anchors.centerIn: parent
                    text: banner.viewModel.banners.eventWeekday
                    color: Theme.textOnFill
                    font.pixelSize: 9; font.bold: true
                }
            }
            Label {
                Layout.fillWidth: true
                Layout.fillHeight: true
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
                text: banner.viewModel.banners.eventDayOfMonth
                color: Theme.text
                font.pixelSize: 18; font.weight: Font.DemiBold
            }
        }
    }

    ColumnLayout {
        Layout.fillWidth: true
        spacing: 2
        Label {
            objectName: "messageDetail.eventTitle"
            Layout.fillWidth: true
            text: banner.viewModel.banners.eventTitle
            textFormat: Text.PlainText
            color: Theme.text
            font.pixelSize: 12; font.weight: Font.Medium
            maximumLineCount: 1; elide: Text.ElideRight
        }
        RowLayout {
            visible: banner.viewModel.banners.eventHasStart
            spacing: 8
            Label {
                objectName: "messageDetail.eventTime"
                text: banner.viewModel.banners.eventTimeText
                color: Theme.secondaryText; font.pixelSize: 11
            }
            Label {
                text: banner.viewModel.banners.eventDayText
                color: Theme.secondaryText; font.pixelSize: 11
            }
        }
        RowLayout {
            visible: banner.viewModel.banners.eventLocation.length > 0
            spacing: 3
            SymbolIcon { name: "mappin"; size: 9 }
            Label {
                Layout.fillWidth: true
                text: banner.viewModel.banners.eventLocation
                textFormat: Text.PlainText
                color: Theme.secondaryText; font.pixelSize: 11
                maximumLineCount: 1; elide: Text.ElideRight
            }
        }
    }

    Button {
        objectName: "messageDetail.addEvent"
        visible: banner.saveState === "idle"
        padding: 0
        Accessible.name: qsTr("Add event to calendar")
        Accessible.description: "Adds " + banner.viewModel.banners.eventTitle + " to your calendar"
        onClicked: banner.viewModel.banners.startAddEvent()
        background: Rectangle { radius: 6; color: banner.accent }
        contentItem: RowLayout {
            spacing: 4
            Item { implicitWidth: 6 }
            SymbolIcon { name: "calendar.badge.plus"; tint: Theme.textOnFill; size: 11 }
            Label {
                text: qsTr("Add")
                color: Theme.textOnFill
                font.pixelSize: 11; font.weight: Font.DemiBold
                topPadding: 6; bottomPadding: 6
            }
            Item { implicitWidth: 6 }
        }
    }
    BusyIndicator {
        visible: banner.saveState === "saving"
        running: visible
        Layout.preferredWidth: 60; Layout.preferredHeight: 18
    }
    RowLayout {
        visible: banner.saveState === "saved"
        spacing: 10
        RowLayout {
            spacing: 4
            SymbolIcon { name: "checkmark.circle.fill"; tint: Theme.successText; size: 11 }
            Label { text: qsTr("Added"); color: Theme.successText; font.pixelSize: 11; font.weight: Font.Medium }
        }
        Button {
            objectName: "messageDetail.openCalendar"
            flat: true
            text: qsTr("Open")
            font.pixelSize: 11; font.weight: Font.Medium
            Accessible.name: qsTr("Open in calendar app")
            onClicked: banner.viewModel.banners.openInCalendarApp()
        }
    }
    RowLayout {
        objectName: "messageDetail.calendarFailure"
        visible: banner.saveState === "failed"
        spacing: 4
        SymbolIcon { name: "xmark.circle.fill"; tint: Theme.errorText; size: 11 }
        Label {
            text: banner.viewModel.banners.calendarSaveFailure
            textFormat: Text.PlainText
            color: Theme.errorText; font.pixelSize: 11
            maximumLineCount: 1; elide: Text.ElideRight
            Layout.maximumWidth: 260
        }
    }
}
