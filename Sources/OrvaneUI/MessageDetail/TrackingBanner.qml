import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvane.Support
import Orvane.MessageDetail

// Tells that the body carries tracking pixels; the button flips the
// "blockTrackingPixels" setting, and the texts follow it.
Banner {
    id: banner
    objectName: "messageDetail.trackingBanner"
    required property MessageDetailViewModel viewModel
    tint: Theme.systemYellow
    Accessible.role: Accessible.Grouping
    Accessible.name: viewModel.banners.trackingText
    spacing: 8

    SymbolIcon { name: "eye.trianglebadge.exclamationmark"; tint: Theme.cautionText; size: 13 }
    Label {
        objectName: "messageDetail.trackingText"
        Layout.fillWidth: true
        text: banner.viewModel.banners.trackingText
        color: Theme.secondaryText
        font.pixelSize: 12
        elide: Text.ElideRight
    }
    Button {
        objectName: "messageDetail.trackingToggle"
        flat: true
        text: banner.viewModel.banners.trackingButtonText
        Accessible.name: text
        onClicked: banner.viewModel.banners.toggleBlockTrackingPixels()
        // A darker yellow than the tint: plain yellow is unreadable on white.
        contentItem: Label {
            text: parent.text
            verticalAlignment: Text.AlignVCenter
            color: Theme.cautionText
            font.pixelSize: 11; font.weight: Font.Medium
        }
    }
}
