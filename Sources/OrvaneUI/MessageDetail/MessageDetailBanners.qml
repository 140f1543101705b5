import QtQuick
import QtQuick.Layouts
import Orvane.Support
import Orvane.MessageDetail

// The banners above the body, top to bottom: OpenPGP, meeting links, the event found
// in the message, the shared-inbox assignment, tracking pixels, the mailing
// list, the parts not listed one by one. Each shows only while the view model has something for it, with a
// divider below it inset 16 on both sides.
ColumnLayout {
    id: stack
    objectName: "messageDetail.banners"
    required property MessageDetailViewModel viewModel
    spacing: 0

    component Divider: Rectangle {
        Layout.fillWidth: true
        Layout.leftMargin: 16; Layout.rightMargin: 16
        implicitHeight: 1
        color: Theme.separator
    }

    PGPBanner {
        id: pgp
        Layout.fillWidth: true
        viewModel: stack.viewModel
        visible: stack.viewModel.banners.pgpState !== ""
    }
    Divider { visible: pgp.visible }

    MeetingBanner {
        id: meeting
        Layout.fillWidth: true
        viewModel: stack.viewModel
        visible: stack.viewModel.banners.meetingLinks.length > 0
    }
    Divider { visible: meeting.visible }

    CalendarEventBanner {
        id: calendar
        Layout.fillWidth: true
        viewModel: stack.viewModel
        visible: stack.viewModel.banners.hasExtractedEvent
    }
    Divider { visible: calendar.visible }

    AssignmentBanner {
        id: assignment
        Layout.fillWidth: true
        viewModel: stack.viewModel
        visible: stack.viewModel.banners.hasAssignment
    }
    Divider { visible: assignment.visible }

    TrackingBanner {
        id: tracking
        Layout.fillWidth: true
        viewModel: stack.viewModel
        visible: stack.viewModel.banners.hasTrackers
    }
    Divider { visible: tracking.visible }

    UnsubscribeBanner {
        id: unsubscribe
        Layout.fillWidth: true
        viewModel: stack.viewModel
        visible: stack.viewModel.banners.hasUnsubscribe
    }
    Divider { visible: unsubscribe.visible }

    UnlistedPartsBanner {
        id: unlistedParts
        Layout.fillWidth: true
        viewModel: stack.viewModel
        visible: stack.viewModel.banners.hasUnlistedParts
    }
    Divider { visible: unlistedParts.visible }
}
